# vantle_module(NAME DEPS <targets...> [QT_CORE])
# A static library from modules/NAME: public headers in include/NAME/, sources in src/.
# QT_CORE: the module holds QObjects (Qt Core only, no display): moc runs over its headers.
function(vantle_module name)
  cmake_parse_arguments(ARG "QT_CORE" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/*.c")
  if(ARG_QT_CORE)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/include/${name}/*.hpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/*.hpp")
    list(APPEND sources ${headers})
  endif()
  add_library(${name} STATIC ${sources})
  if(ARG_QT_CORE)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PUBLIC Qt6::Core)
  endif()
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                     PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# vantle_test_support(NAME SOURCES <files...> DEPS <targets...>)
# Helpers that several suites share (temporary folders, child processes, the simulated handheld):
# a static library compiled once, with the same definitions as the suites that link it.
function(vantle_test_support name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gmock GTest::gtest Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VANTLE_FIXTURES_DIR="${VANTLE_FIXTURES_DIR}"
    VANTLE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VANTLE_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# vantle_test(NAME SOURCES <files...> DEPS <targets...> [ENVIRONMENT <VAR=value...>] [QT | QT_CORE]
#             [SESSION_BUS] [TIMEOUT <seconds>])
# One GoogleTest executable; every test case becomes a ctest test. QT: the tests need a
# QApplication, made by tests/support/QtTestMain.cpp, on Qt's offscreen platform. QT_CORE: the
# tests need only an event loop, a QCoreApplication made by tests/support/QtCoreTestMain.cpp.
# SESSION_BUS: each run has a session bus of its own (dbus-run-session), for a portal of the test's.
set(VANTLE_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/tests/fixtures" CACHE INTERNAL "")
function(vantle_test name)
  cmake_parse_arguments(ARG "QT;QT_CORE;SESSION_BUS" "TIMEOUT" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  # The limit only ends a hung test: a suite whose longest tests take minutes on a small, busy
  # machine names a larger one.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_QT_CORE)
    add_executable(${name} ${ARG_SOURCES} "${CMAKE_SOURCE_DIR}/tests/support/QtCoreTestMain.cpp")
    target_link_libraries(${name} PRIVATE Qt6::Core GTest::gmock GTest::gtest)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  elseif(ARG_QT)
    add_executable(${name} ${ARG_SOURCES} "${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp")
    target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test GTest::gmock GTest::gtest)
    list(APPEND ARG_ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gmock GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VANTLE_FIXTURES_DIR="${VANTLE_FIXTURES_DIR}"
    VANTLE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VANTLE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(env
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "VANTLE_RESOURCES_DIR=${CMAKE_SOURCE_DIR}/resources"
    # No sound card on a test machine: streamed audio plays into SDL's silent device instead of
    # ALSA retrying a card that is not there on every open.
    SDL_AUDIODRIVER=dummy
    ${ARG_ENVIRONMENT})
  # The environment travels as a launcher (`env VAR=value … test`), used both to list and to run the
  # tests, so every variable reaches the test as written.
  if(ARG_SESSION_BUS)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR dbus-run-session -- env ${env})
  else()
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR env ${env})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
