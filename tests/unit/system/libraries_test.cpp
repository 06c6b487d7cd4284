// Library path patterns, the search along include and submit lists, and the
// binding of external functions: #BUILTIN, function libraries found by name
// or along the -x patterns, their start and end hooks, and the loader's
// texts when something is missing.
#include "system_layer_fixture.h"

#include "system/libraries.h"

#include <climits>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace {

using qt_test::SystemLayerFixture;

// The directory of the test library: lib/ beside the test program's bin/.
std::string libraryDirectory() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    exe[n] = '\0';
    return std::filesystem::path(exe).parent_path().parent_path().string() + "/lib";
}

TEST(LibraryPathPattern, SplitsAtTheLibraryNameMark) {
    struct Case {
        const char* argument;
        const char* prefix;
        const char* suffix;
    };
    const Case cases[] = {
        {"lib/=L.so", "lib/", ".so"},
        {"lib/a==b=L", "lib/a=b", ""},
        {"/opt/x/", "/opt/x/", ""},
        {"p==q=L==s", "p=q", "=s"},
        {"=L", "", ""},
    };
    for (const auto& c : cases) {
        char text[64];
        std::strcpy(text, c.argument);
        const char* suffix = VHsup_ParseLibraryPathPattern(text);
        ASSERT_NE(suffix, nullptr) << c.argument;
        EXPECT_STREQ(text, c.prefix) << c.argument;
        EXPECT_STREQ(suffix, c.suffix) << c.argument;
    }
}

class Libraries : public SystemLayerFixture {
  protected:
    char errorText[VHsys_bindErrorTextSize];

    void SetUp() override {
        SystemLayerFixture::SetUp();
        VHsys_ClearBuiltinRegistry();
        VHsys_ClearLoadedLibraries();
        std::memset(errorText, 0, sizeof errorText);
        unsetenv("QT_FLIBTEST_START");
    }
    void TearDown() override {
        VHsys_EndFunctionLibraries();
        VHsys_FreeBuiltinRegistry();
        SystemLayerFixture::TearDown();
    }

    int32_t bind(const char* library, const char* function, void** address) {
        *address = nullptr;
        return VHsys_BindFunction(library, function, address, errorText);
    }

    static int call(void* function) { return reinterpret_cast<int (*)()>(function)(); }
};

TEST_F(Libraries, BadPatternsWriteTheirMessages) {
    char twice[] = "a=Lb=Lc";
    EXPECT_EQ(VHsup_ParseLibraryPathPattern(twice), nullptr);
    char escape[] = "a=x";
    EXPECT_EQ(VHsup_ParseLibraryPathPattern(escape), nullptr);
    char trailing[] = "a=";
    EXPECT_EQ(VHsup_ParseLibraryPathPattern(trailing), nullptr);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], "Only one '=L' delimiter allowed in argument to -x option\n");
    EXPECT_EQ(logged[1], "Invalid escape sequence in argument to -x option\n");
    EXPECT_EQ(logged[2], "Invalid escape sequence in argument to -x option\n");
}

TEST_F(Libraries, FindOnPathTriesTheNameThenEachDirectory) {
    writeFile("incx.xin", "");
    writeFile("d2/", "");
    std::filesystem::create_directory(path("d2"));
    writeFile("d2/x.xin", "");
    char* found = nullptr;
    EXPECT_EQ(VHsys_FindOnPath("x.xin", -2, &found), 2);
    ASSERT_EQ(VHsys_AddSearchPath(-2, path("inc").c_str()), 1);
    ASSERT_EQ(VHsys_AddSearchPath(-2, path("d2/").c_str()), 1);
    ASSERT_EQ(VHsys_AddSearchPath(7, "ignored"), 1);
    EXPECT_EQ(VHsys_SearchPathCount(-2), 2u);
    ASSERT_EQ(VHsys_FindOnPath("x.xin", -2, &found), 1);
    EXPECT_EQ(std::string(found), path("incx.xin"));  // first in list order
    std::free(found);
    EXPECT_EQ(VHsys_FindOnPath("x.xin", -3, &found), 2);  // the submit list is empty
    ASSERT_EQ(VHsys_FindOnPath(path("d2/x.xin").c_str(), -3, &found), 1);  // the name itself
    std::free(found);
}

