// The image loader. The image may come from a file given with -load, so
// nothing read is trusted: every count is checked against what can follow,
// every offset against the data or code it names, and every code index
// against the instruction boundaries; a failed check is error 5004.
#include "vm/loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run_time.h"
#include "runtime/markup/rule_tables.h"
#include "system/arena.h"
#include "system/channels.h"
#include "system/codec.h"
#include "system/chartables.h"
#include "system/errors.h"
#include "system/messages.h"
#include "vm/handlers.h"
#include "vm/instruction_table.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"

// The slot of code index 0. readCode sets it once the code is threaded, and VHvm_ResetProgram
// makes it null again.
VHvm_slot* VHvm_programStart = nullptr;

namespace {

// Another name for the global record pointer: an assignment to loaded changes
// VHvm_loadedProgramRecord itself.
VHvm_loadedProgram*& loaded = VHvm_loadedProgramRecord;
// The shared entry of functions that have no code position. VHvm_InitProgramData gives its single
// slot the same handler that closes each code segment.
VHvm_slot undefinedFunctionEntry[1];
// The instruction boundaries of the loaded code, kept for the readers of
// the sections after the code.
std::vector<uint8_t> stateBoundaries;

// Failed checks end here and do not come back, so the readers can go on using a value right after
// testing it.
[[noreturn]] void corrupt() { VHvm_RaiseCorruptProgram(); }

void header(const VHimg_reader& r, uint32_t id, uint32_t& count) {
    if (!VHimg_GetSectionHeader(r, id, count)) corrupt();
}

void headerWithCount(const VHimg_reader& r, uint32_t id, uint32_t expected) {
    uint32_t count = 0;
    header(r, id, count);
    if (count != expected) corrupt();
}

uint32_t word(const VHimg_reader& r) {
    uint32_t value = 0;
    if (!VHimg_GetWord(r, value)) corrupt();
    return value;
}

template <class Record>
void record(const VHimg_reader& r, Record& out) {
    if (!VHimg_GetRecord(r, out)) corrupt();
}

// Reads n words in pieces, so that a huge count in a short image ends at the
// short read instead of at a huge allocation.
void words(const VHimg_reader& r, uint32_t n, std::vector<uint32_t>& out) {
    out.clear();
    uint32_t buffer[1024];
    while (n != 0) {
        // A count of 2500, for example, is read as 1024, 1024 and 452 words, and out grows only by
        // words that have arrived.
        uint32_t run = n < 1024 ? n : 1024;
        if (!VHimg_GetWords(r, buffer, run)) corrupt();
        out.insert(out.end(), buffer, buffer + run);
        n -= run;
    }
}

// The result points into loaded->data, so the pool pages must have been read and must not grow any
// more. Several readers call this for its range check alone and drop the result.
VHvm_programText text(uint32_t length, uint32_t offset) {
    if (!VHvm_IsProgramDataRange(offset, length)) corrupt();
    return VHvm_programText{VHvm_ProgramDataAddress(offset), length};
}

VHvm_programText textRef(const VHimg_reader& r) {
    VHimg_textRef ref;
    record(r, ref);
    return text(ref.length, ref.offset);
}

// The capacity is checked along with the length, before the string of that length is allocated.
std::string countedString(const VHimg_reader& r, uint32_t capacity) {
    uint32_t n = 0;
    if (!VHimg_GetCountedLength(r, capacity, n)) corrupt();
    std::string s(n, '\0');
    if (!VHimg_GetCountedBytes(r, s.data(), n)) corrupt();
    return s;
}

// Section 1.
void readProgramHeader(const VHimg_reader& r) {
    headerWithCount(r, VHimg_secProgramHeader, VHimg_programHeaderCount);
    VHimg_programHeader& h = loaded->header;
    record(r, h);
    // A program saved by another version or for another system is not
    // damaged, only foreign: it is refused with what it was made for.
    if (h.formatNumber != VHimg_formatNumber) {
        char detail[128];
        std::snprintf(detail, sizeof detail,
                      "Expected compiled file version '%lu', received compiled file version '%lu'",
                      static_cast<unsigned long>(VHimg_formatNumber),
                      static_cast<unsigned long>(h.formatNumber));
        VHvm_ReportFatalRunError(VHerr_incompatibleImage, detail, "");
    }
    if (h.targetSystem != VHsys_imageCheckValue)
        VHvm_ReportFatalRunError(VHerr_otherSystemImage, "", "");
    // Tested after the format number and target system, so that a foreign image is reported as
    // foreign and not as corrupt.
    if (h.translationType < 1 || h.translationType > 5) corrupt();
    loaded->newlineText = countedString(r, 4096);
    loaded->platformTag = countedString(r, VHimg_platformTagCapacity);
}

// Section 2: two byte maps and two flag tables; the second map is the
// case-folding map.
void readLetterTables(const VHimg_reader& r) {
    headerWithCount(r, VHimg_secCharacterTables, VHimg_characterTablesCount);
    std::vector<uint32_t> flags;
    // Part 0 is the lower-case map with its flags, part 1 the upper-case map with its flags.
    for (int part = 0; part < 2; ++part) {
        uint32_t n = 0;
        if (!VHimg_GetCountedLength(r, 256, n) ||
            !VHimg_GetCountedBytes(r, loaded->byteMaps[part], n))
            corrupt();
        uint32_t c = word(r);
        // letterFlags has 256 entries per part, so the count must be checked before the loop below
        // uses it as a bound.
        if (c > 256) corrupt();
        words(r, c, flags);
        for (uint32_t i = 0; i < c; ++i) loaded->letterFlags[part][i] = flags[i] != 0;
    }
    // Folding starts out as plain upper-casing. readLettersPairs later replaces single entries, so
    // this copy has to come before it.
    std::memcpy(loaded->foldMap, loaded->byteMaps[1], 256);
    // When a character set block exists, its case tables are replaced as well, so that it agrees
    // with the loaded program.
    if (VHsys_charSetBlock* tables = VHsys_CharSetBlock()) {
        std::memcpy(tables->toLower, loaded->byteMaps[0], 256);
        std::memcpy(tables->toUpper, loaded->byteMaps[1], 256);
        for (int i = 0; i < 256; ++i) {
            tables->lowerFlags[i] = loaded->letterFlags[0][i];
            tables->upperFlags[i] = loaded->letterFlags[1][i];
        }
    }
}

// Section 3: the pool pages, contiguous from offset 0.
void readProgramData(const VHimg_reader& r) {
    uint32_t pages = 0;
    header(r, VHimg_secConstantPool, pages);
    loaded->data.clear();
    // Offset where the next page must start. Pages of 10 and 6 bytes must give first offsets 0 and
    // 10, and end finishes at 16.
    uint32_t end = 0;
    for (uint32_t i = 0; i < pages; ++i) {
        VHimg_poolPage page;
        record(r, page);
        uint32_t n = page.length;
        // The size test subtracts instead of adding. As end never passes the maximum,
        // VHvm_maxDataBytes - end cannot wrap, whereas end + n could.
        if (page.firstOffset != end || n > VHvm_maxDataBytes - end) corrupt();
        // Grow with the bytes actually read, a piece at a time.
        uint32_t left = n;
        char piece[4096];
        while (left != 0) {
            uint32_t run = left < sizeof piece ? left : static_cast<uint32_t>(sizeof piece);
            if (!VHimg_GetBytes(r, piece, run)) corrupt();
            loaded->data.insert(loaded->data.end(), piece, piece + run);
            left -= run;
        }
        // Padding is passed over in the image but not stored, so it does not count in the offsets.
        if (!VHimg_SkipBytes(r, VHimg_PaddingOf(n))) corrupt();
        end += n;
    }
    loaded->dataSize = end;
    // A closing zero that dataSize leaves out. It makes the address at offset dataSize a readable
    // one, as for an empty text at the very end.
    loaded->data.push_back('\0');
}

// Section 4: source files; only images without debugging information run.
void readSourceFiles(const VHimg_reader& r) {
    uint32_t count = 0;
    header(r, VHimg_secSourceFiles, count);
    if (count != 0) corrupt();
}

// Section 5: LETTERS pairs change the case-folding map.
void readLettersPairs(const VHimg_reader& r) {
    headerWithCount(r, VHimg_secLettersPairs, VHimg_lettersPairsCount);
    VHimg_lettersPairs pairs;
    record(r, pairs);
    // Without pairs the two offsets are not looked at.
    if (pairs.lowerCount == 0) return;
    VHvm_programText from = text(pairs.lowerCount, pairs.lowerOffset);
    VHvm_programText to = text(pairs.lowerCount, pairs.upperOffset);
    // Byte i of the first text folds to byte i of the second: with "ab" and "XY", a folds to X and
    // b to Y. If a byte occurs twice, its later pair wins. The casts keep bytes above 127 from
    // becoming negative indexes where char is signed.
    for (uint32_t i = 0; i < pairs.lowerCount; ++i)
        loaded->foldMap[static_cast<unsigned char>(from.text[i])] =
            static_cast<unsigned char>(to.text[i]);
}

// The three text calls only check the ranges; the record keeps its lengths and offsets. The list
// must be complete before readExternalFunctions, which checks type numbers against its size.
void readOpaqueTypes(const VHimg_reader& r) {
    uint32_t count = 0;
    header(r, VHimg_secOpaqueTypes, count);
    for (uint32_t i = 0; i < count; ++i) {
        VHimg_opaqueTypeRecord type;
        record(r, type);
        text(type.typeNameLength, type.typeNameOffset);
        text(type.creatorNameLength, type.creatorNameOffset);
        text(type.libraryNameLength, type.libraryNameOffset);
        loaded->opaqueTypes.push_back(type);
    }
}

void readSymbols(const VHimg_reader& r) {
    headerWithCount(r, VHimg_secSymbols, 1);
    uint32_t n = word(r);
    // n needs no limit of its own: each round reads a reference from the image, so a count that is
    // too large ends at the short read.
    for (uint32_t i = 0; i < n; ++i) loaded->symbols.push_back(textRef(r));
}

void readDelimiter(const VHimg_reader& r) {
    headerWithCount(r, VHimg_secDelimiter, 1);
    loaded->delimiter = textRef(r);
}

void readTextList(const VHimg_reader& r, uint32_t id, std::vector<VHvm_programText>& out) {
    uint32_t count = 0;
    header(r, id, count);
    for (uint32_t i = 0; i < count; ++i) out.push_back(textRef(r));
}

// Offsets stay plain numbers here. Their code addresses are added by readCode, since the code
// comes later in the image.
VHvm_codeList codeList(const VHimg_reader& r) {
    VHimg_namedCodeList head;
    record(r, head);
    VHvm_codeList list;
    list.name = text(head.nameLength, head.nameOffset);
    words(r, head.count, list.offsets);
    return list;
}

// The longest rule list a name or a rule kind can have: one arena block of
// the run time's code store.
constexpr size_t longestRuleList = 2042;

// A rule list longer than the run time stores stops the load: the internal
// limit, naming the name of the list (sections 20 to 25) or its rule kind
// (section 26).
[[noreturn]] void refuseLongRuleList(uint32_t id, uint32_t index, const VHvm_codeList& list) {
    char detail[4400];
    if (id == VHimg_secRulesLists) {
        VHsys_FormatBounded(detail, sizeof detail, VHsys_GetMessageText(VHmsg_tooManyRulesOfKind),
                            VHmkp_GetRuleKindName(index));
    } else {
        char format[256];
        // The six name sections come in pairs: 0 and 1 are element rules, 2 and 3 data entity
        // rules, 4 and 5 text entity rules. Section 23 gives 3, a data entity list.
        const uint32_t section = id - VHimg_secElementRuleNames;
        // Names in the program data have no closing zero of their own, so the length goes into the
        // message. The cap keeps a long name within detail.
        const unsigned long shown = list.name.length < 4096 ? list.name.length : 4096;
        if (section < 2) {
            VHsys_FormatBounded(format, sizeof format,
                                VHsys_GetMessageText(VHmsg_tooManyElementRules), shown);
        } else {
            char limit[128];
            VHsys_FormatBounded(limit, sizeof limit, "%s",
                                VHsys_GetMessageText(section < 4 ? VHmsg_tooManyDataEntityRules
                                                                 : VHmsg_tooManyTextEntityRules));
            VHsys_FormatBounded(
                format, sizeof format, VHsys_GetMessageText(VHmsg_kindAndNameDetail), limit,
                VHsys_GetMessageText(section < 4 ? VHmsg_forExternalEntityPrefix
                                                 : VHmsg_forExternalTextEntityPrefix),
                shown);
        }
        // format is the result of the first formatting step, which has already put the name's
        // length in; this second step adds the name itself.
        VHsys_FormatBounded(detail, sizeof detail, format, list.name.text);
    }
    VHvm_RaiseRunError(VHerr_runInternalLimit, detail, "");
}

void readCodeLists(const VHimg_reader& r, uint32_t id, std::vector<VHvm_codeList>& out,
                   uint32_t expected) {
    uint32_t count = 0;
    header(r, id, count);
    // An expected count of 0 means that the section may hold any number of lists.
    if (expected != 0 && count != expected) corrupt();
    for (uint32_t i = 0; i < count; ++i) {
        out.push_back(codeList(r));
        if (out.back().offsets.size() > longestRuleList) refuseLongRuleList(id, i, out.back());
    }
}

// Must run before readCode, which resolves each entryPosition and fills in the slots listed in the
// function's uses. An entryPosition of 0 is accepted and stands for a function without code.
void readDefinedFunctions(const VHimg_reader& r) {
    uint32_t count = 0;
    header(r, VHimg_secDefinedFunctions, count);
    for (uint32_t i = 0; i < count; ++i) {
        VHimg_definedFunctionRecord rec;
        record(r, rec);
        VHvm_definedFunction function;
        function.name = text(rec.nameLength, rec.nameOffset);
        function.entryPosition = rec.entryPosition;
        for (uint32_t k = 0; k < rec.argumentCount; ++k) {
            VHimg_functionArgumentName argument;
            record(r, argument);
            text(argument.nameLength, argument.nameOffset);
            function.arguments.push_back(argument);
        }
        loaded->definedFunctions.push_back(std::move(function));
    }
}

void readExternalFunctions(const VHimg_reader& r) {
    uint32_t count = 0;
    header(r, VHimg_secExternalFunctions, count);
    for (uint32_t i = 0; i < count; ++i) {
        VHvm_externalFunction function;
        record(r, function.record);
        const VHimg_externalFunctionRecord& f = function.record;
        text(f.nameLength, f.nameOffset);
        text(f.entryNameLength, f.entryNameOffset);
        text(f.libraryNameLength, f.libraryNameOffset);
        // Opaque types are numbered from 1.
        if (f.returnKind() == 5 &&
            (f.returnOpaqueType == 0 || f.returnOpaqueType > loaded->opaqueTypes.size()))
            corrupt();
        for (uint32_t k = 0; k < f.argumentCount; ++k) {
            VHimg_externalArgumentRecord argument;
            record(r, argument);
            text(argument.nameLength, argument.nameOffset);
            // The low four bits of kindWord hold the kind, and kind 5 needs an opaque type number
            // from 1 to the number of types read. A kindWord of 0x25, for instance, has kind 5.
            if ((argument.kindWord & 0xf) == 5 &&
                (argument.opaqueType == 0 || argument.opaqueType > loaded->opaqueTypes.size()))
                corrupt();
            function.arguments.push_back(argument);
        }
        loaded->externalFunctions.push_back(std::move(function));
    }
}

// Reads three sections in a row. The names come first because the clauses refer to them by number;
// the clauses' code offsets are checked only in readCode.
void readCatches(const VHimg_reader& r) {
    uint32_t count = 0;
    header(r, VHimg_secCatchNames, count);
    for (uint32_t i = 0; i < count; ++i) {
        VHimg_catchNameRecord name;
        record(r, name);
        loaded->catchNames.push_back(text(name.nameLength, name.nameOffset));
    }
    header(r, VHimg_secCatchBlockSets, count);
    for (uint32_t i = 0; i < count; ++i) {
        VHvm_catchSet set;
        uint32_t n = word(r);
        for (uint32_t k = 0; k < n; ++k) {
            VHimg_catchClause clause;
            record(r, clause);
            // Catch names are numbered from 1.
            if (clause.catchNumber == 0 || clause.catchNumber > loaded->catchNames.size())
                corrupt();
            set.clauses.push_back(clause);
        }
        loaded->catchSets.push_back(std::move(set));
    }
    headerWithCount(r, VHimg_secCatchStubs, VHimg_catchStubCount);
    for (uint32_t& stub : loaded->catchStubOffsets) stub = word(r);
}

void readCharacterClasses(const VHimg_reader& r) {
    uint32_t count = 0;
    header(r, VHimg_secCharacterClasses, count);
    std::vector<uint32_t> w;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = word(r);
        // The words are copied into a block of exactly 256 entries, so no other length will do.
        if (n != 256) corrupt();
        words(r, n, w);
        std::array<uint32_t, 256> block{};
        std::copy(w.begin(), w.end(), block.begin());
        loaded->characterClasses.push_back(block);
    }
}

