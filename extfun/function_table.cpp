// Call records, binding and the call of an external function (see
// function_table.h).
#include "extfun/function_table.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extfun/external_streams.h"
#include "extfun/faults.h"
#include "extfun/interface_tables.h"
#include "extfun/opaque_stacks.h"
#include "extfun/opaque_types.h"
#include "extfun/opaque_values.h"
#include "extfun/stream_items.h"
#include "extfun/texts.h"
#include "runtime/markup/run_loop.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/services.h"
#include "system/support.h"
#include "vm/buffers.h"
#include "vm/item_references.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

namespace {

constexpr int32_t kModule = VHxf_moduleFunctions;
// More functions than this in one image is an internal error.
constexpr uint32_t kMaximumFunctions = 0x4000000;

// A stream result of at most this many bytes is gathered in the result
// record and put in a buffer of one chunk of this size when the call ends:
// a short result (a line, a name) costs no 8 KB chunk, whose allocation and
// release cost more than the rest of its way. A longer one moves to a
// buffer of the default chunks as soon as it outgrows the record.
constexpr uint32_t kShortResult = 1000;

// What the library set as the result of the call in progress.
struct CallResult {
    bool set = false;
    int32_t counter = 0;
    int32_t switchValue = 0;  // 1 true, 0 false
    bool streamSet = false;  // bytes were appended (none, it may be)
    VHvm_buffer* stream = nullptr;  // a long result's buffer
    uint32_t streamLength = 0;
    char shortStream[kShortResult];  // a short result's bytes
    ZQ_ZqxHeader_t* opaque = nullptr;  // null when none was set
};

struct FunctionTable {
    std::vector<VHxf_callRecord*> records;
    VHxf_callRecord* current = nullptr;
    CallResult result;
};

FunctionTable* table = nullptr;

VHxf_callRecord* callOf(VHxf_apiHandle* h) { return reinterpret_cast<VHxf_callRecord*>(h); }

void dropStreamResult(CallResult& r) {
    if (r.stream != nullptr) VHvm_ReleaseBuffer(r.stream);
    r.stream = nullptr;
    r.streamLength = 0;
    r.streamSet = false;
}

// A dropped opaque result goes back to the library at once.
void dropOpaqueResult(CallResult& r) {
    ZQ_ZqxHeader_t* value = r.opaque;
    r.opaque = nullptr;
    if (value != nullptr) VHxf_ReleaseOpaqueValueQuietly(value);
}

void dropResult() {
    CallResult& r = table->result;
    dropStreamResult(r);
    dropOpaqueResult(r);
    r.set = false;
}

// Everything a library made during the call goes when the call ends.
void releaseCallObjects() {
    if (!VHxf_callObjectsMade) return;
    VHxf_callObjectsMade = false;
    if (VHxf_HasCallTexts()) {
        VHxf_ReleaseCallSources();
        VHxf_ReleaseCallStrings();
    }
    VHxf_ReleaseCallStreamItems();
    VHxf_ReleaseCallExternalStreams();
}

// A record's name as one text (for messages).
std::string nameText(VHvm_runTextValue* value) {
    if (value == nullptr) return "";
    char* text = nullptr;
    size_t length = 0;
    if (VHsys_CopyTextValue(&value->base, &text, &length) != 1) return "";
    std::string copy(text, length);
    VHsys_FreeTextValueCopy(text);
    return copy;
}

// Cut to keep characters and "..." when it reaches the limit.
std::string cut(std::string text, size_t limit, size_t keep) {
    if (text.size() >= limit) text = text.substr(0, keep) + "...";
    return text;
}

void bind(VHxf_callRecord* r) {
    VHVM_REQUIRE(kModule, !r->noFunctionName && r->functionName != nullptr);
    char errorText[VHsys_bindErrorTextSize];
    errorText[0] = '\0';
    void* address = nullptr;
    if (VHsys_BindExternalFunction(&r->libraryName->base, &r->functionName->base, &address,
                                   errorText) != 1)
        VHvm_ThrowExternalException(VHerr_externalFunctionNotBound, errorText, "", "");
    r->entry = reinterpret_cast<ZQXF_EntryFunction_type*>(address);
    r->unbound = 0;
}

// The result types whose hand-over is not built: such a function is refused
// before it is bound.
void replaceName(VHxf_callRecord* r, VHvm_runTextValue** name) {
    VHxf_TakeTopStringAsName(name);
    r->unbound = 1;
    r->entry = nullptr;
}

// Fills a call record that the table already holds, so that a damaged
// argument record found half-way leaves it to the table's release.
void fillRecord(VHxf_callRecord* r, const VHvm_externalFunction& f) {
    const VHimg_externalFunctionRecord& d = f.record;
    VHxf_InitHandle(&r->head, ZQXF_if_Call);
    r->name = VHvm_ProgramDataAddress(d.nameOffset);
    r->nameLength = d.nameLength;
    r->libraryName =
        VHvm_MakeTextValue(0, VHvm_ProgramDataAddress(d.libraryNameOffset), d.libraryNameLength);
    r->noFunctionName = (d.typeWord >> 4) & 1;
    r->functionName =
        r->noFunctionName
            ? nullptr
            : VHvm_MakeTextValue(0, VHvm_ProgramDataAddress(d.entryNameOffset), d.entryNameLength);
    r->unbound = 1;
    r->resultType = d.returnKind();
    r->resultOpaqueType = d.returnOpaqueType;
    VHxf_InitHandle(&r->parseState, ZQXF_if_ParseState);
    r->dropCounters = d.optionalFlagWords();
    r->argumentCount = static_cast<uint32_t>(f.arguments.size());
    r->arguments = new VHxf_argumentRecord[r->argumentCount > 0 ? r->argumentCount : 1]{};
    for (uint32_t i = 0; i < r->argumentCount; ++i) {
        const VHimg_externalArgumentRecord& a = f.arguments[i];
        VHxf_argumentRecord& ar = r->arguments[i];
        VHxf_InitHandle(&ar.head, ZQXF_if_ArgumentInfo);
        ar.name = VHvm_ProgramDataAddress(a.nameOffset);
        ar.nameLength = a.nameLength;
        ar.stackOffset = a.kindWord >> 8;
        ar.position = static_cast<int32_t>(i + 1);
        ar.objectType = a.kindWord & 0xf;
        ar.argumentClass = a.kindWord & 0xf0;
        ar.optionalWord = a.optionalWord;
        ar.opaqueType = a.opaqueType;
        ar.call = r;
        // A value argument's entry is found by its stack offset alone, the
        // same at every call.
        if (ar.argumentClass == VHxf_classValue) ar.shelfReference = ar.stackOffset;
        switch (ar.objectType) {
        case VHxf_objectCounter: VHxf_InitHandle(&ar.shelfHandle, ZQXF_if_CounterShelf); break;
        case VHxf_objectSwitch: VHxf_InitHandle(&ar.shelfHandle, ZQXF_if_SwitchShelf); break;
        case VHxf_objectStream: VHxf_InitHandle(&ar.shelfHandle, ZQXF_if_StreamShelf); break;
        case VHxf_objectOpaque: VHxf_InitHandle(&ar.shelfHandle, ZQXF_if_OpaqueShelf); break;
        default: VHvm_RaiseCorruptProgram();
        }
        switch (ar.argumentClass) {
        case VHxf_classValue:
            if (ar.objectType == VHxf_objectStream)
                ++r->dropStrings;
            else if (ar.objectType == VHxf_objectOpaque)
                ++r->dropOpaque;
            else
                ++r->dropCounters;
            break;
        case VHxf_classReadOnly:
        case VHxf_classModifiable:
        case VHxf_classRemainder: ++r->dropReferences; break;
        default: VHvm_RaiseCorruptProgram();
        }
    }
}

void freeRecord(VHxf_callRecord* r) {
    VHvm_ReleaseTextValue(r->libraryName);
    VHvm_ReleaseTextValue(r->functionName);
    delete[] r->arguments;
    delete r;
}

// Pushes the result the library set, by the declared type.
void pushResult(VHxf_callRecord* r) {
    CallResult& result = table->result;
    if (!result.set) {
        releaseCallObjects();
        VHvm_ThrowExternalException(VHerr_externalReturnValueMissing, nullptr, VHxf_TraceText(r),
                                    "");
    }
    switch (r->resultType) {
    case VHxf_resultStream:
        if (!result.streamSet) {
            VHvm_PushTextString("", 0);
            break;
        }
        if (result.stream == nullptr) {
            result.stream = VHvm_NewSizedChunkBuffer(kShortResult);
            VHvm_AppendToBuffer(result.stream, result.shortStream, result.streamLength);
        }
        VHvm_PushBufferString(result.stream, result.streamLength);
        dropStreamResult(result);
        break;
    case VHxf_resultCounter: VHvm_PushCounter(result.counter); break;
    case VHxf_resultOpaque: {
        ZQ_ZqxHeader_t* value = result.opaque != nullptr ? result.opaque : VHxf_UndefinedOpaque();
        result.opaque = nullptr;
        VHxf_PushOpaqueValue(value);
        break;
    }
    case VHxf_resultOutput: VHxf_HandOverExternalOutput(); break;
    case VHxf_resultSource: VHxf_HandOverExternalSource(); break;
    default: VHvm_PushCounter(result.switchValue); break;
    }
    result.set = false;
}

// What the library left besides a held unwind: a fault ends the run, a
// throw goes to its catch (an uncaught one is an error), an error recorded
// in a slot is raised.
void raiseCallTrouble(const VHxf_callRecord* r) {
    if (VHxf_HasFault()) {
        releaseCallObjects();
        dropResult();
        VHxf_ClearExternalError();
        VHvm_ReportFatalRunError(VHerr_externalFunctionFailed, VHxf_TraceText(r),
                                 VHxf_FaultMessage());
    }
    if (VHxf_IsThrowPending()) {
        releaseCallObjects();
        dropResult();
        VHxf_ClearExternalError();
        VHvm_SetUnwindPropagation(0);
        VHsys_Unwind();
    }
    if (VHxf_HasRecordedError()) {
        releaseCallObjects();
        dropResult();
        VHxf_RaiseExternalError();
    }
}

}  // namespace

