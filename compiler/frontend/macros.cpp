// Macros: declarations, the macro table and the expansion of invocations.
//
// The token reader takes every raw token from VHcfe_NextMacroToken. Tokens
// come from a queue of pending tokens (expansions, and tokens given back
// after a failed match) and then from the scanner. A token that begins a
// user macro starts an invocation: the name is matched (longest first), then
// the template, and the body with its arguments is put in front of the
// queue. Body tokens are not looked up again; given-back tokens are.
#include "compiler/frontend/macros.h"

#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "compiler/expressions/semantic_checks.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scanner.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/token_reader.h"
#include "escapes.h"
#include "system/errors.h"

namespace {

// Turns macro declarations into stored name, template and body lists, and replaces invocations in
// the token stream with their expansions. A declaration is parsed into a Macro, which Store files
// under its first name token. VHcfe_NextMacroToken then pulls raw tokens, lets Invoke try the
// candidates and queues what an invocation yields. Invoke and ExpandMacro call each other, so a
// macro inside an argument is expanded while that argument is being collected. The state hangs
// from st, created by VHcfe_InitMacros and freed by VHcfe_TermMacros.
constexpr size_t kMaxParameters = 1021;
// The longest constructed string allowed; 2047 characters pass and 2048 are reported.
constexpr size_t kMaxConstructed = 2047;

// Holds its own copy of the text, so it can wait in the queue while the scanner reads on. The
// noLookup mark keeps a macro whose body contains its own name from expanding without end.
struct Tok {
    uint32_t kind;
    std::string text;
    uint32_t line;
    bool noLookup;  // a token of an expanded body
};

// A token as a macro name or template holds it: names case-folded.
struct Key {
    uint32_t kind;
    std::string text;
};

// An ARG gathers tokens up to its terminators, a literal must match one token, and a TOKEN takes
// one raw token without expanding it.
enum TemplateKind { tArg = 5, tLiteral = 6, tToken = 8 };
enum BodyKind { bLiteral = 9, bParameter = 10, bString = 12 };

// A literal item uses the literal field alone; the other two kinds use the parameter fields, and
// an ARG also has at least one terminator.
struct TemplateItem {
    TemplateKind kind;
    size_t parameter;
    std::string parameterName;
    std::vector<Key> terminators;  // of an ARG
    Key literal;
};

// A piece of a constructed string: text, or a reference to a parameter.
struct Piece {
    bool reference;
    std::string text;
    size_t parameter;
    uint32_t conversion;  // 0 none, 16 lower case, 256 case folding
};

// A literal uses tokenKind and text, a parameter reference uses the parameter index, and a
// constructed string uses the pieces.
struct BodyItem {
    BodyKind kind;
    uint32_t tokenKind;
    std::string text;
    size_t parameter;
    std::vector<Piece> pieces;
};

// The parameter count sizes the argument list of an expansion, so each parameter index in the
// template and the body must be below it.
struct Macro {
    std::vector<Key> name;
    int kind;  // 1 built-in bracket pair, 2 user macro
    std::vector<TemplateItem> templ;
    std::vector<BodyItem> body;
    size_t parameters;
};

struct MacroState {
    // Buckets by first token; each kept in order of decreasing name length.
    std::map<std::string, std::vector<Macro*>> table;
    // Set by Store for a user macro; while it is false and the queue is empty, tokens go straight
    // from the scanner to the caller.
    bool userMacros = false;
    std::deque<Tok> pending;
    // Backs the text pointer handed to the caller, which therefore holds until the next token is
    // delivered from here.
    Tok delivered;
};

MacroState* st = nullptr;

std::string Fold(const std::string& text) {
    std::string s = text;
    if (!s.empty()) VHcfe_FoldInPlace(s.data(), s.size());
    return s;
}

Key KeyOf(uint32_t kind, const std::string& text) {
    return Key{kind, (kind & VHcfe_tokName) ? Fold(text) : text};
}

// The kinds must be equal in full, not merely share a bit. Sizes are compared before folding,
// which works because folding is done in place and keeps the length.
bool Matches(const Tok& t, const Key& k) {
    if (t.kind != k.kind || t.text.size() != k.text.size()) return false;
    if (t.kind & VHcfe_tokName) return Fold(t.text) == k.text;
    return t.text == k.text;
}

// The kind is part of the bucket name, so tokens with the same text but different kinds do not
// meet.
std::string BucketName(const Key& k) { return std::to_string(k.kind) + ":" + k.text; }

// Name tokens joined by blanks, cut to fit a detail line.
std::string DisplayName(const std::vector<Key>& name) {
    std::string s;
    for (size_t i = 0; i < name.size(); ++i) {
        if (i) s += ' ';
        s += name[i].text;
    }
    if (s.size() > 4000) s = s.substr(0, 3996) + "...";
    return s;
}

// Expands a catalogue text whose directives are %s, %c, %lu and the
// two-step "%%.%lus" (a text of given length): each takes the next value as
// text. Program texts go in as values, never as formats.
std::string Expand(uint32_t id, const std::vector<std::string>& values) {
    const char* f = VHcfe_Text(id);
    std::string out;
    size_t v = 0;
    // When the values run out, the remaining directives expand to nothing.
    auto next = [&]() { return v < values.size() ? values[v++] : std::string(); };
    for (size_t i = 0; f[i];) {
        if (f[i] != '%') {
            out += f[i++];
            continue;
        }
        // Tested before the plain "%%" below, which would otherwise take its first two characters
        // and leave the rest as text.
        if (std::strncmp(f + i, "%%.%lus", 7) == 0) {
            out += next();
            i += 7;
        } else if (std::strncmp(f + i, "%lu", 3) == 0) {
            out += next();
            i += 3;
        } else if (f[i + 1] == 's' || f[i + 1] == 'c') {
            out += next();
            i += 2;
        } else if (f[i + 1] == '%') {
            out += '%';
            i += 2;
        } else {
            out += f[i++];
        }
    }
    // Cut to leave room for a terminator in a buffer of detailSize.
    if (out.size() >= VHcfe_detailSize) out.resize(VHcfe_detailSize - 1);
    return out;
}

// Reports an error of matching at the line of the raw token.
void ReportAt(uint32_t line, VHsys_error error, const std::string& detail) {
    // The error is reported at the current token's line, so the wanted line is put there for the
    // one call and then restored.
    uint32_t saved = VHcfe_token.reportLine;
    VHcfe_token.reportLine = line;
    VHcfe_ReportError(error, detail.c_str(), "");
    VHcfe_token.reportLine = saved;
}

// ---- raw tokens -------------------------------------------------------

Tok Raw() {
    // Queued tokens come before the scanner, since they stand earlier in the program text than
    // anything not yet scanned.
    if (!st->pending.empty()) {
        Tok t = std::move(st->pending.front());
        st->pending.pop_front();
        return t;
    }
    VHcfe_scannedToken s;
    VHcfe_ScanToken(&s);
    return Tok{s.kind, std::string(s.text, s.length), s.line, false};
}

// Pushes from the last to the first, so A B C stands in the queue as A B C again; the caller's
// list is left empty.
void GiveBack(std::vector<Tok>& tokens) {
    for (size_t i = tokens.size(); i-- > 0;) st->pending.push_front(std::move(tokens[i]));
    tokens.clear();
}

void GiveBack(Tok t) { st->pending.push_front(std::move(t)); }

// A macro can begin with a name or a delimiter, so other tokens skip the search. The result points
// into the table and must not be kept across a Store.
const std::vector<Macro*>* Candidates(const Tok& t) {
    if (!(t.kind & (VHcfe_tokName | VHcfe_tokDelimiter))) return nullptr;
    auto it = st->table.find(BucketName(KeyOf(t.kind, t.text)));
    return it == st->table.end() ? nullptr : &it->second;
}

// ---- expansion ----------------------------------------------------------

bool Invoke(const Tok& first, bool inArgument, std::vector<Tok>& out);

// Joins the pieces into one string token. The tokens of an argument are separated by single
// blanks: with argument tokens a and b, the pieces "x", reference, "y" make "xa by".
void AddConstructed(const BodyItem& item, const std::vector<std::vector<Tok>>& args, uint32_t line,
                    std::vector<Tok>& out) {
    std::string s;
    for (const Piece& p : item.pieces) {
        if (!p.reference) {
            s += p.text;
            continue;
        }
        const std::vector<Tok>& a = args[p.parameter];
        for (size_t i = 0; i < a.size(); ++i) {
            if (i) s += ' ';
            std::string text = a[i].text;
            if (p.conversion == 16) {
                for (char& c : text)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            } else if (p.conversion == 256) {
                text = Fold(text);
            }
            s += text;
        }
    }
    // The error is reported once, and a bad token takes the place of the string in the expansion.
    if (s.size() > kMaxConstructed) {
        ReportAt(line, VHerr_tokenTooLarge, Expand(VHmsg_constructedStarts, {s.substr(0, 15)}));
        out.push_back(Tok{VHcfe_tokBad, std::string(), line, true});
        return;
    }
    out.push_back(Tok{VHcfe_tokString, s, line, true});
}

// Matches the template of m (its name already matched) and appends the
// expansion; false when the invocation failed and nothing was expanded.
bool ExpandMacro(const Macro& m, uint32_t line, std::vector<Tok>& out) {
    std::vector<std::vector<Tok>> args(m.parameters);
    // The end-of-file token is given back each time, so later template items meet it again; this
    // flag keeps the report to one.
    bool eofReported = false;
    std::string display = DisplayName(m.name);
    auto reportEof = [&](uint32_t at, const std::string& what) {
        if (eofReported) return;
        eofReported = true;
        if (m.kind == 1) {
            ReportAt(at, VHerr_eofInBuiltin, Expand(VHmsg_expectingCharacter, {what}));
        } else {
            ReportAt(at, VHerr_eofInParameter, Expand(VHmsg_macroParameterDetail, {display, what}));
        }
    };
    for (const TemplateItem& ti : m.templ) {
        if (ti.kind == tLiteral) {
            Tok t = Raw();
            if (t.kind == VHcfe_tokEndOfFile) {
                reportEof(t.line, ti.literal.text);
                GiveBack(std::move(t));
                // Carries on as though the literal had been there, so the body is still expanded
                // unless a TOKEN item follows.
                continue;
            }
            if (Matches(t, ti.literal)) continue;
            // A bad token gets no second report. In either case the token goes back, and matching
            // continues as if the literal had been present.
            if (t.kind != VHcfe_tokBad) {
                ReportAt(t.line, VHerr_unexpectedMacroValue,
                         Expand(VHmsg_expectedReceivedDetail, {display, ti.literal.text, t.text}));
            }
            GiveBack(std::move(t));
        } else if (ti.kind == tToken) {
            Tok t = Raw();
            if (t.kind == VHcfe_tokEndOfFile) {
                reportEof(t.line, ti.parameterName);
                GiveBack(std::move(t));
                // A TOKEN has no value without a token, so the invocation fails and its body is
                // not appended.
                return false;
            }
            args[ti.parameter].push_back(std::move(t));
        } else {
            std::vector<Tok>& arg = args[ti.parameter];
            std::vector<Tok> partial;  // terminator tokens matched so far
            for (;;) {
                Tok t = Raw();
                if (t.kind == VHcfe_tokEndOfFile) {
                    reportEof(t.line, m.kind == 1 ? ti.terminators[0].text : ti.parameterName);
                    for (Tok& p : partial) arg.push_back(std::move(p));
                    GiveBack(std::move(t));
                    break;
                }
                // The number of tokens matched so far is also the index of the next terminator; it
                // stays in range because a full match leaves the loop.
                if (Matches(t, ti.terminators[partial.size()])) {
                    partial.push_back(std::move(t));
                    if (partial.size() == ti.terminators.size()) break;
                    continue;
                }
                if (!partial.empty()) {
                    // A terminator matched in part: its tokens belong to the
                    // argument, and this token may begin the terminator anew.
                    for (Tok& p : partial) arg.push_back(std::move(p));
                    // With terminators A B and input A A B, the second A fails against B, the
                    // first A joins the argument, and the second starts a new match that B
                    // completes; the argument is A.
                    partial.clear();
                    if (Matches(t, ti.terminators[0])) {
                        partial.push_back(std::move(t));
                        if (partial.size() == ti.terminators.size()) break;
                        continue;
                    }
                }
                // Built-in pairs take part here, so a terminator inside brackets does not end the
                // argument: with terminator ")" and input "(a))", the inner pair takes its own ")"
                // and the argument is "( a )". The terminator test comes first, so a terminator
                // that also begins a macro still ends the argument.
                if (!t.noLookup && Invoke(t, true, arg)) continue;
                arg.push_back(std::move(t));
            }
        }
    }
    // Arguments are copied rather than moved, as the body may refer to a parameter more than once.
    // The new tokens carry the line of the invocation.
    for (const BodyItem& b : m.body) {
        if (b.kind == bLiteral) {
            out.push_back(Tok{b.tokenKind, b.text, line, true});
        } else if (b.kind == bParameter) {
            for (const Tok& a : args[b.parameter]) out.push_back(Tok{a.kind, a.text, line, true});
        } else {
            AddConstructed(b, args, line, out);
        }
    }
    return true;
}

// Tries the macros that begin with first; true when one was invoked (its
// expansion, if any, appended to out). Built-in pairs only inside arguments.
bool Invoke(const Tok& first, bool inArgument, std::vector<Tok>& out) {
    const std::vector<Macro*>* list = Candidates(first);
    if (!list) return false;
    // Longer names come first, so a macro named A B is tried before one named A.
    for (Macro* m : *list) {
        if (m->kind == 1 && !inArgument) continue;
        std::vector<Tok> read;
        bool matched = true;
        for (size_t i = 1; i < m->name.size(); ++i) {
            read.push_back(Raw());
            if (!Matches(read.back(), m->name[i])) {
                matched = false;
                break;
            }
        }
        if (!matched) {
            // Puts the tokens back in order, so the next candidate starts reading from the same
            // place.
            GiveBack(read);
            continue;
        }
        // The result is not needed: even a failed invocation has used up its name and reported its
        // error, so it counts as handled and expands to nothing.
        ExpandMacro(*m, first.line, out);
        return true;
    }
    return false;
}

// ---- storing ------------------------------------------------------------

bool SameName(const Macro& a, const std::vector<Key>& name) {
    // Both names hold keys folded when they were made, so plain comparison is enough.
    if (a.name.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (a.name[i].kind != name[i].kind || a.name[i].text != name[i].text) return false;
    }
    return true;
}

// Built-in pairs are passed over, so a user macro named like an opening bracket is no duplicate,
// and Store puts it in place of the pair.
Macro* FindUserMacro(const std::vector<Key>& name) {
    auto it = st->table.find(BucketName(name[0]));
    if (it == st->table.end()) return nullptr;
    for (Macro* m : it->second) {
        if (m->kind == 2 && SameName(*m, name)) return m;
    }
    return nullptr;
}

// Takes ownership of m, whose name must have at least one token. A macro of the same name is
// deleted and replaced in its position, which keeps the order because the lengths are equal.
void Store(Macro* m) {
    std::vector<Macro*>& bucket = st->table[BucketName(m->name[0])];
    for (size_t i = 0; i < bucket.size(); ++i) {
        if (SameName(*bucket[i], m->name)) {
            delete bucket[i];
            bucket[i] = m;
            if (m->kind == 2) st->userMacros = true;
            return;
        }
    }
    // Goes in after names of the same or greater length: into lengths 3, 2, 1 a new name of length
    // 2 is put at index 2.
    size_t at = 0;
    while (at < bucket.size() && bucket[at]->name.size() >= m->name.size()) ++at;
    bucket.insert(bucket.begin() + static_cast<std::ptrdiff_t>(at), m);
    if (m->kind == 2) st->userMacros = true;
}

// The body reproduces the brackets around the argument, so the text does not change; the pair
// exists to make bracketed tokens one unit while an argument is collected.
void StoreBracketPair(uint32_t openKind, const char* open, uint32_t closeKind, const char* close) {
    Macro* m = new Macro{};
    m->kind = 1;
    m->name.push_back(Key{openKind, open});
    TemplateItem arg{};
    arg.kind = tArg;
    arg.parameter = 0;
    arg.parameterName = std::string(open) + "ARG" + close;
    arg.terminators.push_back(Key{closeKind, close});
    m->templ.push_back(arg);
    m->body.push_back(BodyItem{bLiteral, openKind, open, 0, {}});
    m->body.push_back(BodyItem{bParameter, 0, std::string(), 0, {}});
    m->body.push_back(BodyItem{bLiteral, closeKind, close, 0, {}});
    m->parameters = 1;
    Store(m);
}

// ---- the declaration ----------------------------------------------------

struct Parameter {
    std::string name;
    int kind;  // 1 ARG, 2 TOKEN
};

// Yields 0 for anything but a plain name token, so the callers can compare the result with keyword
// numbers directly.
uint32_t NameKeyword() { return VHcfe_token.kind == VHcfe_tokName ? VHcfe_PeekKeyword() : 0; }

// A lone "_" does not count, although its kind is a delimiter.
bool IsNameOrDelimiter() {
    uint32_t k = VHcfe_token.kind;
    if (k & VHcfe_tokName) return true;
    if (k & VHcfe_tokDelimiter) return !(VHcfe_token.length == 1 && VHcfe_token.text[0] == '_');
    return false;
}

Key CurrentKey() {
    return KeyOf(VHcfe_token.kind, std::string(VHcfe_token.text, VHcfe_token.length));
}

void ReportExpectingText(uint32_t id) { VHcfe_ReportExpecting(VHcfe_Text(id)); }

// For failures in the name or template, which are read with expansion off: expansion must be on
// again before the rest of the declaration is skipped.
void Abandon(Macro* m) {
    delete m;
    VHcfe_EnableMacroExpansion();
    VHcfe_SkipToNextRule();
}

// Returns the first match, so when a parameter name is repeated, references go to the earlier one.
int FindParameter(const std::vector<Parameter>& params, const std::string& folded) {
    for (size_t i = 0; i < params.size(); ++i) {
        if (params[i].name == folded) return static_cast<int>(i);
    }
    return -1;
}

// A body string: its parameter references make it a constructed string.
BodyItem BodyString(const std::vector<Parameter>& params) {
    std::string text(VHcfe_token.text, VHcfe_token.length);
    BodyItem plain{bLiteral, VHcfe_token.kind, text, 0, {}};
    int esc = VHcfe_EscapeCharacter();
    if (esc == '@') return plain;
    BodyItem item{bString, VHcfe_tokString, std::string(), 0, {}};
    bool references = false;
    std::string piece;
    size_t n = text.size();
    // Gathers a run of ordinary characters into one piece and adds nothing when the run is empty.
    auto flush = [&]() {
        if (!piece.empty()) item.pieces.push_back(Piece{false, piece, 0, 0});
        piece.clear();
    };
    for (size_t i = 0; i < n;) {
        if (text[i] != esc || i + 1 >= n) {
            piece += text[i++];
            continue;
        }
        // If the escape character is %, the forms are %@(name), %u@(name) for case folding,
        // %l@(name) for lower case, and %@% for a single %. The variable open is the index just
        // after the parenthesis: three past the escape, or four when a conversion letter is
        // present.
        char c = text[i + 1];
        size_t open = 0;
        uint32_t conversion = 0;
        if (c == '@' && i + 2 < n && text[i + 2] == '(') {
            open = i + 3;
        } else if ((c == 'u' || c == 'U' || c == 'l' || c == 'L') && i + 3 < n &&
                   text[i + 2] == '@' && text[i + 3] == '(') {
            open = i + 4;
            conversion = (c == 'u' || c == 'U') ? 256 : 16;
        } else if (c == '@' && i + 2 < n && text[i + 2] == esc) {
            piece += static_cast<char>(esc);
            i += 3;
            continue;
        } else {
            // Both characters are copied together, so in %%@(p) the second % does not start a
            // reference.
            piece += text[i];
            piece += c;
            i += 2;
            continue;
        }
        size_t close = open;
        std::string raw;
        while (close < n && text[close] != ')') {
            // An escaped character is taken along with its escape, so an escaped ")" does not end
            // the name.
            if (text[close] == esc && close + 1 < n) {
                raw += text[close];
                raw += text[close + 1];
                close += 2;
            } else {
                raw += text[close++];
            }
        }
        // Escapes inside the name are expanded before it is looked up.
        std::string name;
        if (!raw.empty()) {
            // The escape routine takes a non-const pointer, so it is given a terminated copy
            // rather than the token text.
            std::vector<char> buffer(raw.begin(), raw.end());
            buffer.push_back('\0');
            VHcex_formatScanner scanner;
            VHcex_InitFormatScanner(&scanner);
            char* start = nullptr;
            size_t length = 0;
            if (VHcex_ExpandStringEscapes(&start, &length, buffer.data(), raw.size(), &scanner) &&
                start)
                name.assign(start, length);
            if (scanner.pendingCode != VHcex_noPendingMessage)
                VHcex_ReportFormatScanError(&scanner);
        }
        // Covers a missing ")" as well as a name that is empty after its escapes are expanded.
        if (close >= n || name.empty()) {
            ReportExpectingText(VHmsg_expectParameterName);
            return plain;
        }
        int p = FindParameter(params, Fold(name));
        if (p < 0) {
            VHcfe_ReportError(VHerr_undefinedMacroParameter,
                              Expand(VHmsg_undefinedMacroParameterDetail, {name}).c_str(), "");
            return plain;
        }
        flush();
        item.pieces.push_back(Piece{true, std::string(), static_cast<size_t>(p), conversion});
        references = true;
        i = close + 1;
    }
    flush();
    // With no reference the string is returned as written and the pieces are dropped.
    return references ? item : plain;
}

}  // namespace

