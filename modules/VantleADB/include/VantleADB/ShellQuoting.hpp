#pragma once

#include <string>
#include <string_view>

namespace vantle::shell {

// Quotes one value for the handheld's shell (mksh/toybox sh): wrapped in single quotes, each inner
// single quote written as '\''. Every value placed into a handheld command line goes through
// this. A value containing NUL, a line feed or a carriage return is refused with
// ADBError::unsafeValue naming `what` ("path", "extra value", ...): NUL cannot travel in an
// argument at all, and a line break would split the command on the handheld's side.
std::string quoted(std::string_view value, std::string_view what = "value");

// Conservative shapes checked before a name is used in a handheld command, each refused with
// ADBError::unsafeValue when it does not fit:
// - package name: ASCII letters, digits, "." and "_" only, not empty;
// - activity component: a package name, "/", and a class name of ASCII letters, digits, ".", "_"
//   and "$" (a leading "." abbreviates the package);
// - process name (as pidof takes it): ASCII letters, digits, ".", "_", ":" and "-", not starting
//   with "-" (which the handheld's tools would read as an option).
bool isSafePackageName(std::string_view name);
bool isSafeComponent(std::string_view component);
bool isSafeProcessName(std::string_view name);
void requireSafePackageName(std::string_view name);
void requireSafeComponent(std::string_view component);
void requireSafeProcessName(std::string_view name);

}  // namespace vantle::shell