void VHxf_InitExternalFunctions() {
    table = nullptr;
    VHxf_InitFaults();
    VHxf_InitTexts();
    VHxf_InitUndefinedOpaque();
    VHxf_InitOpaqueStacks();
    VHxf_InitExternalStreams();
}

void VHxf_CreateFunctionTable() {
    if (!VHxf_ApiIsUp()) VHxf_InitApi();
    const std::vector<VHvm_externalFunction>& functions = VHvm_Program().externalFunctions;
    VHVM_REQUIRE(kModule, functions.size() <= kMaximumFunctions);
    table = new FunctionTable;
    table->records.reserve(functions.size());
    for (const VHvm_externalFunction& f : functions) {
        table->records.push_back(new VHxf_callRecord{});
        fillRecord(table->records.back(), f);
    }
    VHxf_CreateOpaqueTypeTable();
}

void VHxf_TermExternalFunctions() {
    if (table != nullptr) {
        releaseCallObjects();
        dropResult();
        for (VHxf_callRecord* r : table->records) freeRecord(r);
        delete table;
        table = nullptr;
    }
    VHxf_TermOpaqueTypes();
    VHxf_TermExternalStreams();
    VHxf_TermStreamItems();
    VHxf_TermTexts();
    VHxf_TermFaults();
}

