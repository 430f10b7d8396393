#pragma once

#include <QTreeView>

#include "VantlePlayer/PaintedAccessibility.hpp"

class QStandardItemModel;
class QStandardItem;

namespace vantle::app {

class LibraryWindowModel;

// The sidebar: Home, the foldable Library section (All Games with the library's count, Needs
// Attention with its count while any game needs it) and the foldable Systems section (one row per
// system with its glyph and count, present while the library has games). Choosing a row sets the
// window's selection; a selection no row carries (a device page, the devices page) highlights none.
// The sections' folded state is the window's stored setting. The keyboard works it as a list: the
// arrows move through the rows and the page follows the row reached; Return, Enter or Space on a
// section header folds it. For assistive technology it is a list of its rows (a row's count is
// spoken with it), a header being an expandable button, expanded while its section is unfolded;
// the row the keyboard is on is told only while the sidebar has the keyboard. Main thread.
class LibrarySidebar final : public QTreeView, public PaintedElements {
    Q_OBJECT

public:
    // The sidebar's least width where the window has room for it (a narrower window takes it lower).
    static constexpr int usualMinimumWidth = 180;

    explicit LibrarySidebar(LibraryWindowModel& model, QWidget* parent = nullptr);

    // The rows' labels top to bottom (section headers included), for tests and screenshots.
    QStringList rowTexts() const;

    quint64 paintedGeneration() const override { return generation_; }
    int paintedCount() const override;
    PaintedElement paintedElement(int index) const override;
    void paintedAction(int index, const QString& action) override;
    QString paintedViewName() const override { return QStringLiteral("Sidebar"); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    // Draws the rows' glyphs again in the palette's text colour (after a change of appearance).
    void retintIcons();
    void showSelection();
    void chosen(const QModelIndex& index);
    // Folds or unfolds the section of a header row; the header keeps the keyboard's place.
    void toggle(const QModelIndex& header);

    LibraryWindowModel& model_;
    QStandardItemModel* items_;
    bool rebuilding_ = false;
    bool byUser_ = false;  // a key press or click is moving the current row
    QString keptHeader_;  // the header the keyboard stays on across a rebuild
    quint64 generation_ = 0;
};

}  // namespace vantle::app
