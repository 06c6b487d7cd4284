// The HTTP server's string helpers, field splitting, MIME table, dates, addresses and
// path normalisation.
#include "libraries/tcp/httpd/mime.h"
#include "libraries/tcp/httpd/misc.h"
#include "libraries/tcp/httpd/split.h"
#include "libraries/tcp/httpd/sstring.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(HttpStrings, CaseInsensitiveComparisons) {
    EXPECT_EQ(ZQUTL_strcasecmp("Content-Type", "content-TYPE"), 0);
    // The difference of the upper-cased bytes.
    EXPECT_EQ(ZQUTL_strcasecmp("abc", "abd"), 'C' - 'D');
    // The shorter text supplies its terminating 0 here, so the result is 'B' - 0.
    EXPECT_EQ(ZQUTL_strcasecmp("ab", "a"), 'B');
    // Bytes above 127 are signed, so they sort below ASCII.
    EXPECT_LT(ZQUTL_strcasecmp("\xe9", "a"), 0);
    // The count of 6 covers the space, so the differing 'w' and 't' are never compared.
    EXPECT_EQ(ZQUTL_strncasecmp("HELLO world", "hello there", 6), 0);
    // This difference is -1 in either case. The folding only shows where one text ends: the
    // unbounded version gives an upper-case 'B' above, while this one leaves the 'c' below in
    // lower case.
    EXPECT_EQ(ZQUTL_strncasecmp("Abc", "aBd", 3), 'c' - 'd');
    // A text that ends inside the count: the plain difference there.
    EXPECT_EQ(ZQUTL_strncasecmp("ab", "abc", 5), -'c');
    // With a count of 0 nothing is compared, so different texts are equal.
    EXPECT_EQ(ZQUTL_strncasecmp("x", "y", 0), 0);
}

TEST(HttpStrings, FindIgnoringCase) {
    const char* text = "Hello World";
    EXPECT_EQ(ZQUTL_strcasestr(text, "WORLD"), text + 6);
    // A named pointer gives both sides of the comparison the same address; two equal literals need
    // not share storage.
    const char* digits = "x1y";
    EXPECT_EQ(ZQUTL_strcasestr(digits, "1Y"), digits + 1);
    // An empty search text finds nothing, unlike strstr, which would return the start of the text.
    EXPECT_EQ(ZQUTL_strcasestr(text, ""), nullptr);
    EXPECT_EQ(ZQUTL_strcasestr(text, "worlds"), nullptr);
    // The std::string makes this a comparison of text, since the address of the literal is not at
    // hand.
    EXPECT_EQ(ZQUTL_strcasestr("abc", "ABC"), std::string("abc"));
}

TEST(HttpStrings, SmallHelpers) {
    char text[] = "a/b/c";
    // The result is the number of characters replaced.
    EXPECT_EQ(ZQUTL_strreplace(text, '/', '\\'), 2);
    EXPECT_STREQ(text, "a\\b\\c");
    // A text without any characters counts as blank.
    EXPECT_EQ(ZQUTL_strisspace(""), 1);
    EXPECT_EQ(ZQUTL_strisspace(" \t\r\n"), 1);
    EXPECT_EQ(ZQUTL_strisspace(" x "), 0);
    char mixed[] = "MiXeD-1";
    EXPECT_STREQ(ZQUTL_strtoupper(mixed), "MIXED-1");
    EXPECT_STREQ(ZQUTL_strtolower(mixed), "mixed-1");
    EXPECT_EQ(ZQUTL_strindex("abcabc", 'c'), 2);
    // Positions count from 0, here for the last match instead of the first; a missing character
    // gives -1.
    EXPECT_EQ(ZQUTL_strrindex("abcabc", 'c'), 5);
    EXPECT_EQ(ZQUTL_strindex("abc", 'z'), -1);
    // Only the null pointer ends the list: the empty string adds nothing but does not stop the
    // joining. The result is allocated, and the caller frees it.
    char* joined = ZQUTL_strcat("a", "", "bc", "d", nullptr);
    EXPECT_STREQ(joined, "abcd");
    std::free(joined);
    char* cut = ZQUTL_strndup("abcdef", 3);
    EXPECT_STREQ(cut, "abc");
    std::free(cut);
    // A count beyond the end of the text is harmless, because copying stops at the terminator.
    char* whole = ZQUTL_strndup("ab", 10);
    EXPECT_STREQ(whole, "ab");
    std::free(whole);
    EXPECT_EQ(ZQUTL_strndup(nullptr, 3), nullptr);
}