void VHxf_TermOpaqueValues() {
    if (VHxf_ApiIsUp()) VHxf_TermOpaqueStacks();
    VHxf_TermUndefinedOpaque();
    VHxf_TermFaults();
    VHxf_TermApi();
}

VHxf_callRecord* VHxf_GetFunctionRecord(uint32_t index) {
    VHVM_REQUIRE(kModule, table != nullptr && index < table->records.size());
    return table->records[index];
}

uint32_t VHxf_FunctionCount() {
    return table != nullptr ? static_cast<uint32_t>(table->records.size()) : 0;
}

VHxf_callRecord* VHxf_CurrentCall() { return table != nullptr ? table->current : nullptr; }

void VHxf_NoteResultSet() { table->result.set = true; }

void VHxf_CallExternalFunction(VHxf_callRecord* r) {
    // 1. Shelf references: a shelf argument names its entry on the
    // item-reference stack by index from the bottom. (A value argument's
    // was set with its record; a call with no shelf argument, which drops
    // no reference, has nothing to do here.)
    const uint32_t references = VHvm_ItemReferenceCount();
    if (r->dropReferences != 0)
        for (uint32_t i = 0; i < r->argumentCount; ++i) {
            VHxf_argumentRecord& a = r->arguments[i];
            if (a.argumentClass != VHxf_classValue) {
                VHVM_REQUIRE(kModule, a.stackOffset < references);
                a.shelfReference = references - 1 - a.stackOffset;
            }
        }
    // 2. The library is opened, and its start hook run, on the first call.
    if (r->unbound) bind(r);
    // 3. to 5.
    VHxf_ClearFaultFlag();
    table->result.set = false;
    const uint32_t counters = VHvm_counters->top;
    const uint32_t strings = VHvm_strings->top;
    const uint32_t opaques = VHxf_OpaqueValueCount();
    table->current = r;
    try {
        r->entry(&r->head);
    } catch (...) {
        // The interface's contract forbids it; the main program survives it.
        VHxf_SetFault("The external function let an exception escape.");
    }
    table->current = nullptr;
    const bool trouble = VHxf_HasExternalTrouble();
    if (trouble && VHxf_HasHeldUnwind()) {
        releaseCallObjects();
        dropResult();
        VHxf_ClearExternalError();
        VHxf_RaiseHeldUnwind();
    }
    // Stacks changed across the call are a fault of the library or of the
    // interface, never of the image: an internal error even under -load.
    if (VHvm_counters->top != counters || VHvm_strings->top != strings ||
        VHvm_ItemReferenceCount() != references || VHxf_OpaqueValueCount() != opaques)
        VHsys_InternalError(kModule, __LINE__);
    // 6. A fault ends the run; a throw goes to its catch; an uncaught one
    // is an error.
    if (trouble) raiseCallTrouble(r);
    // 7. The arguments are dropped.
    if (r->dropCounters != 0) VHvm_PopCounters(r->dropCounters);
    if (r->dropStrings != 0) VHvm_PopStrings(r->dropStrings);
    if (r->dropReferences != 0) VHvm_PopItemReferences(r->dropReferences);
    if (r->dropOpaque != 0) VHxf_PopOpaqueValues(r->dropOpaque);
    // 8. and 9.
    if (r->resultType != VHxf_resultNone) pushResult(r);
    releaseCallObjects();
}

