/*
 * Names what a display shows: the last entry in the state's task list that belongs to the display
 * counts as its top task, and the first usable name found in it becomes the label.
 */
#include "DisplayLabel.hpp"

namespace sim {
namespace {

std::string fileStem(std::string path) {
    if (startsWith(path, "file://")) path = path.substr(7);
    std::string name = path.substr(path.find_last_of('/') + 1);
    size_t dot = name.rfind('.');
    // /roms/Game.v2.zip gives Game.v2; a name whose only dot comes first, such as .nomedia, stays
    // whole.
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    return name;
}

}  // namespace

std::string displayLabel(const Json& state, int displayId) {
    const Json* top = nullptr;
    for (const auto& task : state["tasks"]) {
        if (task.value("display", 0) == displayId) top = &task;
    }
    if (top == nullptr) {
        if (displayId == 0 && state.value("showLauncher", true)) return "com.android.launcher3";
        return "";
    }
    const Json& extras = (*top).contains("extras") && (*top)["extras"].is_object() ? (*top)["extras"] : Json::object();
    // Tried in this order; an empty or non-string value falls through to the next key, then to the
    // task's data and package.
    for (const char* key : {"ROM", "rom", "ROM_PATH"}) {
        if (extras.contains(key) && extras[key].is_string() && !extras[key].get<std::string>().empty()) {
            return fileStem(extras[key].get<std::string>());
        }
    }
    std::string data = top->value("data", "");
    if (!data.empty()) return fileStem(data);
    return top->value("package", "");
}

bool displayIsBlack(const Json& state, int displayId) {
    const Json* top = nullptr;
    for (const auto& task : state["tasks"]) {
        if (task.value("display", 0) == displayId) top = &task;
    }
    return top != nullptr && top->value("blackScreen", false);
}

}  // namespace sim
