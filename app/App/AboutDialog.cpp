/*
 * Builds the About window and a row of two legal links that can be placed in other windows too.
 * showShared() creates the window on the first call and keeps it in a file-level guarded pointer,
 * which shared() hands out without creating anything. The links row connects its own buttons to
 * VantleLegal and the browser, so it needs nothing from the window around it. The link button
 * paints itself and remembers how it got the focus, which decides whether its ring is drawn.
 */
#include "App/AboutDialog.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

#include "App/SettingsModel.hpp"
#include "Design/FocusRing.hpp"
#include "Design/LivePalette.hpp"
#include "Design/QtDesign.hpp"
#include "VantleSupport/Paths.hpp"

#ifndef VANTLE_VERSION
#define VANTLE_VERSION ""
#endif

namespace vantle::app {
namespace {

// A QPointer turns null by itself when the dialog is destroyed, so shared() then returns null and
// showShared() builds a new one instead of using a dead pointer.
QPointer<AboutDialog> sharedPanel;

// A link in the palette's link colour, read at every paint, so it follows a change of appearance
// (a style sheet's colour would keep the one it was resolved with). Underlined under the pointer;
// the keyboard reaches it and Space or Return opens it.
class LegalLinkButton final : public QAbstractButton {
public:
    LegalLinkButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setObjectName(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Hover tracking makes Qt repaint on enter and leave; without it the underline taken from
        // underMouse() would not follow the pointer.
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The 4 extra pixels leave 2 on each side of the centred text, room for the focus ring,
        // which is drawn 1 pixel inside the edge.
        return {metrics.horizontalAdvance(text()) + 4, metrics.height() + 4};
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFont f = font();
        f.setUnderline(underMouse());
        p.setFont(f);
        // An enabled link uses the Active colour group even in a window that is not active, so it
        // keeps its colour when the window loses activation.
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Link));
        p.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus() && keyboardFocus_) FocusRing::paint(p, QRectF(rect()).adjusted(1, 1, -1, -1), palette(), 1, 4);
    }
    // The ring shows when the keyboard brought the focus (Tab), not when a window opened on it.
    void focusInEvent(QFocusEvent* e) override {
        keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(e);
    }

private:
    bool keyboardFocus_ = false;
};

}  // namespace

const char* VantleLegal::eulaURL() { return "https://vantle.app/legal/eula"; }

void VantleLegal::openAcknowledgements() {
    const auto file = paths::resourcesFolder() / "ThirdPartyNotices.txt";
    // With an error_code the check does not throw: a missing file or an unreadable folder gives
    // false and the click does nothing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

QWidget* makeLegalNoticeLinks(QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("legalLinks"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* acknowledgements = new LegalLinkButton(QStringLiteral("Acknowledgements"), row);
    auto* eula = new LegalLinkButton(QStringLiteral("EULA"), row);
    QObject::connect(acknowledgements, &QAbstractButton::clicked, row, [] { VantleLegal::openAcknowledgements(); });
    QObject::connect(eula, &QAbstractButton::clicked, row,
                     [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(VantleLegal::eulaURL()))); });
    layout->addWidget(acknowledgements);
    layout->addWidget(eula);
    return row;
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("about"));
    setWindowTitle(QStringLiteral("About Vantle"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(12);
    icon_ = new QLabel(this);
    icon_->setFixedSize(72, 72);
    icon_->setPixmap(QApplication::windowIcon().pixmap(72, 72));
    auto* name = new QLabel(QStringLiteral("Vantle"), this);
    name->setFont(themeFont(Theme::TypeStyles::section, name->font()));
    auto* version = new QLabel(versionLine(), this);
    version->setObjectName(QStringLiteral("versionLine"));
    version->setTextFormat(Qt::PlainText);
    useSecondaryText(version);
    layout->addWidget(icon_, 0, Qt::AlignHCenter);
    layout->addWidget(name, 0, Qt::AlignHCenter);
    layout->addWidget(version, 0, Qt::AlignHCenter);
    auto* links = makeLegalNoticeLinks(this);
    links->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(links, 0, Qt::AlignHCenter);
    // The size hint is read once the layout has its whole content; a widget added after this line
    // would not be counted in the fixed height.
    setFixedSize(300, sizeHint().height());
}

QString AboutDialog::versionLine() const {
    return QString::fromStdString(aboutVersionLine(VANTLE_VERSION, ""));
}

AboutDialog* AboutDialog::shared() { return sharedPanel; }

AboutDialog* AboutDialog::showShared() {
    if (!sharedPanel) {
        sharedPanel = new AboutDialog();
        sharedPanel->setAttribute(Qt::WA_DeleteOnClose, false);
        sharedPanel->adjustSize();
    }
    // Repeats what the constructor did, because the application's window icon may have changed
    // since the panel was made.
    sharedPanel->icon_->setPixmap(QApplication::windowIcon().pixmap(72, 72));
    sharedPanel->show();
    sharedPanel->raise();
    sharedPanel->activateWindow();
    return sharedPanel;
}

}  // namespace vantle::app
