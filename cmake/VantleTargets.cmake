# vantle_module(NAME DEPS <targets...>)
# A static library from modules/NAME: public headers in include/NAME/, sources in src/.
function(vantle_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/*.c")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                     PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# vantle_test(NAME SOURCES <files...> DEPS <targets...> [ENVIRONMENT <VAR=value...>] [QT])
# One GoogleTest executable; every test case becomes a ctest test. QT: the tests need a
# QApplication, made by tests/support/QtTestMain.cpp, on Qt's offscreen platform.
set(VANTLE_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/tests/fixtures" CACHE INTERNAL "")
function(vantle_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  if(ARG_QT)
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
    ${ARG_ENVIRONMENT})
  # The environment travels as a launcher (`env VAR=value … test`), used both to list and to run the
  # tests, so every variable reaches the test as written.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR env ${env})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
