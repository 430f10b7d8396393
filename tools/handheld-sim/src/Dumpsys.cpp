// `dumpsys`: activity activities (recent and Android 9 layouts), battery, display, input, window,
// written the way AOSP's services print them.
#include "Services.hpp"

#include <algorithm>
#include <map>

namespace sim {
namespace {

const char* kLauncherPackage = "com.android.launcher3";
// recordsOf joins it to the package with a slash; the leading dot makes that the short form other
// records use.
const char* kLauncherActivity = ".uioverrides.QuickstepLauncher";

// One task of the state, flattened into what the dumps print. Records are built afresh by
// recordsOf for each use and never written back.
struct Record {
    std::string package;
    std::string component;  // short form pkg/.Act
    int taskId = 0;
    int pid = 0;
    // An Android app uid; processText subtracts 10000 from it, so it is expected to be at least
    // that.
    int uid = 10100;
    int display = 0;
    // Compared as text with RESUMED, PAUSED and STOPPED; any other value is printed as it stands
    // and counts as not resumed.
    std::string state;
    std::string intent;
    // Identifies the activity across the dumps: it appears in the ActivityRecord and, through
    // hexId, in the names of its windows.
    long long recordId = 0;
    // Set only on the launcher's record; selects type=home and, in the Android 9 layout, stack 0.
    bool home = false;
};

// The layouts differ only in the identity: decimal when `modern`, through hexId otherwise. Task 5
// without a recordId of its own gives ActivityRecord{1000005 u0 pkg/.Act t5} in the modern form.
std::string recordText(const Record& record, bool modern) {
    std::string identity = modern ? std::to_string(record.recordId) : hexId(record.recordId);
    return "ActivityRecord{" + identity + " u0 " + record.component + " t" + std::to_string(record.taskId) + "}";
}

// The part after u0a is the uid less 10000, so the launcher's 10081 prints as u0a81 and the
// default 10100 as u0a100. The pid appears twice, first through hexId as the object's identity.
std::string processText(const Record& record) {
    return "ProcessRecord{" + hexId(record.pid) + " " + std::to_string(record.pid) + ":" + record.package + "/u0a" +
           std::to_string(record.uid - 10000) + "}";
}

// The task's `flags` entry, when not empty, is the complete intent text and replaces the whole
// line; otherwise a minimal intent is built from the component.
std::string intentWithExtras(const Json& task) {
    std::string flags = task.value("flags", "");
    return flags.empty() ? "Intent { cmp=" + shortComponent(task.value("component", "")) + " }" : flags;
}

// Tasks of one display, top first; the launcher's home task sits at the bottom of display 0.
std::vector<Record> recordsOf(const Json& state, int display) {
    std::vector<Record> records;
    // The state is const, so a missing key is not created on access: `tasks` has to be present,
    // even if empty.
    const Json& tasks = state["tasks"];
    // The state lists the top task last; walking backwards gives the top-first order that the
    // searches for a resumed record depend on.
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        const Json& task = *it;
        if (task.value("display", 0) != display) continue;
        Record record;
        record.package = task.value("package", "");
        record.component = shortComponent(task.value("component", ""));
        record.taskId = task.value("taskId", 0);
        record.pid = task.value("pid", 0);
        record.uid = task.value("uid", 10100);
        record.display = display;
        // A task without a state counts as resumed, so it is in front and sends the home task to
        // STOPPED on display 0.
        record.state = task.value("state", "RESUMED");
        record.intent = intentWithExtras(task);
        // The LL suffix matters: value() returns the type of its default, so a plain int would cut
        // down a large stored id.
        record.recordId = task.value("recordId", 1000000LL + record.taskId);
        records.push_back(record);
    }
    // The launcher is not an entry of `tasks`; it is made up here with fixed ids and appended
    // last, beneath the apps.
    if (display == 0 && state.value("showLauncher", true)) {
        Record home;
        home.package = kLauncherPackage;
        home.component = std::string(kLauncherPackage) + "/" + kLauncherActivity;
        home.taskId = 2;
        home.pid = 1033;
        home.uid = 10081;
        home.display = 0;
        // Home is in front when no app on the handheld's screen is (none runs, or HOME sent them back).
        const bool appInFront = std::any_of(records.begin(), records.end(), [](const Record& r) {
            return r.state == "RESUMED" || r.state == "PAUSED";
        });
        // `records` holds only display 0's apps at this point, so an app on another display does
        // not stop the launcher. With one paused app here it is STOPPED; with only stopped apps it
        // is RESUMED.
        home.state = appInFront ? "STOPPED" : "RESUMED";
        home.intent = "Intent { act=android.intent.action.MAIN cat=[android.intent.category.HOME] flg=0x10000100 cmp=" +
                      home.component + " (has extras) }";
        home.recordId = 101347192;
        home.home = true;
        records.push_back(home);
    }
    return records;
}

// Ascending order puts display 0 ahead of added ones, whatever order the state lists them in.
std::vector<int> displayIds(const Json& state) {
    std::vector<int> ids;
    for (const auto& display : state["displays"]) ids.push_back(display.value("id", 0));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The one activity treated as in front for the whole device. The focused display is asked first,
// then the others by ascending id: if display 2 has focus but only stopped tasks, a resumed app on
// display 0 is returned. The launcher qualifies too; nothing is returned when no record is
// resumed, for example with the launcher hidden and no app running.
std::optional<Record> topResumed(const Json& state) {
    int focused = state.value("focusedDisplay", 0);
    for (const auto& record : recordsOf(state, focused)) {
        if (record.state == "RESUMED") return record;
    }
    for (int id : displayIds(state)) {
        for (const auto& record : recordsOf(state, id)) {
            if (record.state == "RESUMED") return record;
        }
    }
    return std::nullopt;
}

// Prints a block for each task of each display and remembers the resumed records along the way,
// because the summary after the displays lists them again.
std::string activityModern(const Json& state) {
    std::string text = "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\n";
    std::vector<Record> resumed;
    for (int id : displayIds(state)) {
        text += "Display #" + std::to_string(id) + " (activities from top to bottom):\n";
        for (const auto& record : recordsOf(state, id)) {
            std::string type = record.home ? "home" : "standard";
            // Built once and used twice, so the task line and the activity's task= entry carry the
            // same identity.
            std::string taskHeader = "Task{" + hexId(record.taskId + 7) + " #" + std::to_string(record.taskId) + " type=" + type +
                                     " A=" + std::to_string(record.uid) + ":" + record.package + " U=0 visible=" +
                                     (record.state == "RESUMED" ? "true" : "false") + " visibleRequested=" +
                                     (record.state == "RESUMED" ? "true" : "false") + " mode=fullscreen translucent=false sz=1}";
            text += "  * " + taskHeader + "\n";
            if (record.state == "RESUMED") {
                text += "    topResumedActivity=" + recordText(record, true) + "\n";
                // Kept in display order, top first within a display; several displays can each
                // contribute a resumed record.
                resumed.push_back(record);
            } else {
                // This branch takes every state other than RESUMED, so a stopped task is listed
                // here as well as a paused one.
                text += "    mLastPausedActivity: " + recordText(record, true) + "\n";
            }
            text += "    isSleeping=false\n";
            text += "    * Hist  #0: " + recordText(record, true) + "\n";
            text += "      packageName=" + record.package + " processName=" + record.package + "\n";
            text += "      launchedFromUid=2000 launchedFromPackage=com.android.shell launchedFromFeature=null userId=0\n";
            text += "      app=" + processText(record) + "\n";
            text += "      " + record.intent + "\n";
            text += "      rootOfTask=true task=" + taskHeader + "\n";
            text += "      mActivityComponent=" + record.component + "\n";
            text += "      dataDir=/data/user/0/" + record.package + "\n";
            text += "      mHaveState=" + std::string(record.state == "RESUMED" ? "false mIcicle=null" : "true mIcicle=Bundle[mParcelledData.dataSize=1024]") + "\n";
            text += "      state=" + record.state + " stopped=" + (record.state == "STOPPED" ? "true" : "false") +
                    " delayedResume=false finishing=false\n";
            text += "      keysPaused=false inHistory=true idle=true\n";
            text += "      mVisibleRequested=" + std::string(record.state == "RESUMED" ? "true" : "false") + " mVisible=" +
                    (record.state == "RESUMED" ? "true" : "false") + "\n";
            text += "\n";
        }
    }
    text += "  Resumed activities in task display areas (from top to bottom):\n";
    for (const auto& record : resumed) text += "    Resumed: " + recordText(record, true) + "\n";
    text += "\n";
    // Unlike the list above, this names a single activity, the one topResumed picks; the line is
    // left out when there is none.
    if (auto top = topResumed(state)) text += "  ResumedActivity: " + recordText(*top, true) + "\n";
    text += "\nActivityTaskSupervisor state:\n";
    text += "  topDisplayFocusedRootTask=Task{" + hexId(7) + " #1 type=standard}\n";
    for (const auto& display : state["displays"]) {
        // An override set on the display wins over its own size, and a display with neither prints
        // 0. A width of 1920 with overrideWidth 1280 prints 1280.
        int width = display.value("overrideWidth", display.value("width", 0));
        int height = display.value("overrideHeight", display.value("height", 0));
        int density = display.value("overrideDensity", display.value("density", 0));
        std::string size = std::to_string(width) + "x" + std::to_string(height);
        text += "  Display: mDisplayId=" + std::to_string(display.value("id", 0)) + "\n";
        text += "    init=" + size + " " + std::to_string(density) + "dpi cur=" + size + " app=" + size + "\n";
    }
    if (auto top = topResumed(state)) {
        // Records hold the short component, while window names carry the expanded one, as in the
        // input and window dumps.
        std::string full = expandComponent(top->component);
        text += "  mCurrentFocus=Window{" + hexId(top->recordId) + " u0 " + full + "}\n";
        text += "  mFocusedApp=" + recordText(*top, true) + "\n";
    }
    return text;
}

// The older layout: each task gets a stack of its own, identities go through hexId, and the front
// activity of a stack is called mResumedActivity.
std::string activityAndroid9(const Json& state) {
    std::string text = "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\n";
    int stackId = 0;
    for (int id : displayIds(state)) {
        text += "Display #" + std::to_string(id) + " (activities from top to bottom):\n";
        auto records = recordsOf(state, id);
        for (const auto& record : records) {
            // App stacks are numbered from 1 on across all displays, and the launcher takes 0
            // without advancing the counter. Two apps above home on display 0 print 1, 2 and 0; an
            // app on the next display then gets 3.
            int stack = record.home ? 0 : ++stackId;
            text += "\n  Stack #" + std::to_string(stack) + ": type=" + (record.home ? "home" : "standard") + " mode=fullscreen\n";
            text += "  isSleeping=false\n  mBounds=Rect(0, 0 - 0, 0)\n";
            // The same text stands in the task line, the activity's task= entry and the running
            // list, so a reader can match the three.
            std::string taskRecord = "TaskRecord{" + hexId(record.taskId + 3) + " #" + std::to_string(record.taskId) + " A=" +
                                     record.package + " U=0 StackId=" + std::to_string(stack) + " sz=1}";
            text += "    Task id #" + std::to_string(record.taskId) + "\n";
            text += "    mBounds=Rect(0, 0 - 0, 0)\n";
            text += "    * " + taskRecord + "\n";
            text += "      userId=0 effectiveUid=" + std::to_string(record.uid) + " mCallingUid=2000 mUserSetupComplete=true mCallingPackage=null\n";
            text += "      affinity=" + record.package + "\n";
            text += "      realActivity=" + record.component + "\n";
            text += "      Activities=[" + recordText(record, false) + "]\n";
            text += "      * Hist #0: " + recordText(record, false) + "\n";
            text += "          packageName=" + record.package + " processName=" + record.package + "\n";
            text += "          launchedFromUid=2000 launchedFromPackage=null userId=0\n";
            text += "          app=" + processText(record) + "\n";
            text += "          " + record.intent + "\n";
            text += "          frontOfTask=true task=" + taskRecord + "\n";
            text += "          state=" + record.state + " stopped=" + (record.state == "STOPPED" ? "true" : "false") +
                    " delayedResume=false finishing=false\n";
            text += "\n    Running activities (most recent first):\n";
            text += "      " + taskRecord + "\n";
            text += "        Run #0: " + recordText(record, false) + "\n";
            text += "\n";
            // Each stack ends with exactly one of the two lines; anything that is not RESUMED gets
            // the paused one.
            if (record.state == "RESUMED") text += "    mResumedActivity: " + recordText(record, false) + "\n";
            else text += "    mLastPausedActivity: " + recordText(record, false) + "\n";
        }
    }
    text += "\n";
    if (auto top = topResumed(state)) text += "  ResumedActivity: " + recordText(*top, false) + "\n";
    text += "  mFocusedStack=ActivityStack{" + hexId(11) + " stackId=" + std::to_string(stackId) +
            " type=standard mode=fullscreen visible=true translucent=false, 1 tasks}\n";
    for (int id : displayIds(state)) {
        // The count includes the launcher's stack on display 0.
        text += "  displayId=" + std::to_string(id) + " stacks=" + std::to_string(recordsOf(state, id).size()) + "\n";
    }
    return text;
}

std::string batteryDump(const Json& state) {
    // The `battery` object itself has to exist, but each field has a default, so an empty object
    // still prints a complete dump, with level 80 of scale 100.
    const Json& b = state["battery"];
    auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
    std::string text = "Current Battery Service state:\n";
    text += "  AC powered: " + flag(b.value("ac", false)) + "\n";
    text += "  USB powered: " + flag(b.value("usb", false)) + "\n";
    text += "  Wireless powered: " + flag(b.value("wireless", false)) + "\n";
    // Android 14 added the dock line; Android 13 handhelds print none.
    if (state.value("sdk", 33) >= 34) text += "  Dock powered: " + flag(b.value("dock", false)) + "\n";
    // Either supply limit is non-zero as soon as one of these three sources is on: with usb alone
    // the lines read 500000 and 5000000. The dock flag has no part in it.
    bool charging = b.value("ac", false) || b.value("usb", false) || b.value("wireless", false);
    text += "  Max charging current: " + std::string(charging ? "500000" : "0") + "\n";
    text += "  Max charging voltage: " + std::string(charging ? "5000000" : "0") + "\n";
    text += "  Charge counter: " + std::to_string(b.value("chargeCounter", 0)) + "\n";
    text += "  status: " + std::to_string(b.value("status", 2)) + "\n";
    text += "  health: " + std::to_string(b.value("health", 2)) + "\n";
    text += "  present: " + flag(b.value("present", true)) + "\n";
    text += "  level: " + std::to_string(b.value("level", 80)) + "\n";
    text += "  scale: " + std::to_string(b.value("scale", 100)) + "\n";
    text += "  voltage: " + std::to_string(b.value("voltage", 4000)) + "\n";
    text += "  temperature: " + std::to_string(b.value("temperature", 290)) + "\n";
    text += "  technology: " + b.value("technology", "Li-ion") + "\n";
    return text;
}

// Goes over the displays once and fills three texts side by side, because the output prints all
// viewports first, then all devices, then all logical displays.
std::string displayDump(const Json& state) {
    std::string viewports;
    std::string devices;
    std::string logical;
    const Json& displays = state["displays"];
    for (const auto& display : displays) {
        int id = display.value("id", 0);
        int width = display.value("width", 0);
        int height = display.value("height", 0);
        // The override changes only the app size. A 1920 x 1080 screen overridden to 1280 x 720
        // keeps 1920 x 1080 in its viewport, device and real size, and reports 1280 x 720 as app
        // size.
        int appWidth = display.value("overrideWidth", width);
        int appHeight = display.value("overrideHeight", height);
        // Used for the logical display only; the device line below reads the display's own density
        // again, without the override.
        int density = display.value("overrideDensity", display.value("density", 0));
        std::string name = display.value("name", "");
        std::string unique = display.value("uniqueId", "local:0");
        bool virtualDisplay = startsWith(unique, "virtual:");
        // Already in the comma form that completes a Rect: 1920 and 1080 give "1920, 1080".
        std::string size = std::to_string(width) + ", " + std::to_string(height);
        // The built-in screen follows its power (a stream server may switch it off); others stay on.
        std::string power = id == 0 && !state.value("screenOn", true) ? "OFF" : "ON";
        // The virtual test comes first, so even display 0 is VIRTUAL when its uniqueId says so;
        // without a uniqueId a display counts as local.
        std::string type = virtualDisplay ? "VIRTUAL" : id == 0 ? "INTERNAL" : "EXTERNAL";
        // A shell-owned virtual display (a stream server's) has no touch input, so no viewport, as in
        // the captures.
        bool shellOwned = startsWith(unique, "virtual:com.android.shell");
        // Tests the text, not the position in the list, so a skipped shell-owned display leaves no
        // stray comma.
        if (!shellOwned && !viewports.empty()) viewports += ", ";
        if (!shellOwned) viewports += "DisplayViewport{type=" + std::string(virtualDisplay ? "VIRTUAL" : id == 0 ? "INTERNAL" : "EXTERNAL") +
                     ", valid=true, isActive=true, displayId=" + std::to_string(id) + ", uniqueId='" + unique +
                     "', physicalPort=" + std::to_string(id) + ", orientation=0, logicalFrame=Rect(0, 0 - " + size +
                     "), physicalFrame=Rect(0, 0 - " + size + "), deviceWidth=" + std::to_string(width) +
                     ", deviceHeight=" + std::to_string(height) + "}";
        devices += "  DisplayDeviceInfo{\"" + name + "\": uniqueId=\"" + unique + "\", " + std::to_string(width) + " x " +
                   std::to_string(height) + ", modeId 1, defaultModeId 1, supportedModes [{id=1, width=" + std::to_string(width) +
                   ", height=" + std::to_string(height) + ", fps=60.0, alternativeRefreshRates=[]}], density " +
                   std::to_string(display.value("density", 0)) + ", " + std::to_string(display.value("density", 0)) + ".0 x " +
                   std::to_string(display.value("density", 0)) + ".0 dpi, touch " + (shellOwned ? "NONE" : virtualDisplay ? "VIRTUAL" : "INTERNAL") +
                   ", rotation 0, type " + type + ", state " + power + ", " +
                   (shellOwned ? "owner com.android.shell (uid 2000), " : "") + (id == 0 ? "FLAG_DEFAULT_DISPLAY, " : "") +
                   (shellOwned ? "FLAG_OWN_CONTENT_ONLY}\n" : "FLAG_SECURE}\n");
        devices += "    mAdapter=" + std::string(virtualDisplay ? "VirtualDisplayAdapter" : "LocalDisplayAdapter") + "\n";
        logical += "  Display " + std::to_string(id) + ":\n";
        logical += "    mDisplayId=" + std::to_string(id) + "\n";
        logical += "    mLayerStack=" + std::to_string(id) + "\n";
        logical += "    mHasContent=true\n";
        logical += "    mPrimaryDisplayDevice=" + name + "\n";
        logical += "    mBaseDisplayInfo=DisplayInfo{\"" + name + "\", displayId " + std::to_string(id) + "\", displayGroupId 0, FLAG_SECURE, real " +
                   std::to_string(width) + " x " + std::to_string(height) + ", largest app " + std::to_string(appWidth) + " x " +
                   std::to_string(appHeight) + ", smallest app " + std::to_string(appWidth) + " x " + std::to_string(appHeight) +
                   ", mode 1, defaultMode 1, rotation 0, state " + power + ", type " + type + ", uniqueId \"" + unique +
                   "\", app " + std::to_string(appWidth) + " x " + std::to_string(appHeight) + ", density " +
                   std::to_string(density) + "}\n";
    }
    std::string text = "DISPLAY MANAGER (dumpsys display)\n";
    text += "  mOnlyCode=false\n  mSafeMode=false\n  mPendingTraversal=false\n";
    text += "  mViewports=[" + viewports + "]\n";
    // Both sizes count every display, including those without a viewport: the built-in screen and
    // one shell-owned display give one viewport but size=2 twice.
    text += "\n\nDisplay Devices: size=" + std::to_string(displays.size()) + "\n" + devices;
    text += "\nLogical Displays: size=" + std::to_string(displays.size()) + "\n" + logical;
    return text;
}

// Android 9 and older: one focused application and window, no display ids.
std::string inputDumpOld(const Json& state) {
    std::string text = "INPUT MANAGER (dumpsys input)\n\nInput Dispatcher State:\n  DispatchEnabled: 1\n  DispatchFrozen: 0\n";
    // The three identities derive from one recordId: the window has the id itself, the two tokens
    // the next two numbers. They stay the same from call to call as long as the record does.
    if (auto top = topResumed(state)) {
        text += "  FocusedApplication: name='AppWindowToken{" + hexId(top->recordId + 1) + " token=Token{" + hexId(top->recordId + 2) +
                " " + recordText(*top, false) + "}}', dispatchingTimeout=5000.000ms\n";
        text += "  FocusedWindow: name='Window{" + hexId(top->recordId) + " u0 " + expandComponent(top->component) + "}'\n";
    } else {
        text += "  FocusedApplication: <null>\n  FocusedWindow: <null>\n";
    }
    return text;
}

// Picks the layout by the state's dumpsysFormat, as the activity dump does; a state without that
// key gets the modern one.
std::string inputDump(const Json& state) {
    if (state.value("dumpsysFormat", "modern") == "android9") return inputDumpOld(state);
    int focused = state.value("focusedDisplay", 0);
    std::string text = "INPUT MANAGER (dumpsys input)\n\nInput Manager Service (Java) State:\n  Interactive: true\n\n";
    text += "Input Dispatcher State:\n  DispatchEnabled: true\n  DispatchFrozen: false\n  InputFilterEnabled: false\n";
    text += "  FocusedDisplayId: " + std::to_string(focused) + "\n";
    text += "  FocusedApplications:\n";
    // Each resumed record adds a line to both lists, but the window list is printed after the
    // application list, so it is held back here.
    std::string windows;
    for (int id : displayIds(state)) {
        for (const auto& record : recordsOf(state, id)) {
            // Records run from top to bottom, so the first resumed one is the display's focus, and
            // the break keeps it to one entry per display. A display without a resumed record is
            // missing from both lists.
            if (record.state != "RESUMED") continue;
            text += "    displayId=" + std::to_string(id) + ", name='" + recordText(record, true) + "', dispatchingTimeout=5000ms\n";
            windows += "    displayId=" + std::to_string(id) + ", name='" + hexId(record.recordId) + " " + expandComponent(record.component) + "'\n";
            break;
        }
    }
    text += "  FocusedWindows:\n" + windows;
    return text;
}

std::string windowDump(const Json& state) {
    // Each display's section carries its own focused window, as on Android 10 and later: the top
    // resumed activity of that display, or null when it has none.
    std::string text = "WINDOW MANAGER DISPLAY CONTENTS (dumpsys window displays)\n";
    // Starts over on each call and grows by one per display, so an unchanged state prints the same
    // text: 844 for the first display, 845 for the second.
    int layoutSeq = 844;
    for (const auto& display : state["displays"]) {
        int id = display.value("id", 0);
        int width = display.value("overrideWidth", display.value("width", 0));
        int height = display.value("overrideHeight", display.value("height", 0));
        int density = display.value("overrideDensity", display.value("density", 0));
        std::string size = std::to_string(width) + "x" + std::to_string(height);
        // `top` below points into this vector, so it has to stay alive and unchanged until the
        // focus lines are written.
        const auto records = recordsOf(state, id);
        // rootTasks counts all records of the display, stopped ones and the launcher included.
        text += "  Display: mDisplayId=" + std::to_string(id) + " rootTasks=" + std::to_string(records.size()) + "\n";
        text += "    init=" + size + " " + std::to_string(density) + "dpi cur=" + size + " app=" + size + "\n";
        text += "\n  mLayoutSeq=" + std::to_string(layoutSeq++) + "\n";
        const Record* top = nullptr;
        for (const auto& record : records) {
            if (record.state == "RESUMED") {
                top = &record;
                break;
            }
        }
        // Window and app come from the same record, so the two focus lines agree: both name that
        // activity or both are null.
        if (top != nullptr) {
            text += "  mCurrentFocus=Window{" + hexId(top->recordId) + " u0 " + expandComponent(top->component) + "}\n";
            text += "  mFocusedApp=" + recordText(*top, true) + "\n";
        } else {
            text += "  mCurrentFocus=null\n  mFocusedApp=null\n";
        }
        text += "\n  displayId=" + std::to_string(id) + "\n";
    }
    return text;
}

}  // namespace

// The state is loaded once and handed to the dump as const, so all parts of one output describe
// the same moment. Arguments after the second are ignored.
int dumpsysMain(const std::vector<std::string>& args) {
    Json state = currentDevice().load();
    std::string service = args.empty() ? "" : args[0];
    std::string section = args.size() > 1 ? args[1] : "";
    // An activity request without a section prints the activities too; "a" is the short form of
    // the section.
    if (service == "activity" && (section == "activities" || section == "a" || section.empty())) {
        say(state.value("dumpsysFormat", "modern") == "android9" ? activityAndroid9(state) : activityModern(state));
        return 0;
    }
    // These dumps share one signature, so a new service without sections needs a function and an
    // entry here; the list of running services printed below is separate text and has to be
    // extended as well.
    static const std::map<std::string, std::string (*)(const Json&)> dumps = {
        {"battery", batteryDump}, {"display", displayDump}, {"input", inputDump}, {"window", windowDump}};
    // A section after one of these services is not looked at; the full dump is printed.
    if (auto found = dumps.find(service); found != dumps.end()) {
        say(found->second(state));
        return 0;
    }
    if (service.empty()) {
        say("Currently running services:\n  activity\n  battery\n  display\n  input\n  window\n");
        return 0;
    }
    // The result is 0 here as well, so a caller can tell an unknown service only by this message,
    // not by the exit status.
    complain("Can't find service: " + service + "\n");
    return 0;
}

}  // namespace sim
