#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <optional>
#include <set>
#include <string>
#include <QWidget>

#include "Library/LibraryNotices.hpp"

class QPropertyAnimation;
class QGraphicsOpacityEffect;
class QHBoxLayout;

namespace vantle::app {

class LibraryWindowModel;

// The notice area over the top of the content column: the pill of the first notice only, at most
// 460 wide, 12 in from the sides and 8 from the top, with the notice's symbol, text and buttons.
// The column keeps the pill's band (`reservedHeight`) clear, so a pill never hides what is under it. A
// new front notice slides in from the top edge and fades in (a fade alone with reduce motion on);
// an empty list shows nothing at all. The pill's buttons call the coordinator, or the model for a
// setup action; the timed dismissal is the model's. The pill's parts are made again only when they would look different, so a change
// behind the front notice leaves its buttons (and a press on one) alone. Main thread.
class NoticePill final : public QWidget {
    Q_OBJECT

public:
    NoticePill(LibraryWindowModel& model, QWidget* columnParent);

    // The shown notice's key, empty when none is shown.
    const std::string& shownKey() const { return key_; }
    // Lays the pill out over its column (the column calls it when it resizes).
    void place();
    // The band at the top of the column the pill takes while it is shown (8 above it, its height,
    // 8 below it); 0 while no pill is shown.
    int reservedHeight() const;

signals:
    void reservedHeightChanged(int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    // A new palette (a switch between light and dark) makes the parts again: their symbols are
    // pictures in the colours of the palette they were made with.
    void changeEvent(QEvent* event) override;

private:
    // What the front notice's parts show, read now; none without a notice.
    struct Look;
    std::optional<Look> look() const;
    void refresh();
    void reportReserved();
    // Builds the parts of `look` into `host`'s `layout`.
    void build(const Look& look, QWidget* host, QHBoxLayout* layout);
    // Takes parts made for `look` in place of those shown (none: no parts).
    void replaceParts(const std::optional<Look>& look);
    void showParts();

    LibraryWindowModel& model_;
    std::string key_;
    QString said_;               // the words last said to assistive technology
    QString asked_;              // what of them was asked of the announcer (from where they went on)
    std::set<std::string> told_;  // the notices (keys) said or passed over, while they stay listed
    QElapsedTimer emptySince_;   // running while the pill has had no notice
    QWidget* content_ = nullptr;
    QString partsKey_;  // the key of what the parts shown show
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QPropertyAnimation* fade_ = nullptr;
    QPropertyAnimation* slide_ = nullptr;
    int reported_ = 0;
};

}  // namespace vantle::app
