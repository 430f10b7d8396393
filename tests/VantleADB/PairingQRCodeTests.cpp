/*
 * Follows a pairing code from its random name and password to a picture a scanner can read. A
 * default-constructed ADBPairingQRCode draws both values, payload() joins them into one text, and
 * QRCodeMatrix turns that text into dark and light modules. The last test draws the modules as an
 * image and runs zbarimg on it, so that program has to be installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "CompanionTestSupport.hpp"
#include "VantleADB/ADBPairingQRCode.hpp"
#include "VantleADB/QRCodeMatrix.hpp"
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
        // 13 characters of "WIFI:T:ADB;S:", 15 of name, 3 of ";P:", 10 of password and 2 of ";;"
        // make 43.
        ASSERT_EQ(payload.size(), 43u);
        EXPECT_EQ(payload, "WIFI:T:ADB;S:" + code.serviceName + ";P:" + code.password + ";;");
        // Skips the seven fixed characters of "studio-", so that only drawn ones count: 8 here and
        // 10 from the password, 18 a round.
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
        // Compares the drawn part of the name with the start of the password, which would be equal
        // if both came from the same draw.
        EXPECT_NE(code.serviceName.substr(7, 8), code.password.substr(0, 8));
    }
    EXPECT_EQ(names.size(), 100u);
    EXPECT_EQ(passwords.size(), 100u);
    EXPECT_NE(ADBPairingQRCode(), ADBPairingQRCode());
}

// The payload drawn as a QR code (quiet zone of four modules, eight pixels a module) and read back
// by a real scanner, zbarimg.
TEST(PairingQRCode, TheRenderedPayloadScansBackToTheSameText) {
    const ADBPairingQRCode code;
    const auto matrix = QRCodeMatrix::encode(code.payload());
    // 21 modules a side is the smallest QR code there is.
    ASSERT_GE(matrix.size, 21);
    ASSERT_EQ(matrix.dark.size(), static_cast<std::size_t>(matrix.size * matrix.size));

    constexpr int quiet = 4;
    constexpr int scale = 8;
    const int side = (matrix.size + 2 * quiet) * scale;
    // Header of a binary greyscale PGM file; one byte per pixel follows, 0 for black and 255 for
    // white.
    std::string image = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // With scale 8 and a border of 4, pixels 0 to 31 give -4 to -1, the border, and pixel
            // 32 gives module 0.
            const int mx = x / scale - quiet;
            const int my = y / scale - quiet;
            // The range checks come first, so isDark is asked only about modules inside the matrix
            // and the border stays white.
            const bool dark = mx >= 0 && my >= 0 && mx < matrix.size && my < matrix.size && matrix.isDark(mx, my);
            image.push_back(dark ? '\0' : '\xff');
        }
    }
    vantle::testing::ScratchFolder folder;
    vantle::testing::writeFile(folder.path() / "code.pgm", image);

    const auto command = "zbarimg --raw -q " + vantle::testing::shellQuoted((folder.path() / "code.pgm").string());
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    ASSERT_TRUE(pipe);
    std::string scanned;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) scanned += buffer;
    // With --raw zbarimg leaves out the symbol type and prints the text and a newline.
    EXPECT_EQ(scanned, code.payload() + "\n");
}