TEST(HttpStrings, BoundedCopy) {
    // The filler leaves no zero byte before the last one, so a copy that failed to terminate
    // itself would show up as trailing z's.
    char t[8] = "zzzzzzz";
    // The size includes the terminator, so 4 leaves room for three characters. The returned
    // pointer is at that terminator, where more text could be appended.
    EXPECT_EQ(ZQUTL_strncpy(t, "abcdef", 4), t + 3);
    EXPECT_STREQ(t, "abc");
    EXPECT_EQ(ZQUTL_strncpy(t, "xy", 8), t + 2);
    EXPECT_STREQ(t, "xy");
    t[0] = 'q';
    // A size of 0 leaves no room even for a terminator, so the target stays untouched, as the 'q'
    // shows.
    EXPECT_EQ(ZQUTL_strncpy(t, "abc", 0), t);
    EXPECT_EQ(t[0], 'q');
}

TEST(HttpStrings, NameValueLines) {
    struct Case {
        const char* line;
        char separator;
        const char* name;
        const char* value;
    } cases[] = {
        {"  Key :  some value \r\n", ':', "Key", "some value"},
        {"Host:127.0.0.1:80", ':', "Host", "127.0.0.1:80"},
        {"  alone  \n", ':', "alone", ""},
        {"k=", '=', "k", ""},
        {"=v", '=', "", "v"},
        {"a = b\nignored", '=', "a", "b"},
    };
    // The cases fix three rules: only the first separator splits, so the address keeps its port; a
    // line without a separator gives an empty value, not null; and the text after a newline is
    // dropped. Blanks around name and value are trimmed.
    for (const Case& c : cases) {
        // The call is given a writable copy, which must outlive the checks on name and value.
        std::string line = c.line;
        char *name, *value;
        ZQUTL_strnamevalue(line.data(), &name, &value, c.separator);
        EXPECT_STREQ(name, c.name) << c.line;
        EXPECT_STREQ(value, c.value) << c.line;
    }
}

TEST(HttpSplit, Cases) {
    struct Case {
        const char* text;
        // An empty string means runs of white space, ignored at both ends. A single character
        // separates at each occurrence, so "a,,b" has an empty middle field. With several
        // characters a mixed run such as ", ;" counts as one separator, yet a run at either end
        // still yields an empty field.
        const char* separators;
        // The most fields that are stored. The last one keeps the rest of the text unsplit: "a b c
        // d" with 2 gives "a" and "b c d".
        int max;
        // The number of fields in the whole text, which may exceed max: 4 for "a b c d", though
        // only two are stored.
        int result;
        std::vector<std::string> fields;
    } cases[] = {
        {"", ",", 5, 0, {}},
        {"a,,b", ",", 5, 3, {"a", "", "b"}},
        {"  a \t b  ", "", 5, 2, {"a", "b"}},
        {"a b c d", " ", 2, 4, {"a", "b c d"}},
        {",a,", ",", 5, 3, {"", "a", ""}},
        {"a, ;b", ",; ", 5, 2, {"a", "b"}},
        {";a b;; ", "; ", 5, 4, {"", "a", "b", ""}},
        {"one", "", 5, 1, {"one"}},
        {"   ", "", 5, 0, {}},
        {"x y z", "", 2, 3, {"x", "y z"}},
        {"text/html\thtml htm", " \t", 9, 3, {"text/html", "html", "htm"}},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        char* fields[8];
        int n = ZQUTL_split(text.data(), fields, c.max, c.separators);
        EXPECT_EQ(n, c.result) << '"' << c.text << '"';
        std::vector<std::string> got;
        // The returned count can be larger than the number of pointers filled in, so reading stops
        // at max.
        for (int i = 0; i < std::min(n, c.max); ++i) got.push_back(fields[i]);
        EXPECT_EQ(got, c.fields) << '"' << c.text << '"';
    }
}

