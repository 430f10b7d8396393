#include "Library/LibrarySidebar.hpp"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include <optional>
#include <vector>

#include "Design/LivePalette.hpp"
#include "Design/FocusRing.hpp"
#include "Design/Glyphs.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "Library/WindowSymbols.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleModels/GameSystem.hpp"

namespace vantle::app {
namespace {

constexpr int selectionRole = Qt::UserRole + 1;  // SidebarItem::text() of the row, empty for headers
constexpr int countRole = Qt::UserRole + 2;
constexpr int headerRole = Qt::UserRole + 3;     // "library" or "systems"
constexpr int glyphRole = Qt::UserRole + 4;      // the row's symbol name, or "system:" and its raw value
constexpr int expandedRole = Qt::UserRole + 5;   // a header: whether its section is unfolded

// Draws the count badge at the right of a row and section headers in small semibold type.
class SidebarDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.data(headerRole).isValid()) {
            painter->save();
            QFont font = option.font;
            font.setPointSizeF(font.pointSizeF() * 0.85);
            font.setWeight(QFont::DemiBold);
            painter->setFont(font);
            painter->setPen(secondaryTextColour(option.palette));
            painter->drawText(option.rect.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
            painter->restore();
            paintFocus(painter, option);
            return;
        }
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QVariant count = index.data(countRole);
        if (count.isValid()) {
            // The row's fill (the selection's accent) runs under the count to the row's end; the
            // icon and title keep clear of the count.
            const QWidget* widget = option.widget;
            QStyle* style = widget ? widget->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
            opt.rect.setRight(opt.rect.right() - 36);
        }
        QStyledItemDelegate::paint(painter, opt, index);
        if (count.isValid()) {
            painter->save();
            // On the selection's accent, in the colour of the selected row's title.
            const bool selected = option.state & QStyle::State_Selected;
            painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : secondaryTextColour(option.palette));
            painter->drawText(QRect(option.rect.right() - 40, option.rect.top(), 34, option.rect.height()),
                              Qt::AlignRight | Qt::AlignVCenter, count.toString());
            painter->restore();
        }
        paintFocus(painter, option);
    }
    // The keyboard's row; on the selected row's accent fill, in the colour of its text.
    static void paintFocus(QPainter* painter, const QStyleOptionViewItem& option) {
        if (!(option.state & QStyle::State_HasFocus) || !option.widget || !option.widget->hasFocus()) return;
        QPalette palette = option.palette;
        if (option.state & QStyle::State_Selected) palette.setColor(QPalette::Highlight, palette.color(QPalette::HighlightedText));
        FocusRing::paint(*painter, QRectF(option.rect).adjusted(3, 3, -3, -3), palette, 1, 6);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), 26));
        return size;
    }
};

QIcon systemIcon(GameSystem system, const QColor& colour) {
    QImage image(36, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSystemGlyph(painter, QRectF(2, 0, 32, 32), system, colour);
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

QIcon glyphIconIn(const QString& glyph, const QColor& colour) {
    static const QString systemPrefix = QStringLiteral("system:");
    if (glyph.startsWith(systemPrefix)) {
        const auto system = fromStoredText<GameSystem>(glyph.mid(systemPrefix.size()).toStdString());
        return systemIcon(system.value_or(GameSystem::unknown), colour);
    }
    return windowSymbol(glyph, colour);
}

// The icon of a row's glyph (see glyphRole): in the palette's text colour, and on the selected
// row's accent fill in the colour of the selected row's words, as the text colour there stands out
// from the accent by barely 3:1 in light and less in dark.
QIcon glyphIcon(const QString& glyph, const QPalette& palette) {
    QIcon icon = glyphIconIn(glyph, palette.color(QPalette::WindowText));
    const QIcon selected = glyphIconIn(glyph, palette.color(QPalette::HighlightedText));
    for (const QSize& size : selected.availableSizes()) icon.addPixmap(selected.pixmap(size), QIcon::Selected);
    return icon;
}

}  // namespace

LibrarySidebar::LibrarySidebar(LibraryWindowModel& model, QWidget* parent)
    : QTreeView(parent), model_(model), items_(new QStandardItemModel(this)) {
    installPaintedAccessibility();  // before anything can ask for this view's interface
    setObjectName(QStringLiteral("sidebar"));
    setModel(items_);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(8);
    setIconSize(QSize(18, 16));
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new SidebarDelegate(this));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumWidth(usualMinimumWidth);
    setMaximumWidth(300);
    auto& c = model_.coordinator();
    for (auto signal : {&SessionCoordinator::libraryGamesChanged, &SessionCoordinator::needsAttentionChanged,
                        &SessionCoordinator::excludedEnginesChanged, &SessionCoordinator::librarySystemCountsChanged}) {
        connect(&c, signal, this, &LibrarySidebar::rebuild);
    }
    connect(&model_, &LibraryWindowModel::settingsChanged, this, &LibrarySidebar::rebuild);
    connect(&model_, &LibraryWindowModel::sidebarSelectionChanged, this, &LibrarySidebar::showSelection);
    connect(this, &QTreeView::clicked, this, &LibrarySidebar::chosen);
    rebuild();
}

