// Run-time error instructions: code that the compiler knows may be reached
// only when something is missing at run time ends in one of these.
#include <cstring>
#include <vector>

#include "system/messages.h"
#include "system/support.h"
#include "vm/handlers.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

namespace {

[[noreturn]] void raiseWithoutDetail(VHsys_error error) { VHvm_RaiseRunError(error, "", ""); }

// AssertFailed: ASSERT and NOT-REACHED: the message is the text on top of the string
// stack; a text of more than 4095 characters is cut to 4092 and "..." follows.
int32_t opAssertFailed() {
    VHVM_REQUIRE(VHvm_moduleErrorOps, VHvm_strings->top != 0);
    char message[4096];
    VHvm_stringEntry& top = VHvm_TopString();
    uint32_t n = VHvm_StringLength(top);
    size_t copied;
    if (n > 4095) {
        copied = VHvm_CopyStringEntry(top, message, 4092);
        std::memcpy(message + copied, "...", 3);
        copied += 3;
    } else {
        copied = VHvm_CopyStringEntry(top, message, n);
    }
    message[copied] = 0;
    VHvm_PopStrings(1);
    VHvm_RaiseComposedRunError(VHerr_userAssertion, message, "", "");
}

int32_t opDropFailed() { raiseWithoutDetail(VHerr_dropFailed); }
int32_t opTakeFailed() { raiseWithoutDetail(VHerr_takeFailed); }
int32_t opNoReturnValue() { raiseWithoutDetail(VHerr_functionEndedWithoutValue); }
int32_t opBadQualifier() { raiseWithoutDetail(VHerr_missingQualifierSequence); }
int32_t opBadOccurrence() {
    VHvm_RaiseRunError(VHerr_invalidPatternOccurrence,
                       "Repetition is not allowed over a sub-pattern that contains a pattern-save.",
                       "");
}
int32_t opUnequalShelfSizes() { raiseWithoutDetail(VHerr_unequalRepeatOverSizes); }
int32_t opUnknownDocumentEntity() {
    VHvm_RaiseRunError(VHerr_unknownTextEntity, "For external text entity #DOCUMENT.", "");
}

// ErrorConflictingRules: the EXTERNAL-TEXT-ENTITY #DOCUMENT rules found, three
// items of the whole-shelf operand for each, as the document functions add
// them: the pool offset of its source file's name, the name's length and
// the line of its header; the run goes on with the first when the log takes
// the warning.
int32_t opConflictingRules() {
    VHvm_shelf* shelf = VHvm_ResolveShelfOperand(1, 1);
    std::vector<const char*> files;
    std::vector<int32_t> lines;
    for (uint32_t n = 1; n + 2 <= shelf->itemCount; n += 3) {
        auto offset = static_cast<uint32_t>(VHvm_LocateItem(shelf, n)->counter);
        auto length = static_cast<uint32_t>(VHvm_LocateItem(shelf, n + 1)->counter);
        files.push_back(VHvm_IsProgramDataRange(offset, length) ? VHvm_ProgramDataAddress(offset)
                                                                : "");
        lines.push_back(VHvm_LocateItem(shelf, n + 2)->counter);
    }
    // The default document function that holds this instruction has no
    // source line: the warning stands at the last rule it names.
    VHvm_ReportConflictingDocumentRules(files.data(), lines.data(),
                                        static_cast<uint32_t>(files.size()), true);
    VHvm_ip += VHvm_lengthOf<VHop_ErrorConflictingRules>;
    return 1;
}

// ErrorOptionalArgumentMissing: an optional argument that was not given; operands: name length,
// name, shelf type (2 counter, 3 switch, 4 stream, 5 opaque), opaque type.
int32_t opOptionalArgumentMissing() {
    uint32_t length = VHvm_ip[1].word;
    const char* name = static_cast<const char*>(VHvm_ip[2].pointer);
    const char* type;
    int typeLength;
    switch (VHvm_ip[3].word) {
    case 2:
        type = "COUNTER";
        typeLength = 7;
        break;
    case 3:
        type = "SWITCH";
        typeLength = 6;
        break;
    case 4:
        type = "STREAM";
        typeLength = 6;
        break;
    case 5: {
        const auto* opaque = static_cast<const VHimg_opaqueTypeRecord*>(VHvm_ip[4].pointer);
        type = VHvm_ProgramDataAddress(opaque->typeNameOffset);
        typeLength = static_cast<int>(opaque->typeNameLength);
        break;
    }
    default: VHvm_InternalError(VHvm_moduleErrorOps, __LINE__);
    }
    char* detail = VHsys_ScratchBuffer(0);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For %.*s '%.*s'.", typeLength, type,
                        static_cast<int>(length > 4000 ? 4000 : length), name);
    VHvm_RaiseRunError(VHerr_optionalArgumentMissing, detail, "");
}

// ErrorNoCurrentEntity: the current entity used outside an entity rule.
int32_t opNoCurrentEntity() {
    const char* rule;
    switch (VHvm_ip[1].word) {
    case 0x10000000u: rule = "EXTERNAL-DATA-ENTITY"; break;
    case 0x20000000u: rule = "EXTERNAL-TEXT-ENTITY"; break;
    case 0x30000000u: rule = "EXTERNAL-TEXT-ENTITY' or 'EXTERNAL-DATA-ENTITY"; break;
    default: VHvm_InternalError(VHvm_moduleErrorOps, __LINE__);
    }
    char* detail = VHsys_ScratchBuffer(0);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize,
                        "Unqualified external entity accessed outside an '%s' rule.", rule);
    VHvm_RaiseRunError(VHerr_noCurrentEntity, detail, "");
}

}  // namespace

void VHvm_RegisterErrorHandlers(VHvm_opcodeHandler* table) {
    table[VHop_AssertFailed] = opAssertFailed;
    table[VHop_ErrorDropFailed] = opDropFailed;
    table[VHop_ErrorTakeFailed] = opTakeFailed;
    table[VHop_ErrorNoReturnValue] = opNoReturnValue;
    table[VHop_ErrorBadQualifier] = opBadQualifier;
    table[VHop_ErrorRepeatedPatternSave] = opBadOccurrence;
    table[VHop_ErrorUnequalShelfSizes] = opUnequalShelfSizes;
    table[VHop_ErrorUnknownDocumentEntity] = opUnknownDocumentEntity;
    table[VHop_ErrorConflictingRules] = opConflictingRules;
    table[VHop_ErrorOptionalArgumentMissing] = opOptionalArgumentMissing;
    table[VHop_ErrorNoCurrentEntity] = opNoCurrentEntity;
}