void readPatternVariables(const VHimg_reader& r) {
    readTextList(r, VHimg_secPatternVariables, loaded->patternVariables);
}

void readMatchMaxima(const VHimg_reader& r) {
    headerWithCount(r, VHimg_secMatchMaxima, 1);
    record(r, loaded->matchMaxima);
}

void readBranchTables(const VHimg_reader& r) {
    uint32_t count = 0;
    header(r, VHimg_secSelectTables, count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = word(r);
        // Besides refusing an empty table, this makes sure that keys.back() below has an element
        // to return.
        if (n == 0) corrupt();
        VHvm_branchTable table;
        for (uint32_t k = 0; k < n; ++k) {
            VHimg_branchPair pair;
            record(r, pair);
            // Keys must rise strictly: 3, 10, INT32_MAX passes, while 3, 3 or 10, 3 is refused.
            if (!table.keys.empty() && pair.key <= table.keys.back()) corrupt();
            table.keys.push_back(pair.key);
            table.offsets.push_back(pair.target);
        }
        // The last key must cover every value, so that a lookup always finds a pair.
        if (table.keys.back() != INT32_MAX) corrupt();
        loaded->branchTables.push_back(std::move(table));
    }
}

// These lengths have to be known before the code is read, because readCode forms its batches from
// them.
void readBlockLengths(const VHimg_reader& r) {
    headerWithCount(r, VHimg_secCodeBlockLengths, 1);
    uint32_t n = word(r);
    words(r, n, loaded->blockLengths);
}