const char* VHxf_TraceText(const VHxf_callRecord* r) {
    std::string name = cut(std::string(r->name, r->nameLength), 81, 77);
    std::string function = cut(nameText(r->functionName), 80, 77);
    std::string library = cut(nameText(r->libraryName), 256, 253);
    char* out = VHsys_ScratchBuffer(0);
    VHsys_FormatBounded(out, VHsys_scratchBufferSize,
                        "For function '%s' resolved to external function '%s' in library '%s'.",
                        name.c_str(), function.c_str(), library.c_str());
    return out;
}

void VHxf_PushNameText(const VHvm_runTextValue* value) {
    if (value == nullptr) {
        VHvm_PushTextString("", 0);
        return;
    }
    const uint32_t length = value->base.totalLength;
    if ((value->type & VHvm_typeKindMask) == VHvm_typeBuffer)
        VHvm_PushBufferString(static_cast<VHvm_buffer*>(value->data), length);
    else
        VHvm_PushTextCopy(static_cast<const char*>(value->data), length);
}

void VHxf_TakeTopStringAsName(VHvm_runTextValue** name) {
    VHvm_runTextValue* value = VHvm_TopStringAsTextValue();
    VHvm_ReleaseTextValue(*name);
    *name = value;
    VHvm_PopStrings(1);
}

