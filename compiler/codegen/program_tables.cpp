// Program tables and the image sections written from them (1, 5, 7 to 15,
// 20 to 26 and 34).
#include "compiler/codegen/program_tables.h"

#include "compiler/frontend/shelf_declarations.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/emit.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/top_level.h"
#include "system/chartables.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/support.h"
#include "vhsys.h"

namespace {

// Names of the rules lists, by rule kind.
constexpr const char* kRuleKindNames[VHcgn_ruleKindCount] = {
    "IMPLIED",
    "PCDATA",
    "SGML-ERROR",
    "#IMPLIED",
    "SGML-COMMENT",
    "SGML-COMMENT #IMPLIED",
    "MARKED-SECTION IGNORE",
    "MARKED-SECTION IGNORE #IMPLIED",
    "MARKED-SECTION CDATA",
    "MARKED-SECTION CDATA #IMPLIED",
    "MARKED-SECTION RCDATA",
    "MARKED-SECTION RCDATA #IMPLIED",
    "MARKED-SECTION INCLUDE-START",
    "MARKED-SECTION INCLUDE-START #IMPLIED",
    "MARKED-SECTION INCLUDE-END",
    "MARKED-SECTION INCLUDE-END #IMPLIED",
    "EXTERNAL-TEXT-ENTITY #IMPLIED",
    "EXTERNAL-TEXT-ENTITY #IMPLIED (DEFAULT)",
    "EXTERNAL-TEXT-ENTITY #CAPACITY",
    "EXTERNAL-TEXT-ENTITY #CAPACITY (DEFAULT)",
    "EXTERNAL-TEXT-ENTITY #CHARSET",
    "EXTERNAL-TEXT-ENTITY #CHARSET (DEFAULT)",
    "EXTERNAL-TEXT-ENTITY #SYNTAX",
    "EXTERNAL-TEXT-ENTITY #SYNTAX (DEFAULT)",
    "EXTERNAL-TEXT-ENTITY #DTD",
    "EXTERNAL-TEXT-ENTITY #DTD (DEFAULT)",
    "EXTERNAL-TEXT-ENTITY #DOCUMENT",
    "FIND-END",
    "FIND-BODY",
    "FIND-START",
    "DOCUMENT-END",
    "DOCUMENT-PROCESSOR",
    "DOCUMENT-START",
    "PROCESS-START",
    "PROCESS",
    "PROCESS-END",
    "SYSTEM-START",
    "SYSTEM-END",
    "INVALID-DATA",
    "INVALID-DATA #IMPLIED",
    "SGML-DECLARATION-END",
    "DTD-END",
    "DTD-START",
    "PROLOG-END",
    "PROLOG-IN-ERROR",
    "EPILOG-START",
};

// Usage words of the built-in shelves (beside VHcfe_usageModifiable and
// VHcfe_usageReadOnly): usable in the translation type, and the usage of the
// output streams (#PROCESS-OUTPUT, #ERROR, #SUPPRESS, #SGML, #MAIN-OUTPUT).
constexpr uint32_t kUsable = 1;
constexpr uint32_t kOutputUsage = 161;

// The built-in shelves: streams, counters, switches, in number order.
// Usage words that depend on the translation type are set when declared.
constexpr VHcgn_builtinShelf kBuiltinStreams[VHcgn_builtinStreamCount] = {
    {VHcgn_typeStream, VHcgn_stAnonymous, "#ANONYMOUS", 0, 0, 0, 0, 1, 0},
    {VHcgn_typeStream, VHcgn_stProcessOutput, "#PROCESS-OUTPUT", kOutputUsage, 134, 0, 0, 1, 0},
    {VHcgn_typeStream, VHcgn_stError, "#ERROR", kOutputUsage, 134, 0, 0, 1, 0},
    {VHcgn_typeStream, VHcgn_stSuppress, "#SUPPRESS", kOutputUsage, 6, 0, 0, 1, 0},
    {VHcgn_typeStream, VHcgn_stAdditionalInfo, "#ADDITIONAL-INFO", VHcfe_usageReadOnly, 0, 0, 0, 1,
     0},
    {VHcgn_typeStream, VHcgn_stAppinfo, "#APPINFO", VHcfe_usageReadOnly, 0, 0, 0, 1, 0},
    {VHcgn_typeStream, VHcgn_stCommandLineNames, "#COMMAND-LINE-NAMES", VHcfe_usageReadOnly, 0, 0,
     1, 1, 0},
    {VHcgn_typeStream, VHcgn_stDoctype, "#DOCTYPE", VHcfe_usageReadOnly, 0, 0, 0, 1, 0},
    {VHcgn_typeStream, VHcgn_stFileName, "#FILE-NAME", VHcfe_usageReadOnly, 0, 0, 0, 1, 0},
    {VHcgn_typeStream, VHcgn_stLibrary, "#LIBRARY", VHcfe_usageModifiable, 255, 15, 1, 1, 0},
    {VHcgn_typeStream, VHcgn_stLibpath, "#LIBPATH", VHcfe_usageModifiable, 255, 15, 1, 1, 0},
    {VHcgn_typeStream, VHcgn_stLibvalue, "#LIBVALUE", VHcfe_usageModifiable, 255, 15, 1, 1, 0},
    {VHcgn_typeStream, VHcgn_stMessage, "#MESSAGE", VHcfe_usageReadOnly, 0, 0, 0, 1, 0},
    {VHcgn_typeStream, VHcgn_stPlatformInfo, "#PLATFORM-INFO", VHcfe_usageReadOnly, 0, 4, 1, 0, 0},
    {VHcgn_typeStream, VHcgn_stRecoveryInfo, "#RECOVERY-INFO", VHcfe_usageReadOnly, 0, 0, 0, 1, 0},
    {VHcgn_typeStream, VHcgn_stFunctionTraceBuffer, "#FUNCTION-TRACE-BUFFER", 0, 0, 3, 1, 1, 0},
    {VHcgn_typeStream, VHcgn_stLanguageVersion, "#LANGUAGE-VERSION", VHcfe_usageReadOnly, 0, 0, 0,
     1, 0},
    {VHcgn_typeStream, VHcgn_stSgml, "#SGML", kOutputUsage, 4, 0, 0, 1, 0},
    {VHcgn_typeStream, VHcgn_stMainOutput, "#MAIN-OUTPUT", kOutputUsage, 255, 0, 0, 1, 0},
    {VHcgn_typeStream, VHcgn_stUnattachedStream, "#UNATTACHED-STREAM", 0, 0, 0, 0, 1, 0},
};
// Row order matters in all three tables: VHcgn_BuiltinShelf picks a shelf by position, taking
// number 1 from the first row, so a new shelf belongs at the place its number gives.
constexpr VHcgn_builtinShelf kBuiltinCounters[VHcgn_builtinCounterCount] = {
    {VHcgn_typeCounter, VHcgn_ctSize, "#SIZE", 0, 0, 0, 0, 1, 0},
    {VHcgn_typeCounter, VHcgn_ctFunctionTraceDepth, "#FUNCTION-TRACE-DEPTH", 0, 0, 0, 0, 1, 0},
    {VHcgn_typeCounter, VHcgn_ctEteDocumentInfo, "#ETE_DOCUMENT_INFO", 0, 0, 0, 1, 1, 0},
    {VHcgn_typeCounter, VHcgn_ctClass, "#CLASS", kUsable, 0, 0, 0, 1, 0},
    {VHcgn_typeCounter, VHcgn_ctErrorCode, "#ERROR-CODE", kUsable, 0, 0, 0, 1, 0},
    {VHcgn_typeCounter, VHcgn_ctItem, "#ITEM", kUsable, 0, 0, 0, 1, 0},
    {VHcgn_typeCounter, VHcgn_ctLineNumber, "#LINE-NUMBER", kUsable, 0, 0, 0, 1, 0},
    {VHcgn_typeCounter, VHcgn_ctMarkupErrorCount, "#MARKUP-ERROR-COUNT", kUsable, 0, 0, 0, 1, 0},
    {VHcgn_typeCounter, VHcgn_ctMarkupWarningCount, "#MARKUP-WARNING-COUNT", kUsable, 0, 0, 0, 1,
     0},
    {VHcgn_typeCounter, VHcgn_ctMarkupErrorTotal, "#MARKUP-ERROR-TOTAL", kUsable, 0, 0, 0, 1, 0},
    {VHcgn_typeCounter, VHcgn_ctMarkupWarningTotal, "#MARKUP-WARNING-TOTAL", kUsable, 0, 0, 0, 1,
     0},
};
constexpr VHcgn_builtinShelf kBuiltinSwitches[VHcgn_builtinSwitchCount] = {
    {VHcgn_typeSwitch, VHcgn_swFirst, "#FIRST", kUsable, 0, 0, 0, 1, 0},
    {VHcgn_typeSwitch, VHcgn_swLast, "#LAST", kUsable, 0, 0, 0, 1, 0},
    {VHcgn_typeSwitch, VHcgn_swPrologInError, "#PROLOG-IN-ERROR", 0, 0, 0, 1, 1, 0},
};

// A hash table with chained buckets whose entries are also linked in order of first use. The
// buckets serve lookup; the order list decides how the section is written, so the image does not
// depend on hash values.
struct NameTable {
    // When set, names compare without regard to case and new names are stored folded. It must be
    // set while the table is still empty, since it governs how entries are matched and stored.
    bool folded = false;
    bool exactHash = false;
    // Set when a folded lookup hits an existing entry; while it is false, WriteFoldedNameTable
    // writes an empty section.
    bool found = false;
    VHcgn_rulesList* buckets[VHcgn_nameTableBuckets] = {};
    VHcgn_rulesList* first = nullptr;
    VHcgn_rulesList* last = nullptr;
    // Number of linked entries, and at the same time the number the next new entry receives.
    uint32_t count = 0;
};

// Indexes into Tables::names. Each folded table follows the exact table it is compared with when
// the folded sections are written.
enum {
    kElements,
    kFoldedElements,
    kReferencedElements,
    kEntities,
    kFoldedEntities,
    kTextEntities,
    kFoldedTextEntities,
    kTableCount
};

// All state gathered during one compilation and read by the section writers at the end. The values
// here are the defaults for a program that never calls the matching setter.
struct Tables {
    // The owner of each entry made by NewEntry. The rule lists, buckets and order links hold plain
    // pointers to the same objects, so VHcgn_TermProgramTables deletes through this vector alone.
    std::vector<VHcgn_rulesList*> owned;
    // One list per rule kind, null until VHcgn_GetRulesList first asks for it. The writers treat
    // null as "no such rules".
    VHcgn_rulesList* lists[VHcgn_ruleKindCount] = {};
    NameTable names[kTableCount];
    std::vector<VHcgn_builtinShelf> streams, counters, switches;
    bool builtinsDeclared = false;

