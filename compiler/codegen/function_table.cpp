// The function table (see function_table.h).
#include "compiler/codegen/function_table.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/function_operators.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/tokens.h"
#include "system/chartables.h"

namespace {

// Keeps the compiler's records of functions, their arguments and their libraries, and writes them
// out as two image sections. A name is looked up in one of two hash indexes, while a separate
// choice between two definition lists fixes a record's ordinal and the section it is written to.
// VHcgn_NewFunctionRecord ties the two together by finding or making the record, chaining it under
// its name and entering it in a list. The state sits in one Tables object whose deques own the
// records, so pointers to them hold until the table is initialised again or ended. Frame counts
// and argument links must be final before VHcgn_WriteFunctionTables runs, since it derives slots
// from them.
struct List {
    VHcgn_functionRecord* head = nullptr;
    VHcgn_functionRecord* tail = nullptr;
    uint32_t count = 0;
};

// The records of each table are found through a hash index by name. Each
// index entry heads the chain (through bucketLink) of the records of that
// name, in the order they were made, so a lookup finds the first record
// made with the name, and a new record goes after the others of its name.
// The index is open-addressed: a lookup reads one slot (its hash, length
// and head) and compares the name only where those match.
class NameIndex {
  public:
    // The head of the chain of the name, or null when no record has it.
    VHcgn_functionRecord** Find(const char* name, size_t length) {
        // Before the first Insert there are no slots, and the loop below would read outside the
        // empty vector.
        if (count_ == 0) return nullptr;
        const uint64_t hash = Hash(name, length);
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            // Probing stops at a free slot. Insert keeps at least a quarter of the slots free, so
            // the loop ends for a missing name too.
            if (slot.head == nullptr) return nullptr;
            if (slot.hash == hash && slot.length == length &&
                std::memcmp(slot.key, name, length) == 0)
                return &slot.head;
        }
    }

    // Enters a name that the index does not hold yet.
    void Insert(const char* name, size_t length, VHcgn_functionRecord* head) {
        // Grows at three quarters full: 64 slots take 48 names, and the 49th gives 196 > 192 and
        // doubles them. The first name gives 4 > 0 and creates the slots.
        if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
        ++count_;
        Place(Hash(name, length), Keep(name, length), length, head);
    }

  private:
    struct Slot {
        uint64_t hash = 0;
        // Not NUL-terminated; the length beside it bounds the key. The bytes belong to blocks_ or
        // large_.
        const char* key = nullptr;
        size_t length = 0;
        // Null marks a free slot, so a name must be entered with a real record.
        VHcgn_functionRecord* head = nullptr;
    };

    static uint64_t Hash(const char* name, size_t length) {
        // FNV-1a, then mixed so that the low bits depend on every byte.
        uint64_t h = 14695981039346656037ull;
        for (size_t i = 0; i < length; ++i)
            h = (h ^ static_cast<unsigned char>(name[i])) * 1099511628211ull;
        h ^= h >> 32;
        h *= 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }

    // Puts the entry in the first free slot from its hash onwards. It does not look for an equal
    // name and needs a free slot to exist, both of which its callers see to.
    void Place(uint64_t hash, const char* key, size_t length, VHcgn_functionRecord* head) {
        size_t i = hash & mask_;
        while (slots_[i].head != nullptr) i = (i + 1) & mask_;
        slots_[i] = Slot{hash, key, length, head};
    }

    void Grow() {
        // The size starts at 64 and doubles, so it stays a power of two and mask_ can stand in for
        // a modulo. After the swap, old holds the former slots.
        std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        // Positions depend on the mask, so each entry is placed anew, using its stored hash. The
        // key bytes stay where they are.
        for (const Slot& slot : old)
            if (slot.head != nullptr) Place(slot.hash, slot.key, slot.length, slot.head);
    }

    // A copy of the name that lives as long as the index.
    const char* Keep(const char* name, size_t length) {
        // Names above 16384 bytes get a string of their own, so that a long one does not waste the
        // rest of a block. A deque does not move its elements when it grows at the end, so the
        // returned pointer holds.
        if (length > blockSize / 4) {
            large_.emplace_back(name, length);
            return large_.back().data();
        }
        // A name is not split over two blocks: if it does not fit in what is left, that space is
        // given up and a new block begun.
        if (blocks_.empty() || blockUsed_ + length > blockSize) {
            blocks_.push_back(std::make_unique<char[]>(blockSize));
            blockUsed_ = 0;
        }
        char* copy = blocks_.back().get() + blockUsed_;
        std::memcpy(copy, name, length);
        blockUsed_ += length;
        return copy;
    }

