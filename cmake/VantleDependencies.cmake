# Every third-party library is found here, once, as an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(X264 IMPORTED_TARGET x264)
# libyuv ships no pkg-config file.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(Vantle::libyuv UNKNOWN IMPORTED)
set_target_properties(Vantle::libyuv PROPERTIES IMPORTED_LOCATION "${LIBYUV_LIBRARY}"
                      INTERFACE_INCLUDE_DIRECTORIES "${LIBYUV_INCLUDE_DIR}")
find_package(nlohmann_json 3 REQUIRED)

# Qt: Widgets for the application and the game window (Svg for its symbols), Gui alone for the
# image adapter in VantleSupport.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Svg Test)
if(VANTLE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VANTLE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
