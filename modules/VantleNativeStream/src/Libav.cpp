#include "Libav.hpp"

#include "VantleSupport/OnDemandLibrary.hpp"

namespace vantle {

const Libav& libav() {
    static const Libav functions = [] {
        Libav made;
        OnDemandLibrary util(VANTLE_LIBAVUTIL_SONAME);
        OnDemandLibrary codec(VANTLE_LIBAVCODEC_SONAME);
        OnDemandLibrary scale(VANTLE_LIBSWSCALE_SONAME);
        bool all = true;
#define VANTLE_LIBAV_BIND(library) [&](auto& function, const char* name) { all = library.bind(function, name) && all; }
        const auto fromCodec = VANTLE_LIBAV_BIND(codec);
        const auto fromUtil = VANTLE_LIBAV_BIND(util);
        const auto fromScale = VANTLE_LIBAV_BIND(scale);
#undef VANTLE_LIBAV_BIND
#define VANTLE_BIND_CODEC(name) fromCodec(made.name, #name);
#define VANTLE_BIND_UTIL(name) fromUtil(made.name, #name);
#define VANTLE_BIND_SCALE(name) fromScale(made.name, #name);
        VANTLE_LIBAVCODEC_FUNCTIONS(VANTLE_BIND_CODEC)
        VANTLE_LIBAVUTIL_FUNCTIONS(VANTLE_BIND_UTIL)
        VANTLE_LIBSWSCALE_FUNCTIONS(VANTLE_BIND_SCALE)
#undef VANTLE_BIND_CODEC
#undef VANTLE_BIND_UTIL
#undef VANTLE_BIND_SCALE
        if (all) {
            made.loaded = true;
            return made;
        }
        Libav none;
        for (const auto* library : {&util, &codec, &scale}) {
            if (library->error().empty()) continue;
            if (!none.error.empty()) none.error += "; ";
            none.error += library->error();
        }
        return none;
    }();
    return functions;
}

}  // namespace vantle
