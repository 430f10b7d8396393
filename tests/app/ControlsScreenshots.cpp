// Renders the controls pane and the drawn handhelds to PNG files for docs/screenshots (run under
// Xvfb by scripts/screenshots): controls_screenshots OUTDIR
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <optional>

#include "../VantleNativeStream/GamepadVirtualController.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "Design/QtDesign.hpp"
#include "Devices/ControlsSettingsView.hpp"
#include "Devices/HandheldBlockout.hpp"
#include "Devices/HandheldPreviewView.hpp"
#include "Devices/KeyBindingEditor.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleNativeStream/Keymap.hpp"
#include "VantleNativeStream/SDLControllerHub.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

// Set once by main before the first image is saved; write() reads it for each file.
QString outDir;

// Saves one image under outDir. A saved path goes to stdout, a failed one to stderr, and the run
// carries on with the next picture either way.
void write(const QImage& image, const QString& name) {
    const QString path = QDir(outDir).filePath(name);
    if (!image.save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

// A preview on the window colour of its scheme, as the pane shows it.
QImage onBackground(const QImage& picture, bool dark) {
    // size() counts device pixels, so the pixel ratio has to be copied before painting. Without
    // it, a 200-pixel picture of ratio 2 would be drawn 100 wide and cover only a quarter of the
    // canvas.
    QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(picture.devicePixelRatio());
    out.fill(dark ? QColor(30, 30, 30) : QColor(239, 239, 239));
    QPainter p(&out);
    p.drawImage(0, 0, picture);
    return out;
}

// The id selects the layout profile. The file is a stem without scheme or extension, used only by
// the preview loop, which appends "-light.png".
struct Model {
    const char* id;
    const char* file;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(outDir);

    // Nothing in main writes to this store, so one preview cannot affect the next.
    InMemoryPreferences defaults;
    const Model models[] = {
        {"anbernic-rg405v", "112-preview-vertical-rg405v"},
        {"retroid-pocket-5", "113-preview-horizontal-rp5"},
        {"ayaneo-pocket-ds", "114-preview-clamshell-two-screens"},
        {"miyoo-flip", "115-preview-clamshell-single-screen"},
        {"trimui-brick", "116-preview-side-shoulders-no-sticks"},
        {"anbernic-rg-arc", "117-preview-horizontal-no-sticks"},
    };
    for (const auto& model : models) {
        const auto profile = HandheldLayoutProfile::forDevice(model.id);
        write(onBackground(HandheldPreviewView::render(profile, false, false, 1, {HandheldControl::buttonA},
                                                       HandheldControl::select, &defaults),
                           false),
              QString::fromLatin1(model.file) + QStringLiteral("-light.png"));
    }
    // The one dark preview: the scheme given to onBackground has to agree with the picture drawn
    // on it.
    write(onBackground(HandheldPreviewView::render(HandheldLayoutProfile::forDevice("ayaneo-pocket-ds"), false, true, 1,
                                                   {HandheldControl::dpadDown}, HandheldControl::triggerL, &defaults),
                       true),
          QStringLiteral("118-preview-clamshell-two-screens-dark.png"));

    // Every model's blockout in a 96-point square, light and dark.
    for (bool dark : {false, true}) {
        const int side = 96, gap = 16;
        // Six tiles with a gap before, between and after them: (96 + 16) * 6 + 16 = 688 wide and
        // 96 + 32 = 128 high. The 6 must match the length of models, or the last tiles are cut off
        // or empty space is left.
        QImage sheet((side + gap) * 6 + gap, side + 2 * gap, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(dark ? QColor(30, 30, 30) : QColor(239, 239, 239));
        QPainter p(&sheet);
        int x = gap;
        for (const auto& model : models) {
            p.drawImage(x, gap, HandheldBlockout::render(HandheldLayoutProfile::forDevice(model.id), side, dark));
            x += side + gap;
        }
        // Painting has to end before the sheet is read for saving.
        p.end();
        write(sheet, dark ? QStringLiteral("120-blockouts-dark.png") : QStringLiteral("119-blockouts-light.png"));
    }

    // The demo handheld's Controls tab, as its device page hosts it (content 1000 wide, inset 28).
    auto store = std::make_shared<InMemoryPreferences>();
    // The coordinator gets the notifying wrapper, while each pane below gets the store inside it.
    // The store outlives the panes, so a change made in one shot is still there in the next.
    auto preferences = std::make_shared<NotifyingPreferences>(store);
    SessionCoordinator coordinator(preferences);
    Device device;
    device.id = 1;
    device.serial = "RP5SIM0001";
    device.displayName = "Retroid Pocket 5";
    device.model = "Retroid Pocket 5";
    coordinator.setDevices({device});
    // Without adb, the device is simply declared connected under its own serial.
    std::vector<ADBDeviceState> states{{device.serial, ADBDeviceStatus::device}};
    // With the simulated handheld of scripts/screenshots, the state comes from adb itself.
    if (qEnvironmentVariableIsSet("VANTLE_ADB_PATH")) {
        try {
            states = coordinator.ensureADB()->devices();
        } catch (const std::exception& error) {
            // The previews and blockout sheets are already written by now; only the tab shots are
            // given up.
            std::fprintf(stderr, "the simulated handheld did not answer: %s\n", error.what());
            return 1;
        }
    }
    coordinator.setADBStates(states);
    QtAppearanceApplier appearance;
    struct Shot {
        bool dark;
        int columnWidth;
        const char* file;
        bool movedKey = false;  // B took A's key: the line under the card says so, with Undo
        // The desktop's scheme followed (System), with a PC controller holding its stick clicks (L3,
        // R3) and guide, pressed once the pane watches it, as a person presses them with the pane open.
        bool systemWithPadHeld = false;
    };
    // Flags left out at the end of an entry keep their default, false.
    for (const Shot& shot : {Shot{false, 1000, "110-controls-tab-light.png"}, Shot{true, 1000, "111-controls-tab-dark.png"},
                             Shot{false, 480, "121-controls-tab-narrow-light.png"},
                             Shot{false, 1000, "122-controls-key-moved-light.png", true},
                             Shot{false, 1000, "123-controls-stick-clicks-and-guide-system-light.png", false, true},
                             Shot{true, 1000, "123-controls-stick-clicks-and-guide-system-dark.png", false, true}}) {
        const bool dark = shot.dark;
        if (shot.systemWithPadHeld) {
            appearance.setAppearance(std::nullopt, dark);
        } else {
            appearance.setAppearance(dark ? AppAppearanceMode::dark : AppAppearanceMode::light, false);
        }
        // Created afresh for each shot that needs it, and before the pane. Being declared before
        // the page, it is destroyed after it, so the pane never outlives its pad and the next shot
        // starts without one.
        std::optional<test::VirtualController> pad;
        if (shot.systemWithPadHeld) pad.emplace(test::VirtualController::Kind::gamepad, "Vantle test pad");
        QWidget page;
        page.setAutoFillBackground(true);
        auto* inset = new QVBoxLayout(&page);
        inset->setContentsMargins(28, 20, 28, 20);
        auto* pane = new ControlsSettingsView(coordinator, *store, SDLControllerHub::shared(), device, &page);
        inset->addWidget(pane);
        pane->setColumnWidth(shot.columnWidth);
        if (!shot.systemWithPadHeld) pane->setSelected(HandheldControl::select);
        if (shot.movedKey) {
            // B is selected first, then given the default key of A, which makes the conflict this
            // shot is about.
            pane->setSelected(HandheldControl::buttonB);
            pane->editor().commit(Keymap::defaultMacKeyCode(Keymap::Action::buttonA), Keymap::Action::buttonB);
        }
        // 56 is the left and right inset, 28 + 28, so a 480 column gives a 536 page. The height is
        // provisional until the content has been laid out.
        page.resize(shot.columnWidth + 56, 760);
        page.show();
        (void)QTest::qWaitForWindowExposed(&page);
        // Five rounds of at least 30 ms each, about 150 ms in all. Each round pumps the controller
        // hub and then Qt's events, so work queued by one round can be handled in a later one.
        const auto settled = [] {
            for (int i = 0; i < 5; ++i) {
                SDLControllerHub::shared().pump();
                QApplication::processEvents();
                QTest::qWait(30);
            }
        };
        settled();
        if (pad) {
            for (auto button : {SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_GUIDE})
                pad->button(button, true);
            settled();
        }
        // The size hint is read only after settling, so the page fits the content as it now
        // stands, including anything the key move or the pressed buttons added.
        page.resize(shot.columnWidth + 56, page.sizeHint().height());
        // Keeps focus highlighting out of the picture.
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        settled();
        write(page.grab().toImage(), QString::fromLatin1(shot.file));
        // Undone only after the grab, because the store is shared: otherwise B would still hold
        // A's key in the shots that follow.
        if (shot.movedKey) pane->editor().undo();
    }
    return 0;
}