// Section 37: the code, read in batches of whole code blocks and threaded.
void readCode(const VHimg_reader& r) {
    headerWithCount(r, VHimg_secCode, 1);
    uint32_t version = word(r);
    if (version != VHimg_codeVersion) {
        char detail[128];
        std::snprintf(detail, sizeof detail,
                      "Expected WCode version '%lu', received compiled WCode version '%lu'",
                      static_cast<unsigned long>(VHimg_codeVersion),
                      static_cast<unsigned long>(version));
        VHvm_ReportFatalRunError(VHerr_incompatibleImage, detail, "");
    }
    uint32_t total = word(r);
    if (total == 0 || total > VHvm_maxCodeWords) corrupt();
    // Added up in 64 bits, so that large lengths cannot wrap around to a sum that happens to equal
    // total.
    uint64_t sum = 0;
    for (uint32_t length : loaded->blockLengths) {
        // With no empty blocks, each batch below has at least one word.
        if (length == 0) corrupt();
        sum += length;
    }
    if (sum != total) corrupt();
    // Set before any address is resolved, because VHvm_CodeAddressOfIndex requires its index to be
    // below codeSize.
    loaded->codeSize = total;

    VHvm_threadingState state;
    VHvm_BuildInstructionTable(&state, total);
    std::vector<uint32_t> batch;
    size_t block = 0;
    uint32_t index = 0;
    while (block < loaded->blockLengths.size()) {
        uint32_t n = 0;
        // A batch is whole blocks up to the batch size; a larger block is a batch alone.
        while (block < loaded->blockLengths.size()) {
            // With a limit of 100 words, blocks of 60, 30, 20 and 150 make batches of 90, 20 and
            // 150. The n != 0 test lets the block of 150 through although it exceeds the limit.
            uint32_t next = loaded->blockLengths[block];
            if (n != 0 && n + next > VHvm_codeBatchWords) break;
            n += next;
            ++block;
            if (n >= VHvm_codeBatchWords) break;
        }
        words(r, n, batch);
        auto* segment = static_cast<VHvm_codeSegment*>(VHmpa_Allocate(sizeof(VHvm_codeSegment)));
        segment->next = nullptr;
        segment->firstIndex = index;
        segment->wordCount = n;
        // One slot more than wordCount says. It gets the fell-off handler, so execution that runs
        // past the last word of a segment meets a handler and not foreign memory.
        segment->words = static_cast<VHvm_slot*>(VHmpa_Allocate(sizeof(VHvm_slot) * (n + 1)));
        segment->words[n].raw = 0;
        segment->words[n].handler = VHvm_FellOffCodeHandler();
        // The segment joins both the chain and the vector before it is threaded, so that if
        // threading fails, VHvm_TermCodeSegments still finds it and frees it.
        if (loaded->lastSegment != nullptr)
            loaded->lastSegment->next = segment;
        else
            loaded->firstSegment = segment;
        loaded->lastSegment = segment;
        loaded->segments.push_back(segment);
        VHvm_ThreadCode(&state, batch.data(), segment);
        index += n;
    }
    // Done after the loop because only now do all segments exist, including those that hold the
    // targets of forward references.
    VHvm_ApplyCodeRelocations(&state);
    VHvm_FuseInstructionRuns(&state, loaded->firstSegment);
    // firstSegment is not null here: the block lengths add up to a total above 0, so at least one
    // batch was read.
    VHvm_programStart = loaded->firstSegment->words;
    if (!VHvm_IsInstructionStart(&state, 0)) corrupt();

    // Post-load fix-ups that need instruction boundaries.
    auto codeAt = [&](uint32_t offset) -> VHvm_slot* {
        // Index 0 is refused although it starts an instruction: it is the program start, and an
        // entryPosition of 0 means that there is no code.
        if (!VHvm_IsInstructionStart(&state, offset) || offset == 0) corrupt();
        return VHvm_CodeAddressOfIndex(offset);
    };
    // Each address is appended in the order of the offsets, so code[i] belongs to offsets[i]. The
    // same holds for the catch sets and branch tables below.
    for (auto& table : loaded->ruleNames)
        for (VHvm_codeList& list : table)
            for (uint32_t offset : list.offsets) list.code.push_back(codeAt(offset));
    for (VHvm_codeList& list : loaded->rulesLists)
        for (uint32_t offset : list.offsets) list.code.push_back(codeAt(offset));
    for (VHvm_definedFunction& function : loaded->definedFunctions) {
        function.entry =
            function.entryPosition == 0 ? undefinedFunctionEntry : codeAt(function.entryPosition);
        // The slots that refer to the function get its entry only now, as its address was not
        // known until the code was in place.
        for (VHvm_slot* use : function.uses) use->target = function.entry;
    }
    for (VHvm_catchSet& set : loaded->catchSets)
        for (const VHimg_catchClause& clause : set.clauses)
            set.code.push_back(codeAt(clause.codeOffset));
    for (uint32_t k = 0; k < VHimg_catchStubCount; ++k)
        loaded->catchStubs[k] = codeAt(loaded->catchStubOffsets[k]);
    for (VHvm_branchTable& table : loaded->branchTables)
        for (uint32_t offset : table.offsets) table.targets.push_back(codeAt(offset));
    // The threading state ends with this function, so its boundaries are moved out for
    // readBreakRules and dispatchCodeAt.
    stateBoundaries = std::move(state.instructionStart);
}

