// The interface tables (see interface_tables.h).
#include "extfun/interface_tables.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "extfun/arguments.h"
#include "extfun/external_streams.h"
#include "extfun/faults.h"
#include "extfun/function_table.h"
#include "extfun/opaque_values.h"
#include "extfun/stream_items.h"
#include "extfun/texts.h"
#include "system/errors.h"

namespace {

// Which interfaces offer each slot, from the slot list.
constexpr uint32_t slotMasks[ZQXF_SLOT_COUNT] = {
#define XF_MASK(n, name, result, parameters, interfaces) interfaces,
    ZQXF_SLOTS(XF_MASK)
#undef XF_MASK
};

// Handles keep pointers into this array (VHxf_InitHandle), so its entries must stay where they are
// for as long as a handle lives. The function pointers in it are null until buildInterfaceTables
// has run.
VHxf_interfaceTable tables[ZQXF_InterfaceCount];
// Stays true after VHxf_TermApi, so a later VHxf_InitApi makes a new environment handle but does
// not fill the tables again.
bool built = false;

template <class T>
T refusal() {
    if constexpr (std::is_pointer_v<T>)
        return nullptr;
    else
        return T{};
}

// The entry of a slot that the handle's interface does not offer.
template <class Slot>
struct Refuse;
// The slot's function type is split into result and parameters, so that call has exactly the
// signature of the table member it is stored in.
template <class R, class... A>
struct Refuse<R(VHxf_apiHandle*, A...)> {
    static R call(VHxf_apiHandle* h, A...) {
        // A null handle has no indicator to set; the caller then gets only the null or zero
        // answer.
        if (h != nullptr) h->failureIndicator = ZQXF_fi_InvalidFunctionArgument;
        return refusal<R>();
    }
};

// The entry of an offered slot: the handle's kind must be one of the slot's
// interfaces, and nothing thrown inside the service leaves it.
template <int Slot, auto Service>
struct Checked;
// Result and parameters are deduced from the service itself, so a service whose signature differs
// from its table member fails to compile in install.
template <int Slot, class R, class... A, R (*Service)(VHxf_apiHandle*, A...)>
struct Checked<Slot, Service> {
    static R call(VHxf_apiHandle* h, A... a) {
        if (h == nullptr) return refusal<R>();
        // Kinds count from 1 and mask bits from 0: kind 3 tests 1u << 2, which is 4. The range
        // test must come first, because kind 0 or a stray large value would make the shift count
        // invalid.
        if (h->kind < 1 || h->kind > ZQXF_InterfaceCount ||
            !(slotMasks[Slot] & (1u << (h->kind - 1)))) {
            h->failureIndicator = ZQXF_fi_InvalidFunctionArgument;
            return refusal<R>();
        }
        try {
            // On a normal return the wrapper leaves the failure indicator alone; setting or
            // clearing it is the service's task.
            return Service(h, a...);
        } catch (const std::bad_alloc&) {
            // The exception ends here because the caller is library code, which cannot be relied
            // on to let a C++ exception pass through its frames. Only the kind of error is kept,
            // and the library runs on with a refusal until VHxf_RaiseHeldUnwind takes the error up
            // again.
            VHxf_HoldUnwind(true);
        } catch (...) {
            VHxf_HoldUnwind(false);
        }
        h->failureIndicator = ZQXF_fi_InvalidFunctionArgument;
        return refusal<R>();
    }
};

// Puts the checked entry into the tables whose bit is set in the slot's mask: a mask of 5 (binary
// 101) changes tables 0 and 2, and the others keep their refusing entry.
template <int Slot, auto Service, class Member>
void install(Member VHxf_interfaceTable::*member) {
    for (int i = 0; i < ZQXF_InterfaceCount; ++i)
        if (slotMasks[Slot] & (1u << i)) tables[i].*member = &Checked<Slot, Service>::call;
}

// One name supplies the slot number, the service and the table member, so the three must be
// spelled alike.
#define XF_INSTALL(name) install<ZQXF_slot_##name, &VHxf_##name>(&VHxf_interfaceTable::name)

// The slots of stream items, sinks, option blocks, external outputs and
// external sources.
void installStreamSlots() {
    XF_INSTALL(DiscardStream);
    XF_INSTALL(SinkOfStreamItem);
    XF_INSTALL(CreateOptionBlock);
    XF_INSTALL(OpenAsBuffer);
    XF_INSTALL(OpenAsFile);
    XF_INSTALL(Reopen);
    XF_INSTALL(HasName);
    XF_INSTALL(NameOfStreamItem);
    XF_INSTALL(ResetOptionBlock);
    XF_INSTALL(ReleaseOptionBlock);
    XF_INSTALL(CloseSink);
    XF_INSTALL(SinkWrite);
    XF_INSTALL(SinkWriteAgain);
    XF_INSTALL(SetBinaryOrdering);
    XF_INSTALL(DefaultBinaryOrdering);
    XF_INSTALL(SetPreferredBreakWidth);
    XF_INSTALL(SetMaximumBreakWidth);
    XF_INSTALL(ClearBreakWidth);
    XF_INSTALL(SetTextMode);
    XF_INSTALL(SetBinaryMode);
    XF_INSTALL(SetDefaultBinTextMode);
    XF_INSTALL(SetAppending);
    XF_INSTALL(ClearAppending);
    XF_INSTALL(SetDomainFree);
    XF_INSTALL(ClearDomainFree);
    XF_INSTALL(SetFormatModifiers);
    XF_INSTALL(ClearFormatModifiers);
    XF_INSTALL(CreateExternalOutput);
    XF_INSTALL(OutputQueryHandle);
    XF_INSTALL(SetExternalOutputReturnValue);
    XF_INSTALL(ReleaseExternalOutput);
    XF_INSTALL(SetConnectFunction);
    XF_INSTALL(SetDisconnectFunction);
    XF_INSTALL(SetReconnectFunction);
    XF_INSTALL(SetTerminateFunction);
    XF_INSTALL(SetWriteFunction);
    XF_INSTALL(SetHasNameFunction);
    XF_INSTALL(SetNameLengthFunction);
    XF_INSTALL(SetNameFunction);
    XF_INSTALL(SetFlushFunction);
    XF_INSTALL(SetOutputUserInfo);
    XF_INSTALL(IsAppending);
    XF_INSTALL(BinaryOrdering);
    XF_INSTALL(IsBinaryMode);
    XF_INSTALL(IsUnbuffered);
    XF_INSTALL(CreateExternalSource);
    XF_INSTALL(SetExternalSourceReturnValue);
    XF_INSTALL(ReleaseExternalSource);
    XF_INSTALL(SetSourceReadFunction);
    XF_INSTALL(SetSourceTerminateFunction);
    XF_INSTALL(SetSourceUserInfo);
    XF_INSTALL(SourceQueryHandle);
}

// Which service answers each slot. The slots not listed are refused on every
// interface until their services exist.
void buildInterfaceTables() {
    // Every slot is first given its refusing entry, so that none stays null. This has to come
    // before the installs, which overwrite it where a service is offered; run afterwards, it would
    // wipe them out.
    for (VHxf_interfaceTable& t : tables) {
#define XF_REFUSE(n, name, result, parameters, interfaces) \
    t.name = &Refuse<ZQXF_##name##_slot>::call;
        ZQXF_SLOTS(XF_REFUSE)
#undef XF_REFUSE
    }
    XF_INSTALL(IsVersionCompatible);
    XF_INSTALL(FailureIndicator);
    XF_INSTALL(ApiVersionString);
    XF_INSTALL(AllocateCString);
    XF_INSTALL(AllocateString);
    XF_INSTALL(FreeString);
    XF_INSTALL(TemporaryCString);
    XF_INSTALL(TemporaryString);
    XF_INSTALL(CounterArgumentByName);
    XF_INSTALL(StreamArgumentByName);
    XF_INSTALL(SwitchArgumentByName);
    XF_INSTALL(FunctionName);
    XF_INSTALL(OutputText);
    XF_INSTALL(WriteToCurrentOutput);
    XF_INSTALL(SetSwitchReturnValue);
    XF_INSTALL(SetCounterReturnValue);
    XF_INSTALL(AppendToStreamReturnValue);
    XF_INSTALL(WriteToStreamReturnValue);
    XF_INSTALL(DiscardReturnValue);
    XF_INSTALL(NumberOf);
    XF_INSTALL(ItemNumberOfKey);
    XF_INSTALL(Clear);
    XF_INSTALL(Remove);
    XF_INSTALL(DefaultItem);
    XF_INSTALL(InsertAfter);
    XF_INSTALL(RemoveKey);
    XF_INSTALL(SetKey);
    XF_INSTALL(KeyOfItem);
    XF_INSTALL(CounterValue);
    XF_INSTALL(SetCounter);
    XF_INSTALL(CloseStream);
    XF_INSTALL(StreamLength);
    XF_INSTALL(TypeOfAttachment);
    XF_INSTALL(SourceOfStreamItem);
    XF_INSTALL(StreamState);
    XF_INSTALL(SwitchValue);
    XF_INSTALL(SetSwitch);
    XF_INSTALL(ToggleSwitch);
    XF_INSTALL(SourceAtEnd);
    XF_INSTALL(CloseSource);
    XF_INSTALL(SourceInitialLength);
    XF_INSTALL(SourceRead);
    XF_INSTALL(IsSpecified);
    XF_INSTALL(SignalExternalFunctionFault);
    XF_INSTALL(AlwaysTrue);
    XF_INSTALL(CounterArgument);
    XF_INSTALL(StreamArgument);
    XF_INSTALL(SwitchArgument);
    XF_INSTALL(NumberOfArguments);
    XF_INSTALL(ArgumentInfo);
    XF_INSTALL(ArgumentInfoOfShelf);
    XF_INSTALL(ArgumentName);
    XF_INSTALL(ArgumentClass);
    XF_INSTALL(ArgumentIsOptional);
    XF_INSTALL(ArgumentTypeName);
    XF_INSTALL(ArgumentObjectType);
    XF_INSTALL(ArgumentPosition);
    XF_INSTALL(ReturnValueTypeName);
    XF_INSTALL(TypeOfReturnValue);
    XF_INSTALL(LogMessage);
    XF_INSTALL(IsCatchInScope);
    XF_INSTALL(IsCatchActive);
    XF_INSTALL(ThrowExternalException);
    XF_INSTALL(ParseStateHandle);
    XF_INSTALL(ParserContext);
    XF_INSTALL(ActiveParsingType);
    XF_INSTALL(ThrowProgramError);
    XF_INSTALL(InitOpaqueHeader);
    XF_INSTALL(OpaqueCopyFunction);
    XF_INSTALL(OpaqueReleaseFunction);
    XF_INSTALL(OpaqueDisplayFunction);
    XF_INSTALL(OpaqueArgument);
    XF_INSTALL(GetOpaqueItemReference);
    XF_INSTALL(SetOpaqueItem);
    XF_INSTALL(SetOpaqueReturnValue);
    installStreamSlots();
}

#undef XF_INSTALL

}  // namespace

