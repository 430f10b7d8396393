#include <gtest/gtest.h>

#include <set>

#include "VantleADB/ADBPairingQRCode.hpp"
#include "VantleSupport/Regex.hpp"

using namespace vantle;

TEST(PairingQRCode, NameAndPasswordHaveTheirFormAndThePayloadItsLength) {
    const Regex name("studio-[a-z0-9]{8}");
    const Regex password("[a-z0-9]{10}");
    std::set<char> used;
    for (int i = 0; i < 200; ++i) {
        const ADBPairingQRCode code;
        ASSERT_TRUE(name.matches(code.serviceName)) << code.serviceName;
        ASSERT_TRUE(password.matches(code.password)) << code.password;
        const auto payload = code.payload();
        ASSERT_EQ(payload.size(), 43u);
        EXPECT_EQ(payload, "WIFI:T:ADB;S:" + code.serviceName + ";P:" + code.password + ";;");
        used.insert(code.serviceName.begin() + 7, code.serviceName.end());
        used.insert(code.password.begin(), code.password.end());
    }
    // 3600 draws from 36 characters reach every one of them.
    EXPECT_EQ(used.size(), 36u);
    EXPECT_EQ(ADBPairingQRCode("studio-abcd1234", "pass012345").payload(),
              "WIFI:T:ADB;S:studio-abcd1234;P:pass012345;;");
}

TEST(PairingQRCode, EveryCodeIsNew) {
    std::set<std::string> names;
    std::set<std::string> passwords;
    for (int i = 0; i < 100; ++i) {
        const ADBPairingQRCode code;
        names.insert(code.serviceName);
        passwords.insert(code.password);
        EXPECT_NE(code.serviceName.substr(7, 8), code.password.substr(0, 8));
    }
    EXPECT_EQ(names.size(), 100u);
    EXPECT_EQ(passwords.size(), 100u);
    EXPECT_NE(ADBPairingQRCode(), ADBPairingQRCode());
}