    uint32_t translationType = VHcfe_processProgram;
    uint32_t debugging = 0;
    uint32_t referents = 0;
    uint32_t elementAttributes = 0;
    uint32_t dataAttributes = 0;
    uint32_t externalFunctions = 0;
    uint32_t groupMaskWords = 0;
    uint32_t frameMaximum = 0;
    uint32_t matchSlots = 0;
    uint32_t secondSize = 0;
    uint32_t binaryOutput = 0;
    // Kept apart from the text because a declared newline may be empty, which the text alone could
    // not tell from an undeclared one.
    bool newlineDeclared = false;
    std::string newline;
    int32_t entityFolding = 0;
    int32_t generalFolding = 1;
    int32_t declarationFirst = 0;
    bool lettersGiven = false;
    uint32_t lettersCount = 0;
    uint32_t lowerOffset = 0;
    uint32_t upperOffset = 0;
    // Tells VHcgn_WriteRulesLists that VHcgn_PrepareRulesListNames has run, so that a missing
    // driver list can still be given a pooled name.
    bool driverNamePrepared = false;
    uint32_t driverNameLength = 0;
    uint32_t driverNameOffset = 0;
};

// Null before VHcgn_InitProgramTables and after VHcgn_TermProgramTables. Nearly all access goes
// through T(), which checks for this.
Tables* tables = nullptr;

Tables& T() {
    VHCGN_CHECK(VHcgn_modProgramTables, tables != nullptr);
    return *tables;
}

// Creates an entry with its name in the constant pool and hands ownership to the tables. Because
// it adds to the pool, new entries have to be made before the pool section is written.
VHcgn_rulesList* NewEntry(const char* text, uint32_t length) {
    auto* entry = new VHcgn_rulesList{};
    uint32_t offset = 0;
    entry->name = VHcgn_AddConstantString(text, length, &offset);
    entry->nameOffset = offset;
    entry->nameLength = length;
    T().owned.push_back(entry);
    return entry;
}

// Finds the name or appends a new entry, so the same name yields the same pointer each time. In a
// folded table a miss folds the caller's buffer in place, while a hit leaves it as it was.
VHcgn_rulesList* Intern(NameTable& table, char* text, uint32_t length) {
    // The hash has to agree with the comparison below: in a folded table, names that differ only
    // in case must land in one bucket. An exact table may use the folded hash too; "Para" and
    // "PARA" then share a bucket but remain separate entries.
    uint32_t bucket = table.exactHash ? VHsys_HashExactMod(text, length, VHcgn_nameTableBuckets)
                                      : VHsys_HashFolded(text, length, VHcgn_nameTableBuckets);
    // Remembers the end of the chain, so that a miss can append there without walking the bucket a
    // second time.
    VHcgn_rulesList* tail = nullptr;
    for (VHcgn_rulesList* e = table.buckets[bucket]; e != nullptr; e = e->nextInBucket) {
        tail = e;
        // The comparison functions take a single length, so names of unequal length have to be
        // ruled out first.
        if (e->nameLength != length) continue;
        bool same = table.folded ? VHsys_EqualFolded(e->name, text, length) != 0
                                 : VHsys_EqualExact(e->name, text, length) != 0;
        if (same) {
            // The first interning of a name creates its entry and leaves the flag alone; interning
            // it again, in any case, sets the flag.
            if (table.folded) table.found = true;
            return e;
        }
    }
    // Folding comes before NewEntry so that the pooled name is the folded one, whichever spelling
    // came first.
    if (table.folded) VHsys_FoldCopy(text, text, length);
    VHcgn_rulesList* entry = NewEntry(text, length);
    // Numbers run from 0 in order of first use and equal the entry's position in the written
    // section.
    entry->number = table.count++;
    if (tail == nullptr)
        table.buckets[bucket] = entry;
    else
        tail->nextInBucket = entry;
    if (table.last == nullptr)
        table.first = entry;
    else
        table.last->nextInOrder = entry;
    // Moved on after the link from the old last entry is made; the other way round, the entry
    // would be linked to itself and the list cut off.
    table.last = entry;
    return entry;
}

// Intern needs a writable buffer because it may fold the text. The copy lets callers pass constant
// text; its length is explicit, so no terminator is needed.
VHcgn_rulesList* InternCopy(NameTable& table, const char* text, uint32_t length) {
    std::string copy(text, length);
    return Intern(table, copy.data(), length);
}

// Name records of sections 20 to 26: (length, offset, count, offsets).
void PutNamedList(const VHimg_writer& write, const VHcgn_rulesList* list) {
    // With a null list the header keeps its initial values and no offsets follow. The record is
    // still written, which keeps later records in their places where position identifies a list.
    VHimg_namedCodeList header;
    if (list != nullptr) {
        header.nameLength = list->nameLength;
        header.nameOffset = list->nameOffset;
        header.count = static_cast<uint32_t>(list->rules.size());
    }
    VHimg_PutRecord(write, header);
    if (list != nullptr)
        for (uint32_t offset : list->rules) VHimg_PutWord(write, offset);
}

// The count in the header and the records that follow agree because Intern raises the count and
// links the entry in the same call.
void WriteNameTable(const VHimg_writer& write, uint32_t section, const NameTable& table) {
    VHimg_PutSectionHeader(write, section, table.count);
    for (const VHcgn_rulesList* e = table.first; e != nullptr; e = e->nextInOrder)
        PutNamedList(write, e);
}

// Sections 21, 23 and 25: only the folded entries that match two or more
// entries of the exact table, and only when a folded lookup ever found one.
void WriteFoldedNameTable(const VHimg_writer& write, uint32_t section, const NameTable& folded,
                          const NameTable& exact) {
    // Gathered before anything is written, since the section header carries the number of records
    // and precedes them.
    std::vector<const VHcgn_rulesList*> chosen;
    if (folded.found) {
        for (const VHcgn_rulesList* f = folded.first; f != nullptr; f = f->nextInOrder) {
            // Counting stops at two, which is enough to decide. If the exact table holds "Para"
            // and "PARA", the folded entry for them matches twice and is written; with "Para"
            // alone it matches once and is left out.
            int matches = 0;
            for (const VHcgn_rulesList* e = exact.first; e != nullptr && matches < 2;
                 e = e->nextInOrder)
                if (e->nameLength == f->nameLength &&
                    VHsys_EqualFolded(e->name, f->name, f->nameLength))
                    ++matches;
            if (matches >= 2) chosen.push_back(f);
        }
    }
    VHimg_PutSectionHeader(write, section, static_cast<uint32_t>(chosen.size()));
    for (const VHcgn_rulesList* f : chosen) PutNamedList(write, f);
}

// The usage word of a built-in shelf in a translation type.
uint32_t UsageIn(const VHcgn_builtinShelf& s, uint32_t type, int32_t declarationFirst) {
    // The rows in the constant tables describe the general case; this applies the exceptions.
    // Shelves without an exception keep the table's word, as #SUPPRESS keeps kOutputUsage in every
    // translation type.
    if (s.type == VHcgn_typeStream) {
        switch (s.number) {
        case VHcgn_stProcessOutput:
        case VHcgn_stError:
        // These three depend on the declaration-first flag and not on the translation type, so the
        // flag has to be set before the shelves are declared.
        case VHcgn_stMainOutput: return declarationFirst ? 0 : kOutputUsage;
        case VHcgn_stAdditionalInfo:
        case VHcgn_stAppinfo:
        case VHcgn_stDoctype:
        case VHcgn_stFileName:
        case VHcgn_stMessage:
        case VHcgn_stRecoveryInfo: return type == VHcfe_crossTranslation ? 0 : VHcfe_usageReadOnly;
        case VHcgn_stLibrary:
        case VHcgn_stLibpath:
        case VHcgn_stLibvalue: return type == VHcfe_crossTranslation ? 0 : VHcfe_usageModifiable;
        case VHcgn_stSgml:
            return type == VHcfe_downTranslation || type == VHcfe_crossTranslation ? 0
                                                                                   : kOutputUsage;
        default: return s.usage;
        }
    }
    // In a cross translation the usable counters become unusable, except #ITEM. Counters whose
    // table word is 0, such as #SIZE, fail the last test and keep that 0 below.
    if (s.type == VHcgn_typeCounter && s.number != VHcgn_ctItem && s.usage == kUsable)
        return type == VHcfe_crossTranslation ? 0 : kUsable;
    return s.usage;
}

// Writes the record from the copy that DeclareList prepared, because the name offset is filled in
// there. Usage is not written; the flag word says that the usage bits are absent.
void WriteBuiltinShelf(const VHimg_writer& write, const VHcgn_builtinShelf& s) {
    VHimg_shelfRecord r;
    r.nameLength = static_cast<uint32_t>(std::strlen(s.name));
    r.nameOffset = s.nameOffset;
    r.flags = VHimg_shelfNoUsageBits;
    // A variable shelf is written with size 0xffffffff, the unsigned form of the -1 that
    // DeclareList gives the front end. Any other shelf is fixed at one item and starts with one.
    if (s.variable) {
        r.declaredSize = 0xffffffffu;
        r.initialCount = s.initialSize;
    } else {
        r.flags |= VHimg_shelfFixedSize;
        r.declaredSize = 1;
        r.initialCount = 1;
    }
    VHimg_PutShelfRecord(write, r, false);
}

// A shelf the program declared (or used without declaring), as the front
// end describes it.
void WriteUserShelf(const VHimg_writer& write, const VHcfe_shelfDescriptor* d, bool opaque) {
    // Flags, size and initial count come from the front end, so the rules for deriving them stay
    // in one place for declared and undeclared shelves.
    VHcfe_shelfRecordWords words = VHcfe_ShelfRecordOf(d);
    VHimg_shelfRecord r;
    r.nameLength = static_cast<uint32_t>(d->entry->length);
    // The offset is read, not made here: the name must have reached the pool before the shelf
    // sections are written.
    r.nameOffset = d->entry->poolOffset;
    r.flags = words.flags;
    r.declaredSize = words.declaredSize;
    r.initialCount = words.initialCount;
    // Opaque types are numbered from 1 in the compiler, from 0 in the record.
    r.opaqueType = opaque && d->info.subKind > 0 ? d->info.subKind - 1 : 0;
    VHimg_PutShelfRecord(write, r, opaque);
}

// Builds the working list of one shelf type from its constant table and registers each shelf with
// the front end. It replaces the previous contents of the list, which ends any pointer
// VHcgn_BuiltinShelf gave out for it.
void DeclareList(std::vector<VHcgn_builtinShelf>& out, const VHcgn_builtinShelf* table, uint32_t n,
                 uint32_t type, int32_t declarationFirst) {
    out.clear();
    for (uint32_t i = 0; i < n; ++i) {
        // A copy, because the usage and the name offset differ between compilations while the
        // table is constant.
        VHcgn_builtinShelf s = table[i];
        s.usage = UsageIn(s, type, declarationFirst);
        uint32_t offset = 0;
        size_t length = std::strlen(s.name);
        VHcgn_AddConstantString(s.name, length, &offset);
        s.nameOffset = offset;
        out.push_back(s);
        // Entered with the front end under its folded name, so that the
        // shelf checks and references find it by type and number.
        char folded[256];
        // The folded text is passed on with its length, so the buffer needs no terminator. Its 256
        // bytes bound the length of a built-in name; the longest now has 22 characters.
        VHsys_FoldCopy(s.name, folded, length);
        // The front end may return no descriptor. The shelf then still stands in the list and is
        // written to the image, but there is nothing to fill in.
        if (VHcfe_shelfDescriptor* d = VHcfe_DefinePredefinedShelf(
                s.type, static_cast<int32_t>(s.number), folded, length)) {
            // The row index, counted from 0, while the call above passed the shelf number. For
            // #ERROR, the third stream row, this stores 2.
            d->info.number = i;
            d->info.size = s.variable ? -1 : 1;
            d->info.initialCount = s.variable ? s.initialSize : 1;
            // Takes the usage already adjusted for this translation type, so the checks made from
            // the descriptor agree with the list.
            d->info.usage = s.usage;
            d->info.secondMask = s.operations;
            d->info.thirdMask = s.attributes;
        }
    }
}

}  // namespace

