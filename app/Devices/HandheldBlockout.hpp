#pragma once

#include <QImage>
#include <QWidget>

#include "VantleModels/HandheldLayoutProfile.hpp"

namespace vantle::app {

// The simplified picture of a handheld model: its stencil (the body as a flat plate with the
// screen and the controls cut out) scaled to fit a square of `size` points, centred, keeping its
// proportions. Clicks pass through; it takes no focus.
class HandheldBlockout final : public QWidget {
public:
    HandheldBlockout(const HandheldLayoutProfile& profile, double size, QWidget* parent = nullptr);

    void setProfile(const HandheldLayoutProfile& profile);
    const HandheldLayoutProfile& profile() const { return profile_; }

    QSize sizeHint() const override;

    // The blockout in a transparent square image of `size` × `pixelRatio` pixels. A size of 0 (or
    // less) gives a 1 × 1 transparent image.
    static QImage render(const HandheldLayoutProfile& profile, double size, bool dark, double pixelRatio = 1);
    // The stencil's natural size in points (for example 576 × 277.5 for a horizontal 16:9 body).
    static QSizeF naturalSize(const HandheldLayoutProfile& profile);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HandheldLayoutProfile profile_;
    double size_;
};

// Draws the blockout of a profile centred and scaled into `square` (in the painter's space).
void paintHandheldBlockout(QPainter& painter, const HandheldLayoutProfile& profile, const QRectF& square, bool dark);

}  // namespace vantle::app