    static constexpr size_t blockSize = 65536;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t blockUsed_ = 0;
    std::deque<std::string> large_;
};

struct Tables {
    // Indexed by table, which is a separate choice from the list: VHcgn_CreateUndeclaredFunction
    // enters a record in table 0 and list 1.
    NameIndex byName[2];
    List lists[2];
    // Records live for the compilation; the deques keep their addresses.
    std::deque<VHcgn_functionRecord> functions;
    std::deque<VHcgn_argumentRecord> arguments;
    std::deque<VHcgn_libraryRecord> libraries;
    // Argument records given back for reuse. They still belong to the arguments deque.
    std::vector<VHcgn_argumentRecord*> freeArguments;
    const char* defaultLibrary = nullptr;
    uint32_t defaultLibraryLength = 0;
    uint32_t defaultLibraryHandle = 0;
    // True once defaultLibraryHandle has been obtained; until then the handle is just 0.
    bool defaultLibraryPooled = false;
};

Tables* tables = nullptr;

// Creates the tables on first use. The visibility queries test the pointer instead, so that asking
// about a name does not create them.
Tables& T() {
    if (!tables) tables = new Tables;
    return *tables;
}

// Appends the record to the list and gives it the next ordinal, counted from 0 within that list.
// The record must not be in a list already, because it has a single listLink and this clears it.
void EnterInList(VHcgn_functionRecord* r, uint32_t list) {
    List& l = T().lists[list];
    r->ordinal = l.count++;
    r->list = list;
    r->listLink = nullptr;
    if (l.tail)
        l.tail->listLink = r;
    else
        l.head = r;
    l.tail = r;
    // Records of the external list start with both call class fields at 1, the others at 0.
    r->callClassFlag = r->callClassLevel = list == 1 ? 1 : 0;
}

// Adds the name with its NUL to the constant pool, so the pooled length is one more than the
// record's nameLength. Names of up to 63 bytes use the stack buffer.
const char* PoolName(const char* name, size_t length, uint32_t* handle) {
    // The name and a NUL: on the stack when short, as most are.
    char shortCopy[64];
    std::vector<char> longCopy;
    char* copy = shortCopy;
    if (length + 1 > sizeof shortCopy) {
        longCopy.resize(length + 1);
        copy = longCopy.data();
    }
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    return VHcgn_AddConstantString(copy, length + 1, handle);
}

}  // namespace

// Starts with empty tables, whatever was there before. Pointers to earlier records are invalid
// afterwards.
void VHcgn_InitFunctionTable() {
    VHcgn_TermOperatorFunctions();
    delete tables;
    tables = new Tables;
}

void VHcgn_TermFunctionTable() {
    VHcgn_TermOperatorFunctions();
    delete tables;
    tables = nullptr;
}

// Makes a blank record that is in no list and no name index. The caller has to enter it, for
// instance with VHcgn_AppendFunctionToList.
VHcgn_functionRecord* VHcgn_AllocFunctionRecord() {
    T().functions.emplace_back();
    return &T().functions.back();
}

VHcgn_argumentRecord* VHcgn_AllocArgumentRecord() {
    Tables& t = T();
    if (!t.freeArguments.empty()) {
        VHcgn_argumentRecord* r = t.freeArguments.back();
        // A reused record is reset to its defaults, so nothing of its former argument, such as the
        // next link, is carried over.
        t.freeArguments.pop_back();
        *r = VHcgn_argumentRecord{};
        return r;
    }
    t.arguments.emplace_back();
    return &t.arguments.back();
}

// Makes the record available to a later VHcgn_AllocArgumentRecord; null is ignored. It must
// already be out of its function's argument chain and be given back once, or two arguments would
// share it.
void VHcgn_FreeArgumentRecord(VHcgn_argumentRecord* record) {
    if (record) T().freeArguments.push_back(record);
}

