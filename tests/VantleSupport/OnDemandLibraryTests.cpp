/*
 * Checks how functions of a shared library are looked up at run time and how a failure is
 * reported. A test opens an OnDemandLibrary by soname, and zlibTable binds one function into a
 * ZlibTable. The result is either a loaded table or one that carries an error and the list of
 * missing libraries with their Debian packages.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "VantleSupport/OnDemandLibrary.hpp"

using namespace vantle;

namespace {

// A table of one function of zlib, which every Debian system has.
struct ZlibTable {
    // OnDemandLibrary::table fills in loaded, error and missing; the bind step sets the function
    // pointer, which stays null on failure.
    bool loaded = false;
    std::string error;
    std::vector<MissingLibrary> missing;
    const char* (*zlibVersion)() = nullptr;
};

// The function name is a parameter so that a test can ask an existing library for a function it
// lacks.
ZlibTable zlibTable(OnDemandLibrary& library, const char* function = "zlibVersion") {
    return OnDemandLibrary::table<ZlibTable>({&library}, [&](ZlibTable& made) { return library.bind(made.zlibVersion, function); });
}

}  // namespace

TEST(OnDemandLibrary, TheDebianPackageOfALibraryFollowsItsName) {
    // The name is lower-cased and the version after ".so." appended, with a hyphen when the name
    // itself ends in a digit: libSDL2-2.0.so.0 gives libsdl2-2.0-0, but libz.so.1 gives libz1.
    const struct {
        const char* soname;
        const char* package;
    } rows[] = {
        {"libavcodec.so.59", "libavcodec59"}, {"libavutil.so.57", "libavutil57"}, {"libswscale.so.6", "libswscale6"},
        {"libSDL2-2.0.so.0", "libsdl2-2.0-0"}, {"libcurl.so.4", "libcurl4"},   {"libz.so.1", "libz1"},
        {"libfoo.so", "libfoo"},
    };
    for (const auto& row : rows) EXPECT_EQ(OnDemandLibrary::debianPackage(row.soname), row.package) << row.soname;
}

TEST(OnDemandLibrary, ATableIsLoadedOnlyWhenEveryFunctionWasFoundAndOtherwiseNamesWhatIsMissing) {
    OnDemandLibrary zlib("libz.so.1");
    const auto loaded = zlibTable(zlib);
    ASSERT_TRUE(loaded.loaded) << loaded.error;
    EXPECT_NE(loaded.zlibVersion, nullptr);
    EXPECT_TRUE(loaded.missing.empty());

    OnDemandLibrary same("libz.so.1");
    const auto lacking = zlibTable(same, "no_such_function_in_zlib");
    EXPECT_FALSE(lacking.loaded);
    EXPECT_EQ(lacking.zlibVersion, nullptr);
    EXPECT_EQ(lacking.error, "libz.so.1 has no function no_such_function_in_zlib");
    EXPECT_EQ(lacking.missing, (std::vector<MissingLibrary>{{"libz.so.1", "libz1", lacking.error}}));

    // For tests, the environment stands another file in for a library: here one that is not there.
    ::setenv("VANTLE_TEST_SONAME_LIBZ", "libz-vantle-absent.so.1", 1);
    // The variable has to be set while the constructor runs; the replaced name stays with the
    // object after the variable is gone.
    OnDemandLibrary absent("libz.so.1");
    ::unsetenv("VANTLE_TEST_SONAME_LIBZ");
    EXPECT_FALSE(absent.isOpen());
    const auto none = zlibTable(absent);
    EXPECT_FALSE(none.loaded);
    ASSERT_EQ(none.missing.size(), 1u);
    EXPECT_EQ(none.missing[0].soname, "libz-vantle-absent.so.1");
    EXPECT_EQ(none.missing[0].package, "libz-vantle-absent1");
    EXPECT_EQ(none.missing[0].error.rfind("cannot load libz-vantle-absent.so.1", 0), 0u) << none.missing[0].error;
}
