#pragma once

#include <QDialog>

class QLabel;

namespace vantle::app {

// "About Vantle": the application icon, the name, the version line and the two legal links.
// Made once and kept: closing only hides it, and it comes back where the user left it.
class AboutDialog final : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    // Shows the one panel, made on first use.
    static AboutDialog* showShared();
    static AboutDialog* shared();

    QString versionLine() const;

private:
    QLabel* icon_ = nullptr;
};

// The "Acknowledgements" and "EULA" links of the About panel and the General settings pane.
QWidget* makeLegalNoticeLinks(QWidget* parent = nullptr);

namespace VantleLegal {
// The licence page, opened in the browser.
const char* eulaURL();
// Opens resources/ThirdPartyNotices.txt with the desktop's viewer; nothing when it is missing.
void openAcknowledgements();
}  // namespace VantleLegal

}  // namespace vantle::app
