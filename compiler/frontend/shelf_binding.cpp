// Name binding of shelves (see shelf_binding.h).
#include "compiler/frontend/shelf_binding.h"

#include <cstring>

#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/skeleton.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/semantic_checks.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_declarations.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"
#include "compiler/frontend/top_level.h"

namespace {

constexpr int32_t kModule = 145;

// Once true, a shelf that is first met in a use and not in a declaration is an error. It stays
// true until the binding state is reset.
bool declarationsRequired = false;

// Number of predefined shelves of a kind, numbered from 1. Other kinds, opaque among them, give 0,
// so a search over them finds nothing.
uint32_t BuiltinCount(uint32_t kind) {
    switch (kind) {
    case VHcfe_shelfCounter: return VHcgn_builtinCounterCount;
    case VHcfe_shelfSwitch: return VHcgn_builtinSwitchCount;
    case VHcfe_shelfStream: return VHcgn_builtinStreamCount;
    default: return 0;
    }
}

// Fills the record of a shelf declared by its first use: one item at the
// start, variable in size.
void InitImplicitShelfInfo(VHcfe_shelfDescriptor* d, uint32_t kind) {
    VHcfe_shelfInfo& info = d->info;
    info.kind = info.subKind = kind;
    info.attributes = VHcfe_saVariable;
    // Leaves the declared flag clear, which is how VHcfe_SetDeclarationsRequired later recognizes
    // a shelf that came into being by use alone.
    info.flags = 0;
    // No fixed size. The variable attribute above keeps VHcfe_CheckShelfSelector from comparing an
    // index with this -1, which as an unsigned number would be the largest there is.
    info.size = -1;
    info.initialCount = 1;
    info.usage = 1023;
    info.secondMask = 255;
    info.thirdMask = 0xFFFF;
    VHcfe_NumberGlobalShelf(kind, d);
}

// Gives null both for a name without a visible definition and for a definition without a
// descriptor, so callers need a single test.
VHcfe_shelfDescriptor* DescriptorOf(VHcfe_symbolEntry* entry, uint32_t kind) {
    VHcfe_definition* d = VHcfe_FindVisibleDefinition(entry, kind, kind);
    return d ? d->descriptor : nullptr;
}

}  // namespace

void VHcfe_ResetShelfBinding() { declarationsRequired = false; }
// The first declaration of a shelf, an opaque type or a function: every
// shelf the program used before it without declaring it is reported, once.
void VHcfe_SetDeclarationsRequired() {
    // Later declarations return here, so the sweep over earlier shelves runs once. Shelves first
    // used after this point are reported by VHcfe_GetOrCreateShelfDefinition instead.
    if (declarationsRequired) return;
    declarationsRequired = true;
    // All the reports of the sweep carry this one line, that of the declaration that brought the
    // rule into force, and not the lines where the shelves were used.
    const uint32_t line = VHcfe_token.reportLine;
    for (VHcfe_shelfDescriptor* d = VHcfe_FirstGlobalShelf(1); d; d = VHcfe_NextGlobalShelf(d)) {
        // Predefined shelves have a number of 0 or more and need no declaration; those with the
        // declared flag have had theirs.
        if (!d->entry || d->entry->number >= 0 || (d->info.flags & VHcfe_sfDeclared)) continue;
        // The stand-in for a missing name was reported where it was missed.
        if (d->entry->length == 9 && std::memcmp(d->entry->name, "Not*Found", 9) == 0) continue;
        VHcex_ReportUndeclaredShelf(d->entry->name, d->entry->length,
                                    VHcfe_ShelfTypeName(d->info.kind), line);
    }
}
int VHcfe_DeclarationsRequired() { return declarationsRequired ? 1 : 0; }

uint32_t VHcfe_ShelfKindOfKeyword(uint32_t keyword, const char** expected) {
    // The counter phrase is also what an unknown keyword gets, together with kind 0. Callers must
    // therefore test the returned kind, not the phrase.
    const char* phrase = "a counter name";
    uint32_t kind = 0;
    switch (keyword) {
    case VHcfe_kwCOUNTER:
    case VHcfe_kwINTEGER:
    case VHcfe_kwINT32: kind = VHcfe_shelfCounter; break;
    case VHcfe_kwSWITCH:
        kind = VHcfe_shelfSwitch;
        phrase = "a switch name";
        break;
    case VHcfe_kwSTREAM:
        kind = VHcfe_shelfStream;
        phrase = "a stream name";
        break;
    default: break;
    }
    if (expected) *expected = phrase;
    return kind;
}