// Owned by VHxf_InitApi and VHxf_TermApi. Being non-null is also what VHxf_ApiIsUp reports, so
// nothing else should assign it.
VHxf_apiHandle* VHxf_environment = nullptr;

// May be called again while the interface is up: tables and handle are then kept, and only a held
// error is dropped.
void VHxf_InitApi() {
    if (!built) {
        buildInterfaceTables();
        built = true;
    }
    if (VHxf_environment == nullptr) {
        VHxf_environment = new VHxf_apiHandle;
        VHxf_InitHandle(VHxf_environment, ZQXF_if_SubEnvironment);
    }
    // An error left from earlier use would otherwise be raised by the next VHxf_RaiseHeldUnwind,
    // after a call that had nothing to do with it.
    VHxf_trouble.heldUnwind = 0;
}

// Pointers obtained earlier from VHxf_EnvironmentHandle are invalid afterwards. Without a handle
// the delete does nothing, so a second call changes nothing more.
void VHxf_TermApi() {
    delete VHxf_environment;
    VHxf_environment = nullptr;
    VHxf_trouble.heldUnwind = 0;
}

bool VHxf_ApiIsUp() { return VHxf_environment != nullptr; }

// On success the failure indicator is not cleared, so the calling service has to do that. For a
// null text the out word is not written.
bool VHxf_TakesCText(VHxf_apiHandle* h, const char* text, size_t* length) {
    if (text == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return false;
    }
    *length = std::strlen(text);
    // Slot lengths are int32_t: 2147483647 bytes still pass, while one more would turn negative
    // when narrowed, hence the negative-length failure.
    if (*length > INT32_MAX) {
        h->failureIndicator = ZQXF_fi_NegativeLengthArgument;
        return false;
    }
    return true;
}

