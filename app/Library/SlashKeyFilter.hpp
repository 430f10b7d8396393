#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

class QWidget;

namespace vantle::app {

// The "/" key of the library window, watched for the whole application: a "/" typed with no
// modifier (Caps Lock aside; the keypad's slash counts as modified) in `window`, while no text field
// or key-capture field has the focus, runs the action and is swallowed; every other key passes.
// A field that captures keys is one that claims the key before the window's shortcuts (accepts
// its shortcut override, as the key-binding rows' recording field does), or one marked with the
// property "keyCaptureField" set to true.
class SlashKeyFilter final : public QObject {
    Q_OBJECT

public:
    SlashKeyFilter(QWidget* window, std::function<void()> onSlash, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    std::function<void()> onSlash_;
};

}  // namespace vantle::app
