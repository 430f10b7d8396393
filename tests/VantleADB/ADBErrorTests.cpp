/*
 * Pins the exact message text of the error for a missing adb.
 */
#include <gtest/gtest.h>
#include "VantleADB/ADBError.hpp"
TEST(ADBError, Placeholder) { EXPECT_EQ(vantle::ADBError::adbNotFound().message(), "adb executable not found"); }
