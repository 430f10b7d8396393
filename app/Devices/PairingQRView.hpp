#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "VantleADB/QRCodeMatrix.hpp"

namespace vantle::app {

// The pairing QR code on its white card: the code's modules drawn at a whole number of device
// pixels each (so every module keeps hard edges at any module count), centred in a 180-pixel
// square with a white quiet zone of at least four modules, on a 216-pixel white rounded card. The
// picture carries no label: it is decorative for accessibility, the texts under it explain it.
// A payload that fits no QR code leaves the card out (hasCode() is false).
class PairingQRView final : public QWidget {
    Q_OBJECT
public:
    explicit PairingQRView(QWidget* parent = nullptr);

    void setPayload(const std::string& payload);
    bool hasCode() const { return matrix_.has_value(); }
    // Why the last payload has no code (the QR library missing, a payload too long), when it has none.
    const std::string& problem() const { return problem_; }
    QSize sizeHint() const override { return {cardSide, cardSide}; }

    static constexpr int codeSide = 180;
    static constexpr int cardSide = 216;
    static constexpr int quietModules = 4;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QRCodeMatrix> matrix_;
    std::string problem_;
};

}  // namespace vantle::app
