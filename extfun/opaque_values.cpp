// External (opaque) values (see opaque_values.h).
#include "extfun/opaque_values.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "extfun/faults.h"
#include "extfun/function_table.h"
#include "extfun/interface_tables.h"
#include "extfun/opaque_types.h"
#include "external_functions.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/buffers.h"
#include "vm/program.h"
#include "vm/run_errors.h"

namespace {

constexpr int32_t kModule = VHxf_moduleOpaque;

// The first version whose headers carry a display subfunction.
constexpr int32_t kDisplayVersion = 124;

ZQ_ZqxHeader_t* undefinedValue = nullptr;
// Set once a fault of library code has ended the run: the values that the
// unwinding drops are still given back, but nothing more is reported.
bool runEnded = false;

// The undefined value has no owner count, so a copy is the same pointer and the empty release
// below has nothing to balance.
ZQ_ZqxHeader_t* copyUndefined(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value) { return value; }
void releaseUndefined(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t*) {}
void displayUndefined(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t*, ZQXF_Sink_type* sink) {
    static constexpr char text[] = "#undefined";
    sink->table->SinkWrite(sink, static_cast<int32_t>(sizeof text - 1), text);
}

// The sink a display subfunction writes through: it collects the text in a
// buffer of its own. Its table is the sink interface's with the writing
// slots answered here.
struct DisplaySink {
    // The head must stay the first field, because the library passes back its address and
    // displaySinkWrite casts that to the whole sink.
    VHxf_apiHandle head;
    // The sink holds one reference. VHxf_DisplayOpaqueValue hands it to its caller at the end, or
    // releases it when the text is dropped.
    VHvm_buffer* buffer;
    uint32_t length;
};

VHxf_interfaceTable displaySinkTable;
bool displaySinkTableBuilt = false;

// Serves both write slots of the display table. It returns 1 after appending, or 0 with nothing
// added to the length. A C++ exception must not pass through the library's frames, so it is held
// here and raised once the library has returned.
int32_t displaySinkWrite(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    if (h == nullptr) return 0;
    if (!VHxf_TakesBytes(h, bytes, length)) return 0;
    auto* sink = reinterpret_cast<DisplaySink*>(h);
    // The total has to fit the length field of a string value. The sum is made in 64 bits, since a
    // 32-bit one could wrap round to a small number and pass the test.
    if (static_cast<uint64_t>(sink->length) + static_cast<uint64_t>(length) > VHvm_typeLengthMask) {
        h->failureIndicator = ZQXF_fi_InvalidFunctionArgument;
        return 0;
    }
    try {
        VHvm_AppendToBuffer(sink->buffer, bytes, static_cast<size_t>(length));
    } catch (...) {
        // Keeps the current exception for raiseLibraryTrouble, while the library just sees a
        // failed write.
        VHxf_HoldUnwind(true);
        h->failureIndicator = ZQXF_fi_InvalidFunctionArgument;
        return 0;
    }
    sink->length += static_cast<uint32_t>(length);
    h->failureIndicator = 0;
    return 1;
}

// The main program closes the display sink itself.
int32_t displaySinkClose(VHxf_apiHandle* h) {
    if (h != nullptr) h->failureIndicator = 0;
    return 1;
}

// The copy is made at first use and then shared by every display. The slots not replaced here keep
// the entries of the ordinary sink interface.
const VHxf_interfaceTable* displayTable() {
    if (!displaySinkTableBuilt) {
        displaySinkTable = *VHxf_Table(ZQXF_if_Sink);
        displaySinkTable.SinkWrite = &displaySinkWrite;
        displaySinkTable.SinkWriteAgain = &displaySinkWrite;
        displaySinkTable.CloseSink = &displaySinkClose;
        displaySinkTableBuilt = true;
    }
    return &displaySinkTable;
}

// "For opaque type 'name'." for the messages of creators.
std::string typeLine(const VHxf_opaqueType* type) {
    // The name is cut to 256 bytes, which with 19 bytes of fixed text and the final zero makes
    // 276, well inside the buffer. The cut also keeps the precision within an int.
    char line[400];
    VHsys_FormatBounded(line, sizeof line, "For opaque type '%.*s'.",
                        static_cast<int>(type->nameLength > 256 ? 256 : type->nameLength),
                        type->name);
    return line;
}

// The trouble a library left: an error of the main program raised inside a
// slot goes on, a fault ends the run with the caller's message, a pending
// throw goes to its catch, an uncaught throw is error 5008.
[[gnu::noinline]] void raiseLibraryTrouble(VHsys_error faultError, const char* detail2) {
    // The order of the tests ranks the causes: a held error of the main program comes before a
    // fault, a fault before a pending throw, and that before a recorded error. The first three
    // branches clear the record before they leave, so that a later library call does not meet it
    // again.
    if (VHxf_HasHeldUnwind()) {
        VHxf_ClearExternalError();
        VHxf_RaiseHeldUnwind();
    }
    if (VHxf_HasFault()) {
        VHxf_ClearExternalError();
        // This must be set before the report. Values dropped by the unwinding pass through
        // VHxf_ReleaseOpaqueValue, which reads the flag and then takes the quiet path.
        runEnded = true;
        VHvm_ReportFatalRunError(faultError, VHxf_FaultMessage(), detail2);
    }
    if (VHxf_IsThrowPending()) {
        VHxf_ClearExternalError();
        VHvm_SetUnwindPropagation(0);
        VHsys_Unwind();
    }
    if (VHxf_HasRecordedError()) VHxf_RaiseExternalError();
}

// What every caller of library code does when the library returned; the
// test is inline, the handling of trouble is not.
inline void checkLibraryReturn(VHsys_error faultError, const char* detail2) {
    if (VHxf_HasExternalTrouble()) raiseLibraryTrouble(faultError, detail2);
}

// Only looks at the trouble and leaves it in place, so that checkLibraryReturn can still act on
// it.
bool failed() { return VHxf_HasExternalTrouble(); }

ZQ_ZqxHeader_t* asValue(void* value) { return static_cast<ZQ_ZqxHeader_t*>(value); }

}  // namespace

