#pragma once

#include <string>

namespace vantle {

// A system library opened when the program first needs it rather than with the program: the
// decoding, sound, game-controller and download libraries, which the first window does not use
// and which bring a hundred more libraries of their own. It stays open for the life of the
// process. Thread-safe once made (the function tables that use it are made once, see libav()).
class OnDemandLibrary {
public:
    // `soname` is the name the dynamic linker knows the library by, as a link would record it.
    explicit OnDemandLibrary(const char* soname);
    OnDemandLibrary(const OnDemandLibrary&) = delete;
    OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

    bool isOpen() const { return handle_ != nullptr; }
    // Why the library or one of its functions could not be had; empty while all went well.
    const std::string& error() const { return error_; }

    // Sets `function` to the library's function `name`; false (and error() says which) when the
    // library is not open or has no such function.
    template <typename Function>
    bool bind(Function& function, const char* name) {
        function = reinterpret_cast<Function>(symbol(name));
        return function != nullptr;
    }

private:
    void* symbol(const char* name);

    const char* soname_;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace vantle
