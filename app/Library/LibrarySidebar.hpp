#pragma once

#include <QTreeView>

class QStandardItemModel;
class QStandardItem;

namespace vantle::app {

class LibraryWindowModel;

// The sidebar: Home, the foldable Library section (All Games with the library's count, Needs
// Attention with its count while any game needs it) and the foldable Systems section (one row per
// system with its glyph and count, present while the library has games). Choosing a row sets the
// window's selection; a selection no row carries (a device page, the devices page) highlights none.
// The sections' folded state is the window's stored setting. Main thread.
class LibrarySidebar final : public QTreeView {
    Q_OBJECT

public:
    explicit LibrarySidebar(LibraryWindowModel& model, QWidget* parent = nullptr);

    // The rows' labels top to bottom (section headers included), for tests and screenshots.
    QStringList rowTexts() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void rebuild();
    void showSelection();
    void chosen(const QModelIndex& index);

    LibraryWindowModel& model_;
    QStandardItemModel* items_;
    bool rebuilding_ = false;
};

}  // namespace vantle::app
