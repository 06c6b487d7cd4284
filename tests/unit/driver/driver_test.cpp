// Internals of the driver that the command line cannot reach: the error-count
// line, the option registry's refusals and alias order, and the tokenizer's
// classes.
#include "driver/argument_sources.h"
#include "driver/driver.h"
#include "driver/options.h"
#include "driver/project_file.h"
#include "system/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Collects everything sent to the replacement logger since the last clear(), so a test that
// compares a second batch of messages has to clear it in between.
std::string logged;

// Appends by length, so the text needs no terminating zero. The other arguments are ignored, and
// only the message itself can be compared.
int32_t captureWrite(VHsys_logger*, const char* text, size_t length, uint32_t, const char*, size_t,
                     int32_t) {
    logged.append(text, length);
    return 1;
}
// Nulls the caller's slot but frees nothing, because the logger it stands for is a member of the
// fixture and not a heap object.
int32_t captureClose(VHsys_logger** slot) {
    *slot = nullptr;
    return 1;
}

class Driver : public ::testing::Test {
  protected:
    VHsys_logger capture{captureWrite, captureClose, nullptr, 0};
    VHsys_logger* saved = nullptr;
    void SetUp() override {
        logged.clear();
        // The old pointer has to be read before the slot is overwritten. The slot outlives the
        // fixture object, so leaving it pointing at capture after the test would leave it
        // dangling.
        saved = *VHsys_LoggerSlot();
        *VHsys_LoggerSlot() = &capture;
    }
    void TearDown() override {
        // The registry is reached without any handle, so options left in it would show up in the
        // next test and upset its list order and counts.
        VHsup_ReleaseOptions();
        *VHsys_LoggerSlot() = saved;
    }
};

TEST_F(Driver, ErrorCountLines) {
    // The field warnings is the switch passed as first argument, while warningCount is the number:
    // with 0 and 5 nothing is printed. The prefix brings its own trailing blank and appears once,
    // before the first noun, as in "3 markup errors and 4 warnings".
    struct Case {
        uint32_t warnings;
        const char* prefix;
        uint32_t errors, warningCount;
        const char* expect;
    };
    const Case cases[] = {
        {0, "", 0, 5, ""},
        {1, "", 0, 0, ""},
        {1, "", 0, 1, "\nThere was 1 warning detected.\n"},
        {1, "markup ", 0, 3, "\nThere were 3 markup warnings detected.\n"},
        {0, "", 1, 7, "\nThere was 1 error detected.\n"},
        {0, "markup ", 12, 0, "\nThere were 12 markup errors detected.\n"},
        {1, "", 2, 0, "\nThere were 2 errors and no warnings detected.\n"},
        {1, "", 1, 1, "\nThere was 1 error and 1 warning detected.\n"},
        {1, "markup ", 3, 4, "\nThere were 3 markup errors and 4 warnings detected.\n"},
    };
    for (const Case& c : cases) {
        logged.clear();
        VHsup_PrintErrorCounts(c.warnings, c.prefix, c.errors, c.warningCount);
        EXPECT_EQ(logged, c.expect) << c.errors << " errors, " << c.warningCount << " warnings";
    }
}

// Gives registrations a handler address. These tests register and look up options without parsing
// a command line, so its result does not matter.
int handlerA(VHsup_argumentSources*, VHsup_driverSettings*, const char*, const char*) { return 0; }

// Names lose their dash and are folded to lower case on registration, so "-ZETA" collides with
// "-Zeta". The list is sorted by name, not by time: alpha comes first although it was registered
// second.
TEST_F(Driver, RegistryRefusesSecondRegistrationAndKeepsNamesSorted) {
    VHsup_RegisterOption("-Zeta", 1, "z", "last", 1, handlerA);
    VHsup_RegisterOption("-alpha", 0, "", "first", 1, handlerA);
    VHsup_RegisterOption("-ZETA", 2, "x", "again", 1, handlerA);
    EXPECT_EQ(logged, "attempted to re-register an option ... ignoring second request\n");
    VHsup_option* first = VHsup_FirstOption();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "alpha");
    ASSERT_NE(first->next, nullptr);
    EXPECT_STREQ(first->next->name, "zeta");
    // A count of 1 shows that the first registration survived; the refused one asked for 2.
    EXPECT_EQ(first->next->definition->argumentCount, 1);
    EXPECT_EQ(first->next->next, nullptr);

    // Drops the re-registration message so that the next comparison sees only what the alias calls
    // log.
    logged.clear();
    VHsup_RegisterAlias("-zz", "-zeta");
    VHsup_RegisterAlias("-Za", "-zeta");
    VHsup_RegisterAlias("-za", "-zeta");  // a duplicate alias is dropped silently
    VHsup_RegisterAlias("-x", "-nothing");
    EXPECT_EQ(logged,
              "attempted to register an alias to a non-existing option ... ignoring request\n");
    VHsup_option* zeta = VHsup_FindOption("zeta");
    // Four requests leave two aliases: "-Za" and "-za" fold to the same name, and "-x" names an
    // unknown target. They are sorted too, so za precedes zz.
    ASSERT_EQ(zeta->aliasCount, 2);
    EXPECT_STREQ(zeta->firstAlias->name, "za");
    EXPECT_STREQ(zeta->firstAlias->next->name, "zz");
    // Looking up an alias gives an entry that shares the option's definition, hence the comparison
    // of pointers and not of contents.
    EXPECT_EQ(VHsup_FindOption("zz")->definition, zeta->definition);
    EXPECT_EQ(VHsup_FindOption("ZZ"), nullptr);  // callers fold first
}

