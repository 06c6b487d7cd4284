// The expander of parser message templates.
//
// The text is built whole in a string and then copied into the caller's
// buffer as far as it fits, so the count is always the full length and the
// buffer is never written past its capacity. "next is plural" groups write
// both of their texts and cut the one that does not apply once the next list
// has told whether it is plural. A caller that keeps only the first bytes of
// the text gives their number as a limit: the expansion stops once the text
// is that long (not while a plural group waits for its list, whose cut may
// shorten it again), and a list gets and writes only the entries that reach
// the limit.
#include "runtime/markup/message_templates.h"

#include <cctype>
#include <cstring>

namespace {

// Indexed by the attribute type number, so the order matters: 3 gives ID, 14 NOTATION and 15 the
// name token group. The views point at string literals and stay valid for the whole run.
constexpr std::string_view kDeclaredValues[] = {
    "CDATA",    "ENTITY",           "ENTITIES", "ID",     "IDREF",   "IDREFS",  "NAME",
    "NAMES",    "NMTOKEN",          "NMTOKENS", "NUMBER", "NUMBERS", "NUTOKEN", "NUTOKENS",
    "NOTATION", "name token group",
};
// Indexed by the default type number: 0 gives FIXED, 2 REQUIRED and 5 IMPLIED. A name inserted in
// the middle would shift the later numbers.
constexpr std::string_view kDefaultValues[] = {"FIXED",   "value",  "REQUIRED",
                                               "CURRENT", "CONREF", "IMPLIED"};

// One expansion of one template. run, code and group call each other recursively and share one
// read position, which only moves forward, and one output string. A failure is recorded but does
// not end the expansion: the text that follows is still read and written. The facts and the
// template are borrowed and must outlive the object.
struct Expander {
    Expander(VHmkp_messageFacts& f, const char* t, size_t n, size_t l)
        : facts(f), text(t), length(n), limit(l) {}

    VHmkp_messageFacts& facts;
    const char* text;
    size_t length;
    // SIZE_MAX means no limit; lists are then asked for whole, through List instead of ListFirst.
    size_t limit;
    // The text has reached the limit: nothing more is written or asked for.
    bool stopped = false;
    size_t at = 0;
    std::string out;
    int32_t failure = VHmkp_templateOk;
    size_t positions[3] = {};
    // Offset of the "^" of the code read last. Codes inside a group overwrite it, so a failure
    // found late in a group points at the last inner code, not at the group's "^{".
    size_t codeStart = 0;
    // False until a list has been written, so "last is plural" ahead of the first list does not
    // hold.
    bool lastPlural = false;
    // A pending "next is plural": where its first text starts and ends and
    // where the text after it ends.
    bool pluralPending = false;
    // Offsets into out. They stay right because only one group may wait at a time, so nothing
    // before them is erased meanwhile. For "The open element^{next is plural:s are|: is} ^ELO."
    // they are 16, 21 and 24.
    size_t pluralStart = 0, pluralEnd = 0, pluralSecondEnd = 0;

    // Only the first failure is kept, with the positions of that moment: for "abc^" they are 3, 4
    // and 3.
    void fail(int32_t code) {
        if (failure != VHmkp_templateOk) return;
        failure = code;
        positions[0] = codeStart;
        positions[1] = at;
        positions[2] = out.size();
    }