void LibrarySidebar::rebuild() {
    // The rows as they are to be: a page's row (its selection and count) or a header.
    struct Row {
        QString label;
        QString glyph;
        QString selection;
        std::optional<qlonglong> count;
        QString header;  // a header's key; empty for a page's row
        bool expanded = false;
        static QString keyOf(const QString& header, const QString& selection) {
            return header.isEmpty() ? selection : QStringLiteral("header:") + header;
        }
        QString key() const { return keyOf(header, selection); }
        QVariant countData() const { return count ? QVariant(*count) : QVariant(); }
        QString text() const {
            if (header.isEmpty()) return label;
            return (expanded ? QStringLiteral("▾  ") : QStringLiteral("▸  ")) + label;
        }
    };
    std::vector<Row> rows;
    auto row = [&](const QString& label, const QString& glyph, const SidebarItem& item, std::optional<qlonglong> count) {
        rows.push_back(Row{label, glyph, QString::fromStdString(item.text()), count, {}, false});
    };
    auto header = [&](const QString& label, const char* which, bool expanded) {
        rows.push_back(Row{label, {}, {}, std::nullopt, QString::fromLatin1(which), expanded});
    };
    const auto& c = model_.coordinator();
    row(QStringLiteral("Home"), QStringLiteral("house"), SidebarItem::home(), std::nullopt);
    header(QStringLiteral("Library"), "library", model_.libraryExpanded());
    if (model_.libraryExpanded()) {
        row(QStringLiteral("All Games"), QStringLiteral("square.grid.2x2"), SidebarItem::allGames(),
            static_cast<qlonglong>(c.libraryGames().size()));
        const auto attention = model_.attentionGames();
        if (!attention.empty()) {
            row(QStringLiteral("Needs Attention"), QStringLiteral("exclamationmark.triangle"),
                SidebarItem::needsAttention(), static_cast<qlonglong>(attention.size()));
        }
    }
    if (!c.librarySystemCounts().empty()) {
        header(QStringLiteral("Systems"), "systems", model_.systemsExpanded());
        if (model_.systemsExpanded()) {
            for (const auto& [system, count] : c.librarySystemCounts()) {
                row(QString::fromStdString(std::string(displayName(system))),
                    QStringLiteral("system:") + QString::fromStdString(std::string(toStoredText(system))),
                    SidebarItem::ofSystem(system), static_cast<qlonglong>(count));
            }
        }
    }

    // The same rows as before (a sync changed counts, say): changed in place. They stay the objects
    // a screen reader was told of, the keyboard's row among them, and nothing is told again.
    const auto keyOf = [](const QStandardItem* it) {
        return Row::keyOf(it->data(headerRole).toString(), it->data(selectionRole).toString());
    };
    bool same = items_->rowCount() == static_cast<int>(rows.size());
    for (int r = 0; same && r < items_->rowCount(); ++r) same = keyOf(items_->item(r)) == rows[std::size_t(r)].key();
    if (same) {
        for (int r = 0; r < items_->rowCount(); ++r) {
            QStandardItem* it = items_->item(r);
            const Row& want = rows[std::size_t(r)];
            if (it->text() != want.text()) it->setText(want.text());
            if (!want.header.isEmpty()) {
                if (it->data(expandedRole).toBool() != want.expanded) it->setData(want.expanded, expandedRole);
            } else if (it->data(countRole) != want.countData()) {
                it->setData(want.countData(), countRole);
            }
        }
        return;
    }

    rebuilding_ = true;
    ++generation_;
    items_->clear();
    for (const Row& want : rows) {
        auto* it = want.header.isEmpty() ? new QStandardItem(glyphIcon(want.glyph, palette()), want.text())
                                         : new QStandardItem(want.text());
        if (want.header.isEmpty()) {
            it->setData(want.glyph, glyphRole);
            it->setData(want.selection, selectionRole);
            it->setData(want.countData(), countRole);
        } else {
            it->setData(want.header, headerRole);
            it->setSelectable(false);
            it->setAccessibleText(want.label);
            it->setData(want.expanded, expandedRole);
        }
        items_->appendRow(it);
    }
    rebuilding_ = false;
    showSelection();
    if (!keptHeader_.isEmpty()) {
        for (int r = 0; r < items_->rowCount(); ++r) {
            if (items_->item(r)->data(headerRole).toString() == keptHeader_) {
                rebuilding_ = true;
                setCurrentIndex(items_->index(r, 0));
                rebuilding_ = false;
                break;
            }
        }
    }
    // The rows were made anew: the keyboard's row is told again, and only while the sidebar has the
    // keyboard.
    if (hasFocus() && currentIndex().isValid()) notifyPaintedFocus(this, currentIndex().row());
}