// Can be asked at any time: without tables the answer is 0, where the other accessors stop at the
// check in T().
uint32_t VHcgn_DebuggingInformation() { return tables != nullptr ? tables->debugging : 0; }

// Starts a compilation with empty tables. Earlier tables are released first, so calling it twice
// does not leak them, but entries handed out before become invalid.
void VHcgn_InitProgramTables(uint32_t debuggingFlag) {
    VHcgn_TermProgramTables();
    tables = new Tables;
    tables->debugging = debuggingFlag;
    tables->names[kFoldedElements].folded = true;
    tables->names[kFoldedEntities].folded = true;
    tables->names[kFoldedTextEntities].folded = true;
    // Referenced element names are the one table hashed on the exact text. Like the folded flags
    // above, this is set before the first name goes in, since a later change would make existing
    // entries unreachable in their buckets.
    tables->names[kReferencedElements].exactHash = true;
}

// Frees the entries and then the tables; a second call finds null and does nothing. Every entry,
// built-in shelf or newline pointer obtained earlier is invalid afterwards.
void VHcgn_TermProgramTables() {
    if (tables == nullptr) return;
    for (VHcgn_rulesList* e : tables->owned) delete e;
    delete tables;
    tables = nullptr;
}

// Creates the list on first request. A caller that asks for a list is expected to add a code block
// to it, because the rules list writer treats an existing but empty list as an internal error. To
// test whether rules exist, use VHcgn_FindRulesList.
VHcgn_rulesList* VHcgn_GetRulesList(uint32_t kind) {
    VHCGN_CHECK(VHcgn_modProgramTables, kind < VHcgn_ruleKindCount);
    Tables& t = T();
    if (t.lists[kind] == nullptr) {
        const char* name = kRuleKindNames[kind];
        t.lists[kind] = NewEntry(name, static_cast<uint32_t>(std::strlen(name)));
        t.lists[kind]->number = kind;
    }
    return t.lists[kind];
}

