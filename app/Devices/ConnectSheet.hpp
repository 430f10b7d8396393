#pragma once

#include <QDialog>
#include <functional>

#include "Devices/ConnectRequest.hpp"
#include "Devices/ConnectSheetModel.hpp"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace vantle {
class DeviceLink;
}

namespace vantle::app {

class PairingQRView;
class Spinner;

struct ConnectSheetOptions {
    // Runs `action` after `milliseconds` on the main thread (the close after a success); a
    // single-shot timer of the sheet when empty, so a closed sheet runs nothing.
    std::function<void(int milliseconds, std::function<void()> action)> schedule;
};

// "Connect a Handheld": pairs a handheld over Wi-Fi by the six-digit code of its pairing dialog or
// by a QR code it scans, or connects one already paired by address and connect port, through the
// device link. Window-modal over its parent; deletes itself when closed.
//
// Main thread only. The sheet shows its model and hands it the person's choices; the model runs
// each attempt through the device link (see ConnectSheetModel). Closing the sheet ends a QR wait at
// once, silently, and drops the answers of an attempt under way without stopping it. The pairing
// code and the QR password are never shown. A failure is one line in the sheet, never an alert;
// each new status is said once by the window the sheet opened over.
class ConnectSheet final : public QDialog {
    Q_OBJECT
public:
    ConnectSheet(DeviceLink& link, const ConnectRequest& request, QWidget* parent = nullptr,
                 ConnectSheetOptions options = {});
    ~ConnectSheet() override;

    const ConnectSheetModel& model() const { return model_; }
    // The segments' action: switches the pane, ends a QR wait, starts one in QR mode.
    void setMethod(ConnectSheetModel::Method method);

    void done(int result) override;

    // Answers of the device link that arrived for a QR attempt that had ended already (the method
    // switched, "Try Again", the sheet closing) and were dropped unseen.
    int droppedAnswers() const { return model_.droppedAnswers(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildInstructions();
    QWidget* buildCodePane();
    QWidget* buildQRPane();
    // Makes the QR card for the model's payload, or says why there is none.
    void showQRCode();
    // The model changed: a new QR code is shown, a connect port it filled in goes into its field,
    // and the sheet is rendered again.
    void modelChanged();
    void render();
    void codeEdited(const QString& text);
    // The attempt ended on a handheld: its connection is said by the main window once the sheet
    // has closed, 1.4 s later.
    void scheduleDismiss();

    ConnectSheetOptions options_;
    ConnectSheetModel model_;
    std::string shownPayload_;  // the QR payload the card was made for
    QString saidStatus_;  // the status line last said to assistive technology

    // With an adb that cannot pair: the notice at the top, and the text before the address fields.
    QWidget* noPairing_ = nullptr;
    QLabel* noPairingText_ = nullptr;
    QLabel* meanwhile_ = nullptr;
    QLabel* stepOne_ = nullptr;
    QLabel* stepTwo_ = nullptr;
    QWidget* usbRow_ = nullptr;       // without pairing: who is on USB, and the switch to Wi-Fi
    QLabel* usbText_ = nullptr;
    QPushButton* moveToWiFi_ = nullptr;
    QPushButton* codeSegment_ = nullptr;
    QPushButton* qrSegment_ = nullptr;
    QWidget* picker_ = nullptr;
    QWidget* codePane_ = nullptr;
    QWidget* qrPane_ = nullptr;
    QLabel* codePrompt_ = nullptr;
    QLineEdit* codeField_ = nullptr;
    QWidget* hintRow_ = nullptr;
    QLabel* discoveryOff_ = nullptr;  // why nothing is heard, instead of the hint row
    bool ledToAddress_ = false;       // the address fields were opened for the user once
    QLabel* hintIcon_ = nullptr;
    Spinner* hintSpinner_ = nullptr;
    QLabel* hintText_ = nullptr;
    QToolButton* manualToggle_ = nullptr;
    QWidget* manualGrid_ = nullptr;
    QLineEdit* hostField_ = nullptr;
    QLabel* pairingPortLabel_ = nullptr;
    QLineEdit* pairingPortField_ = nullptr;
    QLineEdit* connectPortField_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QLabel* addressProblem_ = nullptr;
    PairingQRView* qrView_ = nullptr;
    QLabel* qrProblem_ = nullptr;  // why there is no code, when there is none
    QWidget* statusRow_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    Spinner* busySpinner_ = nullptr;
    QPushButton* dismissButton_ = nullptr;
    QPushButton* pairButton_ = nullptr;
};

}  // namespace vantle::app
