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
# The game window's pop-overs ask the X server whether a compositing manager runs (Qt's own X11
# platform brings libxcb into the process already).
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
# libyuv ships no pkg-config file.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(Vantle::libyuv UNKNOWN IMPORTED)
set_target_properties(Vantle::libyuv PROPERTIES IMPORTED_LOCATION "${LIBYUV_LIBRARY}"
                      INTERFACE_INCLUDE_DIRECTORIES "${LIBYUV_INCLUDE_DIR}")
find_package(nlohmann_json 3 REQUIRED)

# The decoding, sound and game-controller and download libraries, and those of the network
# discovery, the pairing QR code and the signatures, are opened when first needed
# (VantleSupport/OnDemandLibrary.hpp), not linked: with what they bring they are most of the
# program's libraries, and the first window needs none of them. Their users compile against the
# headers (the *_HEADERS targets) and open the file a link would have recorded: its SONAME, read
# here from the library pkg-config names.
function(vantle_soname variable library_list name)
  foreach(library IN LISTS library_list)
    get_filename_component(file "${library}" NAME)
    if(file MATCHES "^lib${name}\\.so")
      execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${library}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
      if(NOT failed AND dump MATCHES "SONAME +([^ \n]+)")
        set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "No shared library file for lib${name} in: ${library_list}")
endfunction()
vantle_soname(VANTLE_LIBAVCODEC_SONAME "${LIBAV_LINK_LIBRARIES}" avcodec)
vantle_soname(VANTLE_LIBAVUTIL_SONAME "${LIBAV_LINK_LIBRARIES}" avutil)
vantle_soname(VANTLE_LIBSWSCALE_SONAME "${LIBAV_LINK_LIBRARIES}" swscale)
vantle_soname(VANTLE_SDL2_SONAME "${SDL2_LINK_LIBRARIES}" SDL2)
vantle_soname(VANTLE_CURL_SONAME "${CURL_LINK_LIBRARIES}" curl)
# The same for what only a later step uses: the network discovery's Avahi client, the pairing's QR
# code and the signatures' and hashes' libsodium.
vantle_soname(VANTLE_AVAHI_CLIENT_SONAME "${AVAHI_LINK_LIBRARIES}" avahi-client)
vantle_soname(VANTLE_AVAHI_COMMON_SONAME "${AVAHI_LINK_LIBRARIES}" avahi-common)
vantle_soname(VANTLE_QRENCODE_SONAME "${QRENCODE_LINK_LIBRARIES}" qrencode)
vantle_soname(VANTLE_SODIUM_SONAME "${SODIUM_LINK_LIBRARIES}" sodium)
# The libraries opened on demand, one SONAME a line, for the Debian package's dependencies
# (scripts/package): a link records none of them.
set(on_demand_libraries "")
foreach(soname IN ITEMS LIBAVCODEC LIBAVUTIL LIBSWSCALE SDL2 CURL AVAHI_CLIENT AVAHI_COMMON QRENCODE SODIUM)
  string(APPEND on_demand_libraries "${VANTLE_${soname}_SONAME}\n")
endforeach()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/on-demand-libraries.txt" CONTENT "${on_demand_libraries}")
foreach(headers IN ITEMS LIBAV SDL2 CURL AVAHI QRENCODE SODIUM)
  add_library(Vantle::${headers}_HEADERS INTERFACE IMPORTED)
  set_target_properties(Vantle::${headers}_HEADERS PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${headers}_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${headers}_CFLAGS_OTHER}"
    INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
endforeach()
set_property(TARGET Vantle::LIBAV_HEADERS PROPERTY INTERFACE_COMPILE_DEFINITIONS
  VANTLE_LIBAVCODEC_SONAME="${VANTLE_LIBAVCODEC_SONAME}" VANTLE_LIBAVUTIL_SONAME="${VANTLE_LIBAVUTIL_SONAME}"
  VANTLE_LIBSWSCALE_SONAME="${VANTLE_LIBSWSCALE_SONAME}")
set_property(TARGET Vantle::SDL2_HEADERS PROPERTY INTERFACE_COMPILE_DEFINITIONS VANTLE_SDL2_SONAME="${VANTLE_SDL2_SONAME}")
set_property(TARGET Vantle::CURL_HEADERS PROPERTY INTERFACE_COMPILE_DEFINITIONS VANTLE_CURL_SONAME="${VANTLE_CURL_SONAME}")
set_property(TARGET Vantle::AVAHI_HEADERS PROPERTY INTERFACE_COMPILE_DEFINITIONS
  VANTLE_AVAHI_CLIENT_SONAME="${VANTLE_AVAHI_CLIENT_SONAME}" VANTLE_AVAHI_COMMON_SONAME="${VANTLE_AVAHI_COMMON_SONAME}")
set_property(TARGET Vantle::QRENCODE_HEADERS PROPERTY INTERFACE_COMPILE_DEFINITIONS VANTLE_QRENCODE_SONAME="${VANTLE_QRENCODE_SONAME}")
set_property(TARGET Vantle::SODIUM_HEADERS PROPERTY INTERFACE_COMPILE_DEFINITIONS VANTLE_SODIUM_SONAME="${VANTLE_SODIUM_SONAME}")

# Qt: Widgets for the application and the game window (Svg for its symbols), Gui alone for the
# image adapter in VantleSupport.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Svg Test)
if(VANTLE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VANTLE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