TEST_F(Libraries, BuiltinRegistryInAnyCase) {
    static int entry;
    ASSERT_EQ(VHsys_RegisterBuiltinFunction("log_message", &entry), 1);
    EXPECT_EQ(VHsys_RegisterBuiltinFunction("log_message", &entry), 2);  // one entry only
    void* address = nullptr;
    for (const char* library : {"#BUILTIN", "#builtin", "#BuiltIn"}) {
        ASSERT_EQ(bind(library, "log_message", &address), 1) << library;
        EXPECT_EQ(address, static_cast<void*>(&entry));
    }
    EXPECT_EQ(bind("#BUILTIN", "LOG_MESSAGE", &address), 2);
    EXPECT_STREQ(errorText, "Failed to find function LOG_MESSAGE in the #BUILTIN library");
    // Nine characters: an ordinary library name, handed to the loader.
    EXPECT_EQ(bind("#BUILTINS", "log_message", &address), 2);
    EXPECT_EQ(std::strncmp(errorText,
                           "dlopen'. Failed to load library '#BUILTINS'.\nAdditional info: '", 63),
              0)
        << errorText;
    EXPECT_EQ(VHsys_RegisterBuiltinFunction(nullptr, &address), 2);
}

TEST_F(Libraries, EmptyNamesAreRefused) {
    void* address = nullptr;
    EXPECT_EQ(bind("", "f", &address), 2);
    EXPECT_STREQ(errorText, "The function library name to be opened is an empty string.");
    EXPECT_EQ(bind("lib", "", &address), 2);
    EXPECT_STREQ(errorText, "The function name to be linked is an empty string.");
}

TEST_F(Libraries, MissingLibraryOrFunctionGivesTheLoadersText) {
    void* address = nullptr;
    EXPECT_EQ(bind("qt-no-such-library.so", "f", &address), 2);
    std::string text = errorText;
    EXPECT_EQ(
        text.rfind("dlopen'. Failed to load library 'qt-no-such-library.so'.\nAdditional info: '",
                   0),
        0u)
        << text;
    EXPECT_NE(text.find("qt-no-such-library.so: cannot open shared object file"), std::string::npos)
        << text;

    std::string library = libraryDirectory() + "/qtflibtest.so";
    EXPECT_EQ(bind(library.c_str(), "no_such_function", &address), 2);
    text = errorText;
    EXPECT_EQ(
        text.rfind("dlsym'. Failed to bind function 'no_such_function'.\nAdditional info: '", 0),
        0u)
        << text;
    EXPECT_NE(text.find("undefined symbol: no_such_function"), std::string::npos) << text;
}

TEST_F(Libraries, PatternsFindTheLibraryAndItsHooksRunOnce) {
    std::string directory = libraryDirectory();
    // As QUINTREL_XFLPATH gives a directory: the directory itself, then the
    // directory with "=L.so".
    std::string plain = directory + "/";
    std::string pattern = directory + "/=L.so";
    ASSERT_EQ(VHsys_AddLibraryPathPattern(plain.c_str(), ""), 1);
    char* text = pattern.data();
    const char* suffix = VHsup_ParseLibraryPathPattern(text);
    ASSERT_NE(suffix, nullptr);
    ASSERT_EQ(VHsys_AddLibraryPathPattern(text, suffix), 1);

    void* starts = nullptr;
    void* ends = nullptr;
    ASSERT_EQ(bind("qtflibtest", "flibtest_starts", &starts), 1) << errorText;
    ASSERT_EQ(bind("qtflibtest", "flibtest_ends", &ends), 1) << errorText;
    EXPECT_EQ(call(starts), 1);  // the start hook ran once, after the first load
    int endsBefore = call(ends);
    EXPECT_EQ(VHsys_EndFunctionLibraries(), 1);
    EXPECT_EQ(call(ends), endsBefore + 1);
    EXPECT_EQ(VHsys_EndFunctionLibraries(), 1);  // the list is empty now: no second end
    EXPECT_EQ(call(ends), endsBefore + 1);
}

TEST_F(Libraries, AFailingStartHookIsReported) {
    // A copy of the library is a library of its own, with its own hooks.
    std::string copy = path("copy.so");
    std::filesystem::copy_file(libraryDirectory() + "/qtflibtest.so", copy);
    setenv("QT_FLIBTEST_START", "2", 1);
    void* starts = nullptr;
    EXPECT_EQ(bind(copy.c_str(), "flibtest_starts", &starts), 2);
    EXPECT_EQ(std::string(errorText),
              "Fatal Error in Initialization function zq_flib_start of library: " + copy + " ");
    ASSERT_NE(starts, nullptr);  // the address is stored all the same
    EXPECT_EQ(call(starts), 1);
    unsetenv("QT_FLIBTEST_START");
    // It stays in the list of loaded libraries, remembered as failed: no
    // second start, and every later binding gives the same error.
    std::memset(errorText, 0, sizeof errorText);
    EXPECT_EQ(bind(copy.c_str(), "flibtest_starts", &starts), 2);
    EXPECT_EQ(std::string(errorText),
              "Fatal Error in Initialization function zq_flib_start of library: " + copy + " ");
    EXPECT_EQ(call(starts), 1);
}

}  // namespace
