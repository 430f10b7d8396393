// The device sheets as the window manager sees them: opened over the real main window through Qt's
// X11 platform (under Xvfb), each is a dialog window of the main window (its window type, the window
// it is transient for) and asks for no minimise and no maximise button, and for a fixed size.
// (Openbox keeps a minimise button on every dialog whatever the hints; without one size asked for,
// it offers maximise as well.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/ScopedEnv.hpp"
#include "App/MainWindow.hpp"
#include "Devices/DeviceSheets.hpp"
#include "Devices/ConnectSheet.hpp"
#include "Devices/PageSheet.hpp"
#include "Devices/ScanPromptSheet.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Preferences.hpp"
#include "WindowTestSupport.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

using apptest::waitFor;

// The Motif hints' flags and bits a window manager reads for the buttons it draws.
constexpr unsigned long motifFunctions = 1L << 0, motifDecorations = 1L << 1;
constexpr unsigned long functionAll = 1L << 0, functionMinimise = 1L << 3, functionMaximise = 1L << 4;
constexpr unsigned long decorationAll = 1L << 0, decorationMinimise = 1L << 5, decorationMaximise = 1L << 6;

// What the X server holds of a window's properties, read as a window manager reads them.
class XProperties {
public:
    XProperties() : display_(XOpenDisplay(nullptr)) {}
    ~XProperties() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    std::vector<unsigned long> longs(Window window, const char* name, Atom type) const {
        std::vector<unsigned long> values;
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 64, False, type, &actualType, &format,
                               &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            values.assign(items, items + count);
        }
        if (data) XFree(data);
        return values;
    }
    std::vector<std::string> atomNames(Window window, const char* name) const {
        std::vector<std::string> names;
        for (unsigned long atom : longs(window, name, XA_ATOM)) {
            char* text = XGetAtomName(display_, atom);
            names.emplace_back(text ? text : "");
            if (text) XFree(text);
        }
        return names;
    }
    std::optional<Window> transientFor(Window window) const {
        Window owner = None;
        if (!XGetTransientForHint(display_, window, &owner) || owner == None) return std::nullopt;
        return owner;
    }
    // The smallest and largest size asked for; none when the window asks for neither.
    std::optional<std::pair<QSize, QSize>> sizeLimits(Window window) const {
        XSizeHints hints{};
        long supplied = 0;
        if (!XGetWMNormalHints(display_, window, &hints, &supplied)) return std::nullopt;
        if (!(hints.flags & PMinSize) || !(hints.flags & PMaxSize)) return std::nullopt;
        return std::pair{QSize(hints.min_width, hints.min_height), QSize(hints.max_width, hints.max_height)};
    }
    void sync() const { XSync(display_, False); }

private:
    Display* display_;
};

class SheetWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "no X display";
        ASSERT_TRUE(dir.isValid());
        dataDir.emplace("VANTLE_DATA_DIR", dir.filePath(QStringLiteral("data")).toStdString());
        CoordinatorServices services;
        services.locateADB = []() -> std::optional<std::string> { return std::nullopt; };
        coordinator = std::make_unique<SessionCoordinator>(std::make_shared<InMemoryPreferences>(), services);
        device = coordinator->ensureStore()->upsertDevice(
            Device{.serial = "RP5SIM0001", .displayName = "Retroid Pocket 5", .model = "Retroid Pocket 5"});
        link = std::make_unique<DeviceLink>(*coordinator, DeviceLinkOptions{});
        main = std::make_unique<MainWindow>(coordinator.get(), nullptr, nullptr, link.get());
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get(), 60000));
    }
    void TearDown() override {
        main.reset();
        link.reset();
        coordinator.reset();
        apptest::settle();
    }

    XProperties x;
    QTemporaryDir dir;
    std::optional<testsupport::ScopedEnv> dataDir;
    std::unique_ptr<SessionCoordinator> coordinator;
    Device device;
    std::unique_ptr<DeviceLink> link;
    std::unique_ptr<MainWindow> main;
};

}  // namespace

// Each device sheet, opened as the application opens it over the main window: the window type the
// window manager reads is a dialog, it is transient for the main window, its Motif hints allow
// neither minimising nor maximising and draw neither button, and it asks for one size.
TEST_F(SheetWindow, EachDeviceSheetIsADialogOfTheMainWindowWithoutMinimiseOrMaximise) {
    struct Sheet {
        const char* what;
        std::function<QDialog*()> open;
    };
    const std::vector<Sheet> sheets{
        {"the connect sheet", [&]() -> QDialog* { return openConnectSheet(*link, ConnectRequest{}, main.get()); }},
        {"the connect sheet for an address",
         [&]() -> QDialog* { return openConnectSheet(*link, ConnectRequest{"192.168.1.42", "37123"}, main.get()); }},
        {"the folder scan sheet", [&]() -> QDialog* { return openScanSheet(*coordinator, device, main.get()); }},
        // A page's sheet (automatic resume's review) sized by its content alone.
        {"a page's sheet", [&]() -> QDialog* {
             auto* sheet = new PageSheet(main.get(), QStringLiteral("pageSheet"));
             sheet->setAttribute(Qt::WA_DeleteOnClose);
             sheet->setWindowTitle(QStringLiteral("Enable automatic resume"));
             auto* content = new QWidget;
             content->setFixedWidth(480);
             auto* column = new QVBoxLayout(content);
             auto* text = new QLabel(QStringLiteral("Vantle keeps the game's place on the handheld and takes it up again "
                                                    "when the handheld comes back, in words long enough to wrap."));
             text->setWordWrap(true);
             column->addWidget(text);
             sheet->setContent(content);
             sheet->open();
             return sheet;
         }},
    };
    for (const Sheet& sheet : sheets) {
        SCOPED_TRACE(sheet.what);
        QPointer<QDialog> dialog = sheet.open();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data(), 60000));
        apptest::settle();
        x.sync();
        const Window window = dialog->winId();

        const auto types = x.atomNames(window, "_NET_WM_WINDOW_TYPE");
        ASSERT_FALSE(types.empty()) << "no window type";
        EXPECT_EQ(types.front(), "_NET_WM_WINDOW_TYPE_DIALOG");

        const auto owner = x.transientFor(window);
        ASSERT_TRUE(owner.has_value()) << "transient for no window";
        EXPECT_EQ(*owner, static_cast<Window>(main->winId()));

        const auto motif = x.longs(window, "_MOTIF_WM_HINTS", AnyPropertyType);
        ASSERT_GE(motif.size(), 3u) << "no Motif hints: the window manager draws every button";
        const unsigned long flags = motif[0], functions = motif[1], decorations = motif[2];
        ASSERT_TRUE(flags & motifFunctions) << "the functions are left to the window manager";
        EXPECT_FALSE(functions & functionAll) << "every function allowed";
        EXPECT_FALSE(functions & functionMinimise) << "may be minimised";
        EXPECT_FALSE(functions & functionMaximise) << "may be maximised";
        ASSERT_TRUE(flags & motifDecorations) << "the decorations are left to the window manager";
        EXPECT_FALSE(decorations & decorationAll) << "every decoration drawn";
        EXPECT_FALSE(decorations & decorationMinimise) << "a minimise button";
        EXPECT_FALSE(decorations & decorationMaximise) << "a maximise button";

        const auto limits = x.sizeLimits(window);
        ASSERT_TRUE(limits.has_value()) << "asks for no size limits";
        EXPECT_EQ(limits->first, limits->second) << "can be resized";

        dialog->reject();
        EXPECT_TRUE(waitFor([&] { return dialog.isNull(); })) << "not closed";
    }
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
