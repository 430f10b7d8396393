#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "VantleModels/HandheldLayoutProfile.hpp"
#include "VantleNativeStream/HandheldControl.hpp"
#include "VantleNativeStream/Keymap.hpp"
#include "VantleSupport/Preferences.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantle::app {

class KeyCaptureView;
class SettingsCard;

// The PC key bindings of the controls pane: a card of rows grouped into face buttons, d-pad and
// shoulders & menu, each showing the PC key that plays the control during a stream; a key button
// that records a new key; and "Reset keys". Bindings are read from and written to the store only
// through Keymap (the same store the stream engine reads), never copied. A key given to one action
// is taken from every other action that had it.
//
// What a change did is said under the card, with a way back: after a key was taken from another
// action, which action lost it; after "Reset keys", that every key is back to its default. "Undo"
// puts the bindings back as they were before that change.
//
// The selection is the pane's: `setSelected` highlights a row, a click on a row or its key button
// calls `onSelect`.
class KeyBindingEditor final : public QWidget {
public:
    KeyBindingEditor(Preferences& keyBindings, QWidget* parent = nullptr);

    // The handheld's profile decides the d-pad group and the shoulders & menu rows.
    void setProfile(const HandheldLayoutProfile& profile);
    void setFaceActions(std::vector<Keymap::Action> actions);
    void setDpadActions(std::vector<Keymap::Action> actions);
    void setSelected(std::optional<HandheldControl> selected);
    std::function<void(HandheldControl)> onSelect;
    // Called after every change of the stored keys (a recording, a reset, an undo).
    std::function<void()> onBindingsChanged;

    std::optional<Keymap::Action> capturing() const { return capturing_; }
    int revision() const { return revision_; }

    // Assigns a recorded key: every other action holding it loses it (65535), the code is stored
    // for the action, the recording ends.
    void commit(std::uint16_t code, Keymap::Action action);
    // Every action back to its built-in key; the recording ends.
    void resetKeys();
    // Starts recording for an action's row (what its key button does), selecting its control.
    void beginCapture(Keymap::Action action);
    void cancelCapture();

    // The rows shown, in order (for the pane and for checks).
    std::vector<Keymap::Action> listedActions() const;
    // The key button of an action's row; none while the row records or when it is not listed.
    QPushButton* keyButton(Keymap::Action action) const;
    KeyCaptureView* captureView() const { return captureView_; }
    QPushButton* resetButton() const { return resetButton_; }
    // The line under the card that says what the last change did ("" when it says nothing), and
    // its "Undo" (shown with it).
    QString noticeText() const;
    QPushButton* undoButton() const { return undoButton_; }
    // Puts the bindings back as they were before the change the notice names.
    void undo();
    // A row's title as the editor shows it ("A", "L1", "D-pad Up", "Start", ...).
    static QString rowTitle(Keymap::Action action);

private:
    // Every action's stored value (none: the default applies), to put back on "Undo".
    using StoredBindings = std::array<std::optional<std::int64_t>, Keymap::allActions.size()>;
    StoredBindings storedBindings() const;
    void showNotice(const QString& text, std::optional<StoredBindings> before);
    void rebuildCard();
    void orderTabStops();
    // Updates the rows on screen in place: every key button's key, the capture field standing in
    // the recording row's key button (or gone).
    void showKeys();
    void showCapture();
    void endCaptureView();
    std::vector<Keymap::Action> otherActions() const;
    QWidget* groupTitle(const QString& title);
    QWidget* bindingRow(Keymap::Action action);

    Preferences& keyBindings_;
    HandheldLayoutProfile profile_;
    std::vector<Keymap::Action> faceActions_;
    std::vector<Keymap::Action> dpadActions_;
    std::optional<HandheldControl> selected_;
    std::optional<Keymap::Action> capturing_;
    int revision_ = 0;

    QVBoxLayout* cardSlot_ = nullptr;
    SettingsCard* card_ = nullptr;
    KeyCaptureView* captureView_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QWidget* noticeRow_ = nullptr;
    QLabel* notice_ = nullptr;
    QPushButton* undoButton_ = nullptr;
    std::optional<StoredBindings> undoTo_;
    struct Row {
        Keymap::Action action;
        QWidget* frame;
        QLabel* title;
        QPushButton* button;
    };
    std::vector<Row> rows_;
};

}  // namespace vantle::app