void VHxf_PushLibraryName(const VHxf_callRecord* r) { VHxf_PushNameText(r->libraryName); }
void VHxf_PushFunctionName(const VHxf_callRecord* r) { VHxf_PushNameText(r->functionName); }
void VHxf_SetLibraryName(VHxf_callRecord* r) { replaceName(r, &r->libraryName); }

void VHxf_SetFunctionName(VHxf_callRecord* r) {
    replaceName(r, &r->functionName);
    r->noFunctionName = 0;
}

// Slots ---------------------------------------------------------------------

ZQXF_Source_type* VHxf_FunctionName(VHxf_apiHandle* h) {
    VHxf_callRecord* r = callOf(h);
    ZQXF_Source_type* s = VHxf_NewSourceOverText(r->name, r->nameLength);
    h->failureIndicator = 0;
    return s;
}

int32_t VHxf_SetSwitchReturnValue(VHxf_apiHandle* h, int32_t value) {
    if (value != ZQXF_sv_True && value != ZQXF_sv_False) {
        h->failureIndicator = ZQXF_fi_IllegalSwitchValueArgument;
        return 0;
    }
    if (callOf(h)->resultType != VHxf_resultSwitch) {
        h->failureIndicator = ZQXF_fi_NotSwitchReturningFunction;
        return 0;
    }
    table->result.switchValue = value == ZQXF_sv_True ? 1 : 0;
    table->result.set = true;
    h->failureIndicator = 0;
    return 1;
}

int32_t VHxf_SetCounterReturnValue(VHxf_apiHandle* h, int32_t value) {
    if (callOf(h)->resultType != VHxf_resultCounter) {
        h->failureIndicator = ZQXF_fi_NotCounterReturningFunction;
        return 0;
    }
    table->result.counter = value;
    table->result.set = true;
    h->failureIndicator = 0;
    return 1;
}

int32_t VHxf_AppendToStreamReturnValue(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    if (callOf(h)->resultType != VHxf_resultStream) {
        h->failureIndicator = ZQXF_fi_NotStreamReturningFunction;
        return 0;
    }
    if (!VHxf_TakesBytes(h, bytes, length)) return 0;
    CallResult& result = table->result;
    // A string of the stack holds at most 2^29 - 1 bytes.
    if (static_cast<uint64_t>(result.streamLength) + static_cast<uint64_t>(length) >
        VHvm_typeLengthMask) {
        h->failureIndicator = ZQXF_fi_InvalidFunctionArgument;
        return 0;
    }
    const auto n = static_cast<uint32_t>(length);
    if (result.stream == nullptr && result.streamLength + n <= kShortResult) {
        if (n != 0) std::memcpy(result.shortStream + result.streamLength, bytes, n);
    } else {
        if (result.stream == nullptr) {
            result.stream = VHvm_NewSizedChunkBuffer(VHvm_defaultSizedChunk);
            VHvm_AppendToBuffer(result.stream, result.shortStream, result.streamLength);
        }
        VHvm_AppendToBuffer(result.stream, bytes, n);
    }
    result.streamLength += n;
    result.streamSet = true;
    result.set = true;
    h->failureIndicator = 0;
    return 1;
}