VHcgn_libraryRecord* VHcgn_AllocLibraryRecord() {
    T().libraries.emplace_back();
    return &T().libraries.back();
}

// Gives the first record made with the name in that table, or null. The comparison is byte for
// byte, so the caller folds the case first where that matters.
VHcgn_functionRecord* VHcgn_FindFunction(const char* name, size_t length, uint32_t table) {
    VHcgn_functionRecord** head = T().byName[table].Find(name, length);
    return head == nullptr ? nullptr : *head;
}

// Returns the record of the name if the table has one that is not compilerInternal, and otherwise
// makes one. An existing record stays in the list it is in, whatever list is asked for here.
VHcgn_functionRecord* VHcgn_NewFunctionRecord(const char* name, size_t length, uint32_t list,
                                              uint32_t table) {
    VHcfe_CheckNameClassConflict(name, length, VHcfe_ncFunction);
    NameIndex& index = T().byName[table];
    VHcgn_functionRecord** link = index.Find(name, length);
    // Walks the chain past compilerInternal records. If none is returned, link ends at the null
    // bucketLink of the last record, which is where the new one is hung; a null link means the
    // name is new to the index.
    for (; link && *link; link = &(*link)->bucketLink)
        if (!(*link)->compilerInternal) return *link;
    VHcgn_functionRecord* r = VHcgn_AllocFunctionRecord();
    r->nameLength = static_cast<uint32_t>(length);
    r->nameText = PoolName(name, length, &r->nameHandle);
    if (link)
        *link = r;
    else
        index.Insert(name, length, r);
    EnterInList(r, list);
    return r;
}

// Enters a record that was made outside VHcgn_NewFunctionRecord, which enters its own. The record
// is not put in a name index.
VHcgn_functionRecord* VHcgn_AppendFunctionToList(VHcgn_functionRecord* record, uint32_t list) {
    EnterInList(record, list);
    return record;
}

// Looks in table 0. The result is repeated in *found, and the two type outputs are written only on
// success, so callers must not read them when the answer is 0.
int VHcgn_FindVisibleFunction(const char* text, size_t length, int* found, uint32_t* typeKeyword,
                              uint32_t* type) {
    *found = 0;
    if (!tables || length == 0) return 0;
    VHcgn_functionRecord* r = VHcgn_FindFunction(text, length, 0);
    // A scope name hides a function of the same name.
    if (!r || r->compilerInternal || VHcfe_IsScopeName(text, length)) return 0;
    *found = 1;
    *typeKeyword = r->returnKeyword;
    *type = r->returnSubtype;
    return 1;
}

int VHcgn_IsVisibleOutputFunction(const char* text, size_t length) {
    if (!tables || length == 0) return 0;
    VHcgn_functionRecord* r = VHcgn_FindFunction(text, length, 1);
    return r && !VHcfe_IsScopeName(text, length) ? 1 : 0;
}

// Tries table 0 first, then table 1 if that gives nothing.
int VHcgn_IsFunctionName(const char* text, size_t length) {
    int found = 0;
    uint32_t k = 0, t = 0;
    VHcgn_FindVisibleFunction(text, length, &found, &k, &t);
    return found || VHcgn_IsVisibleOutputFunction(text, length) ? 1 : 0;
}

VHcgn_functionRecord* VHcgn_ParseFunctionName(uint32_t table) {
    if (VHcfe_TokenKindIs(VHcfe_tokName) && VHcfe_token.length != 0 && VHcfe_token.text[0] != '#') {
        // Folding changes the token's own text, and it stays folded even when no function is found
        // and the token is left unaccepted.
        VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
        VHcgn_functionRecord* r = VHcgn_FindFunction(VHcfe_token.text, VHcfe_token.length, table);
        if (r) {
            VHcfe_AcceptToken();
            return r;
        }
    }
    VHcfe_ReportExpecting("a function name");
    return nullptr;
}

