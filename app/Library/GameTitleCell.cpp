/*
 * Paints the title column of the game table: the row's background, the game's icon, its name and,
 * while its handheld is out of reach, an offline symbol. Each paint looks the game up in the model
 * by row and asks the icon store for its picture. That request may start a load, whose end makes
 * the table repaint, so a cell can show a placeholder first and the picture later.
 */
#include "Library/GameTitleCell.hpp"

#include <QApplication>
#include <QPainter>

#include <cmath>

#include "Library/GameIcon.hpp"
#include "Library/GameTable.hpp"
#include "Library/GameTableIcons.hpp"
#include "Library/LibraryLook.hpp"
#include "Library/WindowSymbols.hpp"

namespace vantle::app {

// The model and the icon store are held by reference and must outlive the delegate; GameTable
// makes all three its children.
GameTitleCell::GameTitleCell(const GameTableModel& model, GameTableIcons& icons, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), icons_(icons) {}

QSize GameTitleCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), static_cast<int>(iconSize) + 4));  // 2 above and below
    size.setWidth(size.width() + static_cast<int>(iconSize) + spacing + leading);
    return size;
}

void GameTitleCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= static_cast<int>(model_.rows().size())) return;
    const Game& game = model_.rows()[static_cast<std::size_t>(index.row())];
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The row's own background and selection, without the default text and decoration.
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const bool reachable = model_.isReachable(game);
    const QRect cell = option.rect;
    const QRectF square(cell.left() + leading, cell.top() + (cell.height() - iconSize) / 2.0, iconSize, iconSize);
    // The reference points into the store's map, which a later request may clear, so it is used
    // before another icon is asked for.
    const auto& icon = icons_.icon(game);
    const bool selected = option.state & QStyle::State_Selected;
    // The save and restore keep the dimming to the icon; the title is drawn at full opacity.
    painter->save();
    painter->setOpacity(reachable ? 1.0 : 0.55);
    GameIcon::paint(*painter, square, game, icon.image, icon.isCoverArt, option.palette, selected);
    painter->restore();

    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const int textLeft = static_cast<int>(std::ceil(square.right())) + spacing;
    const int symbol = reachable ? 0 : 14;
    // Offline, 4 + 14 + 6 = 24 come off the width for margin, symbol and gap; a column too narrow
    // gives 0, not a negative width.
    const int room = std::max(0, cell.right() - 4 - textLeft - (symbol ? symbol + 6 : 0));
    painter->save();
    painter->setFont(option.font);
    painter->setPen(text);
    const QString title = option.fontMetrics.elidedText(QString::fromStdString(game.displayName), Qt::ElideRight, room);
    const QRect titleRect(textLeft, cell.top(), room, cell.height());
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
    if (symbol) {
        // Measured from the elided title, so the symbol sits right behind a short name instead of
        // at the cell's edge.
        const int after = textLeft + option.fontMetrics.horizontalAdvance(title) + 6;
        const QColor secondary = selected ? text : LibraryLook::secondary(option.palette);
        paintWindowSymbol(*painter, QRectF(after, cell.top() + (cell.height() - symbol) / 2.0, symbol, symbol),
                          QStringLiteral("wifi.slash"), secondary);
    }
    painter->restore();
}

}  // namespace vantle::app