// For this name the registry ignores the count, label and text passed in: 2, "label" and "other
// text" come out as 0, an empty label and the fixed help line.
TEST_F(Driver, HelpKeepsItsOwnDefinition) {
    VHsup_RegisterOption("-help", 2, "label", "other text", 1, handlerA);
    VHsup_option* help = VHsup_FindOption("help");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->definition->argumentCount, 0);
    EXPECT_STREQ(help->definition->label, "");
    EXPECT_STREQ(help->definition->helpText, "give this message and exit");
}

TEST_F(Driver, TheOptionTableHas37OptionsAnd14Aliases) {
    VHsup_RegisterOptionTable();
    // Refused registrations and aliases of unknown options leave a message, so an empty log means
    // none occurred. Duplicate aliases are silent, and only the alias count below reveals them.
    EXPECT_TRUE(logged.empty());
    int options = 0, aliases = 0;
    for (VHsup_option* e = VHsup_FirstOption(); e != nullptr; e = e->next) {
        ++options;
        aliases += e->aliasCount;
        if (e->next != nullptr) {
            // Strictly less, so the check proves both the sorting and that no name occurs twice.
            EXPECT_LT(std::strcmp(e->name, e->next->name), 0);
        }
    }
    EXPECT_EQ(options, 37);
    EXPECT_EQ(aliases, 14);
    // A registered option may have a null handler.
    EXPECT_EQ(VHsup_FindOption("logdll")->definition->handler, nullptr);
    EXPECT_FALSE(VHsup_FindOption("zq")->definition->shown);
    EXPECT_FALSE(VHsup_FindOption("stats-silent")->definition->shown);
}

TEST_F(Driver, ArgumentClasses) {
    VHsup_argumentSources* sources = VHsup_CreateArgumentSources();
    ASSERT_NE(sources, nullptr);
    VHsup_SetArgumentClasses(sources);
    // The cast keeps the index between 0 and 255; where plain char is signed, a character above
    // 127 would otherwise give a negative index.
    EXPECT_EQ(sources->classes[static_cast<unsigned char>(' ')], VHsup_classSeparator);
    EXPECT_EQ(sources->classes[static_cast<unsigned char>('\r')], VHsup_classSeparator);
    EXPECT_EQ(sources->classes[static_cast<unsigned char>('%')], VHsup_classEscape);
    EXPECT_EQ(sources->classes[static_cast<unsigned char>('\'')], VHsup_classQuote);
    EXPECT_EQ(sources->classes[static_cast<unsigned char>(';')], VHsup_classComment);
    EXPECT_EQ(sources->classes[static_cast<unsigned char>('_')], VHsup_classJoiner);
    EXPECT_EQ(sources->classes[static_cast<unsigned char>('\f')], VHsup_classOrdinary);
    EXPECT_EQ(sources->classes[0xff], VHsup_classOrdinary);
    const char* a = VHsup_StoreArgument(sources, "first");
    // The temporary string dies at the end of this statement, so the later strlen works only on a
    // copy held by the sources. Checking a as well shows that adding a block leaves earlier
    // arguments in place.
    const char* b =
        VHsup_StoreArgument(sources, std::string(7990, 'x').c_str());  // needs a new block
    EXPECT_STREQ(a, "first");
    EXPECT_EQ(std::strlen(b), 7990u);
    VHsup_ReleaseArgumentSources(sources, 1);
}

TEST_F(Driver, ProjectTextReader) {
    // A result of 1 with project 0 means the text is no project file, which is not an error;
    // result 0 with project 1 is a project file that fails to parse. Null options means the option
    // text is not checked.
    struct Case {
        const char* text;
        int result, project, line;
        const char* options;
    };
    const Case cases[] = {
        {"<quintrel-project><version>101</version><options> -a &amp;b "
         "</options></quintrel-project>",
         1, 1, 1, "-a &b"},
        {"  \n<!-- c --><?pi x?>\n<quintrel-project>\n<version>102</version>\n<options></options>\n"
         "</quintrel-project>\n<!-- end -->\n",
         1, 1, 8, ""},
        {"-s x.qtl", 1, 0, 1, nullptr},
        {"<quintrel-projects>", 1, 0, 1, nullptr},
        {"<!-- unterminated", 1, 0, 1, nullptr},
        {"<quintrel-project>\n<version>101</version>\n<options>&#256;</options></quintrel-project>",
         0, 1, 3, nullptr},
        {"<quintrel-project>\n<version>101</version>\n<options>a<!-- open", 0, 1, 3, nullptr},
    };
    for (const Case& c : cases) {
        // Zeroed anew for each row, so fields the parser leaves unset are null and can be passed
        // to free.
        VHsup_projectFile record{};
        int line = 0;
        EXPECT_EQ(VHsup_ParseProjectText(c.text, std::strlen(c.text), &record, &line), c.result)
            << c.text;
        EXPECT_EQ(record.projectFlag, c.project) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        if (c.options != nullptr) {
            ASSERT_NE(record.optionText, nullptr);
            EXPECT_STREQ(record.optionText, c.options);
        }
        // The strings in the record belong to the caller.
        std::free(record.firstLine);
        std::free(record.versionText);
        std::free(record.optionText);
        std::free(record.currentDirectory);
    }
}

}  // namespace
