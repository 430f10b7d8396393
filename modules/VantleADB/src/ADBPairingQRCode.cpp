/*
 * Makes the text of a wireless-debugging pairing QR code from a service name and password, which
 * are either drawn at random or supplied by the caller.
 */
#include "VantleADB/ADBPairingQRCode.hpp"

#include <string_view>
#include <utility>

#include "VantleADB/Crypto.hpp"

namespace vantle {

namespace {

// Letters and digits only, so random values never contain the ';' or ':' that separate fields in
// the payload.
constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

std::string randomText(std::size_t count) {
    std::string text;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(alphabet[crypto::uniformRandom(static_cast<std::uint32_t>(alphabet.size()))]);
    }
    return text;
}

}  // namespace

ADBPairingQRCode::ADBPairingQRCode() {
    serviceName = "studio-" + randomText(8);
    password = randomText(10);
}

ADBPairingQRCode::ADBPairingQRCode(std::string serviceName, std::string password)
    : serviceName(std::move(serviceName)), password(std::move(password)) {}

std::string ADBPairingQRCode::payload() const {
    return "WIFI:T:ADB;S:" + serviceName + ";P:" + password + ";;";
}

}  // namespace vantle