void VHcfe_InitMacros() {
    delete st;
    st = new MacroState{};
    // The bracket pairs are stored like user macros but with kind 1. Their token kinds combine the
    // bracket's bit with the delimiter bit, because Matches compares the whole kind.
    StoreBracketPair(VHcfe_tokOpenParen | VHcfe_tokDelimiter, "(",
                     VHcfe_tokCloseParen | VHcfe_tokDelimiter, ")");
    StoreBracketPair(VHcfe_tokOpenSquare | VHcfe_tokDelimiter, "[",
                     VHcfe_tokCloseSquare | VHcfe_tokDelimiter, "]");
    StoreBracketPair(VHcfe_tokOpenBrace | VHcfe_tokDelimiter, "{",
                     VHcfe_tokCloseBrace | VHcfe_tokDelimiter, "}");
}

void VHcfe_TermMacros() {
    if (!st) return;
    // The buckets hold plain pointers, so the macros are deleted one by one before the state that
    // lists them.
    for (auto& bucket : st->table) {
        for (Macro* m : bucket.second) delete m;
    }
    delete st;
    st = nullptr;
}

void VHcfe_NextMacroToken(VHcfe_scannedToken* token, int lookup) {
    // With nothing given back and no macro to look for, the scanner's token
    // is the next one as it stands.
    if (!st || (st->pending.empty() && !(lookup && st->userMacros))) {
        VHcfe_ScanToken(token);
        return;
    }
    for (;;) {
        Tok t = Raw();
        // Without lookup the queue is still drained in order, but its tokens are delivered
        // unexpanded.
        if (lookup && st->userMacros && !t.noLookup) {
            std::vector<Tok> out;
            if (Invoke(t, false, out)) {
                // The loop then takes the first token of the expansion, which is marked against
                // lookup; if the expansion is empty, it moves on to whatever follows the
                // invocation.
                GiveBack(out);
                continue;
            }
        }
        st->delivered = std::move(t);
        break;
    }
    token->kind = st->delivered.kind;
    token->text = st->delivered.text.data();
    token->length = st->delivered.text.size();
    token->line = st->delivered.line;
}