VHcgn_functionRecord* VHcgn_CreateUndeclaredFunction(const char* name, size_t length,
                                                     uint32_t list) {
    // Callers may ask for the external list alone; any other value is an internal error.
    if (list != 1) VHcgn_InternalError(VHcgn_modFunctionTable, __LINE__);
    VHcgn_functionRecord* r = VHcgn_NewFunctionRecord(name, length, 1, 0);
    r->internal = 0;
    r->returnKeyword = 0;
    // Marked as defined and declared at once, with no arguments.
    r->defined = r->declared = r->parenthesised = 1;
    r->argumentCount = 0;
    r->arguments = nullptr;
    VHcgn_libraryRecord* l = VHcgn_AllocLibraryRecord();
    l->entryText = VHcgn_AddConstantString("", 1, &l->entryHandle);
    // One pooled string serves as both entry and library name. The lengths keep their default of
    // 0, although the pooled string counts its NUL.
    l->libraryText = l->entryText;
    l->libraryHandle = l->entryHandle;
    r->library = l;
    if (VHcfe_TokenKindIs(VHcfe_tokName) && VHcfe_token.text[0] != '#') VHcfe_AcceptToken();
    return r;
}

// Sets the library for external functions that name none themselves. If the expression is not a
// constant string, the error is reported and an earlier default stays in force.
void VHcgn_SetDefaultFunctionLibrary(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* tree = VHcex_ParseStringExpression(context);
    const char* text = nullptr;
    size_t length = 0;
    if (!VHcex_ConstantStringOf(tree, &text, &length)) {
        VHcfe_ReportSyntaxError("A function library must be named by a constant string.");
        return;
    }
    Tables& t = T();
    t.defaultLibrary = VHcgn_AddPooledName(text, length);
    t.defaultLibraryLength = static_cast<uint32_t>(length);
    // The handle is fetched when a function first needs the default. Resetting it matters when a
    // default is replaced: functions parsed earlier keep the handle copied into their own records.
    t.defaultLibraryHandle = 0;
    t.defaultLibraryPooled = false;
}

// Fills in the library from an explicit IN clause if there is one, else from the default. With
// neither, or with a name that is not constant, it reports an error and still fills the record, so
// that later steps find its fields set.
void VHcgn_ParseFunctionLibrary(VHcgn_libraryRecord* library, const char* functionName) {
    Tables& t = T();
    if (VHcfe_TestKeyword(VHcfe_kwIN, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        VHcfe_ExpectKeyword(VHcfe_kwFUNCTION_LIBRARY);
        VHcptt_expressionNode* tree = VHcex_ParseStringExpression(nullptr);
        const char* text = nullptr;
        size_t length = 0;
        if (!VHcex_ConstantStringOf(tree, &text, &length)) {
            text = "";
            length = 0;
            VHcfe_ReportSyntaxError("A function library must be named by a constant string.");
        }
        library->libraryText = VHcgn_AddConstantString(text, length, &library->libraryHandle);
        library->libraryLength = static_cast<uint32_t>(length);
        return;
    }
    if (t.defaultLibrary) {
        if (!t.defaultLibraryPooled) {
            VHcgn_AddConstantString(t.defaultLibrary, t.defaultLibraryLength,
                                    &t.defaultLibraryHandle);
            t.defaultLibraryPooled = true;
        }
        library->libraryText = t.defaultLibrary;
        library->libraryLength = t.defaultLibraryLength;
        library->libraryHandle = t.defaultLibraryHandle;
        return;
    }
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, "The external function %s needs a %s specified.",
                 functionName, VHcfe_KeywordName(VHcfe_kwFUNCTION_LIBRARY));
    VHcfe_ReportSyntaxError(detail);
    library->libraryText = VHcgn_AddConstantString("", 0, &library->libraryHandle);
    library->libraryLength = 0;
}

void VHcgn_FailTooManyParameters(uint32_t count) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(
        detail, VHcfe_detailSize,
        "Exceeded maximum number of allowed function parameters: %d allowed, encountered %lu.",
        static_cast<int>(VHcgn_maxFunctionParameters), static_cast<unsigned long>(count));
    VHcfe_ReportError(VHerr_compilerLimitExceeded, detail, "");
}

// Counts back from the last argument of the frame kind: with three of them, index 0 gets slot 2
// and index 2 gets slot 0. The index must be below the count, or the unsigned result wraps.
uint32_t VHcgn_ArgumentSlot(const VHcgn_functionRecord* function,
                            const VHcgn_argumentRecord* argument) {
    return function->frameCounts[argument->frameKind] - argument->frameIndex - 1;
}