// The result is 1 even for a refused argument, so a caller has to read the failure indicator. With
// a valid copy and a null release, for example, version and copy are already stored when the call
// stops.
int32_t VHxf_InitOpaqueHeader(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value, int32_t version,
                              ZQXF_CopyFunction_type* copy, ZQXF_ReleaseFunction_type* release,
                              ZQXF_DisplayFunction_type* display) {
    if (value == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return 1;
    }
    value->version = version;
    if (copy == nullptr) {
        h->failureIndicator = ZQXF_fi_NullCopySubFunction;
        return 1;
    }
    value->copy = copy;
    if (release == nullptr) {
        h->failureIndicator = ZQXF_fi_NullReleaseSubFunction;
        return 1;
    }
    value->release = release;
    // A header of an earlier version has no display field, and storing one there would write
    // outside the fields the library declared.
    if (version >= kDisplayVersion)
        value->display = display != nullptr ? display : &VHxf_DefaultOpaqueDisplay;
    h->failureIndicator = 0;
    return 1;
}

// Null comes back for a null header, but also for a header whose copy field is null. The failure
// indicator tells the two apart.
ZQXF_CopyFunction_type* VHxf_OpaqueCopyFunction(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value) {
    if (value == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return nullptr;
    }
    h->failureIndicator = 0;
    return value->copy;
}

ZQXF_ReleaseFunction_type* VHxf_OpaqueReleaseFunction(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value) {
    if (value == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return nullptr;
    }
    h->failureIndicator = 0;
    return value->release;
}

ZQXF_DisplayFunction_type* VHxf_OpaqueDisplayFunction(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value) {
    if (value == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return nullptr;
    }
    h->failureIndicator = 0;
    // The version has to be tested before the field is read, because an older header does not have
    // it.
    return value->version >= kDisplayVersion ? value->display : &VHxf_DefaultOpaqueDisplay;
}

