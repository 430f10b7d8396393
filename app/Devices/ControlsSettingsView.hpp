#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VantleADB/ADBDeviceState.hpp"
#include "VantleModels/DeviceManifest.hpp"
#include "VantleModels/HandheldLayoutProfile.hpp"
#include "VantleModels/Records.hpp"
#include "VantleNativeStream/ControllerHub.hpp"
#include "VantleNativeStream/HandheldControl.hpp"
#include "VantleNativeStream/Keymap.hpp"
#include "VantleSupport/Preferences.hpp"

class QBoxLayout;
class QLabel;
class QPushButton;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class ControllerMonitor;
class HandheldPreviewView;
class KeyBindingEditor;

// The Controls tab of a handheld's device page: the handheld with its connection, the PC's input
// (keyboard, and a game controller when one with a full gamepad is attached), the drawn handheld
// and the PC key bindings side by side (stacked below 940 points), and a footer saying whether the
// handheld is connected. In a column too narrow for the device card's rows on one line, each row's
// state goes under the handheld or input; a name still too long ends in "…" with the whole name in
// its tooltip. Preview and editor share one selected control; the controls held on a
// game controller light up in the preview (a clicked stick too), and its guide button, which no
// drawn handheld has, in a Guide mark under it while a controller is attached. Nothing here sends input to the handheld; bindings are
// global (Keymap's store), not per handheld. Main thread only.
//
// The device page builds it with its handheld and sets `setColumnWidth` to its content width (its
// own width less its horizontal insets, never below 0) whenever that changes.
class ControlsSettingsView final : public QWidget {
    Q_OBJECT
public:
    // Whether the last vitals of a serial say Wi-Fi; none when no vitals are known.
    using WiFiLookup = std::function<std::optional<bool>(const std::string& serial)>;
    // The handheld picture of the "Handheld" row (the device pages' picture); none uses the
    // blockout of the handheld's profile.
    using MarkFactory = std::function<QWidget*(const std::optional<DeviceManifestMatch>& match, int size, QWidget* parent)>;

    ControlsSettingsView(SessionCoordinator& coordinator, Preferences& keyBindings, ControllerHub& controllers,
                         Device device, QWidget* parent = nullptr,
                         std::vector<Keymap::Action> faceActions = {Keymap::Action::buttonA, Keymap::Action::buttonB,
                                                                    Keymap::Action::buttonX, Keymap::Action::buttonY},
                         std::vector<Keymap::Action> dpadActions = {Keymap::Action::dpadUp, Keymap::Action::dpadDown,
                                                                    Keymap::Action::dpadLeft,
                                                                    Keymap::Action::dpadRight},
                         MarkFactory markFactory = {});
    ~ControlsSettingsView() override;

    void setColumnWidth(double width);
    double columnWidth() const { return columnWidth_; }
    void setWiFiLookup(WiFiLookup lookup);
    // Reads the lookup again (its owner calls this when the vitals it reads have changed).
    void wifiChanged();

    std::optional<HandheldControl> selected() const { return selected_; }
    void setSelected(std::optional<HandheldControl> control);

    ControllerMonitor& monitor() const { return *monitor_; }
    HandheldPreviewView& preview() const { return *preview_; }
    KeyBindingEditor& editor() const { return *editor_; }
    bool sideBySide() const;
    // Whether the device card's rows show their title, the handheld or input and its state on one
    // line (else the state goes under the handheld or input, beside a title of its own width).
    bool cardOnOneLine() const;

    // The texts of the pane, derived afresh each time.
    std::optional<DeviceManifestMatch> match() const;
    bool handheldConnected() const;
    QString handheldStatus() const;
    QString caption() const;
    // The controller's guide button, shown while a controller with a full gamepad is attached.
    QLabel* guideLabel() const { return guideLabel_; }
    QString inputLine() const;
    QString footerText() const;

    // "Not connected", "Connected via Wi-Fi" or "Connected via USB".
    static QString handheldStatusText(std::optional<ADBDeviceStatus> status, std::optional<bool> wifi);
    // The "Virtual gamepad" row: what the handheld did with the stream's virtual gamepad (refused:
    // true, taken: false, none: not tried yet), and its "Try Again" button, which makes the next Play
    // offer the gamepad and judge it afresh (enabled while a verdict is known).
    static QString gamepadStatusText(std::optional<bool> refused);
    QLabel* gamepadLabel() const { return gamepadLabel_; }
    QPushButton* gamepadRetryButton() const { return gamepadRetry_; }
    // Reads again what the library knows of the handheld's gamepad.
    void refreshGamepadVerdict();
    // The preview's scale for a column width: 1 from the natural width on, else the column (at
    // least 280) over the natural width.
    static double previewScale(double columnWidth, double naturalWidth);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();
    // render() and the footer's glyph: what follows the handheld, the controller and the palette.
    std::function<void()> rerender_;
    void arrange();
    struct FormLine;
    QWidget* formLine(const QString& title, QWidget* first, QWidget* second, QWidget* parent);
    // The width the device card's rows need on one line, at their texts' full widths.
    int cardLineWidth() const;
    void arrangeCard();

    SessionCoordinator& coordinator_;
    Preferences& keyBindings_;
    Device device_;
    std::vector<Keymap::Action> faceActions_;
    std::vector<Keymap::Action> dpadActions_;
    MarkFactory markFactory_;
    WiFiLookup wifi_;
    double columnWidth_ = 0;
    std::optional<HandheldControl> selected_;

    ControllerMonitor* monitor_;
    HandheldPreviewView* preview_ = nullptr;
    KeyBindingEditor* editor_ = nullptr;
    QBoxLayout* columns_ = nullptr;
    QWidget* previewColumn_ = nullptr;
    QWidget* mark_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QWidget* statusDot_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* keyboardPlus_ = nullptr;
    QLabel* controllerLabel_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* subtitleLabel_ = nullptr;
    QLabel* guideLabel_ = nullptr;
    QLabel* captionLabel_ = nullptr;
    QLabel* footnoteLabel_ = nullptr;
    QLabel* footerLabel_ = nullptr;
    QLabel* gamepadLabel_ = nullptr;
    QPushButton* gamepadRetry_ = nullptr;
    std::optional<bool> gamepadRefused_;  // what the library knows, read when the page is shown and after a retry
    QWidget* previewHolder_ = nullptr;
    std::vector<FormLine> formLines_;
};

}  // namespace vantle::app