void readBreakRules(const VHimg_reader& r) {
    headerWithCount(r, VHimg_secInsertionBreak, 1);
    auto rule = [&](std::vector<VHimg_breakRule>& out) {
        VHimg_breakRule b;
        record(r, b);
        text(b.textLength, b.textOffset);
        // The size test comes first and keeps the subscript within the boundaries.
        if (b.codePosition >= loaded->codeSize || !stateBoundaries[b.codePosition]) corrupt();
        out.push_back(b);
    };
    uint32_t n = word(r);
    for (uint32_t i = 0; i < n; ++i) rule(loaded->insertionBreaks);
    headerWithCount(r, VHimg_secReplacementBreaks, 256);
    // One list for each byte value, empty at first, so a byte without break rules still has its
    // entry. Insertion breaks form a single list instead.
    loaded->replacementBreaks.assign(256, {});
    for (uint32_t c = 0; c < 256; ++c) {
        uint32_t m = word(r);
        for (uint32_t i = 0; i < m; ++i) rule(loaded->replacementBreaks[c]);
    }
}

// A section count of 0 means no table and 1 means a table of 256 lists, each preceded by its
// length. The code offsets in it are not checked here but when dispatchCodeAt is called for them.
void readDispatchTable(const VHimg_reader& r, uint32_t id) {
    uint32_t count = 0;
    header(r, id, count);
    std::vector<std::vector<uint32_t>> table;
    if (count == 1) {
        if (word(r) != 256) corrupt();
        table.resize(256);
        for (auto& list : table) words(r, word(r), list);
    } else if (count != 0) {
        corrupt();
    }
    // Pushed even when empty, because a table is known by its position: find is 0, translate is 1
    // and processing instruction is 2, following the calls in VHvm_LoadProgramFrom.
    loaded->dispatchTables.push_back(std::move(table));
}

