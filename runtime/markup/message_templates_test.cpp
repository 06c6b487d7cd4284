/*
 * Checks the template expander against parse states made of plain maps, so that an expected text
 * follows from the test alone. Expand grows its buffer until the whole text fits, and a table of
 * templates runs through it for wording, escapes, groups and failure codes. Further tests compare
 * limited expansions with the unlimited text, offer a buffer that is too small, and run the real
 * message catalogue with its conditions answered all true or all false.
 */
#include "runtime/markup/message_templates.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "system/message_texts.h"

namespace {

// A parse state given as plain tables.
struct FakeFacts : VHmkp_messageFacts {
    // The texts and lists are keyed by the enum values of the facts. The views handed out point
    // into these maps, so a map must not change during an expansion.
    std::map<int32_t, std::string> texts;
    std::map<int32_t, std::vector<std::string>> lists;
    std::map<std::string, int32_t> conditions;
    std::map<char, uint64_t> quantities;
    bool hasCharacter = false;
    uint32_t character = 0;

    bool Text(VHmkp_factText which, std::string_view* text) override {
        auto it = texts.find(which);
        // A text that was not set is absent data, which the expander reports as
        // VHmkp_templateNoData.
        if (it == texts.end()) return false;
        *text = it->second;
        return true;
    }
    bool List(VHmkp_factList which, std::vector<std::string_view>* entries) override {
        entries->clear();
        auto it = lists.find(which);
        // Unlike a text, a list that was not set counts as present and empty, so it expands to
        // "None".
        if (it == lists.end()) return true;
        for (const std::string& s : it->second) entries->push_back(s);
        return true;
    }
    bool Character(uint32_t* number) override {
        *number = character;
        return hasCharacter;
    }
    bool Quantity(char letter, uint64_t* value) override {
        auto it = quantities.find(letter);
        if (it == quantities.end()) return false;
        *value = it->second;
        return true;
    }
    int32_t Condition(std::string_view name) override {
        auto it = conditions.find(std::string(name));
        // A name that was not set cannot be decided, which fails the group, so a test must give an
        // answer for each condition it gets evaluated.
        return it == conditions.end() ? -1 : it->second;
    }
};

std::string Expand(FakeFacts& facts, const std::string& tmpl,
                   VHmkp_templateResult* result = nullptr) {
    // A text over 64 bytes takes a second pass with the buffer resized to the reported count. The
    // result handed out is that of the last pass, so it never carries VHmkp_templateTooSmall. The
    // facts are asked again on each pass and must answer alike.
    std::string buffer(64, '\0');
    VHmkp_templateResult r;
    while (true) {
        r = VHmkp_ExpandMessageTemplate(facts, tmpl.data(), tmpl.size(), buffer.data(),
                                        buffer.size());
        if (r.count <= buffer.size()) break;
        buffer.resize(r.count);
    }
    if (result != nullptr) *result = r;
    return buffer.substr(0, r.count);
}

// The plural wording comes first because a single entry cuts the first text and keeps the second.
const char kOpen[] = "The open element^{next is plural:s are|: is} ^ELO.";

struct Case {
    const char* name;
    const char* tmpl;
    std::vector<std::string> open;  // open elements
    std::map<std::string, int32_t> conditions;
    // Null where the text is not compared, as after a group that was left in the middle.
    const char* expected;
    int32_t failure;
};

TEST(MessageTemplates, Cases) {
    // In the nested row, "in prolog" holds, so A is written; the inner group passes over B and
    // takes C through its empty condition; D follows and gives "ACD". The outer E is skipped
    // because an alternative was already taken. In the row without entries, "None" counts as
    // plural, so the "!" is written.
    const Case cases[] = {
        {"plain", "no codes", {}, {}, "no codes", 0},
        {"one open element", kOpen, {"a"}, {}, "The open element is \"a\".", 0},
        {"two open elements", kOpen, {"a", "b"}, {}, "The open elements are \"a\" and \"b\".", 0},
        {"three joined with and", "^ELO", {"a", "b", "c"}, {}, "\"a\", \"b\", and \"c\"", 0},
        {"or list", "^EOO", {"a", "b"}, {}, "\"a\" or \"b\"", 0},
        {"no entries", "^ELO^{last is plural:!}", {}, {}, "None!", 0},
        {"one entry is singular", "^ELO^{last is plural:!|:.}", {"x"}, {}, "\"x\".", 0},
        {"plural suffix alone",
         "element^{next is plural:s} ^ELO",
         {"a", "b"},
         {},
         "elements \"a\" and \"b\"",
         0},
        {"plural suffix cut", "element^{next is plural:s} ^ELO", {"a"}, {}, "element \"a\"", 0},
        {"condition false takes empty",
         "^{current element:yes|:no}",
         {},
         {{"current element", 0}},
         "no",
         0},
        {"condition true", "^{current element:yes|:no}", {}, {{"current element", 1}}, "yes", 0},
        {"first empty always",
         "^{:first|current element:second}",
         {},
         {{"current element", 1}},
         "first",
         0},
        {"condition spaces and case",
         "^{  Current Element :y}",
         {},
         {{"current element", 1}},
         "y",
         0},
        {"nested group",
         "^{in prolog:A^{current element:B|:C}D|:E}",
         {},
         {{"in prolog", 1}, {"current element", 0}},
         "ACD",
         0},
        {"skipped group is not evaluated", "^{:x|unknown thing:^{other:y}}", {}, {}, "x", 0},
        {"escapes", "^^ ^| ^}", {}, {}, "^ | }", 0},
        {"line feed", "a^ZNb", {}, {}, "a\nb", 0},
        {"capacity words", "^CXC ^CXI", {}, {}, "255 4294967295", 0},
        {"lower-case codes", "^zn^elo", {"a"}, {}, "\n\"a\"", 0},
        {"unknown quantity letter", "^QZ", {}, {}, "", VHmkp_templateUnknownCode},
        {"caret at the end", "abc^", {}, {}, "abc", VHmkp_templateUnfinished},
        {"unknown code", "^K", {}, {}, "", VHmkp_templateUnknownCode},
        {"group never closed", "^{:abc", {}, {}, "abc", VHmkp_templateUnfinished},
        {"unknown condition", "^{no such thing:x}", {}, {}, nullptr, VHmkp_templateBadGroup},
        {"condition without colon",
         "^{current element}",
         {},
         {{"current element", 1}},
         nullptr,
         VHmkp_templateBadGroup},
        {"unresolved plural", "^{next is plural:s}", {}, {}, "s", VHmkp_templateUnresolvedPlural},
        {"two plurals in a group",
         "^{next is plural:s|next is plural:t}",
         {},
         {},
         nullptr,
         VHmkp_templateTwoPlurals},
        {"missing data",
         "The element is \"^EC\".",
         {},
         {},
         "The element is \"\".",
         VHmkp_templateNoData},
    };
    for (const Case& c : cases) {
        // Fresh facts for each row, so no list or condition carries over from the row before.
        FakeFacts facts;
        facts.lists[VHmkp_listOpenElements] = c.open;
        facts.conditions = c.conditions;
        VHmkp_templateResult r;
        std::string text = Expand(facts, c.tmpl, &r);
        if (c.expected != nullptr) {
            EXPECT_EQ(text, c.expected) << c.name;
        }
        EXPECT_EQ(r.failure, c.failure) << c.name;
        EXPECT_EQ(r.done, c.failure == 0 ? 1 : 0) << c.name;
    }
}

TEST(MessageTemplates, TextsAndNumbers) {
    FakeFacts facts;
    facts.texts[VHmkp_factNamedElement] = "para";
    facts.texts[VHmkp_factAttributeName] = "id";
    facts.texts[VHmkp_factBufferedText] = "AB";
    facts.quantities['N'] = 8;
    facts.hasCharacter = true;
    facts.character = 65;
    // The quotes around ^ES and ^AS belong to the template; only lists add quotes of their own.
    // ^XDB turns A and B into 65 and 66 with nothing between them.
    EXPECT_EQ(Expand(facts, "\"^ES\" \"^AS\" ^QN ^XB/^XDB ^XFV/^XDFV"),
              "\"para\" \"id\" 8 AB/6566 A/65");
}

// A text expanded with a limit is the whole text's first limit bytes or
// more, whatever the limit: lists cut short where the limit falls, a plural
// group waiting for its list, texts after the list.
TEST(MessageTemplates, ALimitKeepsTheFirstBytesOfTheWholeText) {
    // The inherited ListFirst hands out the whole list, so this override is what makes lists
    // arrive cut.
    struct CuttingFacts : FakeFacts {
        bool ListFirst(VHmkp_factList which, size_t room, std::vector<std::string_view>* entries,
                       size_t* total) override {
            std::vector<std::string_view> all;
            List(which, &all);
            *total = all.size();
            entries->clear();
            // An entry counts with its two quotes but without separators. For a room of 5, e0 and
            // e7 are both given, since 4 bytes are not enough and 8 are; a room of 0 gives no
            // entry, only the total.
            size_t filled = 0;
            for (std::string_view e : all) {
                if (filled >= room) break;
                entries->push_back(e);
                filled += e.size() + 2;
            }
            return true;
        }
    };
    const std::string templates[] = {
        "The open element^{next is plural:s are|: is} ^ELO.^{current element:^ZNText after.}",
        "^{next is plural:Elements|:Element} ^ELO and ^ELD^{last is plural: are|: is} open.",
        "Before ^XC: ^ELO.",
    };
    // These counts lead through each form of a list: "None", one entry, a pair, the comma form,
    // and a long list that can be cut at many entries.
    for (size_t count : {0, 1, 2, 3, 40}) {
        CuttingFacts facts;
        std::vector<std::string> names;
        // Multiples of 7 give names of different lengths, from e0 up to e273 with 40 entries, so
        // the limits fall at varied places within them.
        for (size_t i = 0; i < count; ++i) names.push_back("e" + std::to_string(i * 7));
        facts.lists[VHmkp_listOpenElements] = names;
        facts.lists[VHmkp_listDeclaredElements] = {"d1", "d2"};
        facts.texts[VHmkp_factTokenText] = "token";
        facts.conditions["current element"] = 1;
        for (const std::string& tmpl : templates) {
            std::string full = Expand(facts, tmpl);
            // Tries each cut position, then the full length and one byte more, where the whole
            // text must come back.
            for (size_t limit = 0; limit <= full.size() + 1; ++limit) {
                std::string buffer(full.size() + 64, '\0');
                VHmkp_templateResult r = VHmkp_ExpandMessageTemplate(
                    facts, tmpl.data(), tmpl.size(), buffer.data(), buffer.size(), limit);
                SCOPED_TRACE(tmpl + " with " + std::to_string(count) + " entries, limit " +
                             std::to_string(limit));
                EXPECT_EQ(r.failure, VHmkp_templateOk);
                ASSERT_LE(r.count, full.size());
                // A list writes whole entries, so the count may pass the limit. It may stay below
                // the limit only when the whole text is shorter.
                EXPECT_GE(r.count, std::min(full.size(), limit));
                EXPECT_EQ(buffer.substr(0, r.count), full.substr(0, r.count));
            }
        }
    }
}

TEST(MessageTemplates, NeverWritesPastTheBuffer) {
    FakeFacts facts;
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back("element" + std::to_string(i));
    facts.lists[VHmkp_listOpenElements] = many;
    std::string tmpl = "The open element^{next is plural:s are|: is} ^ELO.";
    std::string full = Expand(facts, tmpl);
    // Makes sure the text does not fit the 1024 bytes offered below. It is 4115 bytes long: 22
    // before the list, 4092 for the list and 1 for the full stop.
    ASSERT_GT(full.size(), 1500u);
    // The 16 bytes behind the offered capacity keep their "#" unless something is written past it.
    std::vector<char> buffer(1024 + 16, '#');
    VHmkp_templateResult r =
        VHmkp_ExpandMessageTemplate(facts, tmpl.data(), tmpl.size(), buffer.data(), 1024);
    EXPECT_EQ(r.failure, VHmkp_templateTooSmall);
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(r.count, full.size());
    // The plural group is resolved before the copy, so even a text that does not fit starts with
    // the right wording.
    EXPECT_EQ(std::string(buffer.data(), 1024), full.substr(0, 1024));
    for (size_t i = 1024; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#');
}

// Every catalogue template expands without a malformed code or group, with
// every condition answered either way.
TEST(MessageTemplates, EveryCatalogueTemplateIsWellFormed) {
    // Both answers are needed because missing data shows only in alternatives that are written,
    // and each answer takes different ones.
    for (int32_t answer = 0; answer <= 1; ++answer) {
        for (uint32_t n = 0; n <= 280; ++n) {
            // n counts from the first text of message class 4, so the loop covers 281 consecutive
            // texts.
            const char* tmpl = VHsys_messageTexts[VHsys_messageClassFirst[4] + n];
            struct AllFacts : FakeFacts {
                int32_t answer;
                // The name is not looked at: the test is about the form of the groups, not about
                // which condition names exist.
                int32_t Condition(std::string_view) override { return answer; }
            } facts;
            facts.answer = answer;
            // Relies on the enumerators being consecutive from the first to the last text.
            for (int32_t t = VHmkp_factAttributeType; t <= VHmkp_factTokenText; ++t)
                facts.texts[t] = "x";
            // One entry also resolves the plural groups. The lists left unset expand to "None",
            // which is no failure.
            facts.lists[VHmkp_listOpenElements] = {"a"};
            // The same letters that ^Q accepts; one without a value here would fail with
            // VHmkp_templateNoData.
            for (char q : std::string("ASBDQEGIHLNOPUT")) facts.quantities[q] = 1;
            facts.hasCharacter = true;
            VHmkp_templateResult r;
            Expand(facts, tmpl, &r);
            EXPECT_EQ(r.failure, 0) << "template " << n << ": " << tmpl;
        }
    }
}

}  // namespace