uint32_t VHcfe_ShelfTypeKeyword(uint32_t kind) {
    switch (kind) {
    case VHcfe_shelfSwitch: return VHcfe_kwSWITCH;
    case VHcfe_shelfStream: return VHcfe_kwSTREAM;
    case VHcfe_shelfOpaque: return VHcfe_kwOPAQUE;
    // Any kind not listed is named as a counter, so a message built from VHcfe_ShelfTypeName has a
    // word to print.
    default: return VHcfe_kwCOUNTER;
    }
}

const char* VHcfe_ShelfTypeName(uint32_t kind) {
    return VHcfe_KeywordName(VHcfe_ShelfTypeKeyword(kind));
}

namespace {

// The other names of predefined shelves: each stands for the shelf of the
// built-in name beside it.
struct OtherName {
    const char* name;
    const char* builtin;
};
constexpr OtherName kOtherNames[] = {
    {"#MARKUP-PARSER", "#SGML"},
    {"#CONSOLE", "#PROCESS-OUTPUT"},
    {"#ARGS", "#COMMAND-LINE-NAMES"},
    {"#SGML-ERROR-COUNT", "#MARKUP-ERROR-COUNT"},
    {"#SGML-WARNING-COUNT", "#MARKUP-WARNING-COUNT"},
    {"#SGML-ERROR-TOTAL", "#MARKUP-ERROR-TOTAL"},
    {"#SGML-WARNING-TOTAL", "#MARKUP-WARNING-TOTAL"},
};

}  // namespace

// Compares bytes exactly, so the name must already be folded, as VHcfe_BindShelfName does before
// calling. Another name is first swapped for its built-in one: "#ARGS" of length 5 becomes
// "#COMMAND-LINE-NAMES" of length 19. The entry returned then bears the built-in name, not the one
// that was asked for. The table isn't split by kind; a name of the wrong kind simply isn't found
// in the search that follows.
VHcfe_symbolEntry* VHcfe_FindPredefinedShelfByName(uint32_t kind, const char* name, size_t length) {
    for (const OtherName& other : kOtherNames)
        if (std::strlen(other.name) == length && std::memcmp(other.name, name, length) == 0) {
            name = other.builtin;
            length = std::strlen(name);
            break;
        }
    uint32_t n = BuiltinCount(kind);
    for (uint32_t i = 1; i <= n; ++i) {
        VHcfe_symbolEntry* e = VHcfe_FindPredefinedShelf(kind, static_cast<int32_t>(i));
        // The lengths must agree before the bytes are compared, so a mere prefix of a built-in
        // name doesn't match.
        if (e && e->length == length && std::memcmp(e->name, name, length) == 0) {
            // Every reference to the message's additional information
            // comes by here.
            if (kind == VHcfe_shelfStream && e->number == VHcgn_stAdditionalInfo)
                VHcgn_SetErrorDetailReadFlag();
            return e;
        }
    }
    return nullptr;
}

VHcfe_symbolEntry* VHcfe_GetOrCreateShelfDefinition(uint32_t kind, const char* name, size_t length,
                                                    int report) {
    VHcfe_symbolEntry* entry = VHcfe_InternSymbol(name, length);
    // A visible definition of any origin is enough, so a local shelf or an argument hides the need
    // for a global one.
    if (VHcfe_FindVisibleDefinition(entry, kind, kind)) return entry;
    // The report doesn't stop the definition below. With the shelf defined, further uses that see
    // it return early and don't repeat the error.
    if (report && declarationsRequired) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize, "The %s '%.*s' was used without being declared.",
                     VHcfe_ShelfTypeName(kind), static_cast<int>(length), name);
        VHcfe_ReportError(VHerr_undeclaredShelf, detail, "");
    }
    VHcfe_shelfInfo* info = VHcfe_DefineGlobalShelf(entry, kind, kind);
    VHcfe_definition* d = VHcfe_FindVisibleDefinition(entry, kind, kind);
    // The definition looked up again must be the one just made; its descriptor is needed for the
    // global numbering, while VHcfe_DefineGlobalShelf hands back only the info inside it.
    VHCFE_CHECK(kModule, d && d->descriptor && &d->descriptor->info == info);
    InitImplicitShelfInfo(d->descriptor, kind);
    return entry;
}