// Returns null when no rule of this kind has been seen and creates nothing, so asking does not
// change what is written.
VHcgn_rulesList* VHcgn_FindRulesList(uint32_t kind) {
    VHCGN_CHECK(VHcgn_modProgramTables, kind < VHcgn_ruleKindCount);
    return T().lists[kind];
}

const char* VHcgn_RuleKindName(uint32_t kind) {
    VHCGN_CHECK(VHcgn_modProgramTables, kind < VHcgn_ruleKindCount);
    return kRuleKindNames[kind];
}

// Case counts here: "Para" and "PARA" become two entries with separate rules.
VHcgn_rulesList* VHcgn_InternElementName(const char* text, uint32_t length) {
    return InternCopy(T().names[kElements], text, length);
}
// Takes a writable buffer because a new name is folded in place; a caller that still needs the
// original spelling has to keep its own copy.
VHcgn_rulesList* VHcgn_InternFoldedElementName(char* text, uint32_t length) {
    return Intern(T().names[kFoldedElements], text, length);
}
VHcgn_rulesList* VHcgn_InternEntityName(const char* text, uint32_t length) {
    return InternCopy(T().names[kEntities], text, length);
}
VHcgn_rulesList* VHcgn_InternFoldedEntityName(char* text, uint32_t length) {
    return Intern(T().names[kFoldedEntities], text, length);
}
VHcgn_rulesList* VHcgn_InternTextEntityName(const char* text, uint32_t length) {
    return InternCopy(T().names[kTextEntities], text, length);
}
VHcgn_rulesList* VHcgn_InternFoldedTextEntityName(char* text, uint32_t length) {
    return Intern(T().names[kFoldedTextEntities], text, length);
}
// Kept apart from the element rule names, so interning a name here does not make
// VHcgn_WriteElementRuleNames demand rules for it.
VHcgn_rulesList* VHcgn_InternReferencedElementName(const char* text, uint32_t length) {
    return InternCopy(T().names[kReferencedElements], text, length);
}