// Expects the first token of the name to be current. It reads name, template and body in turn, and
// stores the macro after the body, so the macro cannot be invoked in its own declaration.
void VHcfe_CompileMacroDeclaration() {
    if (!st) VHcfe_InitMacros();
    Macro* m = new Macro{};
    m->kind = 2;
    bool invalid = false;

    // The name, up to IS, ARG or TOKEN.
    for (;;) {
        if (VHcfe_token.kind & VHcfe_tokEndOfFile) {
            ReportExpectingText(VHmsg_expectRestOfMacro);
            invalid = true;
            break;
        }
        uint32_t kw = NameKeyword();
        if (kw == VHcfe_kwIS || kw == VHcfe_kwARG || kw == VHcfe_kwTOKEN) break;
        // The token after LITERAL is taken without a keyword test, which lets IS, ARG or TOKEN be
        // part of a name.
        if (kw == VHcfe_kwLITERAL) {
            VHcfe_NextToken();
            if (IsNameOrDelimiter()) {
                m->name.push_back(CurrentKey());
                VHcfe_NextToken();
            }
            continue;
        }
        if (!IsNameOrDelimiter()) {
            ReportExpectingText(VHmsg_expectNameOrKeyword);
            invalid = true;
            break;
        }
        if (VHcfe_token.kind == VHcfe_tokName && VHcfe_token.text[0] == '`') {
            VHcfe_ReportSyntaxError(Expand(VHmsg_macroNameBackquoted, {VHcfe_token.text}).c_str());
        } else if (kw == VHcfe_kwMACRO || kw == VHcfe_kwMACRO_END) {
            VHcfe_ReportWarning(VHerr_macroMayNotEnd,
                                Expand(VHmsg_boundaryInName, {VHcfe_token.text}).c_str(), "");
        }
        m->name.push_back(CurrentKey());
        VHcfe_NextToken();
    }
    // Reported here for a name that is missing altogether; the loop has already reported the other
    // failures.
    if (m->name.empty() && !invalid) ReportExpectingText(VHmsg_expectMacroName);
    if (m->name.empty() || invalid) {
        Abandon(m);
        return;
    }
    // A duplicate is still parsed to its end, so that reading resumes in the right place, and is
    // then dropped in favour of the stored macro.
    bool duplicate = FindUserMacro(m->name) != nullptr;
    if (duplicate) {
        VHcfe_ReportError(VHerr_duplicateMacro,
                          Expand(VHmsg_macroIs, {DisplayName(m->name)}).c_str(), "");
    }

    // The template, up to IS.
    std::vector<Parameter> params;
    // Reads the name after ARG or TOKEN and moves past it; missing is the message used when there
    // is no usable name. On success the new parameter is the last in params.
    auto parameterName = [&](int kind, uint32_t missing) -> bool {
        VHcfe_NextToken();
        uint32_t kw = NameKeyword();
        if (!IsNameOrDelimiter() || kw == VHcfe_kwIS || kw == VHcfe_kwARG || kw == VHcfe_kwTOKEN) {
            ReportExpectingText(missing);
            return false;
        }
        std::string name = CurrentKey().text;
        if (VHcfe_token.kind & VHcfe_tokName)
            name = Fold(std::string(VHcfe_token.text, VHcfe_token.length));
        if (FindParameter(params, name) >= 0) {
            VHcfe_ReportError(VHerr_duplicateMacroParameter,
                              Expand(VHmsg_parameterIs, {VHcfe_token.text}).c_str(), "");
        }
        // Added even when the name is a duplicate, because the caller takes params.size() - 1 as
        // the index of this parameter.
        params.push_back(Parameter{name, kind});
        VHcfe_NextToken();
        return true;
    };
    for (;;) {
        if (VHcfe_token.kind & VHcfe_tokEndOfFile) {
            VHcfe_ExpectKeyword(VHcfe_kwIS);
            invalid = true;
            break;
        }
        uint32_t kw = NameKeyword();
        if (kw == VHcfe_kwIS) break;
        if (kw == VHcfe_kwARG) {
            if (!parameterName(1, VHmsg_expectArgParameter)) {
                invalid = true;
                break;
            }
            TemplateItem item{};
            item.kind = tArg;
            item.parameter = params.size() - 1;
            item.parameterName = params.back().name;
            // Everything up to the next IS, ARG or TOKEN belongs to the terminator: ARG x , y IS
            // gives parameter x ended by the two tokens "," and y.
            for (;;) {
                uint32_t k = NameKeyword();
                if ((VHcfe_token.kind & VHcfe_tokEndOfFile) || !IsNameOrDelimiter() ||
                    k == VHcfe_kwIS || k == VHcfe_kwARG || k == VHcfe_kwTOKEN) {
                    break;
                }
                if (k == VHcfe_kwLITERAL) VHcfe_NextToken();
                if (!IsNameOrDelimiter()) break;
                item.terminators.push_back(CurrentKey());
                VHcfe_NextToken();
            }
            // Without a terminator the argument would have no end, and ExpandMacro reads the first
            // one without a test.
            if (item.terminators.empty()) {
                ReportExpectingText(VHmsg_expectTerminator);
                invalid = true;
                break;
            }
            m->templ.push_back(std::move(item));
            continue;
        }
        if (kw == VHcfe_kwTOKEN) {
            if (!parameterName(2, VHmsg_expectTokenParameter)) {
                invalid = true;
                break;
            }
            TemplateItem item{};
            item.kind = tToken;
            item.parameter = params.size() - 1;
            item.parameterName = params.back().name;
            m->templ.push_back(std::move(item));
            continue;
        }
        if (kw == VHcfe_kwLITERAL) VHcfe_NextToken();
        if (!IsNameOrDelimiter()) {
            ReportExpectingText(VHmsg_expectArguments);
            invalid = true;
            break;
        }
        // The keyword was read before LITERAL was skipped, so a MACRO or MACRO-END written after
        // LITERAL gives no warning.
        if (kw == VHcfe_kwMACRO || kw == VHcfe_kwMACRO_END) {
            VHcfe_ReportWarning(VHerr_macroMayNotEnd,
                                Expand(VHmsg_boundaryInTemplate, {VHcfe_token.text}).c_str(), "");
        }
        TemplateItem item{};
        item.kind = tLiteral;
        item.literal = CurrentKey();
        m->templ.push_back(std::move(item));
        VHcfe_NextToken();
    }
    if (invalid) {
        Abandon(m);
        return;
    }
    // Exactly 1021 parameters are still accepted.
    if (params.size() > kMaxParameters) {
        char detail[VHcfe_detailSize];
        VHcfe_FormatText(detail, sizeof detail, VHcfe_Text(VHmsg_tooManyParameters),
                         static_cast<unsigned long>(kMaxParameters),
                         static_cast<unsigned long>(params.size()));
        // Past the limit the compile cannot go on: the macro's invocations
        // would not fit their argument slots.
        delete m;
        // Done before the report because VHsys_Unwind leaves this function, and the normal call
        // further down is not reached.
        VHcfe_EnableMacroExpansion();
        VHcfe_ReportError(VHerr_internalLimit, detail, "");
        VHsys_Unwind();
    }
    m->parameters = params.size();

    // The body, up to MACRO-END, read with expansion on.
    VHcfe_EnableMacroExpansion();
    // Moves past IS after expansion is on, so the first body token is already expanded.
    // Invocations of other macros in the body are therefore replaced now, not when this macro is
    // used.
    VHcfe_NextToken();
    for (;;) {
        if (VHcfe_token.kind & VHcfe_tokEndOfFile) {
            // The missing MACRO-END is reported, but the macro is still stored with the body read
            // so far.
            VHcfe_ExpectKeyword(VHcfe_kwMACRO_END);
            break;
        }
        // The text as written (a keyword lookup may fold the current token).
        std::string text(VHcfe_token.text, VHcfe_token.length);
        uint32_t kw = NameKeyword();
        if (kw == VHcfe_kwMACRO_END) break;
        if (kw == VHcfe_kwLITERAL) {
            VHcfe_NextToken();
            // Goes back to the top with the same token, where end of file ends the loop and a bad
            // token is skipped.
            if (VHcfe_token.kind & (VHcfe_tokEndOfFile | VHcfe_tokBad)) continue;
            text.assign(VHcfe_token.text, VHcfe_token.length);
            // Stored as literal text even if it is a parameter's name, which is how a body can
            // contain that name itself.
            m->body.push_back(BodyItem{bLiteral, VHcfe_token.kind, text, 0, {}});
        } else if (VHcfe_token.kind == VHcfe_tokBad) {
            // already reported by the scanner
        } else if (VHcfe_token.kind & VHcfe_tokName) {
            // The copied text is folded for the search, while a name that is no parameter is
            // stored with its case as written.
            int p = FindParameter(params, Fold(text));
            if (p >= 0)
                m->body.push_back(
                    BodyItem{bParameter, 0, std::string(), static_cast<size_t>(p), {}});
            else
                m->body.push_back(BodyItem{bLiteral, VHcfe_token.kind, text, 0, {}});
        } else if (VHcfe_token.kind & VHcfe_tokString) {
            // References inside a string are resolved to parameter indexes now, so an expansion
            // has no names to look up.
            m->body.push_back(BodyString(params));
        } else {
            m->body.push_back(BodyItem{bLiteral, VHcfe_token.kind, text, 0, {}});
        }
        VHcfe_NextToken();
    }
    if (duplicate)
        delete m;
    else
        Store(m);
    // Accepts MACRO-END; at end of file there is no such token to accept.
    if (!(VHcfe_token.kind & VHcfe_tokEndOfFile)) VHcfe_AcceptToken();
}
