#include "VantleSupport/OnDemandLibrary.hpp"

#include <dlfcn.h>

namespace vantle {

OnDemandLibrary::OnDemandLibrary(const char* soname) : soname_(soname) {
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        error_ = std::string("cannot load ") + soname + (why ? std::string(": ") + why : std::string());
    }
}

void* OnDemandLibrary::symbol(const char* name) {
    if (!handle_) return nullptr;
    void* found = ::dlsym(handle_, name);
    if (!found && error_.empty()) error_ = std::string(soname_) + " has no function " + name;
    return found;
}

}  // namespace vantle