int32_t VHxf_WriteToStreamReturnValue(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    return VHxf_AppendToStreamReturnValue(h, length, bytes);
}

int32_t VHxf_SetOpaqueReturnValue(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value) {
    if (callOf(h)->resultType != VHxf_resultOpaque) {
        h->failureIndicator = ZQXF_fi_NotZqxReturningFunction;
        return 0;
    }
    if (value == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return 0;
    }
    CallResult& result = table->result;
    // Setting the same value again keeps the one reference it hands over.
    if (result.opaque != value) dropOpaqueResult(result);
    result.opaque = value;
    result.set = true;
    h->failureIndicator = 0;
    return 1;
}

int32_t VHxf_DiscardReturnValue(VHxf_apiHandle* h) {
    if (callOf(h)->resultType == VHxf_resultNone) {
        h->failureIndicator = ZQXF_fi_FunctionHasNoReturnValue;
        return 0;
    }
    dropResult();
    h->failureIndicator = 0;
    return 1;
}

ZQXF_Source_type* VHxf_ReturnValueTypeName(VHxf_apiHandle* h) {
    VHxf_callRecord* r = callOf(h);
    const char* name = nullptr;
    uint32_t length = 0;
    switch (r->resultType) {
    case VHxf_resultNone: h->failureIndicator = ZQXF_fi_FunctionHasNoReturnValue; return nullptr;
    case VHxf_resultCounter: name = "COUNTER"; break;
    case VHxf_resultSwitch: name = "SWITCH"; break;
    case VHxf_resultStream: name = "STREAM"; break;
    case VHxf_resultOutput: name = "OUTPUT"; break;
    case VHxf_resultSource: name = "SOURCE"; break;
    case VHxf_resultOpaque: {
        const std::vector<VHimg_opaqueTypeRecord>& types = VHvm_Program().opaqueTypes;
        VHVM_REQUIRE(kModule, r->resultOpaqueType >= 1 && r->resultOpaqueType <= types.size());
        const VHimg_opaqueTypeRecord& type = types[r->resultOpaqueType - 1];
        name = VHvm_ProgramDataAddress(type.typeNameOffset);
        length = type.typeNameLength;
        break;
    }
    default: VHvm_InternalError(kModule, __LINE__);
    }
    if (length == 0) length = static_cast<uint32_t>(std::strlen(name));
    ZQXF_Source_type* s = VHxf_NewSourceOverText(name, length);
    h->failureIndicator = 0;
    return s;
}

int32_t VHxf_TypeOfReturnValue(VHxf_apiHandle* h) {
    h->failureIndicator = 0;
    switch (callOf(h)->resultType) {
    case VHxf_resultNone: return ZQXF_rv_NoReturnValue;
    case VHxf_resultCounter: return ZQXF_rv_Counter;
    case VHxf_resultSwitch: return ZQXF_rv_Switch;
    case VHxf_resultStream: return ZQXF_rv_Stream;
    case VHxf_resultOpaque: return ZQXF_rv_Opaque;
    case VHxf_resultOutput: return ZQXF_rv_ExternalOutput;
    case VHxf_resultSource: return ZQXF_rv_ExternalSource;
    default: VHvm_InternalError(kModule, __LINE__);
    }
}

ZQXF_ParseState_type* VHxf_ParseStateHandle(VHxf_apiHandle* h) {
    return VHmkp_GetParserKind() != 0 ? &callOf(h)->parseState : nullptr;
}

// The parser's own context record is not offered to libraries.
void* VHxf_ParserContext(VHxf_apiHandle*) { return nullptr; }

int32_t VHxf_ActiveParsingType(VHxf_apiHandle*) {
    switch (VHmkp_GetParserKind()) {
    case 0: return ZQXF_ap_None;
    case 1: return ZQXF_ap_Sgml;
    default: return ZQXF_ap_Xml;
    }
}