int32_t VHcgn_FoldElementRuleNames() { return 0; }
void VHcgn_SetEntityNameCaseFolding(int32_t flag) { T().entityFolding = flag; }
int32_t VHcgn_EntityNameCaseFolding() { return T().entityFolding; }
void VHcgn_SetGeneralNameCaseFolding(int32_t flag) { T().generalFolding = flag; }
int32_t VHcgn_GeneralNameCaseFolding() { return T().generalFolding; }

// The type steers the program header, the layout of the rules lists and the pooled driver name, so
// it has to be final before VHcgn_PrepareRulesListNames runs.
void VHcgn_SetTranslationType(uint32_t type) {
    VHCGN_CHECK(VHcgn_modProgramTables,
                type >= VHcfe_contextTranslation && type <= VHcfe_processProgram);
    T().translationType = type;
}
uint32_t VHcgn_TranslationType() { return T().translationType; }

// Accepts one declaration per compilation; a second call fails the check. Later changes to the
// text go through VHcgn_ReplaceNewlineSequence.
void VHcgn_SetNewlineSequence(const char* text, uint32_t length) {
    Tables& t = T();
    VHCGN_CHECK(VHcgn_modProgramTables, !t.newlineDeclared);
    t.newlineDeclared = true;
    t.newline.assign(text, length);
}
// Requires an earlier VHcgn_SetNewlineSequence, so a replacement cannot turn an undeclared newline
// into a declared one.
void VHcgn_ReplaceNewlineSequence(const char* text, uint32_t length) {
    Tables& t = T();
    VHCGN_CHECK(VHcgn_modProgramTables, t.newlineDeclared);
    t.newline.assign(text, length);
}
int32_t VHcgn_NewlineDeclared() { return T().newlineDeclared; }
// The pointer holds until the text is next set or replaced, or the tables are freed. Use it with
// VHcgn_NewlineLength, since the text may contain null characters.
const char* VHcgn_NewlineText() { return T().newline.c_str(); }
uint32_t VHcgn_NewlineLength() { return static_cast<uint32_t>(T().newline.size()); }