// A rule's code offset in a dispatch table or list: an instruction start.
VHvm_slot* dispatchCodeAt(uint32_t offset) {
    // Both bounds are tested before the subscript. This function is handed to
    // VHio_LoadDispatchTables, which gets the offsets as they were read.
    if (offset == 0 || offset >= loaded->codeSize || offset >= stateBoundaries.size() ||
        !stateBoundaries[offset])
        corrupt();
    return VHvm_CodeAddressOfIndex(offset);
}

void readDispatchList(const VHimg_reader& r, uint32_t id) {
    headerWithCount(r, id, 1);
    std::vector<uint32_t> list;
    words(r, word(r), list);
    loaded->dispatchLists.push_back(std::move(list));
}

}  // namespace

VHvm_codeList::VHvm_codeList() = default;
// Being noexcept, this lets a growing vector move its lists without copying their offsets and
// addresses.
VHvm_codeList::VHvm_codeList(VHvm_codeList&& other) noexcept = default;
VHvm_codeList& VHvm_codeList::operator=(VHvm_codeList&& other) noexcept = default;
VHvm_codeList::~VHvm_codeList() = default;
VHvm_loadedProgram::~VHvm_loadedProgram() = default;

VHvm_loadedProgram* VHvm_loadedProgramRecord = nullptr;