void VHxf_DefaultOpaqueDisplay(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value,
                               ZQXF_Sink_type* sink) {
    // Ten characters of fixed text, up to 16 hexadecimal digits of a 64-bit address and the final
    // zero need 27 bytes.
    char text[40];
    int n =
        std::snprintf(text, sizeof text, "address 0x%" PRIxPTR, reinterpret_cast<uintptr_t>(value));
    sink->table->SinkWrite(sink, n, text);
}

// The undefined value --------------------------------------------------------

void VHxf_InitUndefinedOpaque() {
    // A new run reports the trouble of releases again.
    runEnded = false;
    // A repeated call keeps the object, because the value is recognised by its address and places
    // may already hold that address.
    if (undefinedValue == nullptr) undefinedValue = new ZQ_ZqxHeader_t{};
    undefinedValue->version = kDisplayVersion;
    undefinedValue->copy = &copyUndefined;
    undefinedValue->release = &releaseUndefined;
    undefinedValue->display = &displayUndefined;
}

// References to the undefined value have to be gone by now: the next one is a new object, and an
// old pointer would no longer be recognised.
void VHxf_TermUndefinedOpaque() {
    delete undefinedValue;
    undefinedValue = nullptr;
}

ZQ_ZqxHeader_t* VHxf_UndefinedOpaque() {
    // Makes the value on first need, so the result is not null even before
    // VHxf_InitUndefinedOpaque was called.
    if (undefinedValue == nullptr) VHxf_InitUndefinedOpaque();
    return undefinedValue;
}

bool VHxf_IsUndefinedOpaqueValue(const void* value) {
    // Null does not count as the undefined value, and without this test it would match before the
    // value is made.
    return value != nullptr && value == undefinedValue;
}

// The four operations --------------------------------------------------------

int32_t VHxf_BindOpaqueCreator(VHxf_opaqueType* type, void** address, char* errorText) {
    // A bound type skips all this and leaves errorText unwritten, so the buffer means something
    // only after a result of 0.
    if (type->unbound) {
        // A type without a creator function name must not get this far, as there would be nothing
        // to look up.
        VHVM_REQUIRE(kModule, !type->noFunctionName);
        errorText[0] = '\0';
        void* found = nullptr;
        if (VHsys_BindExternalFunction(&type->libraryName->base, &type->creatorName->base, &found,
                                       errorText) != 1) {
            *address = nullptr;
            // The type stays unbound after a failure, so the next creation tries the binding
            // again.
            return 0;
        }
        type->creator = found;
        type->unbound = 0;
    }
    *address = type->creator;
    return 1;
}

// Binds the creator if need be and calls it with the environment handle. The reference the creator
// made passes to the caller, who must give it back through a release.
ZQ_ZqxHeader_t* VHxf_CreateOpaqueValue(VHxf_opaqueType* type) {
    char errorText[VHsys_bindErrorTextSize];
    void* address = nullptr;
    if (!VHxf_BindOpaqueCreator(type, &address, errorText))
        VHvm_ThrowExternalException(VHerr_externalFunctionNotBound, errorText, "", "");
    auto* creator = reinterpret_cast<ZQXF_CreatorFunction_type*>(address);
    // Without this, a flag left by an earlier library call would be taken for a fault of this one.
    VHxf_ClearFaultFlag();
    ZQ_ZqxHeader_t* value = nullptr;
    try {
        value = creator(VHxf_EnvironmentHandle());
    } catch (...) {
        // A C++ exception from the library is turned into a fault, so that it is reported with
        // this text and does not unwind the machine directly.
        VHxf_SetFault("The opaque type creator let an exception escape.");
    }
    // Made before the check, which may not return. The text serves both the fault message and the
    // message for a null result.
    const std::string line = typeLine(type);
    // A value made by a creator that then failed is given back first.
    if (value != nullptr && failed() && !VHxf_HasFault()) VHxf_ReleaseOpaqueValueQuietly(value);
    checkLibraryReturn(VHerr_opaqueCreatorFailed, line.c_str());
    if (value == nullptr)
        VHvm_ThrowExternalException(VHerr_opaqueCreatorReturnedNull, nullptr, line.c_str(), "");
    return value;
}