void VHcfe_ReportNotPredefined(uint32_t kind, const char* name, size_t length) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize,
                 "The %s %.*s is not pre-defined; it must occur in quotation marks.",
                 VHcfe_ShelfTypeName(kind), static_cast<int>(length), name);
    VHcfe_ReportSyntaxError(detail);
}

void VHcfe_CheckPredefinedShelfUse(VHcfe_symbolEntry* entry, uint32_t kind, const char* name,
                                   size_t length) {
    if (!entry || entry->number < 0) return;
    const int32_t n = entry->number;
    // Two separate restrictions. The first ties a shelf to the markup error rules, the second to
    // translation types that provide it. The error code falls under both, the line number only
    // under the first, and the error and warning counts only under the second.
    bool errorRule = false, translation = false;
    if (kind == VHcfe_shelfStream) {
        errorRule = translation = n == VHcgn_stAdditionalInfo || n == VHcgn_stFileName ||
                                  n == VHcgn_stMessage || n == VHcgn_stRecoveryInfo;
    } else if (kind == VHcfe_shelfCounter) {
        errorRule = n == VHcgn_ctClass || n == VHcgn_ctErrorCode || n == VHcgn_ctLineNumber;
        translation = n == VHcgn_ctErrorCode || n == VHcgn_ctMarkupErrorCount ||
                      n == VHcgn_ctMarkupWarningCount || n == VHcgn_ctMarkupErrorTotal ||
                      n == VHcgn_ctMarkupWarningTotal;
    }
    // The markup error's own shelves exist only in the rules that report one.
    const uint32_t construct = VHcfe_ConstructKeyword();
    if (errorRule && construct != VHcfe_kwMARKUP_ERROR && construct != VHcfe_kwSGML_ERROR) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize, "Can't refer to %s '%.*s' outside a %s rule.",
                     VHcfe_ShelfTypeName(kind), static_cast<int>(length), name,
                     VHcfe_KeywordName(VHcfe_kwMARKUP_ERROR));
        VHcfe_ReportSyntaxError(detail);
    }
    const VHcfe_shelfInfo* info = VHcfe_GetShelfInfo(entry, kind);
    if (!info) return;
    if (translation && info->usage == 0) {
        char* detail = VHcfe_DetailBuffer();
        // This message prints the name in the entry, while the rule message above prints the name
        // passed in. For "#SGML-ERROR-COUNT" the two differ: here it appears as
        // "#MARKUP-ERROR-COUNT".
        VHcfe_Format(detail, VHcfe_detailSize,
                     "%s '%.*s' cannot be used in the current translation type.",
                     VHcfe_ShelfTypeName(kind), static_cast<int>(entry->length), entry->name);
        VHcfe_ReportError(VHerr_predefinedShelfOperation, detail, "");
    }
    if (kind != VHcfe_shelfStream) return;
    const bool defaultOutput =
        n == VHcgn_stMainOutput || n == VHcgn_stError || n == VHcgn_stProcessOutput;
    // Without default input and output, those streams have a check of their own.
    if (defaultOutput && VHcfe_NoDefaultIoDeclared()) return;
    // For a stream the lowest usage bit must be set, a stricter test than the non-zero usage asked
    // for above: a usage of 2 would pass there and fail here.
    if (!(info->usage & 1)) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Stream '%.*s' cannot be used in the current translation type.",
                     static_cast<int>(entry->length), entry->name);
        VHcfe_ReportError(VHerr_defaultStreamOperation, detail, "");
    }
}