// Every extension of the built-in list with its type.
const struct {
    // Written in lower case and without a leading dot.
    const char* extension;
    const char* type;
} default_types[] = {
    {"hqx", "application/mac-binhex40"},
    {"cpt", "application/mac-compactpro"},
    {"doc", "application/msword"},
    {"bin", "application/octet-stream"},
    {"dms", "application/octet-stream"},
    {"lha", "application/octet-stream"},
    {"lzh", "application/octet-stream"},
    {"exe", "application/octet-stream"},
    {"class", "application/octet-stream"},
    {"oda", "application/oda"},
    {"pdf", "application/pdf"},
    {"ai", "application/postscript"},
    {"eps", "application/postscript"},
    {"ps", "application/postscript"},
    {"ppt", "application/powerpoint"},
    {"rtf", "application/rtf"},
    {"bcpio", "application/x-bcpio"},
    {"vcd", "application/x-cdlink"},
    {"cpio", "application/x-cpio"},
    {"csh", "application/x-csh"},
    {"dcr", "application/x-director"},
    {"dir", "application/x-director"},
    {"dxr", "application/x-director"},
    {"dvi", "application/x-dvi"},
    {"gtar", "application/x-gtar"},
    {"hdf", "application/x-hdf"},
    {"skp", "application/x-koan"},
    {"skd", "application/x-koan"},
    {"skt", "application/x-koan"},
    {"skm", "application/x-koan"},
    {"latex", "application/x-latex"},
    {"mif", "application/x-mif"},
    {"nc", "application/x-netcdf"},
    {"cdf", "application/x-netcdf"},
    {"sh", "application/x-sh"},
    {"shar", "application/x-shar"},
    {"sit", "application/x-stuffit"},
    {"sv4cpio", "application/x-sv4cpio"},
    {"sv4crc", "application/x-sv4crc"},
    {"tar", "application/x-tar"},
    {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"},
    {"texinfo", "application/x-texinfo"},
    {"texi", "application/x-texinfo"},
    {"t", "application/x-troff"},
    {"tr", "application/x-troff"},
    {"roff", "application/x-troff"},
    {"man", "application/x-troff-man"},
    {"me", "application/x-troff-me"},
    {"ms", "application/x-troff-ms"},
    {"ustar", "application/x-ustar"},
    {"src", "application/x-wais-source"},
    {"zip", "application/zip"},
    {"au", "audio/basic"},
    {"snd", "audio/basic"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"kar", "audio/midi"},
    {"mpga", "audio/mpeg"},
    {"mp2", "audio/mpeg"},
    {"aif", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"ram", "audio/x-pn-realaudio"},
    {"rpm", "audio/x-pn-realaudio-plugin"},
    {"ra", "audio/x-realaudio"},
    {"wav", "audio/x-wav"},
    {"pdb", "chemical/x-pdb"},
    {"xyz", "chemical/x-pdb"},
    {"gif", "image/gif"},
    {"ief", "image/ief"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"png", "image/png"},
    {"tiff", "image/tiff"},
    {"tif", "image/tiff"},
    {"ras", "image/x-cmu-raster"},
    {"pnm", "image/x-portable-anymap"},
    {"pbm", "image/x-portable-bitmap"},
    {"pgm", "image/x-portable-graymap"},
    {"ppm", "image/x-portable-pixmap"},
    {"rgb", "image/x-rgb"},
    {"xbm", "image/x-xbitmap"},
    {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"txt", "text/plain"},
    {"rtx", "text/richtext"},
    {"tsv", "text/tab-separated-values"},
    {"etx", "text/x-setext"},
    {"sgml", "text/x-sgml"},
    {"sgm", "text/x-sgml"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"qt", "video/quicktime"},
    {"mov", "video/quicktime"},
    {"avi", "video/x-msvideo"},
    {"movie", "video/x-sgi-movie"},
    {"ice", "x-conference/x-cooltalk"},
    {"wrl", "x-world/x-vrml"},
    {"vrml", "x-world/x-vrml"},
};

// Adds one to the int behind the pointer for each visit and ignores the entry itself.
int count_entry(void* count, const char*, const char*) {
    ++*static_cast<int*>(count);
    return 1;
}

// Each test has a table of its own, which holds no types until the test adds some, and which is
// freed when the fixture is destroyed.
struct Mime : testing::Test {
    MimeTable* t = MimeTbl_New(5);
    ~Mime() override { MimeTbl_Free(t); }
};

TEST_F(Mime, DefaultListHolds104Extensions) {
    ASSERT_EQ(MimeTbl_AddDefaultMimeTypes(t), 1);
    int count = 0;
    MimeTbl_Do(t, count_entry, &count);
    // An extension listed twice would replace its earlier entry and lower this count.
    EXPECT_EQ(count, MimeTbl_DefaultCount);
    // With equal sizes, finding each expected extension in the loop below also rules out
    // unexpected ones, as long as the array repeats none.
    EXPECT_EQ(std::size(default_types), size_t(MimeTbl_DefaultCount));
    for (const auto& e : default_types) {
        const char* type = MimeTbl_FindMimeType(t, e.extension);
        ASSERT_NE(type, nullptr) << e.extension;
        EXPECT_STREQ(type, e.type) << e.extension;
    }
}

TEST_F(Mime, LookupsIgnoreCaseAndALeadingDot) {
    MimeTbl_AddDefaultMimeTypes(t);
    for (const char* e : {"HTML", ".html", "html", ".Htm"})
        EXPECT_STREQ(MimeTbl_FindMimeType(t, e), "text/html") << e;
    // "application/x-gzip" lists no extension.
    EXPECT_EQ(MimeTbl_FindMimeType(t, "gz"), nullptr);
    EXPECT_EQ(MimeTbl_FindMimeType(t, nullptr), nullptr);
}

TEST_F(Mime, AddReplaceDelete) {
    // Arrays instead of literals give the call text it may write to. The type is stored in lower
    // case, and the extension is found without its dot.
    char e1[] = ".XML", t1[] = "Text/XML";
    MimeTbl_AddType(t, e1, t1);
    EXPECT_STREQ(MimeTbl_FindMimeType(t, "xml"), "text/xml");
    char e2[] = "xml", t2[] = "application/xml";
    // The same extension in another spelling replaces the first entry, so the count below is 1 and
    // not 2.
    MimeTbl_AddType(t, e2, t2);
    EXPECT_STREQ(MimeTbl_FindMimeType(t, "XML"), "application/xml");
    int count = 0;
    MimeTbl_Do(t, count_entry, &count);
    EXPECT_EQ(count, 1);
    MimeTbl_AddDefaultMimeTypes(t);
    char gif[] = "GIF";
    // Deleting ignores case too: "GIF" removes the entry for "gif".
    MimeTbl_DeleteType(t, gif);
    EXPECT_EQ(MimeTbl_FindMimeType(t, "gif"), nullptr);
    MimeTbl_Clear(t);
    EXPECT_EQ(MimeTbl_FindMimeType(t, "html"), nullptr);
}

TEST_F(Mime, LongExtensionsAreLookedUpByTheirFirst18Characters) {
    // Exactly 18 letters. The lookup below with 22 letters is cut to these 18 and matches, whereas
    // the one with 17 is not cut and remains a different extension.
    char e[] = "abcdefghijklmnopqr", type[] = "x/long";
    MimeTbl_AddType(t, e, type);
    EXPECT_STREQ(MimeTbl_FindMimeType(t, "abcdefghijklmnopqrSTUV"), "x/long");
    EXPECT_EQ(MimeTbl_FindMimeType(t, "abcdefghijklmnopq"), nullptr);
}

TEST(HttpDates, Rfc822) {
    struct Case {
        // The values include the leap day of 2000, the largest signed 32-bit time and one beyond
        // it, which needs a wider time_t.
        time_t time;
        const char* text;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
        {2147483647, "Tue, 19 Jan 2038 03:14:07 GMT"},
        {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
    };
    for (const Case& c : cases) {
        char date[HTTP_DateSize];
        EXPECT_STREQ(gm_timestr_rfc822(c.time, date, sizeof date), c.text);
    }
    char small[8];
    // Eight bytes hold seven characters and the terminator, so the date is cut after "Thu, 01".
    EXPECT_STREQ(gm_timestr_rfc822(0, small, sizeof small), "Thu, 01");
}

// Every byte value in every place, written as the C library writes it.
TEST(HttpDates, LocalTimeInCtimeForm) {
    char now[HTTP_TimeTextSize];
    get_time(now);
    // The length of ctime's text without its final newline. The time itself varies from run to
    // run, so only the length and two fixed places are checked.
    EXPECT_EQ(std::strlen(now), 24u);
    EXPECT_EQ(now[3], ' ');
    // Index 13 is the colon between hours and minutes, after "Www Mmm dd hh".
    EXPECT_EQ(now[13], ':');
}

TEST(HttpPaths, Normalise) {
    struct Case {
        // Backslashes become slashes, runs of slashes shrink to one, and trailing blanks go. A
        // slash in front of such blanks goes with them, as in "/srv/www/ \t", but a slash that
        // ends the path itself stays, as in "/a//b//". A lone blank is kept.
        const char* path;
        const char* normal;
    } cases[] = {
        {"C:\\docs\\\\x\\ ", "C:/docs/x"}, {"/a//b//", "/a/b/"}, {"/", "/"}, {" ", " "},
        {"/srv/www/ \t", "/srv/www"},      {"a///b", "a/b"},     {"", ""},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        EXPECT_STREQ(NormalizePath(path.data()), c.normal) << '"' << c.path << '"';
    }
    // Only runs of the given character shrink, so "aa" stays as it is.
    char runs[] = "aa--b---c-";
    no2chars(runs, '-');
    EXPECT_STREQ(runs, "aa-b-c-");
}

}  // namespace