// The index is not checked and must be below ZQXF_InterfaceCount. The address is fixed from the
// start, but its entries can be called only after VHxf_InitApi.
const VHxf_interfaceTable* VHxf_Table(ZQXF_Interface_type which) { return &tables[which]; }

// Only the common head is set; whatever else a larger handle holds is left to its creator. The
// kind stored here is what Checked tests on every call.
void VHxf_InitHandle(VHxf_apiHandle* handle, ZQXF_Interface_type which) {
    handle->table = &tables[which];
    handle->kind = VHxf_KindOf(which);
    handle->failureIndicator = 0;
}

// 0 means nothing held, 1 an error being unwound, 2 exhausted memory. The first error wins: if
// memory runs out and a later slot fails in another way, 2 stays.
void VHxf_HoldUnwind(bool memoryExhausted) {
    if (VHxf_trouble.heldUnwind == 0) VHxf_trouble.heldUnwind = memoryExhausted ? 2 : 1;
}

void VHxf_ClearHeldUnwind() { VHxf_trouble.heldUnwind = 0; }

void VHxf_RaiseHeldUnwind() {
    // The state is copied and cleared before anything is raised, since the unwinding leaves this
    // function and a value still set would be raised a second time by a later call.
    int held = VHxf_trouble.heldUnwind;
    VHxf_trouble.heldUnwind = 0;
    if (held == 2) VHmpa_InsufficientMemory();
    if (held == 1) VHsys_Unwind();
}

// Slots of every interface ------------------------------------------------

int32_t VHxf_IsVersionCompatible(VHxf_apiHandle* h, int32_t version) {
    h->failureIndicator = 0;
    // The limit itself is already incompatible; each lower number is accepted.
    return version < ZQXF_API_VERSION_LIMIT ? 1 : 0;
}

// Reading does not reset the indicator, so a library can ask repeatedly and gets the same answer
// until another slot changes it.
int32_t VHxf_FailureIndicator(VHxf_apiHandle* h) { return h->failureIndicator; }

ZQXF_Source_type* VHxf_ApiVersionString(VHxf_apiHandle* h) {
    // Static storage keeps the bytes valid after the return, while the library is still reading
    // the source. The length passed below leaves out the terminating zero.
    static constexpr char text[] = ZQXF_API_VERSION_TEXT;
    ZQXF_Source_type* source = VHxf_NewSourceOverText(text, sizeof text - 1);
    h->failureIndicator = 0;
    return source;
}

// The handle is not looked at here, but Checked still answers 0 when it is null or of an unknown
// kind.
int32_t VHxf_AlwaysTrue(VHxf_apiHandle*) { return 1; }
