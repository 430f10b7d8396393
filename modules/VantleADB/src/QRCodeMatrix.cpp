#include "VantleADB/QRCodeMatrix.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace vantle {

QRCodeMatrix QRCodeMatrix::encode(std::string_view text) {
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) throw Error(std::string("Could not make a QR code for this text: ") + std::strerror(errno));
    QRCodeMatrix matrix;
    matrix.size = code->width;
    const auto count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    matrix.dark.resize(count);
    // Bit 0 of each byte is the module's colour; the other bits describe its role.
    for (std::size_t i = 0; i < count; ++i) matrix.dark[i] = code->data[i] & 1;
    return matrix;
}

}  // namespace vantle