// Creates the record on the first call and returns the same one until VHvm_ResetProgram deletes
// it.
VHvm_loadedProgram& VHvm_NewProgramRecord() {
    if (loaded == nullptr) loaded = new VHvm_loadedProgram;
    return *loaded;
}

void VHvm_ResetProgram() {
    // Has to come before the delete: the segments are reached through the record, and its
    // destructor does not free them.
    VHvm_TermCodeSegments();
    delete loaded;
    loaded = nullptr;
    stateBoundaries.clear();
    VHvm_programStart = nullptr;
}

void VHvm_InitProgramData() {
    VHvm_ResetProgram();
    VHvm_Program();
    // Filled in here so that the slot is ready before code that calls a function without a body
    // can run.
    undefinedFunctionEntry[0].raw = 0;
    undefinedFunctionEntry[0].handler = VHvm_FellOffCodeHandler();
}

void VHvm_TermProgramData() { VHvm_ResetProgram(); }

void VHvm_TermCodeSegments() {
    if (loaded == nullptr) return;
    VHvm_codeSegment* segment = loaded->firstSegment;
    while (segment != nullptr) {
        VHvm_codeSegment* next = segment->next;
        VHmpa_Free(segment->words);
        VHmpa_Free(segment);
        segment = next;
    }
    // Leaves the record without code: with codeSize at 0, VHvm_CodeAddressOfIndex accepts no
    // index.
    loaded->firstSegment = loaded->lastSegment = nullptr;
    loaded->segments.clear();
    loaded->codeSize = 0;
}