void LibrarySidebar::changeEvent(QEvent* event) {
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) retintIcons();
}

void LibrarySidebar::retintIcons() {
    for (int r = 0; r < items_->rowCount(); ++r) {
        QStandardItem* it = items_->item(r);
        const QString glyph = it->data(glyphRole).toString();
        if (!glyph.isEmpty()) it->setIcon(glyphIcon(glyph, palette()));
    }
}

void LibrarySidebar::showSelection() {
    const QString wanted = QString::fromStdString(model_.sidebarSelection().text());
    const bool wasRebuilding = rebuilding_;
    rebuilding_ = true;  // showing the model's choice chooses nothing
    bool found = false;
    for (int r = 0; r < items_->rowCount(); ++r) {
        if (items_->item(r)->data(selectionRole).toString() == wanted) {
            setCurrentIndex(items_->index(r, 0));
            found = true;
            break;
        }
    }
    if (!found) {
        clearSelection();
        setCurrentIndex({});
    }
    rebuilding_ = wasRebuilding;
    viewport()->update();
}

void LibrarySidebar::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Not QTreeView's: it tells assistive technology of the row below the current one (its count
    // takes a header row that this list hides) and does so without the keyboard too. The row is
    // told below, and only while the sidebar has the keyboard.
    QAbstractItemView::currentChanged(current, previous);  // NOLINT(bugprone-parent-virtual-call)
    if (rebuilding_ || !current.isValid()) return;
    if (!byUser_) return;  // the view's own moves (after a rebuild, on focus) choose nothing
    if (current.data(headerRole).isValid()) {
        keptHeader_ = current.data(headerRole).toString();
    } else {
        keptHeader_.clear();
        // The page follows the row the keyboard (or a click) reached.
        chosen(current);
    }
    if (hasFocus()) notifyPaintedFocus(this, current.row());
}

void LibrarySidebar::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    // Not QTreeView's either, for the same miscounted rows; the rows' selected state is read from
    // their interfaces.
    QAbstractItemView::selectionChanged(selected, deselected);  // NOLINT(bugprone-parent-virtual-call)
}

void LibrarySidebar::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
        const QModelIndex index = currentIndex();
        if (index.isValid() && index.data(headerRole).isValid()) toggle(index);
        else if (index.isValid()) chosen(index);
        event->accept();
        return;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // On a header, as in a tree: Left folds it, Right unfolds it.
        const QModelIndex index = currentIndex();
        if (index.isValid() && index.data(headerRole).isValid() && event->modifiers() == Qt::NoModifier) {
            const QString which = index.data(headerRole).toString();
            const bool expanded = which == QLatin1String("library") ? model_.libraryExpanded() : model_.systemsExpanded();
            if (expanded == (event->key() == Qt::Key_Left)) toggle(index);
            event->accept();
            return;
        }
        const QScopedValueRollback<bool> user(byUser_, true);
        QTreeView::keyPressEvent(event);
        return;
    }
    default: {
        const QScopedValueRollback<bool> user(byUser_, true);
        QTreeView::keyPressEvent(event);
    }
    }
}

