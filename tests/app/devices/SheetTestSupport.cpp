/*
 * Builds and takes down the world the device sheets' tests run in: a coordinator and a device link
 * over the simulated handheld, with time under the test's control. The coordinator sleeps on the
 * manual clock, while the link's waits go through a gate that a test opens. When the link asks who
 * is behind a serial, the recording handheld finds or makes the stored record, marks the identity
 * resolved and answers through the event loop. The link refers to the coordinator and the gate, so
 * it is built last and destroyed first.
 */
#include "SheetTestSupport.hpp"
#include "../../support/QtWait.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "VantleSupport/Text.hpp"

namespace vantle::sheettest {

bool waitFor(const std::function<bool()>& done, int limitMs) {
    QDeadlineTimer limit(limitMs);
    while (!done()) {
        if (limit.hasExpired()) return false;
        qttest::awaitEvents();
        // Qt holds back deleteLater() until control returns to an outer event loop, which a test
        // body does not do. Without this line closed sheets would stay alive and their QPointers
        // would not turn null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void RecordingHandheld::reconcileDevice(const std::string& serial, const std::set<std::string>&, bool,
                                        ReconcileDone done) {
    auto adb = coordinator_.ensureADB();
    std::optional<std::string> hardware;
    try {
        // A failed read leaves `hardware` unset, and the search goes on by serial alone.
        hardware = text::trimmed(adb->client(serial)->shell("getprop ro.serialno"));
    } catch (const std::exception&) {
    }
    auto store = coordinator_.ensureStore();
    std::optional<Device> record;
    // The hardware serial is tried first because the adb serial depends on the connection: over
    // Wi-Fi it is host:5555, so a search by it would miss a record made over USB.
    if (hardware && !hardware->empty()) record = store->deviceWithHardwareSerial(*hardware);
    if (!record) record = store->device(serial);
    if (!record) {
        Device fresh;
        fresh.serial = serial;
        fresh.hardwareSerial = hardware;
        fresh.displayName = "Retroid Pocket 5";
        record = store->upsertDevice(fresh);
    }
    coordinator_.setDevices(store->devices());
    if (link) link->markIdentityResolved(serial);
    // Answers on a later turn of the event loop, not inside the call. With the coordinator as
    // context, the answer is dropped if the coordinator is destroyed first.
    QTimer::singleShot(0, &coordinator_, [done, record] { done(record); });
}

bool GateSleeper::sleepFor(Duration duration, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // Counted on entry, so a test can see a sleeper that is still blocked.
    ++sleeps_;
    condition_.wait(lock, stop, [this] { return open_; });
    // A stop wins even when the gate is open as well.
    if (stop.stop_requested()) {
        ++stopped_;
        return false;
    }
    // Released before the clock's sleep, so that open() and the counters are not held up by it.
    lock.unlock();
    return clock_.sleepFor(duration, stop);
}

void GateSleeper::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    condition_.notify_all();
}

int GateSleeper::stoppedWaits() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

int GateSleeper::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

StderrCapture::StderrCapture() {
    char name[] = "/tmp/vantle-stderr-XXXXXX";
    const int fd = ::mkstemp(name);
    path_ = name;
    // Text still buffered from before the capture has to reach the old standard error, not the
    // file.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

std::string StderrCapture::text() {
    // Only the first call puts standard error back, as `saved_` is closed by then; later calls
    // just read the file again.
    if (!restored_) {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        restored_ = true;
    }
    std::ifstream in(path_);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

StderrCapture::~StderrCapture() {
    // Called for its restoring, in case the test did not ask for the text.
    text();
    std::remove(path_.c_str());
}

QStringList shownTexts(QWidget* window, const QStringList& skip) {
    QStringList texts{window->windowTitle(), window->toolTip(), window->accessibleName()};
    for (auto* widget : window->findChildren<QWidget*>()) {
        texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
        if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            texts << edit->placeholderText();
            if (!skip.contains(edit->objectName())) texts << edit->text();
        }
    }
    texts.removeAll(QString());
    return texts;
}

void SheetRig::SetUp() {
    SimulatedHandheld::SetUp();
    if (HasFatalFailure()) return;
    ::setenv("VANTLE_DATA_DIR", data_.path().c_str(), 1);
    CoordinatorServices services;
    const std::string adb = adbPath_;
    services.locateADB = [adb]() -> std::optional<std::string> { return adb; };
    services.clock = &clock_;
    services.sleeper = &clock_;
    services.temporaryFolder = data_.path() / "tmp";
    std::filesystem::create_directories(services.temporaryFolder);
    coordinator_ = std::make_unique<SessionCoordinator>(preferences_, services);
    sleeper_ = std::make_unique<GateSleeper>(clock_);
    handheld_ = std::make_shared<RecordingHandheld>(*coordinator_);
    DeviceLinkOptions options;
    options.clock = &clock_;
    options.waitSleeper = sleeper_.get();
    options.loopSleeper = sleeper_.get();
    options.handheld = handheld_;
    link_ = std::make_unique<DeviceLink>(*coordinator_, options);
    // The two refer to each other, so this half is set once the link exists; until then
    // reconcileDevice skips the link.
    handheld_->link = link_.get();
}

void SheetRig::TearDown() {
    // Nothing waits behind the gate any more: the link's workers end and are joined.
    if (sleeper_) sleeper_->open();
    // Reverse order of building: the link uses the coordinator. After a SetUp that ended early
    // these pointers are null and the resets do nothing.
    link_.reset();
    coordinator_.reset();
    handheld_.reset();
    ::unsetenv("VANTLE_DATA_DIR");
}

void SheetRig::addWiFiHandheld(const std::string& host) {
    control({"add-device", "--id", "rp5w", "--serial", host + ":5555", "--transport", "tcp", "--json",
             R"({"hardwareSerial": "RP5WIFI01"})"});
    control({"mdns", "add", "adb-RP5WIFI01-Ab12cd", "_adb-tls-connect._tcp", host + ":5555"});
}

Device SheetRig::storedHandheld() {
    Device device;
    device.serial = sessiontest::simSerial;
    device.hardwareSerial = sessiontest::simSerial;
    device.displayName = "Retroid Pocket 5";
    auto stored = coordinator_->ensureStore()->upsertDevice(device);
    // The coordinator keeps its own device list, which has to be refreshed after a write to the
    // store.
    coordinator_->setDevices(coordinator_->ensureStore()->devices());
    return stored;
}

}  // namespace vantle::sheettest
