/*
 * Prepares values for use in a shell command line. quoted() wraps free text such as paths in
 * single quotes, while the isSafe functions test names against small ASCII character sets and
 * their require counterparts throw an unsafeValue error on a failed test.
 */
#include "VantleADB/ShellQuoting.hpp"

#include "VantleADB/ADBError.hpp"

namespace vantle::shell {

namespace {
// Written out as ranges so the locale has no say; bytes of non-ASCII UTF-8 text are refused.
bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool allOf(std::string_view s, std::string_view extra) {
    // Refusing the empty string here also lets isSafeProcessName() call front() afterwards.
    if (s.empty()) return false;
    for (const char c : s)
        if (!isAsciiAlnum(c) && extra.find(c) == std::string_view::npos) return false;
    return true;
}
}  // namespace

std::string quoted(std::string_view value, std::string_view what) {
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('\'');
    for (const char c : value) {
        if (c == '\0') throw ADBError::unsafeValue(std::string(what), "it contains a NUL character");
        if (c == '\n' || c == '\r') throw ADBError::unsafeValue(std::string(what), "it contains a line break");
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

bool isSafePackageName(std::string_view name) { return allOf(name, "._"); }

bool isSafeComponent(std::string_view component) {
    const auto slash = component.find('/');
    if (slash == std::string_view::npos) return false;
    // The split is at the first slash, and a second one fails the class check. The class part may
    // hold '$', so an accepted component still needs quoting.
    return isSafePackageName(component.substr(0, slash)) && allOf(component.substr(slash + 1), "._$");
}

bool isSafeProcessName(std::string_view name) { return allOf(name, "._:-") && name.front() != '-'; }

void requireSafePackageName(std::string_view name) {
    if (!isSafePackageName(name))
        throw ADBError::unsafeValue("package name", "\"" + std::string(name) + "\" is not a plain package name");
}

void requireSafeComponent(std::string_view component) {
    if (!isSafeComponent(component))
        throw ADBError::unsafeValue("activity component",
                                    "\"" + std::string(component) + "\" is not of the form package/class");
}

void requireSafeProcessName(std::string_view name) {
    if (!isSafeProcessName(name))
        throw ADBError::unsafeValue("process name", "\"" + std::string(name) + "\" is not a plain process name");
}

}  // namespace vantle::shell
