#include <gtest/gtest.h>
#include "VantleStore/VantleDatabase.hpp"
TEST(Placeholder, Builds) {}
