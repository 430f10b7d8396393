#include "VantleLaunch/LaunchCommand.hpp"

#include <nlohmann/json.hpp>

namespace vantle {

std::string LaunchCommand::toJSON() const {
    // ordered_json keeps the keys in the order they are set.
    nlohmann::ordered_json object;
    object["component"] = component;
    object["extras"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : extras) object["extras"][key] = value;
    object["packageName"] = packageName;
    if (data) object["data"] = *data;
    if (action) object["action"] = *action;
    if (mimeType) object["mimeType"] = *mimeType;

    // Invalid UTF-8 is replaced rather than thrown on: a command read from the handheld is text.
    const std::string compact = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // In compact JSON a "/" can only stand inside a string, so escaping every one is safe.
    std::string out;
    out.reserve(compact.size() + 16);
    for (char c : compact) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

std::optional<LaunchCommand> LaunchCommand::fromJSON(std::string_view json) {
    const auto document = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return std::nullopt;

    const auto requiredString = [&](const char* key) -> std::optional<std::string> {
        const auto it = document.find(key);
        if (it == document.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // Missing and null both mean absent; any other non-string value is a broken document.
    bool broken = false;
    const auto optionalString = [&](const char* key) -> std::optional<std::string> {
        const auto it = document.find(key);
        if (it == document.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) {
            broken = true;
            return std::nullopt;
        }
        return it->get<std::string>();
    };

    LaunchCommand command;
    auto component = requiredString("component");
    auto packageName = requiredString("packageName");
    const auto extras = document.find("extras");
    if (!component || !packageName || extras == document.end() || !extras->is_object()) return std::nullopt;
    for (const auto& [key, value] : extras->items()) {
        if (!value.is_string()) return std::nullopt;
        command.extras.emplace(key, value.get<std::string>());
    }
    command.component = std::move(*component);
    command.packageName = std::move(*packageName);
    command.data = optionalString("data");
    command.action = optionalString("action");
    command.mimeType = optionalString("mimeType");
    if (broken) return std::nullopt;
    return command;
}

}  // namespace vantle