// Overwrites both values, even with smaller ones, whereas VHcgn_RaiseInputRecordMaxima treats each
// value separately and never lowers it. Setting 3 and 10 and then raising with 5 and 4 leaves 5
// and 10.
void VHcgn_SetInputRecordMaxima(uint32_t first, uint32_t second) {
    T().matchSlots = first;
    T().secondSize = second;
}
void VHcgn_RaiseInputRecordMaxima(uint32_t first, uint32_t second) {
    Tables& t = T();
    if (first > t.matchSlots) t.matchSlots = first;
    if (second > t.secondSize) t.secondSize = second;
}
void VHcgn_RaiseFrameMaximum(uint32_t value) {
    if (value > T().frameMaximum) T().frameMaximum = value;
}
void VHcgn_SetReferentsUsed() { T().referents = 1; }
int32_t VHcgn_ReferentsUsed() { return static_cast<int32_t>(T().referents); }
void VHcgn_SetElementAttributesUsed() { T().elementAttributes = 1; }
void VHcgn_SetDataAttributesUsed() { T().dataAttributes = 1; }
void VHcgn_SetExternalFunctionsUsed() { T().externalFunctions = 1; }
void VHcgn_SetGroupMaskWords(uint32_t words) { T().groupMaskWords = words; }
// Keeps the value within 0 to 3, so 5 is stored as 1.
void VHcgn_SetBinaryOutputOrdering(uint32_t value) { T().binaryOutput = value % 4; }
// Read while the built-in shelves are declared; setting it afterwards does not change usage words
// already computed.
void VHcgn_SetDeclarationFirst(int32_t flag) { T().declarationFirst = flag; }
int32_t VHcgn_DeclarationFirst() { return T().declarationFirst; }

// Both strings must hold count characters, with the character at each position of one paired with
// the same position of the other. They go into the constant pool and only their offsets are kept,
// so this must come before the pool is written.
void VHcgn_SetLettersPairs(const char* lower, const char* upper, uint32_t count) {
    Tables& t = T();
    t.lettersGiven = true;
    t.lettersCount = count;
    VHcgn_AddConstantString(lower, count, &t.lowerOffset);
    VHcgn_AddConstantString(upper, count, &t.upperOffset);
}

// Fills the three lists for the given type, which is used for the usage words and is not stored as
// the program's translation type. Calling it again rebuilds all three.
void VHcgn_DeclareBuiltinShelves(uint32_t translationType) {
    Tables& t = T();
    VHCGN_CHECK(VHcgn_modProgramTables, translationType >= 1 && translationType <= 5);
    DeclareList(t.streams, kBuiltinStreams, VHcgn_builtinStreamCount, translationType,
                t.declarationFirst);
    DeclareList(t.counters, kBuiltinCounters, VHcgn_builtinCounterCount, translationType,
                t.declarationFirst);
    DeclareList(t.switches, kBuiltinSwitches, VHcgn_builtinSwitchCount, translationType,
                t.declarationFirst);
    t.builtinsDeclared = true;
}

// Returns a pointer into the working list, valid until the shelves are declared again or the
// tables are freed.
const VHcgn_builtinShelf* VHcgn_BuiltinShelf(uint32_t type, uint32_t number) {
    Tables& t = T();
    std::vector<VHcgn_builtinShelf>* list = type == VHcgn_typeStream    ? &t.streams
                                            : type == VHcgn_typeCounter ? &t.counters
                                            : type == VHcgn_typeSwitch  ? &t.switches
                                                                        : nullptr;
    // Shelf numbers start at 1, so number 2 reads index 1 and 0 names no shelf. Before the shelves
    // are declared the lists are empty and every request yields null.
    if (list == nullptr || number == 0 || number > list->size()) return nullptr;
    return &(*list)[number - 1];
}

// Writes the section in a fixed sequence: header record, newline text, platform tag. The two
// strings carry their lengths, so a reader can step over them.
void VHcgn_WriteProgramHeader(const VHimg_writer& write) {
    Tables& t = T();
    VHsys_services* services = VHsys_Services();
    VHCGN_CHECK(VHcgn_modImageWriter, services != nullptr && services->tagProvider != nullptr);
    VHCGN_CHECK(VHcgn_modImageWriter, t.translationType >= 1 && t.translationType <= 5);
    VHimg_programHeader h;
    h.targetSystem = services->imageCheckWord;
    h.translationType = t.translationType;
    h.usesReferents = t.referents;
    h.elementAttributes = t.elementAttributes;
    h.dataAttributes = t.dataAttributes;
    h.newlineDeclared = t.newlineDeclared ? 1 : 0;
    h.groupMaskWords = t.groupMaskWords;
    h.frameMaximum = t.frameMaximum;
    h.externalFunctions = t.externalFunctions;
    h.debugInformation = t.debugging;
    VHimg_PutSectionHeader(write, VHimg_secProgramHeader, VHimg_programHeaderCount);
    VHimg_PutRecord(write, h);
    // Written even when no newline was declared, then with length 0; the flag in the record tells
    // the two cases apart.
    VHimg_PutCountedString(write, t.newline.data(), static_cast<uint32_t>(t.newline.size()));
    char tag[VHimg_platformTagCapacity] = {};
    uint32_t length = 0;
    // The provider must report success and a length within the buffer; otherwise the build stops
    // here, before a bad length is used to read from the tag.
    if (services->tagProvider(tag, sizeof tag, &length) != 1 || length > sizeof tag)
        VHcgn_InternalError(VHcgn_modImageWriter, __LINE__);
    VHimg_PutCountedString(write, tag, length);
}

// The section is written whether or not letters were declared. Without them the record keeps its
// initial values.
void VHcgn_WriteLettersPairs(const VHimg_writer& write) {
    Tables& t = T();
    VHimg_lettersPairs p;
    if (t.lettersGiven) {
        p.lowerCount = p.upperCount = t.lettersCount;
        p.lowerOffset = t.lowerOffset;
        p.upperOffset = t.upperOffset;
    }
    VHimg_PutSectionHeader(write, VHimg_secLettersPairs, VHimg_lettersPairsCount);
    VHimg_PutRecord(write, p);
}

