/*
 * Checks that the gate holds one live serial, taken over by a newer claim and freed by a reset or
 * by a release naming exactly that serial; the state is static, so the test resets it first and
 * leaves it empty.
 */
#include <gtest/gtest.h>

#include "VantleStream/ScrcpyEncoderGate.hpp"

using namespace vantle;

TEST(ScrcpyEncoderGate, NewestClaimOwnsTheGateAndOnlyItsOwnerReleases) {
    ScrcpyEncoderGate::reset();
    ScrcpyEncoderGate::release(std::string("A"));  // empty gate: nothing happens
    EXPECT_EQ(ScrcpyEncoderGate::liveCount(), 0);

    ScrcpyEncoderGate::claim("A");
    ScrcpyEncoderGate::claim("B");
    EXPECT_EQ(ScrcpyEncoderGate::liveSerial(), "B");
    EXPECT_EQ(ScrcpyEncoderGate::liveCount(), 1);

    // An overtaken owner, no serial at all and a different letter case each leave B live.
    ScrcpyEncoderGate::release(std::string("A"));
    ScrcpyEncoderGate::release(std::nullopt);
    ScrcpyEncoderGate::release(std::string("b"));
    EXPECT_EQ(ScrcpyEncoderGate::liveSerial(), "B");

    ScrcpyEncoderGate::release(std::string("B"));
    EXPECT_EQ(ScrcpyEncoderGate::liveCount(), 0);
    EXPECT_EQ(ScrcpyEncoderGate::liveSerial(), std::nullopt);

    ScrcpyEncoderGate::claim("C");
    ScrcpyEncoderGate::reset();
    EXPECT_EQ(ScrcpyEncoderGate::liveCount(), 0);
    EXPECT_EQ(ScrcpyEncoderGate::liveSerial(), std::nullopt);
    EXPECT_EQ(ScrcpyEncoderGate::capacity, 1);
    EXPECT_STREQ(ScrcpyPin::expectedVersion, "4.1");
}
