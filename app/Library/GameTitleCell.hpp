#pragma once

#include <QStyledItemDelegate>

namespace vantle::app {

class GameTableIcons;
class GameTableModel;

// The Title cell of a game table: the game's 28-point icon (GameIcon's drawing, at 55 % while its
// handheld is unreachable), 10 points, the title on one line, and while the handheld is not
// reachable the "wifi.slash" symbol after it. Icons come from `icons`, which loads them off the UI
// thread; a cell whose icon is not ready draws the placeholder. Main thread.
class GameTitleCell final : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr double iconSize = 28;
    static constexpr int spacing = 10;
    static constexpr int leading = 6;

    GameTitleCell(const GameTableModel& model, GameTableIcons& icons, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const GameTableModel& model_;
    GameTableIcons& icons_;
};

}  // namespace vantle::app
