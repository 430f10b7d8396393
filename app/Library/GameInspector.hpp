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
    // The texts on screen, for tests: buttons by title.
    QPushButton* button(const QString& title) const;
    std::vector<InspectorModel::Field> fieldRows() const { return fields_; }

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
    // Whether the control part on screen stays in place of `fresh` (then deleted), its focused
    // button waiting while it is unavailable.
    bool keepKeyboardOnControl(QWidget* fresh);
    // The same buttons with other help or availability (Play while the handheld is checked): the
    // buttons on screen take the fresh ones' state and what they do, and keep the keyboard.
    bool updateControlInPlace(QWidget* fresh, const std::vector<InspectorModel::Button>& specs, const Game& game);
    void connectButton(QPushButton* button, const InspectorModel::Button& spec, const Game& game);
    static constexpr const char* waitingProperty = "waitsWithKeyboard";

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

    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    std::unique_ptr<KeyedRows> parts_;
    bool fitPending_ = false;
    int fitPasses_ = 0;
};

}  // namespace vantle::app