const char* VHvm_ProgramDataAddress(uint32_t offset) {
    VHvm_loadedProgram& p = VHvm_Program();
    // An offset equal to dataSize is allowed and gives the address of the closing zero.
    VHVM_REQUIRE(VHvm_moduleLoader, offset <= p.dataSize);
    return p.data.data() + offset;
}

bool VHvm_IsProgramDataRange(uint32_t offset, uint32_t length) {
    const uint32_t size = VHvm_Program().dataSize;
    // Compares without adding, so a huge offset or length cannot wrap. With 100 bytes of data,
    // offset 90 and length 20 fail because 20 > 10, while offset 100 with length 0 passes.
    return offset <= size && length <= size - offset;
}

VHvm_slot* VHvm_CodeAddressOfIndex(uint32_t index) {
    VHvm_loadedProgram& p = VHvm_Program();
    VHVM_REQUIRE(VHvm_moduleLoader, index < p.codeSize);
    // The segment is the last one that starts at or before the index.
    auto after =
        std::upper_bound(p.segments.begin(), p.segments.end(), index,
                         [](uint32_t i, const VHvm_codeSegment* s) { return i < s->firstIndex; });
    if (after != p.segments.begin()) {
        const VHvm_codeSegment* s = *(after - 1);
        if (index - s->firstIndex < s->wordCount) return s->words + (index - s->firstIndex);
    }
    // Reached when no segment holds the index, which is possible for an index below codeSize while
    // the code is still being read.
    VHvm_InternalError(VHvm_moduleLoader, __LINE__);
}

// Index 1, in contrast to VHvm_programStart, which is the slot of index 0.
VHvm_slot* VHvm_ProgramCodeStart() { return VHvm_CodeAddressOfIndex(1); }

int32_t VHvm_IsProgramStartAddress(const VHvm_slot* address) {
    // The null test makes the answer 0 when no program is loaded, since both pointers are null
    // then.
    return address == VHvm_programStart && address != nullptr ? 1 : 0;
}

// The reverse of VHvm_CodeAddressOfIndex, by a walk along the chain: slot 5 of a segment that
// starts at index 90 gives 95. The extra slot at a segment's end lies outside wordCount and gives
// -1.
int64_t VHvm_CodeIndexOfAddress(const VHvm_slot* address) {
    if (loaded == nullptr) return -1;
    for (VHvm_codeSegment* s = loaded->firstSegment; s != nullptr; s = s->next)
        if (address >= s->words && address < s->words + s->wordCount)
            return static_cast<int64_t>(s->firstIndex) + (address - s->words);
    return -1;
}

