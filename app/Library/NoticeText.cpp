#include "Library/NoticeText.hpp"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vantle::app {
namespace {

constexpr QChar wordJoiner(0x2060);

// The text with a word joiner after each "/" inside a word: a line may then break at a space but
// not inside a path.
QString joinPaths(const QString& plain) {
    QString joined;
    joined.reserve(plain.size() + 8);
    for (qsizetype i = 0; i < plain.size(); ++i) {
        joined += plain[i];
        if (plain[i] == QLatin1Char('/') && i + 1 < plain.size() && !plain[i + 1].isSpace()) joined += wordJoiner;
    }
    return joined;
}

}  // namespace

NoticeText::NoticeText(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* copy = new QAction(QStringLiteral("Copy"), this);
    copy->setObjectName(QStringLiteral("copyMessage"));
    connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(this->text()); });
    addAction(copy);
}

int NoticeText::lay(QTextLayout& layout, int width) const {
    layout.setText(joinPaths(text()));
    layout.setFont(font());
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const qreal leading = fontMetrics().leading();
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        if (y > 0) y += leading;
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(y));
}

QStringList NoticeText::lines(int width) const {
    QTextLayout layout;
    lay(layout, width);
    QStringList shown;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        shown << layout.text().mid(line.textStart(), line.textLength()).remove(wordJoiner);
    }
    return shown;
}

int NoticeText::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    QTextLayout layout;
    return lay(layout, width - m.left() - m.right()) + m.top() + m.bottom();
}

QSize NoticeText::sizeHint() const {
    // As a wrapping label asks: its text on one line, up to about 80 characters.
    const QMargins m = contentsMargins();
    const int natural = fontMetrics().horizontalAdvance(text()) + 1;
    const int width = std::min(natural, fontMetrics().averageCharWidth() * 80) + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize NoticeText::minimumSizeHint() const {
    // As a wrapping label's: as narrow as its widest word (a whole path), as low as one line; the
    // height the width needs comes from heightForWidth.
    const QMargins m = contentsMargins();
    int widest = 0;
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, fontMetrics().horizontalAdvance(word) + 1);
    QTextLayout layout;
    const int oneLine = lay(layout, QWIDGETSIZE_MAX);
    return {widest + m.left() + m.right(), std::min(oneLine + m.top() + m.bottom(), sizeHint().height())};
}

void NoticeText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    QTextLayout layout;
    const int height = lay(layout, area.width());
    painter.setPen(palette().color(foregroundRole()));
    // In the middle of a taller box, as a label's text stands.
    const int top = area.top() + std::max(0, (area.height() - height) / 2);
    layout.draw(&painter, QPointF(area.left(), top));
}

}  // namespace vantle::app
