#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Design/InPlace.hpp"
#include "Devices/DevicePageModel.hpp"
#include "Devices/DeviceSetupProgress.hpp"
#include "VantleController/ResumeAssessor.hpp"
#include "VantleLibrary/ClaimGate.hpp"

#include <QDialog>
class QAction;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class CompanionControl;
class DeviceLinkAccess;
class NotifyingPreferences;

// The page of one stored handheld in the library window's detail column: breadcrumb, header with
// the actions menu, library bar, tab picker and the General, Controls, Systems or Library tab;
// the Forget confirmation, the setup checklist and the automatic-resume review as window-modal
// sheets. It reads the coordinator and calls its operations, never adb or the database. The host
// may hand the same page another handheld (setDevice), which resets its per-handheld state.
//
// Main thread only. Answers of the coordinator's save-readiness check come back to the page only
// while they are the newest check for the handheld it shows; an automatic-resume rewrite reports
// only on the page of the handheld it was started for.
class DevicePage final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        SessionCoordinator* coordinator = nullptr;
        DeviceLinkAccess* link = nullptr;
        std::shared_ptr<NotifyingPreferences> preferences;
        // The companion app's statuses and its install and remove operations, for the companion setup
        // section; none shows a line saying companion setup is not available.
        CompanionControl* companion = nullptr;
        // The Controls pane for a handheld and the width it may use; none builds the controls pane
        // over the shared game-controller hub.
        std::function<QWidget*(const Device&, double width)> controlsPane;
    };

    DevicePage(Services services, const Device& device, QWidget* parent = nullptr);
    ~DevicePage() override;

    const Device& device() const { return device_; }
    // Hands the page another handheld (or a newer record of the same one).
    void setDevice(const Device& device);

    DevicePageTab tab() const { return tab_; }
    void setTab(DevicePageTab tab);
    // Where a keyboard coming from another page lands: the section picker's segment of the
    // section shown (the picker stays for the page's life, so the stop is never made anew).
    QWidget* sectionStop() const;
    bool showingSetup() const { return showingSetup_; }
    void setShowingSetup(bool showing);
    const DeviceSetupProgress& setupProgress() const { return setup_; }
    std::optional<GameSystem> openSystem() const { return openSystem_; }
    void setOpenSystem(std::optional<GameSystem> system);
    const std::vector<ResumeAssessment>& resumeAssessments() const { return resumeAssessments_; }
    const std::optional<std::string>& resumeMessage() const { return resumeMessage_; }
    const std::optional<std::string>& savingSummary() const { return savingSummary_; }
    bool checkingSaves() const { return checkingSaves_; }
    const std::optional<ResumeSetup>& selectedResume() const { return selectedResume_; }
    void setSelectedResume(const std::optional<ResumeSetup>& setup);
    bool updatingResume() const { return updatingResume_; }
    // Has the coordinator rewrite the reviewed configuration ("Enable Automatic Resume").
    void applyResume(const ResumeSetup& setup);
    bool online() const;
    QDialog* setupSheet() const { return setupSheet_; }
    QDialog* reviewSheet() const { return reviewSheet_; }

    // The checklist's and the General tab's operations.
    void restoreSetup();
    void persistSetup();
    // Starts one save-readiness check; a lifecycle check is dropped when the handheld changes or
    // goes on- or offline before it answers.
    void refreshSaveReadiness(bool fromLifecycle = false);
    // Shows the Forget confirmation (Cancel is the default button).
    void confirmForget();

signals:
    void scanFolderRequested(const vantle::Device& device);
    void showDevicesRequested();

public slots:
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Frame (DevicePage.cpp).
    void scheduleRebuild();
    void runLifecycle();
    QWidget* breadcrumb();
    QWidget* header(const DevicePageModel::Layout& layout);
    QToolButton* actionsButton();
    QWidget* tabPicker();
    void showTab();
    QWidget* tabBody(double width);
    std::string name() const;
    std::optional<DeviceManifestMatch> match() const;
    // General tab and save readiness (DevicePageGeneral.cpp).
    QWidget* generalTab(double width);
    QWidget* saveSettings();
    QWidget* companionSection();
    // Resume review (DevicePageResume.cpp).
    void presentReviewIfNeeded();
    QWidget* resumeReview(const ResumeSetup& setup);
    // Systems tab (DevicePageSystems.cpp).
    QWidget* systemsTab(double width);
    QWidget* systemsGrid(double width);
    QWidget* systemCard(GameSystem system, std::int64_t count);
    QWidget* systemDetail(GameSystem system);
    QWidget* inclusionToggle(GameSystem system);
    QWidget* systemGlyphTile(GameSystem system);
    // Library tab and summary bar (DevicePageLibrary.cpp).
    QWidget* libraryBar();
    QWidget* libraryTab();
    // Setup checklist (DevicePageSetup.cpp).
    void presentSetupIfNeeded();
    QWidget* setupFrame();
    void fillSetupSheet();
    // Puts the keyboard on the shown step's first control (else on Continue, the step's title said).
    void focusSetupStep();
    QWidget* setupStepContent(int step);

    SystemCounts catalogCounts() const;

    Services services_;
    QPointer<SessionCoordinator> coordinator_;
    Device device_;

    // Page state.
    bool confirmForget_ = false;
    std::optional<std::string> savingSummary_;
    bool checkingSaves_ = false;
    ClaimGate saveCheck_;
    std::uint64_t lifecycleRun_ = 0;  // bumped whenever the lifecycle task would be cancelled
    std::optional<std::uint64_t> lifecycleCheck_;  // the token of the lifecycle run's check
    std::vector<ResumeAssessment> resumeAssessments_;
    std::optional<std::string> resumeMessage_;
    std::optional<ResumeSetup> selectedResume_;
    bool updatingResume_ = false;
    DevicePageTab tab_ = DevicePageTab::general;
    bool showingSetup_ = false;
    DeviceSetupProgress setup_;
    std::optional<GameSystem> openSystem_;

    std::optional<std::string> lifecycleKey_;
    bool appeared_ = false;
    bool rebuildQueued_ = false;
    bool compact_ = false;
    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    std::unique_ptr<KeyedRows> rows_;
    QPointer<QWidget> headerHost_;
    QPointer<QWidget> tabPicker_;
    std::vector<std::pair<DevicePageTab, QPointer<QPushButton>>> tabSegments_;
    std::unique_ptr<KeyedRows> headerRows_;
    QPointer<QAction> syncAction_;
    QPointer<QAction> scanAction_;
    QString setupPrint_;                  // what the shown step's content shows
    QPointer<QWidget> setupStep_;         // the shown step's content
    int setupShownStep_ = -1;             // the step it is of
    QString reviewPrint_;
    QPointer<QDialog> setupSheet_;
    QPointer<QDialog> reviewSheet_;
    QPointer<QWidget> reviewHost_;
    // The Controls pane stays while the page shows the same handheld's Controls tab.
    QPointer<QWidget> controlsPane_;
};

}  // namespace vantle::app