// The image is read once from front to back, so the calls must follow its section order. Later
// readers also lean on earlier ones: texts need the pool pages, external functions the opaque
// types, catch sets their names, the code its block lengths, and break rules the instruction
// boundaries. A failed check leaves by unwinding, with the record partly filled.
void VHvm_LoadProgramFrom(const VHimg_reader& r) {
    loaded = &VHvm_Program();
    readProgramHeader(r);
    readLetterTables(r);
    readProgramData(r);
    readSourceFiles(r);
    readLettersPairs(r);
    readOpaqueTypes(r);
    for (uint32_t section = VHimg_secGlobalCounters; section <= VHimg_secLocalOpaqueShelves;
         ++section)
        VHvm_LoadShelfSection(section, r);
    VHio_LoadDefaultStreamProperties(r);
    readSymbols(r);
    readDelimiter(r);
    readTextList(r, VHimg_secMarkupNames, loaded->markupNames[0]);
    readTextList(r, VHimg_secFoldedMarkupNames, loaded->markupNames[1]);
    // The index k picks both the section and the table, so ruleNames keeps the order of the
    // sections.
    for (uint32_t k = 0; k < 6; ++k)
        readCodeLists(r, VHimg_secElementRuleNames + k, loaded->ruleNames[k], 0);
    readCodeLists(r, VHimg_secRulesLists, loaded->rulesLists, VHimg_rulesListCount);
    readDefinedFunctions(r);
    readExternalFunctions(r);
    readCatches(r);
    readCharacterClasses(r);
    readPatternVariables(r);
    readMatchMaxima(r);
    readBranchTables(r);
    readBlockLengths(r);
    readCode(r);
    VHvm_ReadCodeLocations(r);
    readBreakRules(r);
    readDispatchTable(r, VHimg_secFindDispatchTable);
    readDispatchList(r, VHimg_secFindDispatchList);
    readDispatchTable(r, VHimg_secTranslateDispatchTable);
    readDispatchTable(r, VHimg_secProcessingInstructionTable);
    readDispatchList(r, VHimg_secTranslateDispatchList);
    readDispatchList(r, VHimg_secProcessingInstructionList);
    // Every match slot and mark of a rule is made by the rule's code, so
    // neither maximum can exceed the code's length.
    if (loaded->matchMaxima.matchSlots > loaded->codeSize ||
        loaded->matchMaxima.secondSize > loaded->codeSize)
        corrupt();
    VHio_LoadScanCounts(loaded->matchMaxima.matchSlots, loaded->matchMaxima.secondSize);
    // Comes last because it needs all three tables and three lists, as well as the code that
    // dispatchCodeAt looks offsets up in.
    VHio_LoadDispatchTables(loaded->dispatchTables, loaded->dispatchLists, dispatchCodeAt);
}

namespace {

struct ChannelReader {
    VHsys_channel* channel;
};

// Gives 1 only when all the bytes asked for have arrived, however many channel reads that takes:
// 20000 bytes are asked for as 8192, 8192 and 3616 if each read is filled. A length of 0 succeeds
// without reading.
int readFromChannel(void* context, void* bytes, size_t length) {
    auto* reader = static_cast<ChannelReader*>(context);
    char* to = static_cast<char*>(bytes);
    while (length != 0) {
        size_t piece = length < 8192 ? length : 8192;
        size_t got = 0;
        int result = reader->channel->read(reader->channel, piece, to, &got);
        // A saved program whose compressed form does not decode is as
        // corrupt as one that decodes to a bad image.
        if (result == 5 && reader->channel->codec != nullptr &&
            reader->channel->codec->error != VHsys_codecNoError)
            return 0;
        // A failed read with no decoding error behind it is trouble with the system, not with the
        // image, and is reported as such.
        if (result == 5) VHsys_FatalSystemError("Read file");
        if (result != 1 || got == 0) return 0;  // the image ended early
        to += got;
        length -= got;
    }
    return 1;
}

}  // namespace

namespace {
bool fromOutside = false;
}  // namespace

bool VHvm_ProgramCameFromOutside() { return fromOutside; }

void VHvm_LoadCompiledProgram(const char* name, int32_t kind) {
    VHVM_REQUIRE(VHvm_moduleLoader, name != nullptr);
    // Set before the file is opened, so it describes the latest load attempt, even one that
    // failed.
    fromOutside = kind != VHsys_kindInMemory;
    VHsys_channel* channel = nullptr;
    int result = VHsys_OpenChannelByName(name, kind, VHsys_modeBinaryRead, &channel);
    if (result != 1) {
        char detail[256];
        std::snprintf(detail, sizeof detail, "For file '%.50s'.", name);
        VHvm_ReportRunMessage(VHsys_severityEndsWork, VHerr_cannotOpenInputFile, detail, "");
        VHsys_Unwind();
    }
    ChannelReader context{channel};
    VHimg_reader reader{readFromChannel, &context};
    bool unwound = false;
    VHsys_handlerFrame frame;
    // Paired with VHsys_RestoreHandlerFrame below, which is reached whether the load succeeds or
    // unwinds.
    VHsys_PushHandlerFrame(&frame);
    try {
        VHvm_LoadProgramFrom(reader);
        // Nothing may follow the last section.
        char extra;
        // A read that succeeds here means there are bytes left over, which makes the image
        // corrupt; the normal case is that it fails.
        if (readFromChannel(&context, &extra, 1) == 1) VHvm_RaiseCorruptProgram();
    } catch (const VHsys_unwindSignal&) {
        // Only noted here, so that the handler frame is restored and the channel closed before the
        // unwinding goes on.
        unwound = true;
    }
    VHsys_RestoreHandlerFrame(&frame);
    int closed = channel->close(channel);
    // Comes before the test of closed, so a failed load is not followed by a second error about
    // closing the file.
    if (unwound) VHsys_Unwind();
    if (closed != 1) {
        char detail[256];
        std::snprintf(detail, sizeof detail, "For file '%.50s'.", name);
        VHvm_RaiseRunError(VHerr_cannotCloseFile, detail, "");
    }
}