// Consumes the name token and returns an entry in every case, so the parse can go on after an
// error. In lookup mode the entry has a definition of the kind unless it is a predefined one,
// which is returned as found. In define mode a new name is only interned and the caller has to
// define it.
VHcfe_symbolEntry* VHcfe_BindShelfName(uint32_t kind, const char* expected, int* predefined,
                                       uint32_t mode) {
    *predefined = 0;
    // One byte more than the longest token, for the terminator that the messages with a plain %s
    // rely on.
    char name[VHcfe_maxTokenLength + 1];
    size_t length = 0;
    bool hash = false;
    // An empty string is no name and takes the error branch along with other tokens.
    if (VHcfe_token.kind == VHcfe_tokName ||
        ((VHcfe_token.kind & VHcfe_tokString) && VHcfe_token.length > 0)) {
        bool isName = VHcfe_token.kind == VHcfe_tokName;
        const char* text = nullptr;
        VHcfe_NameOrStringText(&text, &length);
        // The text is copied out because VHcfe_NextToken, called below, moves the current token on
        // while the name is still needed.
        std::memcpy(name, text, length);
        // A bare name beginning with "#" names a predefined shelf; a quoted
        // one is an ordinary name.
        hash = isName && name[0] == '#';
    } else {
        VHcfe_ReportExpecting(expected);
        // A closing parenthesis or the end of the file is left in place for the enclosing
        // construct, which may be waiting for it. Any other token is skipped so that the parse
        // makes progress.
        if (!(VHcfe_token.kind & VHcfe_tokCloseParen) && !(VHcfe_token.kind & VHcfe_tokEndOfFile))
            VHcfe_NextToken();
        return VHcfe_GetOrCreateShelfDefinition(kind, "Not*Found", 9, 0);
    }
    name[length] = '\0';
    // Quoted names are folded too, so quoting lifts only the special meaning of "#" and doesn't
    // make a name case-sensitive.
    VHcfe_FoldInPlace(name, length);
    VHcfe_NextToken();
    if (hash) {
        VHcfe_symbolEntry* e = VHcfe_FindPredefinedShelfByName(kind, name, length);
        if (e) {
            *predefined = 1;
            // A redeclaration is reported but still yields the predefined entry, with the flag
            // set, so the caller can tell it from a new name.
            if (mode == VHcfe_bindDefine) {
                VHcfe_SetLastErrorLine(0);
                char* detail = VHcfe_DetailBuffer();
                VHcfe_Format(detail, VHcfe_detailSize,
                             "The predefined %s \"%s\" may not be redeclared.",
                             VHcfe_ShelfTypeName(kind), name);
                VHcfe_ReportError(VHerr_invalidShelfDeclaration, detail, "");
            } else {
                VHcfe_CheckPredefinedShelfUse(e, kind, name, length);
            }
            return e;
        }
        // After this report the name is carried on as an ordinary one, which gives the caller an
        // entry to work with.
        VHcfe_ReportNotPredefined(kind, name, length);
    }
    if (mode == VHcfe_bindDefine) return VHcfe_InternSymbol(name, length);
    return VHcfe_GetOrCreateShelfDefinition(kind, name, length, 1);
}

VHcfe_symbolEntry* VHcfe_LookupShelfName(uint32_t kind, const char* expected, int* predefined) {
    return VHcfe_BindShelfName(kind, expected, predefined, VHcfe_bindLookup);
}

bool VHcfe_MapObsoleteStreamToken() {
    // Only bare names are mapped, so a quoted "output" keeps its plain meaning. The limit of 6 is
    // the length of OUTPUT, the longer of the two words, and keeps the copy within the 8 bytes
    // below.
    if (VHcfe_token.kind != VHcfe_tokName || VHcfe_token.length > 6) return false;
    char name[8];
    size_t length = VHcfe_token.length;
    std::memcpy(name, VHcfe_token.text, length);
    VHcfe_FoldInPlace(name, length);
    const bool output = length == 6 && std::memcmp(name, "OUTPUT", 6) == 0;
    if (!output && !(length == 4 && std::memcmp(name, "SGML", 4) == 0)) return false;
    // A program that has its own visible stream of this name means that stream, and the token is
    // left as it is.
    if (VHcfe_symbolEntry* e = VHcfe_FindSymbol(name, length))
        if (VHcfe_FindVisibleDefinition(e, VHcfe_shelfStream, VHcfe_shelfStream)) return false;
    const char* mapped = output ? "#MAIN-OUTPUT" : "#SGML";
    char* detail = VHcfe_DetailBuffer();
    if (output)
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The keyword sequence '%s' is deprecated; use '%s' instead.", "OUTPUT",
                     mapped);
    else
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The keyword sequence '%s' is deprecated; use '%s' or '%s' instead.", "SGML",
                     mapped, "#MARKUP-PARSER");
    VHcfe_ReportWarning(VHerr_obsoleteKeyword, detail, "");
    // The token is rewritten in place and stays a name, so a following VHcfe_BindShelfName sees
    // the leading "#" and finds the predefined stream. For "#MAIN-OUTPUT" the length becomes 12
    // and 13 bytes are copied, the terminator included.
    VHcfe_token.length = std::strlen(mapped);
    std::memcpy(VHcfe_token.text, mapped, VHcfe_token.length + 1);
    return true;
}