// Writes built-in shelves first and the program's own after them, under one common count: the 3
// built-in switches and 2 declared ones give a header of 5. A type without built-ins, such as
// opaque, has just the program's shelves.
void VHcgn_WriteGlobalShelves(uint32_t section, uint32_t type, const VHimg_writer& write) {
    Tables& t = T();
    const std::vector<VHcgn_builtinShelf>* builtins = type == VHcgn_typeStream    ? &t.streams
                                                      : type == VHcgn_typeCounter ? &t.counters
                                                      : type == VHcgn_typeSwitch  ? &t.switches
                                                                                  : nullptr;
    uint32_t count = builtins != nullptr ? static_cast<uint32_t>(builtins->size()) : 0;
    const std::vector<VHcfe_shelfDescriptor*>& user = VHcfe_UserGlobalShelves(type);
    VHimg_PutSectionHeader(write, section, count + static_cast<uint32_t>(user.size()));
    if (builtins != nullptr)
        for (const VHcgn_builtinShelf& s : *builtins) WriteBuiltinShelf(write, s);
    for (const VHcfe_shelfDescriptor* d : user) WriteUserShelf(write, d, type == VHcgn_typeOpaque);
}

void VHcgn_WriteGlobalCounters(const VHimg_writer& write) {
    VHcgn_WriteGlobalShelves(VHimg_secGlobalCounters, VHcgn_typeCounter, write);
}
void VHcgn_WriteGlobalSwitches(const VHimg_writer& write) {
    VHcgn_WriteGlobalShelves(VHimg_secGlobalSwitches, VHcgn_typeSwitch, write);
}
void VHcgn_WriteGlobalStreams(const VHimg_writer& write) {
    VHcgn_WriteGlobalShelves(VHimg_secGlobalStreams, VHcgn_typeStream, write);
}
void VHcgn_WriteGlobalOpaqueShelves(const VHimg_writer& write) {
    VHcgn_WriteGlobalShelves(VHimg_secGlobalOpaqueShelves, VHcgn_typeOpaque, write);
}

// Local shelves have no built-in members, so the front end's templates make up the whole section.
void VHcgn_WriteLocalShelves(uint32_t section, uint32_t type, const VHimg_writer& write) {
    const std::vector<VHcfe_shelfDescriptor*>& locals = VHcfe_LocalShelfTemplates(type);
    VHimg_PutSectionHeader(write, section, static_cast<uint32_t>(locals.size()));
    for (const VHcfe_shelfDescriptor* d : locals)
        WriteUserShelf(write, d, type == VHcgn_typeOpaque);
}

void VHcgn_WriteBinaryOutputOrdering(const VHimg_writer& write) {
    VHimg_PutSectionHeader(write, VHimg_secBinaryOutputOrdering, 1);
    VHimg_PutWord(write, T().binaryOutput);
}

// Settles the rules of each element name before writing anything, so an undefined name is reported
// before the section begins. A name with rules of its own is left untouched.
void VHcgn_WriteElementRuleNames(const VHimg_writer& write) {
    Tables& t = T();
    VHcgn_rulesList* implied = t.lists[VHcgn_rkImplied];
    for (VHcgn_rulesList* e = t.names[kElements].first; e != nullptr; e = e->nextInOrder) {
        if (!e->rules.empty()) continue;
        if (implied != nullptr) {
            // Copies the code offsets, so the name can be written like one with its own rules and
            // needs no fallback marker.
            e->rules = implied->rules;
            continue;
        }
        // Without implied rules, an exact name may still be covered by a folded entry that has
        // rules. It is then written with a count of 0 instead of being reported.
        bool foldedHasRules = false;
        for (VHcgn_rulesList* f = t.names[kFoldedElements].first; f != nullptr; f = f->nextInOrder)
            if (f->nameLength == e->nameLength &&
                VHsys_EqualFolded(f->name, e->name, e->nameLength) && !f->rules.empty())
                foldedHasRules = true;
        if (foldedHasRules) continue;
        char detail[512];
        VHsys_FormatBounded(
            detail, sizeof detail,
            "The generic identifier '%.*s' was referenced in the program but was never "
            "defined and there are no #IMPLIED ELEMENT rules.",
            static_cast<int>(VHsys_ClipNameLength(e->nameLength)), e->name);
        VHcgn_ReportNoUnwind(1, VHerr_undefinedGenericIdentifier, detail, nullptr, nullptr, 0);
        VHsys_Unwind();
    }
    WriteNameTable(write, VHimg_secElementRuleNames, t.names[kElements]);
}

// Gives the implied rules to folded names that have none. VHcgn_WriteElementRuleNames looks at
// folded rules only when there are no implied ones, so the two writers do not depend on which runs
// first.
void VHcgn_WriteFoldedElementRuleNames(const VHimg_writer& write) {
    Tables& t = T();
    VHcgn_rulesList* implied = t.lists[VHcgn_rkImplied];
    if (implied != nullptr)
        for (VHcgn_rulesList* f = t.names[kFoldedElements].first; f != nullptr; f = f->nextInOrder)
            if (f->rules.empty()) f->rules = implied->rules;
    WriteFoldedNameTable(write, VHimg_secFoldedElementRuleNames, t.names[kFoldedElements],
                         t.names[kElements]);
}

// Unlike element names, entity names get no implied rules filled in here; an entry without rules
// is written with a count of 0.
void VHcgn_WriteEntityRuleNames(const VHimg_writer& write) {
    WriteNameTable(write, VHimg_secEntityRuleNames, T().names[kEntities]);
}
void VHcgn_WriteFoldedEntityRuleNames(const VHimg_writer& write) {
    WriteFoldedNameTable(write, VHimg_secFoldedEntityRuleNames, T().names[kFoldedEntities],
                         T().names[kEntities]);
}
void VHcgn_WriteTextEntityRuleNames(const VHimg_writer& write) {
    WriteNameTable(write, VHimg_secTextEntityRuleNames, T().names[kTextEntities]);
}
void VHcgn_WriteFoldedTextEntityRuleNames(const VHimg_writer& write) {
    WriteFoldedNameTable(write, VHimg_secFoldedTextEntityRuleNames, T().names[kFoldedTextEntities],
                         T().names[kTextEntities]);
}

