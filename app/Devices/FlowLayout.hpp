#pragma once

#include <QLayout>
#include <QList>

namespace vantle::app {

// Lays its items out left to right, `spacing` apart, continuing on a new line `lineSpacing` below
// when the width is used up; an item never shrinks below its size hint. With `minimumItemWidth`
// set, items in a line are widened to share the line in equal columns of at least that width.
class FlowLayout final : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6, int lineSpacing = 6, int minimumItemWidth = 0);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int spacing_;
    int lineSpacing_;
    int minimumItemWidth_;
};

}  // namespace vantle::app
