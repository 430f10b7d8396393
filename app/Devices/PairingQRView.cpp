/*
 * Encodes a payload as a QR code and paints it in black on a white rounded card. setPayload stores
 * either the matrix or the reason there is none, and shows or hides the widget to match.
 * paintEvent reads the stored matrix and does its module arithmetic in device pixels.
 */
#include "Devices/PairingQRView.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vantle::app {

PairingQRView::PairingQRView(QWidget* parent) : QWidget(parent) {
    setFixedSize(cardSide, cardSide);
    setAccessibleName(QString());
}

void PairingQRView::setPayload(const std::string& payload) {
    problem_.clear();
    try {
        matrix_ = QRCodeMatrix::encode(payload);
    } catch (const std::exception& error) {
        // Drops the matrix of the payload before, so an old code never stands beside a new
        // problem.
        matrix_.reset();
        problem_ = error.what();
    }
    setVisible(matrix_.has_value());
    update();
}

void PairingQRView::paintEvent(QPaintEvent*) {
    if (!matrix_ || matrix_->size <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(card, Qt::white);
    p.setRenderHint(QPainter::Antialiasing, false);

    // Whole device pixels per module, the quiet zone included in the 180-pixel square.
    const qreal ratio = devicePixelRatioF();
    const int devicePixels = static_cast<int>(std::floor(codeSide * ratio));
    const int modules = matrix_->size + 2 * quietModules;
    // With 29 modules at ratio 1.5: 270 / (29 + 8) gives 7 pixels each, 203 drawn, origin
    // round((324 - 203) / 2) = 61.
    const int perModule = std::max(1, devicePixels / modules);
    const int drawn = perModule * matrix_->size;
    // Position in device pixels, rounded so module edges land on pixel edges.
    const int origin = static_cast<int>(std::round((cardSide * ratio - drawn) / 2.0));
    p.save();
    p.scale(1.0 / ratio, 1.0 / ratio);
    for (int y = 0; y < matrix_->size; ++y) {
        for (int x = 0; x < matrix_->size; ++x) {
            if (matrix_->isDark(x, y))
                p.fillRect(QRect(origin + x * perModule, origin + y * perModule, perModule, perModule), Qt::black);
        }
    }
    p.restore();
}

}  // namespace vantle::app