    bool atEnd() const { return at >= length; }
    char peek() const { return text[at]; }
    // Makes the codes independent of case. There is no bounds test here, so callers check atEnd
    // first. The cast matters because toupper is undefined for negative char values.
    char nextUpper() {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++])));
    }

    void writeQuoted(std::string_view s) {
        out += '"';
        out.append(s);
        out += '"';
    }

    // The bytes the text may still need: up to the limit, and beyond it by
    // what the cut of a waiting plural group may take back.
    size_t room() const {
        // With a limit of 30 and a waiting group at 16, 21 and 24, the cut counts as 8 and the
        // goal is 38; with 25 bytes written the room is 13. Only one of the two texts is cut in
        // the end, so this may ask for more than needed, never for less. The comparison below
        // keeps the sum from wrapping round.
        size_t goal = limit;
        if (pluralPending) {
            size_t cut = pluralSecondEnd - pluralStart;
            goal = goal > SIZE_MAX - cut ? SIZE_MAX : goal + cut;
        }
        return goal > out.size() ? goal - out.size() : 0;
    }
    // Because a waiting group holds the stop back, a stop never leaves a group unresolved, and a
    // group still waiting at the end of the template is a real failure.
    void checkLimit() {
        if (!pluralPending && out.size() >= limit) stopped = true;
    }

    // The list of n entries, of which the first entries.size() are given
    // (all of them, or enough to reach the limit).
    void writeList(const std::vector<std::string_view>& entries, size_t n, std::string_view word) {
        // The wording follows n, not given, so a cut list reads like the start of the whole one:
        // with three entries of which two are given, the text is "a", "b" without the joining
        // word.
        size_t given = entries.size() < n ? entries.size() : n;
        if (n == 0) {
            out += "None";
        } else if (given == 0) {
            // The limit was reached before the list.
        } else if (n == 1) {
            writeQuoted(entries[0]);
        } else if (n == 2 && given == 2) {
            writeQuoted(entries[0]);
            out += ' ';
            out.append(word);
            out += ' ';
            writeQuoted(entries[1]);
        } else if (n == 2) {
            writeQuoted(entries[0]);
        } else {
            for (size_t i = 0; i < given; ++i) {
                if (i != 0) out += ", ";
                if (i == n - 1) {
                    out.append(word);
                    out += ' ';
                }
                writeQuoted(entries[i]);
            }
        }
        // An empty list counts as plural, to go with "None". The full count decides even when no
        // entry was given, so the group's wording fits the whole list.
        lastPlural = n != 1;
        // One entry cuts the first text, any other number the second. With the offsets 16, 21 and
        // 24, one entry removes the 5 bytes "s are" and two entries remove the 3 bytes " is"; what
        // was written after them moves down.
        if (pluralPending) {
            pluralPending = false;
            if (lastPlural)
                out.erase(pluralEnd, pluralSecondEnd - pluralEnd);
            else
                out.erase(pluralStart, pluralEnd - pluralStart);
        }
    }

    // In a skipped alternative the parse state is not asked, so data absent there is no failure.
    // Missing data that is wanted leaves nothing in the text.
    void writeText(VHmkp_factText which, bool write) {
        if (!write) return;
        std::string_view s;
        if (!facts.Text(which, &s)) return fail(VHmkp_templateNoData);
        out.append(s);
    }

    // The numbers follow each other without a separator: "AB" gives 6566.
    void writeDecimalBytes(std::string_view s) {
        for (unsigned char c : s) out += std::to_string(c);
    }

    void list(VHmkp_factList which, std::string_view word, bool write) {
        if (!write) return;
        std::vector<std::string_view> entries;
        size_t total = 0;
        if (limit == SIZE_MAX) {
            if (!facts.List(which, &entries)) return fail(VHmkp_templateNoData);
            total = entries.size();
        } else if (!facts.ListFirst(which, room(), &entries, &total)) {
            return fail(VHmkp_templateNoData);
        }
        // This also resolves a waiting plural group, so the group is cut even when the list turns
        // out to end the text.
        writeList(entries, total, word);
        // A list cut short ends the text: what would follow it lies beyond
        // the limit.
        if (entries.size() < total) stopped = true;
    }

    // A list code after its family letter: the joining letter and the
    // list's own letter.
    void listCode(char family, bool write) {
        if (atEnd()) return fail(VHmkp_templateUnfinished);
        // The joining letter and the list letter are independent: "^ELO" writes the open elements
        // joined with "and", "^EOO" the same ones joined with "or".
        char join = nextUpper();
        if (join != 'L' && join != 'O') return fail(VHmkp_templateUnknownCode);
        std::string_view word = join == 'L' ? "and" : "or";
        if (atEnd()) return fail(VHmkp_templateUnfinished);
        char which = nextUpper();
        switch (family) {
        case 'A':
            if (which == 'E') return list(VHmkp_listAttributes, word, write);
            if (which == 'R') return list(VHmkp_listRequiredAttributes, word, write);
            if (which == 'M') return list(VHmkp_listAllowedValues, word, write);
            break;
        case 'E':
            if (which == 'D') return list(VHmkp_listDeclaredElements, word, write);
            if (which == 'O') return list(VHmkp_listOpenElements, word, write);
            break;
        case 'N':
            if (which == 'D') return list(VHmkp_listDeclaredNotations, word, write);
            break;
        case 'P':
            if (which == 'E') return list(VHmkp_listCanEnd, word, write);
            if (which == 'I') return list(VHmkp_listCanStartIncluded, word, write);
            if (which == 'S') return list(VHmkp_listCanStartProper, word, write);
            if (which == 'T') return list(VHmkp_listCanStart, word, write);
            break;
        default: break;
        }
        // Reached only when the family has no list of that letter; the matching cases have
        // returned.
        fail(VHmkp_templateUnknownCode);
    }

    // One code after its "^".
    void code(bool write) {
        if (atEnd()) return fail(VHmkp_templateUnfinished);
        char c = text[at];
        // Taking the escaped characters here keeps run from seeing an escaped "|" or "}" as the
        // end of an alternative.
        if (c == '^' || c == '|' || c == '}') {
            ++at;
            if (write) out += c;
            return;
        }
        if (c == '{') {
            ++at;
            return group(write);
        }
        char family = nextUpper();
        // The family is checked before the end of the text, so a final "^K" is an unknown code
        // while a final "^E" is an unfinished one.
        if (std::strchr("ACENPQRTXZ", family) == nullptr) return fail(VHmkp_templateUnknownCode);
        if (atEnd()) return fail(VHmkp_templateUnfinished);
        switch (family) {
        case 'A': {
            // Only looked at, not consumed, since listCode reads the joining letter itself.
            char sub = std::toupper(static_cast<unsigned char>(peek()));
            if (sub == 'L' || sub == 'O') return listCode('A', write);
            ++at;
            if (sub == 'C') return writeText(VHmkp_factAttributeType, write);
            if (sub == 'S') return writeText(VHmkp_factAttributeName, write);
            if (sub == 'T') return writeText(VHmkp_factAttributeDefault, write);
            if (sub == 'F') {
                if (atEnd()) return fail(VHmkp_templateUnfinished);
                char f = nextUpper();
                if (f == 'N') return writeText(VHmkp_factNotationAttribute, write);
                if (f == 'C') return writeText(VHmkp_factConrefAttribute, write);
            }
            return fail(VHmkp_templateUnknownCode);
        }
        case 'C': {
            if (nextUpper() != 'X' || atEnd())
                return fail(atEnd() ? VHmkp_templateUnfinished : VHmkp_templateUnknownCode);
            char sub = nextUpper();
            if (sub == 'C') {
                if (write) out += "255";
                return;
            }
            if (sub == 'I') {
                if (write) out += "4294967295";
                return;
            }
            return fail(VHmkp_templateUnknownCode);
        }
        case 'E': {
            char sub = std::toupper(static_cast<unsigned char>(peek()));
            if (sub == 'L' || sub == 'O') return listCode('E', write);
            ++at;
            if (sub == 'B') return writeText(VHmkp_factDocumentType, write);
            if (sub == 'C') return writeText(VHmkp_factCurrentElement, write);
            if (sub == 'S') return writeText(VHmkp_factNamedElement, write);
            if (sub == 'P') return writeText(VHmkp_factParentElement, write);
            return fail(VHmkp_templateUnknownCode);
        }
        case 'N': {
            char sub = std::toupper(static_cast<unsigned char>(peek()));
            if (sub == 'L' || sub == 'O') return listCode('N', write);
            ++at;
            if (sub == 'S') return writeText(VHmkp_factNamedNotation, write);
            return fail(VHmkp_templateUnknownCode);
        }
        case 'P': return listCode('P', write);
        case 'Q': {
            char letter = nextUpper();
            if (std::strchr("ASBDQEGIHLNOPUT", letter) == nullptr)
                return fail(VHmkp_templateUnknownCode);
            // The letter has been checked by now, so a wrong code is reported even in a skipped
            // alternative; only the lookup is left out.
            if (!write) return;
            uint64_t value = 0;
            if (!facts.Quantity(letter, &value)) return fail(VHmkp_templateNoData);
            out += std::to_string(value);
            return;
        }
        case 'R':
            if (nextUpper() != 'S') return fail(VHmkp_templateUnknownCode);
            return writeText(VHmkp_factShortRefMap, write);
        case 'T': {
            char sub = nextUpper();
            if (sub == 'C') return writeText(VHmkp_factInputEntity, write);
            if (sub == 'D') return writeText(VHmkp_factDeclaredEntity, write);
            if (sub == 'S') return writeText(VHmkp_factNamedEntity, write);
            if (sub == 'P') {
                if (atEnd()) return fail(VHmkp_templateUnfinished);
                if (nextUpper() != 'C') return fail(VHmkp_templateUnknownCode);
                return writeText(VHmkp_factInputPublicId, write);
            }
            return fail(VHmkp_templateUnknownCode);
        }
        case 'X': {
            char sub = nextUpper();
            bool decimal = sub == 'D';
            if (decimal) {
                if (atEnd()) return fail(VHmkp_templateUnfinished);
                sub = nextUpper();
            }
            if (sub == 'F') {
                if (atEnd()) return fail(VHmkp_templateUnfinished);
                if (nextUpper() != 'V') return fail(VHmkp_templateUnknownCode);
                if (!write) return;
                uint32_t ch = 0;
                if (!facts.Character(&ch)) return fail(VHmkp_templateNoData);
                // The decimal form writes the whole number, the other form only its low byte: 65
                // gives "65" or "A".
                if (decimal)
                    out += std::to_string(ch);
                else
                    out += static_cast<char>(ch & 0xFF);
                return;
            }
            if (sub != 'B' && sub != 'C') return fail(VHmkp_templateUnknownCode);
            if (!write) return;
            std::string_view s;
            VHmkp_factText which = sub == 'B' ? VHmkp_factBufferedText : VHmkp_factTokenText;
            if (!facts.Text(which, &s)) return fail(VHmkp_templateNoData);
            if (decimal)
                writeDecimalBytes(s);
            else
                out.append(s);
            return;
        }
        case 'Z':
            if (nextUpper() != 'N') return fail(VHmkp_templateUnknownCode);
            if (write) out += '\n';
            return;
        // A NUL byte in the template ends here: strchr also finds the terminator of its search
        // string, so the family test lets it through.
        default: return fail(VHmkp_templateUnknownCode);
        }
    }

    // Text up to the end, or inside a group up to its "|" or "}".
    void run(bool write, bool inGroup) {
        while (!atEnd()) {
            char c = peek();
            // The "|" or "}" is left unread, for next to tell whether another alternative follows.
            // Outside a group both are ordinary characters.
            if (inGroup && (c == '|' || c == '}')) return;
            ++at;
            if (c != '^') {
                if (write && !stopped) out += c;
            } else {
                codeStart = at - 1;
                // Codes are read on even when nothing is written: they must be consumed to find
                // where groups end, and malformed ones still fail.
                code(write && !stopped);
            }
            if (write) checkLimit();
        }
    }

    // The condition of an alternative, up to its ":" (consumed), normalised.
    bool condition(std::string* name) {
        std::string raw;
        // A condition cannot hold escapes or nested codes, so a "^", "|" or "}" before the ":"
        // makes the group malformed, as does the end of the text.
        while (!atEnd() && peek() != ':') {
            char c = text[at++];
            if (c == '|' || c == '}' || c == '^') return false;
            raw += c;
        }
        if (atEnd()) return false;
        ++at;
        size_t b = raw.find_first_not_of(" \t");
        // A blank condition is valid; its empty name tells group that the alternative holds
        // without asking the facts.
        if (b == std::string::npos) return name->clear(), true;
        size_t e = raw.find_last_not_of(" \t");
        raw = raw.substr(b, e - b + 1);
        bool space = false;
        // After trimming, only letters and single spaces may remain, at most 80 characters: "
        // Current Element " becomes "current element", while two spaces or a tab between the words
        // fail.
        for (char c : raw) {
            if (c == ' ') {
                if (space) return false;
                space = true;
                continue;
            }
            if (!std::isalpha(static_cast<unsigned char>(c))) return false;
            space = false;
        }
        if (raw.size() > 80) return false;
        for (char& c : raw) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        *name = raw;
        return true;
    }

    // A group after its "^{".
    void group(bool write) {
        bool taken = false;
        bool pluralInGroup = false;
        bool afterPlural = false;  // the alternative right after "next is plural"
        while (true) {
            if (atEnd()) return fail(VHmkp_templateUnfinished);
            std::string name;
            bool writeThis = false;
            // After "next is plural" the following alternative is evaluated although taken is set,
            // because both texts stay until the list decides. Its own condition must still hold,
            // and the alternatives after it are skipped.
            if (write && !stopped && (!taken || afterPlural)) {
                if (!condition(&name)) return fail(VHmkp_templateBadGroup);
                if (name == "next is plural") {
                    // There is only one set of offsets, so a second plural cannot wait, whether it
                    // stands in the same group, in a nested one or in a later one before the list.
                    if (pluralInGroup || pluralPending) return fail(VHmkp_templateTwoPlurals);
                    pluralInGroup = true;
                    pluralPending = true;
                    pluralStart = out.size();
                    run(true, true);
                    // Until a second text is written it counts as empty. For "element^{next is
                    // plural:s} ^ELO" the offsets are 7, 8 and 8: a plural list erases nothing, a
                    // single entry erases the "s".
                    pluralEnd = pluralSecondEnd = out.size();
                    taken = true;
                    afterPlural = true;
                    if (!next()) return;
                    continue;
                }
                int32_t holds = 1;
                if (name == "last is plural")
                    holds = lastPlural ? 1 : 0;
                else if (!name.empty())
                    holds = facts.Condition(name);
                // The group is left in the middle, so the caller's run reads the rest of it as its
                // own text.
                if (holds < 0) return fail(VHmkp_templateBadGroup);
                writeThis = holds == 1;
            } else {
                // Not evaluated: skipped to its ":".
                while (!atEnd() && peek() != ':') {
                    if (peek() == '|' || peek() == '}') return fail(VHmkp_templateBadGroup);
                    ++at;
                }
                if (atEnd()) return fail(VHmkp_templateUnfinished);
                ++at;
            }
            // An unwanted text is still parsed, so that its escapes and nested groups are not
            // mistaken for the end of this alternative.
            run(writeThis, true);
            if (afterPlural) {
                if (writeThis) pluralSecondEnd = out.size();
                afterPlural = false;
            }
            if (writeThis) taken = true;
            if (!next()) return;
        }
    }

    // After an alternative: true at a "|" (another follows), false at the
    // group's "}" or its end.
    bool next() {
        if (atEnd()) {
            fail(VHmkp_templateUnfinished);
            return false;
        }
        // A nested group consumes its own "}" here, which leaves the outer group's "}" to the
        // outer call.
        char c = text[at++];
        return c == '|';
    }
};

}  // namespace