void VHcgn_WriteFunctionTables(const VHimg_writer& write) {
    Tables& t = T();
    // Functions declared but never defined: reported by name, written with
    // entry position 0.
    for (VHcgn_functionRecord* r = t.lists[0].head; r; r = r->listLink) {
        if (r->compilerInternal || r->defined) continue;
        char format[128];
        // Builds a format that holds the length: for a name of 12 bytes it becomes "%.12s", which
        // the second call then fills with the name.
        VHcfe_Format(format, sizeof format, "The function is \"%%.%lus\".",
                     static_cast<unsigned long>(r->nameLength));
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize, format, r->nameText);
        VHcfe_ReportError(VHerr_undefinedFunction, detail, "");
        r->entryPosition = 0;
    }
    VHimg_PutSectionHeader(write, VHimg_secDefinedFunctions, t.lists[0].count);
    for (VHcgn_functionRecord* r = t.lists[0].head; r; r = r->listLink) {
        VHimg_definedFunctionRecord out;
        out.nameLength = r->nameLength;
        out.nameOffset = r->nameHandle;
        out.entryPosition = r->defined ? r->entryPosition : 0;
        // Counts just the arguments of frame kind 3, matching the records the loop below writes; a
        // different number would put a reader out of step.
        out.argumentCount = r->frameCounts[3];
        VHimg_PutRecord(write, out);
        for (VHcgn_argumentRecord* a = r->arguments; a; a = a->next) {
            if (a->frameKind != 3) continue;
            VHimg_functionArgumentName name;
            name.nameLength = a->name ? static_cast<uint32_t>(a->name->length) : 0;
            name.nameOffset = a->nameHandle;
            name.slot = VHcgn_ArgumentSlot(r, a);
            VHimg_PutRecord(write, name);
        }
    }
    VHimg_PutSectionHeader(write, VHimg_secExternalFunctions, t.lists[1].count);
    for (VHcgn_functionRecord* r = t.lists[1].head; r; r = r->listLink) {
        VHimg_externalFunctionRecord out;
        out.nameLength = r->nameLength;
        out.nameOffset = r->nameHandle;
        if (r->library) {
            out.entryNameLength = r->library->entryLength;
            out.entryNameOffset = r->library->entryHandle;
            out.libraryNameLength = r->library->libraryLength;
            out.libraryNameOffset = r->library->libraryHandle;
        }
        uint32_t words = VHcgn_OptionalFlagWords(r);
        // The return kind takes bits 0 to 3 and the number of flag words bits 5 to 15. An opaque
        // result (5) with one flag word gives 5 | 32 = 37.
        out.typeWord = (r->returnKind & 0xf) | (words & 0x7ff) << 5;
        out.returnOpaqueType = r->returnKind == VHcgn_returnOpaque ? r->returnSubtype : 0;
        out.argumentCount = r->argumentCount;
        VHimg_PutRecord(write, out);
        for (VHcgn_argumentRecord* a = r->arguments; a; a = a->next) {
            VHimg_externalArgumentRecord arg;
            arg.nameLength = a->name ? static_cast<uint32_t>(a->name->length) : 0;
            arg.nameOffset = a->nameHandle;
            // Shelf kind in bits 0 to 3, class in bits 4 to 7, slot from bit 8: a read-only stream
            // in slot 2 gives 4 | 32 | 512 = 548.
            arg.kindWord =
                (a->shelfKind & 0xf) | (a->classBits & 0xf0) | VHcgn_ArgumentSlot(r, a) << 8;
            arg.opaqueType = a->shelfKind == 5 ? a->subtype : 0;
            if (a->optional) {
                // Each optional argument has two bits, 16 arguments to a word, and the words take
                // the slots above the counter values. With 18 optional arguments (two words) and
                // three counter values, index 17 gives position 34 % 32 = 2 and slot 2 + 3 - 1 - 1
                // = 3, so the word is 1 | 4 | 192 = 197.
                uint32_t position = (2 * a->optionalIndex) % 32;
                uint32_t slot = words + r->frameCounts[0] - (2 * a->optionalIndex) / 32 - 1;
                arg.optionalWord = 1u | position << 1 | slot << 6;
            }
            VHimg_PutRecord(write, arg);
        }
    }
}