// The pointer leads into the descriptor and is no copy: the marking functions below change the
// shelf's own flags through it. Null when the entry is null or has no descriptor.
VHcfe_shelfInfo* VHcfe_GetShelfInfo(VHcfe_symbolEntry* entry, uint32_t kind) {
    VHcfe_shelfDescriptor* d = entry ? DescriptorOf(entry, kind) : nullptr;
    return d ? &d->info : nullptr;
}

void VHcfe_MarkShelfUsed(VHcfe_symbolEntry* entry, uint32_t kind) {
    if (VHcfe_shelfInfo* info = VHcfe_GetShelfInfo(entry, kind)) info->flags |= VHcfe_sfRead;
}

void VHcfe_MarkShelfSet(VHcfe_symbolEntry* entry, uint32_t kind) {
    if (VHcfe_shelfInfo* info = VHcfe_GetShelfInfo(entry, kind)) info->flags |= VHcfe_sfSet;
}

void VHcfe_CheckShelfSelector(VHcfe_symbolEntry* entry, uint32_t kind,
                              VHcptt_expressionNode* indexer) {
    if (!indexer || !entry) return;
    VHcfe_shelfInfo* info = VHcfe_GetShelfInfo(entry, kind);
    if (!info) return;
    // A key can't be checked against a size; the shelf is only noted as one that is accessed by
    // key.
    if (indexer->kind == VHcex_nodeKeyIndexer) {
        info->flags |= VHcfe_sfKeyed;
        return;
    }
    if (indexer->kind != VHcex_nodeItemIndexer) return;
    VHcptt_expressionNode* selector = VHcex_Operand(indexer);
    // Only a literal has a value known at compile time. Any other selector is passed over without
    // a check.
    if (!selector || selector->kind != VHcptt_kindNumericLiteral) return;
    int32_t value = VHcex_LiteralValue(selector);
    // Items are numbered from 1, so 0 is refused as well as negative values. The return also keeps
    // a negative value from the unsigned comparison below.
    if (value < 1) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The current selector is '%ld', but it must be greater than 0.",
                     static_cast<long>(value));
        VHcfe_ReportError(VHerr_invalidItemSelector, detail, "");
        return;
    }
    // Only a fixed size sets a limit here: with a size of 3, index 3 passes and 4 is reported. A
    // variable shelf may have grown by the time the code runs.
    if (!(info->attributes & VHcfe_saVariable) &&
        static_cast<uint32_t>(value) > static_cast<uint32_t>(info->size)) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The maximum size of %s '%.*s' is '%lu', but the given index is '%lu'.",
                     VHcfe_ShelfTypeName(kind), static_cast<int>(entry->length), entry->name,
                     static_cast<unsigned long>(info->size), static_cast<unsigned long>(value));
        VHcfe_ReportError(VHerr_invalidShelfIndex, detail, "");
    }
}

// Undoes in the compile-time count what the indexer's value took up: one counter item for an item
// number, nothing for a lastmost indexer, and one string item for the remaining kind, a key. A
// reference without an indexer left nothing to pop.
void VHcfe_PopNodeTemporary(VHcptt_expressionNode* indexer) {
    if (!indexer) return;
    if (indexer->kind == VHcex_nodeItemIndexer)
        VHcfe_PopCounterStackItems(1);
    else if (indexer->kind == VHcex_nodeLastmostIndexer)
        return;
    else
        VHcfe_PopStringStackItems(1);
}
