#include "VantleADB/QRCodeMatrix.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VantleSupport/OnDemandLibrary.hpp"

namespace vantle {

namespace {

// libqrencode, opened when the first QR code is made (the pairing sheet) and kept: the program does
// not load it with its first window.
struct QRencode {
    bool loaded = false;
    std::string error;
    std::vector<MissingLibrary> missing;
    decltype(&::QRcode_encodeData) encodeData = nullptr;
    decltype(&::QRcode_free) free = nullptr;
};

const QRencode& qrencode() {
    static const QRencode functions = [] {
        OnDemandLibrary library(VANTLE_QRENCODE_SONAME);
        return OnDemandLibrary::table<QRencode>({&library}, [&](QRencode& table) {
            const bool encode = library.bind(table.encodeData, "QRcode_encodeData");
            return library.bind(table.free, "QRcode_free") && encode;
        });
    }();
    return functions;
}

}  // namespace

QRCodeMatrix QRCodeMatrix::encode(std::string_view text) {
    const auto& library = qrencode();
    if (!library.loaded) {
        // In the words the other libraries opened on first use are named in when they cannot be:
        // which file, and which package brings it.
        if (library.missing.empty()) throw Error("Could not make a QR code: " + library.error + ".");
        const auto& missing = library.missing.front();
        throw Error("Could not make a QR code: " + missing.soname + " can't be opened. Install " + missing.package +
                    ", then restart Vantle.");
    }
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        library.encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                           QR_ECLEVEL_M),
        library.free);
    if (!code) throw Error(std::string("Could not make a QR code for this text: ") + std::strerror(errno) + ".");
    QRCodeMatrix matrix;
    matrix.size = code->width;
    const auto count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    matrix.dark.resize(count);
    // Bit 0 of each byte is the module's colour; the other bits describe its role.
    for (std::size_t i = 0; i < count; ++i) matrix.dark[i] = code->data[i] & 1;
    return matrix;
}

}  // namespace vantle
