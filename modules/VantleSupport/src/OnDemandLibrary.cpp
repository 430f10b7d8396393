/*
 * Opens a shared library at run time and looks up its functions by name, keeping any failure as
 * text. The constructor leaves either a handle or an error behind, and later lookups depend on
 * that handle. Package naming works from the soname alone and needs no open library.
 */
#include "VantleSupport/OnDemandLibrary.hpp"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>

namespace vantle {

namespace {

// The library's name before ".so" ("libavcodec" of "libavcodec.so.59").
std::string_view stem(std::string_view soname) {
    const auto so = soname.find(".so");
    return so == std::string_view::npos ? soname : soname.substr(0, so);
}

// The file to open: the test environment's stand-in for the library, when it names one.
std::string fileToOpen(const char* soname) {
    // "libavcodec.so.59" is looked up as VANTLE_TEST_SONAME_LIBAVCODEC.
    std::string variable = "VANTLE_TEST_SONAME_";
    for (const char c : stem(soname)) {
        variable += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : '_';
    }
    const char* standIn = std::getenv(variable.c_str());
    return standIn && *standIn ? std::string(standIn) : std::string(soname);
}

}  // namespace

OnDemandLibrary::OnDemandLibrary(const char* soname) : soname_(fileToOpen(soname)) {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
    handle_ = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        error_ = "cannot load " + soname_ + (why ? std::string(": ") + why : std::string());
    }
}

void* OnDemandLibrary::symbol(const char* name) {
    if (!handle_) return nullptr;
    void* found = ::dlsym(handle_, name);
    // The first error is kept, so later failed lookups do not overwrite it.
    if (!found && error_.empty()) error_ = soname_ + " has no function " + name;
    return found;
}

std::string OnDemandLibrary::debianPackage(std::string_view soname) {
    std::string package;
    for (const char c : stem(soname)) package += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto so = soname.find(".so.");
    if (so == std::string_view::npos) return package;
    const std::string_view version = soname.substr(so + 4);
    // "libavcodec.so.59" gives "libavcodec59", but "libfoo2.so.1" gives "libfoo2-1", so the two
    // numbers stay apart.
    if (!package.empty() && std::isdigit(static_cast<unsigned char>(package.back()))) package += '-';
    package += version;
    return package;
}

}  // namespace vantle