void LibrarySidebar::focusInEvent(QFocusEvent* event) {
    QTreeView::focusInEvent(event);
    // With no row chosen (a handheld's page, the devices page) the keyboard still needs a row to
    // stand on and show: the first one, chosen only once the person moves or presses on it.
    if (!currentIndex().isValid() && items_->rowCount() > 0) {
        const bool wasRebuilding = rebuilding_;
        rebuilding_ = true;
        selectionModel()->setCurrentIndex(items_->index(0, 0), QItemSelectionModel::NoUpdate);
        rebuilding_ = wasRebuilding;
    }
    // The row the keyboard stands on is what gets the focus, not the list.
    if (currentIndex().isValid()) notifyPaintedFocus(this, currentIndex().row());
    viewport()->update();
}

void LibrarySidebar::toggle(const QModelIndex& header) {
    const QString which = header.data(headerRole).toString();
    keptHeader_ = which;
    if (which == "library") model_.setLibraryExpanded(!model_.libraryExpanded());
    else model_.setSystemsExpanded(!model_.systemsExpanded());
}

void LibrarySidebar::chosen(const QModelIndex& index) {
    if (rebuilding_ || !index.isValid()) return;
    const QVariant header = index.data(headerRole);
    if (header.isValid()) return;  // handled on press
    const QString text = index.data(selectionRole).toString();
    if (text == "home") model_.setSidebarSelection(SidebarItem::home());
    else if (text == "allGames") model_.setSidebarSelection(SidebarItem::allGames());
    else if (text == "needsAttention") model_.setSidebarSelection(SidebarItem::needsAttention());
    else if (text.startsWith("system|")) {
        for (GameSystem system : allGameSystems) {
            if (QString::fromStdString(SidebarItem::ofSystem(system).text()) == text) {
                model_.setSidebarSelection(SidebarItem::ofSystem(system));
                break;
            }
        }
    }
}

void LibrarySidebar::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    const QVariant header = index.isValid() ? index.data(headerRole) : QVariant();
    if (header.isValid()) {
        // A header folds its section; the chosen rows stay.
        setFocus(Qt::MouseFocusReason);
        toggle(index);
        event->accept();
        return;
    }
    const QScopedValueRollback<bool> user(byUser_, true);
    QTreeView::mousePressEvent(event);
}

int LibrarySidebar::paintedCount() const { return items_->rowCount(); }

PaintedElement LibrarySidebar::paintedElement(int index) const {
    PaintedElement e;
    const QStandardItem* it = items_->item(index);
    if (!it) return e;
    const QModelIndex at = items_->index(index, 0);
    const QRect visual = visualRect(at);
    e.rect = QRect(viewport()->mapTo(this, visual.topLeft()), visual.size());
    e.offscreen = !visual.intersects(viewport()->rect());
    e.focused = currentIndex() == at;
    e.actions = {QAccessibleActionInterface::pressAction()};
    if (it->data(headerRole).isValid()) {
        e.role = QAccessible::Button;
        e.name = it->accessibleText();
        e.expandable = true;
        e.expanded = it->data(expandedRole).toBool();
    } else {
        e.role = QAccessible::ListItem;
        e.name = it->text();
        e.selectable = true;
        e.selected = it->data(selectionRole).toString() == QString::fromStdString(model_.sidebarSelection().text());
        const QVariant count = it->data(countRole);
        if (count.isValid()) e.value = count.toString();
    }
    return e;
}

void LibrarySidebar::paintedAction(int index, const QString& action) {
    if (action != QAccessibleActionInterface::pressAction()) return;
    const QModelIndex at = items_->index(index, 0);
    if (!at.isValid()) return;
    if (at.data(headerRole).isValid()) toggle(at);
    else chosen(at);
}

QStringList LibrarySidebar::rowTexts() const {
    QStringList out;
    for (int r = 0; r < items_->rowCount(); ++r) {
        const auto* it = items_->item(r);
        out << (it->data(headerRole).isValid() ? it->accessibleText() : it->text());
    }
    return out;
}

}  // namespace vantle::app
