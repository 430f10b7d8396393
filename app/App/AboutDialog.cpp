#include "App/AboutDialog.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

#include "App/SettingsModel.hpp"
#include "Design/QtDesign.hpp"
#include "VantleSupport/Paths.hpp"

#ifndef VANTLE_VERSION
#define VANTLE_VERSION ""
#endif

namespace vantle::app {
namespace {

QPointer<AboutDialog> sharedPanel;

QPushButton* linkButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(title);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0; }"));
    return button;
}

}  // namespace

const char* VantleLegal::eulaURL() { return "https://vantle.app/legal/eula"; }

void VantleLegal::openAcknowledgements() {
    const auto file = paths::resourcesFolder() / "ThirdPartyNotices.txt";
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
    auto* acknowledgements = linkButton(QStringLiteral("Acknowledgements"), row);
    auto* eula = linkButton(QStringLiteral("EULA"), row);
    QObject::connect(acknowledgements, &QPushButton::clicked, row, [] { VantleLegal::openAcknowledgements(); });
    QObject::connect(eula, &QPushButton::clicked, row,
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
    version->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(icon_, 0, Qt::AlignHCenter);
    layout->addWidget(name, 0, Qt::AlignHCenter);
    layout->addWidget(version, 0, Qt::AlignHCenter);
    auto* links = makeLegalNoticeLinks(this);
    links->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(links, 0, Qt::AlignHCenter);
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
    sharedPanel->icon_->setPixmap(QApplication::windowIcon().pixmap(72, 72));
    sharedPanel->show();
    sharedPanel->raise();
    sharedPanel->activateWindow();
    return sharedPanel;
}

}  // namespace vantle::app