VHmkp_templateResult VHmkp_ExpandMessageTemplate(VHmkp_messageFacts& facts, const char* text,
                                                 size_t length, char* out, size_t capacity,
                                                 size_t limit) {
    Expander e(facts, text, length, limit);
    e.run(true, false);
    // When a list did follow but its data was missing, that failure came first and stays the one
    // reported.
    if (e.pluralPending) e.fail(VHmkp_templateUnresolvedPlural);
    VHmkp_templateResult result{};
    result.count = e.out.size();
    size_t n = e.out.size() < capacity ? e.out.size() : capacity;
    // With a capacity of 0 the buffer is not touched, so a caller can ask for the length alone.
    if (n != 0) std::memcpy(out, e.out.data(), n);
    // A failure in the template takes precedence over a small buffer. count keeps the full length,
    // so the caller can call again with that many bytes.
    if (e.failure == VHmkp_templateOk && e.out.size() > capacity) {
        e.failure = VHmkp_templateTooSmall;
        e.positions[0] = e.positions[1] = length;
        e.positions[2] = capacity;
    }
    result.failure = e.failure;
    result.done = e.failure == VHmkp_templateOk ? 1 : 0;
    for (int i = 0; i < 3; ++i) result.positions[i] = e.positions[i];
    return result;
}

std::string_view VHmkp_DeclaredValueName(uint32_t type) {
    // Numbers past the table give an empty view instead of reading beyond it.
    return type < std::size(kDeclaredValues) ? kDeclaredValues[type] : std::string_view();
}

std::string_view VHmkp_DefaultValueName(uint32_t type) {
    return type < std::size(kDefaultValues) ? kDefaultValues[type] : std::string_view();
}
