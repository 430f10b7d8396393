#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QImage>
#include <QWidget>

#include "Library/InspectorModel.hpp"
#include "VantleLibrary/ClaimGate.hpp"
#include "VantleSupport/Clock.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class BackupCounter;
class KeyedRows;
class LibraryStateReader;

// What the library window hands the inspector.
struct GameInspectorHost {
    std::function<void(const Game&)> onLaunch;
    std::function<std::set<int64_t>()> selection;  // unset: the coordinator's selection
    // "Reconnect" of an offline handheld (the device link's user-initiated reconnect).
    std::function<void(const Device&)> reconnect;
};

// The game inspector: the selected game (on Home, with no game selected, the hero's game) with
// its cover over a soft backdrop, title and status, the play control, what needs attention with
// the buttons that fix it, and its facts. Reads the coordinator and acts through it and the host; the
// cover comes from the artwork cache and the save-backup count from the store on a worker. Main
// thread.
class GameInspector : public QWidget {
    Q_OBJECT

public:
    GameInspector(SessionCoordinator* coordinator, GameInspectorHost host, const Clock* clock = nullptr,
                  QWidget* parent = nullptr);
    ~GameInspector() override;

    // Beside the Home page: fall back to the hero's game, primary button plain for the hero's game.
    void setHome(bool isHome);
    void selectionChanged();

    const std::optional<Game>& shownGame() const { return shown_; }
    const QImage& cover() const { return cover_; }
    const InspectorModel::BackupCount& backupCount() const;
    // The texts on screen, for tests: shown buttons by title.
    QPushButton* button(const QString& title) const;
    std::vector<InspectorModel::Field> fieldRows() const { return fields_; }
    // How many times the column was built, for tests.
    int renderCount() const { return renders_; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    // Keeps the play control in sight: the cover is drawn no taller than the inspector's height
    // leaves beside what stands above the end of the play control.
    void fitCover();
    void scheduleFitCover();
    void loadCover(const Game* game);
    void runButton(const InspectorModel::Button& button, const Game& game);
    // The play control's part, made once with its buttons; never made again.
    void makeControl();
    void addControlButton();
    // The play control shows `buttons` for `game`: each button on screen takes the text, look,
    // help, availability and action of the model's button at its place, buttons without one hide.
    // The widgets stay the same, so the keyboard, a press held on one and a screen reader's place
    // outlive every change. The button with the keyboard on it that goes unavailable (Play while a session
    // prepares or the handheld goes) keeps the keyboard and waits instead, doing nothing when
    // pressed, until it is available again or the keyboard leaves it.
    void updateControl(const std::vector<InspectorModel::Button>& buttons, const Game& game);
    // A waiting button that no longer has the keyboard takes the availability it waited for.
    void settleWaitingButton(std::size_t slot);

    struct ControlSlot {
        QPushButton* button = nullptr;
        InspectorModel::Button model;  // the model's button it shows
        bool shown = false;
        bool waiting = false;
        QString styleKey;  // the look and colours the button was styled with
    };

    SessionCoordinator* coordinator_;
    GameInspectorHost host_;
    const Clock* clock_;
    bool isHome_ = false;
    LibraryStateReader* reader_ = nullptr;
    BackupCounter* backups_ = nullptr;
    std::optional<Game> shown_;
    std::optional<std::optional<int64_t>> countedID_;  // the game id the count was started for
    std::string artTaskID_;
    ClaimGate coverGate_;
    QImage cover_;
    QImage backdrop_;
    std::vector<InspectorModel::Field> fields_;
    int renders_ = 0;
    bool counting_ = false;          // a build is starting the backup count

    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    std::unique_ptr<KeyedRows> parts_;
    QWidget* control_ = nullptr;
    QVBoxLayout* controlLayout_ = nullptr;
    std::vector<ControlSlot> controlSlots_;
    std::optional<Game> controlGame_;  // the game the control's buttons act on
    bool fitPending_ = false;
    int fitPasses_ = 0;
};

}  // namespace vantle::app
