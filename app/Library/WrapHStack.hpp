#pragma once

#include <limits>
#include <vector>

#include <QLayout>

namespace vantle::app {

// Lays children out left to right at their ideal sizes and starts a new line whenever the next child
// would not fit the width (a child that fits exactly stays). Lines start at the left edge, children
// are top-aligned in their line, a line is as tall as its tallest child. Nothing is squeezed: a child
// wider than the width sits alone on its line and overflows. The geometry is plain arithmetic
// (`arrange`); the QLayout places widgets with it and answers height-for-width.
class WrapHStack : public QLayout {
public:
    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };
    struct Arrangement {
        std::vector<Point> origins;  // one per child, relative to the top-left corner
        Size size;                   // width at most the available width
    };
    // `available` infinite: nothing wraps.
    static Arrangement arrange(const std::vector<Size>& children, double available, double spacing, double lineSpacing);

    WrapHStack(double spacing, double lineSpacing, QWidget* parent = nullptr);
    ~WrapHStack() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<Size> childSizes() const;

    double spacing_;
    double lineSpacing_;
    std::vector<QLayoutItem*> items_;
};

}  // namespace vantle::app
