#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// A system library that could not be had: the name the dynamic linker knows it by, the Debian
// package that brings it and why it failed.
struct MissingLibrary {
    std::string soname;
    std::string package;
    std::string error;
    bool operator==(const MissingLibrary&) const = default;
};

// A system library opened when the program first needs it rather than with the program: the
// decoding, sound, game-controller and download libraries, which the first window does not use
// and which bring a hundred more libraries of their own. It stays open for the life of the
// process. Thread-safe once made (the function tables that use it are made once, see libav()).
//
// For tests only, the environment variable VANTLE_TEST_SONAME_<NAME> names another file to open in
// place of a library, NAME being the library's name before ".so", upper-cased, with every other
// character than a letter or digit as "_" (VANTLE_TEST_SONAME_LIBAVCODEC, VANTLE_TEST_SONAME_LIBSDL2_2_0,
// VANTLE_TEST_SONAME_LIBCURL): a test names one that does not exist to see the program without it.
class OnDemandLibrary {
public:
    // `soname` is the name the dynamic linker knows the library by, as a link would record it.
    explicit OnDemandLibrary(const char* soname);
    OnDemandLibrary(const OnDemandLibrary&) = delete;
    OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

    bool isOpen() const { return handle_ != nullptr; }
    // Why the library or one of its functions could not be had; empty while all went well.
    const std::string& error() const { return error_; }
    const std::string& soname() const { return soname_; }

    // Sets `function` to the library's function `name`; false (and error() says which) when the
    // library is not open or has no such function.
    template <typename Function>
    bool bind(Function& function, const char* name) {
        function = reinterpret_cast<Function>(symbol(name));
        return function != nullptr;
    }

    // A function table over `libraries`: `bindAll(table)` binds each of its functions (through
    // bind()) and says whether all were found. Then the table is marked `loaded`; otherwise an empty
    // table comes back, its `error` saying why and `missing` naming each library that failed.
    template <typename Table, typename BindAll>
    static Table table(std::initializer_list<const OnDemandLibrary*> libraries, BindAll&& bindAll) {
        Table made;
        if (bindAll(made)) {
            made.loaded = true;
            return made;
        }
        Table none;
        for (const auto* library : libraries) {
            if (library->error().empty()) continue;
            if (!none.error.empty()) none.error += "; ";
            none.error += library->error();
            none.missing.push_back({library->soname(), debianPackage(library->soname()), library->error()});
        }
        return none;
    }

    // The Debian package that ships a library of this name: the name before ".so", lower-cased,
    // then its version, with a "-" between when the name ends in a digit (libavcodec.so.59:
    // libavcodec59; libSDL2-2.0.so.0: libsdl2-2.0-0).
    static std::string debianPackage(std::string_view soname);

private:
    void* symbol(const char* name);

    std::string soname_;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace vantle