ZQ_ZqxHeader_t* VHxf_CopyOpaqueValue(ZQ_ZqxHeader_t* value) {
    VHVM_REQUIRE(kModule, value != nullptr);
    // The undefined value belongs to no library, so it is shared without a call.
    if (value == undefinedValue) return value;
    if (value->copy == nullptr) VHvm_ThrowExternalException(VHerr_opaqueCopyNull, nullptr, "", "");
    VHxf_ClearFaultFlag();
    ZQ_ZqxHeader_t* copy = nullptr;
    try {
        copy = value->copy(VHxf_EnvironmentHandle(), value);
    } catch (...) {
        VHxf_SetFault("The opaque copy subfunction let an exception escape.");
    }
    if (copy != nullptr && failed() && !VHxf_HasFault()) VHxf_ReleaseOpaqueValueQuietly(copy);
    checkLibraryReturn(VHerr_opaqueCopyFailed, "");
    if (copy == nullptr)
        VHvm_ThrowExternalException(VHerr_opaqueCopyReturnedNull, nullptr, VHxf_FaultMessage(), "");
    return copy;
}

// Tells the library to drop one reference and settles what the place holds before any error
// leaves, so that unwinding code which visits the place again does not release the same value
// twice.
void VHxf_ReleaseOpaqueValue(ZQ_ZqxHeader_t** place) {
    ZQ_ZqxHeader_t* value = *place;
    // None of these cases may report anything. After the end of a run the library is still called,
    // but through the quiet path.
    if (value == nullptr || value == undefinedValue || runEnded) {
        VHxf_ReleaseOpaqueValueQuietly(value);
        *place = nullptr;
        return;
    }
    // With no release subfunction the reference cannot be given back. The place gets the undefined
    // value first, because the throw does not return here.
    if (value->release == nullptr) {
        *place = VHxf_UndefinedOpaque();
        VHvm_ThrowExternalException(VHerr_opaqueReleaseNull, nullptr, "", "");
    }
    VHxf_ClearFaultFlag();
    try {
        value->release(VHxf_EnvironmentHandle(), value);
    } catch (...) {
        VHxf_SetFault("The opaque release subfunction let an exception escape.");
    }
    // Whatever went wrong, the place no longer holds the library's value.
    *place = failed() ? VHxf_UndefinedOpaque() : nullptr;
    // This may leave by an exception, so it has to come after the place is set.
    checkLibraryReturn(VHerr_opaqueReleaseFailed, "");
}

// Calls the release subfunction and swallows whatever comes of it, whether an exception, a fault,
// a recorded error or a held unwind. It suits code that is already unwinding or ending, where a
// second error could not be delivered.
void VHxf_ReleaseOpaqueValueQuietly(ZQ_ZqxHeader_t* value) {
    if (value == nullptr || value == undefinedValue || value->release == nullptr) return;
    VHxf_ClearFaultFlag();
    try {
        value->release(VHxf_EnvironmentHandle(), value);
    } catch (...) {}
    VHxf_ClearFaultFlag();
    VHxf_ClearExternalError();
    VHxf_ClearHeldUnwind();
}