// Lists in this section are identified by position, so the sequence of writes below is part of the
// image format. Each path writes 39 records: 12, the find list, 9, 12, the driver list, 2 and 2.
// That total has to stay in step with VHimg_rulesListCount.
void VHcgn_WriteRulesLists(const VHimg_writer& write) {
    Tables& t = T();
    VHCGN_CHECK(VHcgn_modImageWriter, t.translationType >= 1 && t.translationType <= 5);

    // Writes one list under its own name, or an empty record if it was never created.
    auto plain = [&](uint32_t kind) {
        VHcgn_rulesList* list = t.lists[kind];
        // A list that was created holds at least one code block ("Program
        // lost its rules list" otherwise).
        if (list != nullptr && list->rules.empty())
            VHcgn_InternalError(VHcgn_modImageWriter, __LINE__);
        PutNamedList(write, list);
    };
    // Joins several lists into one record under a single name. The order of the members is the
    // order of the code blocks in the image, and missing lists add nothing.
    auto combined = [&](const VHcgn_rulesList* named, const char* fallbackName,
                        std::initializer_list<uint32_t> members) {
        VHimg_namedCodeList header;
        if (named != nullptr) {
            header.nameLength = named->nameLength;
            header.nameOffset = named->nameOffset;
        } else {
            // The pool is already written: the name was pooled beforehand.
            VHCGN_CHECK(VHcgn_modImageWriter, t.driverNamePrepared);
            (void)fallbackName;
            header.nameLength = t.driverNameLength;
            header.nameOffset = t.driverNameOffset;
        }
        // Summed first because the count precedes the offsets. Members with 2 blocks, no list and
        // 1 block give a count of 3, followed by three offsets.
        for (uint32_t m : members)
            if (t.lists[m] != nullptr)
                header.count += static_cast<uint32_t>(t.lists[m]->rules.size());
        VHimg_PutRecord(write, header);
        for (uint32_t m : members)
            if (t.lists[m] != nullptr)
                for (uint32_t offset : t.lists[m]->rules) VHimg_PutWord(write, offset);
        return header.count;
    };

    VHimg_PutSectionHeader(write, VHimg_secRulesLists, VHimg_rulesListCount);
    // These and the other bare numbers below are rule kinds, that is, indexes into kRuleKindNames.
    // The order is deliberate: 42, DTD-START, goes before 41, DTD-END.
    static constexpr uint32_t kFirst[] = {0, 1, 2, 3, 16, 17, 40, 42, 41, 43, 44, 45};
    for (uint32_t kind : kFirst) plain(kind);

    VHcgn_rulesList* findBody = t.lists[VHcgn_rkFindBody];
    VHCGN_CHECK(VHcgn_modImageWriter, findBody != nullptr);
    // Type 4 puts PROCESS-START and PROCESS-END around the find lists. The other types place them
    // in the driver record further down, so each is written once in every type.
    if (t.translationType == 4)
        combined(findBody, nullptr, {33, 29, 28, 27, 35});
    else
        combined(findBody, nullptr, {29, 28, 27});

    for (uint32_t kind = 18; kind <= 26; ++kind) plain(kind);
    static constexpr uint32_t kPairs[] = {8, 9, 6, 7, 10, 11, 12, 13, 14, 15, 4, 5};
    for (uint32_t kind : kPairs) plain(kind);

    if (t.translationType == 5) {
        uint32_t total = combined(t.lists[VHcgn_rkProcess], "PROCESS", {33, 34, 35});
        // Raised when the PROCESS-START, PROCESS and PROCESS-END lists together hold a single code
        // block. The record is already written by then, so the report does not alter the section.
        if (total == 1) VHcgn_Report(0, VHerr_noProcessRules, nullptr, nullptr, nullptr, 0);
    } else if (t.translationType == 4) {
        combined(t.lists[VHcgn_rkDocumentProcessor], "DOCUMENT-PROCESSOR", {32, 31, 30});
    } else {
        combined(t.lists[VHcgn_rkDocumentProcessor], "DOCUMENT-PROCESSOR", {33, 32, 31, 30, 35});
    }

    plain(VHcgn_rkSystemStart);
    plain(VHcgn_rkSystemEnd);
    VHcgn_rulesList* invalid = t.lists[VHcgn_rkInvalidData];
    // The last two places hold the INVALID-DATA pair if it has rules, and otherwise repeat the
    // MARKED-SECTION IGNORE pair. Testing for an empty list here also keeps plain from raising an
    // internal error over one.
    if (invalid != nullptr && !invalid->rules.empty()) {
        plain(VHcgn_rkInvalidData);
        plain(VHcgn_rkInvalidDataImplied);
    } else {
        plain(VHcgn_rkMarkedIgnore);
        plain(VHcgn_rkMarkedIgnoreImplied);
    }
}

void VHcgn_WriteInputRecordMaxima(const VHimg_writer& write) {
    VHimg_matchMaxima m;
    m.matchSlots = T().matchSlots;
    m.secondSize = T().secondSize;
    VHimg_PutSectionHeader(write, VHimg_secMatchMaxima, 1);
    VHimg_PutRecord(write, m);
}

// Pools the name that the driver record needs when its list does not exist. Call it once the
// translation type and rules lists are final and before the pool is written. For type 5 without a
// PROCESS list it pools "PROCESS", length 7.
void VHcgn_PrepareRulesListNames() {
    Tables& t = T();
    const char* name = t.translationType == 5 ? "PROCESS" : "DOCUMENT-PROCESSOR";
    uint32_t kind = t.translationType == 5 ? VHcgn_rkProcess : VHcgn_rkDocumentProcessor;
    if (t.lists[kind] == nullptr && !t.driverNamePrepared) {
        t.driverNameLength = static_cast<uint32_t>(std::strlen(name));
        VHcgn_AddConstantString(name, t.driverNameLength, &t.driverNameOffset);
    }
    // Set even when the list exists and nothing was pooled, since it records that the step has
    // run; a repeated call does not pool the name again.
    t.driverNamePrepared = true;
}