// Runs the display subfunction against a sink on this stack frame and returns the buffer the sink
// filled. The sink's handle is valid only until this method returns, so a library must not keep
// it.
VHvm_buffer* VHxf_DisplayOpaqueValue(ZQ_ZqxHeader_t* value, uint32_t* length) {
    VHVM_REQUIRE(kModule, value != nullptr);
    // From version 124 on the header must carry a display subfunction, which VHxf_InitOpaqueHeader
    // sees to by filling in the default.
    VHVM_REQUIRE(kModule, value->version < kDisplayVersion || value->display != nullptr);
    ZQXF_DisplayFunction_type* display =
        value->version >= kDisplayVersion ? value->display : &VHxf_DefaultOpaqueDisplay;
    DisplaySink sink{};
    sink.head.table = displayTable();
    sink.head.kind = VHxf_KindOf(ZQXF_if_Sink);
    sink.buffer = VHvm_NewSizedChunkBuffer(VHvm_defaultSizedChunk);
    VHxf_ClearFaultFlag();
    VHxf_EnterDisplay();
    try {
        display(VHxf_EnvironmentHandle(), value, &sink.head);
    } catch (...) {
        // An exception that escapes is a fault of the display, taken as
        // any other fault there.
        VHxf_trouble.throwPending = 1;
    }
    // Reached after an exception as well, since the handler above swallows it, so the enter and
    // leave calls stay paired.
    VHxf_LeaveDisplay();
    if (failed()) {
        // An error of the main program raised in a slot the display called
        // goes on.
        if (VHxf_HasHeldUnwind()) {
            // The buffer is released before the check, because raising the held error does not
            // come back here.
            VHvm_ReleaseBuffer(sink.buffer);
            checkLibraryReturn(VHerr_opaqueDisplayFailed, "");
        }
        // A throw or a fault is not delivered: the text says what happened
        // instead of the display.
        VHxf_ClearFaultFlag();
        // The trouble is cleared before the replacement text is written, so nothing of it remains
        // when the caller goes on.
        VHxf_ClearExternalError();
        static constexpr char text[] = "<Display subfunction did a throw>";
        // What the display wrote before it failed is dropped with its buffer. A new buffer and a
        // zero length make the result exactly the 33 bytes of the message.
        VHvm_ReleaseBuffer(sink.buffer);
        sink.buffer = VHvm_NewSizedChunkBuffer(VHvm_defaultSizedChunk);
        sink.length = 0;
        displaySinkWrite(&sink.head, static_cast<int32_t>(sizeof text - 1), text);
    }
    *length = sink.length;
    return sink.buffer;
}

// Shelf items of the virtual machine -------------------------------------------

void* VHxf_NewOpaqueItemValue(const void* imageType) {
    // The type number comes from the record's position in the program's list: the third record
    // gives 3. No record, an interface that is not up or a number outside the table gives the
    // undefined value, where VHxf_OpaqueTypeOfOperand would raise an internal error.
    const auto* record = static_cast<const VHimg_opaqueTypeRecord*>(imageType);
    VHxf_opaqueType* type = nullptr;
    if (record == nullptr || !VHxf_ApiIsUp() ||
        !VHxf_GetOpaqueType(static_cast<uint32_t>(record - VHvm_Program().opaqueTypes.data()) + 1,
                            &type))
        return VHxf_UndefinedOpaque();
    return VHxf_CreateOpaqueValue(type);
}

void* VHxf_CopyOpaqueItemValue(void* value) {
    // An item without a value is copied as the undefined value, so a copied item does not hold
    // null.
    return VHxf_CopyOpaqueValue(value != nullptr ? asValue(value) : VHxf_UndefinedOpaque());
}

void VHxf_ReleaseOpaqueItemValue(void** place) {
    // The release works on a local of the right pointer type, and the result is written back on
    // both ways out. After a failed release the item therefore holds the undefined value when the
    // exception goes on.
    ZQ_ZqxHeader_t* value = asValue(*place);
    try {
        VHxf_ReleaseOpaqueValue(&value);
    } catch (...) {
        *place = value;
        throw;
    }
    *place = value;
}

void VHxf_ReleaseOpaqueItemValueAtEnd(void* value) {
    // With the interface down the library is no longer called, and the value is left as it is.
    if (VHxf_ApiIsUp()) VHxf_ReleaseOpaqueValueQuietly(asValue(value));
}
