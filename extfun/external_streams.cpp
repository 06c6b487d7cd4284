// External outputs and external sources (see external_streams.h).
#include "extfun/external_streams.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "external_functions.h"
#include "extfun/faults.h"
#include "extfun/function_table.h"
#include "extfun/interface_tables.h"
#include "runtime/streams/streams.h"
#include "system/errors.h"
#include "vm/run_errors.h"

namespace {

// Output state bits.
constexpr uint8_t kConnectPending = 1;
// Independent of the pending bit. A new output has state 1; its first write connects (3) and then
// drops the pending bit (2); a disconnect leaves 0, so the next write calls reconnect rather than
// connect.
constexpr uint8_t kConnected = 2;

// The longest name asked of an external output.
constexpr int32_t kNameLimit = 2048;

// One output as the library described it. Once setDefaults has run, no function pointer here is
// null, because store refuses null, so the drivers call them without testing.
struct ExternalOutput {
    ExternalOutput* nextFree;
    void* userData;
    uint8_t state;
    ZQXF_OutputNoticeFunction_type* connect;
    ZQXF_OutputNoticeFunction_type* disconnect;
    ZQXF_OutputNoticeFunction_type* reconnect;
    ZQXF_OutputNoticeFunction_type* terminate;
    ZQXF_OutputWriteFunction_type* write;
    ZQXF_OutputNoticeFunction_type* flush;
    ZQXF_OutputHasNameFunction_type* hasName;
    ZQXF_OutputNameLengthFunction_type* nameLength;
    ZQXF_OutputNameFunction_type* nameOf;
};

// One source as the library described it. VHxf_CreateExternalSource must fill both functions,
// since a record fresh from the pool holds nulls.
struct ExternalSource {
    ExternalSource* nextFree;
    void* userData;
    ZQXF_SourceReadFunction_type* read;
    ZQXF_SourceTerminateFunction_type* terminate;
};

// A handle of the call's list: interface 10 on an output, 12 on a source.
template <class Record>
struct Handle {
    // Must stay the first member: the library holds a pointer to this head, and outputHandleOf,
    // sourceHandleOf and store cast it straight back to the whole handle.
    VHxf_apiHandle head;
    Handle* previous;
    Handle* next;
    // Null once the record has been handed over; the release at the end of the call then leaves
    // the record to its new owner.
    Record* record;
};

using OutputHandle = Handle<ExternalOutput>;
using SourceHandle = Handle<ExternalSource>;

// Records wait in a free list for reuse; the list is emptied at the start
// and end of a run.
template <class Record>
struct Pool {
    Record* free = nullptr;
    // After the interface has ended, what streams and inputs still hold is
    // deleted as they let go of it.
    bool up = false;

    // The record comes back fully zeroed whether it was reused or newly allocated, so the caller
    // has to set its functions before anything can call them.
    Record* take() {
        Record* r = free;
        if (r != nullptr)
            free = r->nextFree;
        else
            r = new Record;
        *r = Record{};
        return r;
    }
    // Takes ownership of the record. The caller must not touch it afterwards, because it is either
    // deleted here or waiting to be reused.
    void give(Record* r) {
        if (!up) {
            delete r;
            return;
        }
        r->nextFree = free;
        free = r;
    }
    void empty() {
        while (free != nullptr) {
            Record* next = free->nextFree;
            delete free;
            free = next;
        }
    }
};

// The handles of the call in progress, newest first. A removed handle waits
// in a spare list for the next call, its kind cleared so that a library that
// kept it is refused.
template <class Record>
struct HandleList {
    Handle<Record>* first = nullptr;
    Handle<Record>* spare = nullptr;

    Handle<Record>* add(ZQXF_Interface_type which, Record* record) {
        Handle<Record>* h = spare;
        if (h != nullptr) {
            // The link has to be read before the reset on the next line wipes it, or the rest of
            // the spare list would be lost.
            spare = h->next;
            *h = Handle<Record>{};
        } else {
            h = new Handle<Record>{};
        }
        VHxf_InitHandle(&h->head, which);
        h->record = record;
        h->next = first;
        if (first != nullptr) first->previous = h;
        first = h;
        VHxf_callObjectsMade = true;
        return h;
    }
    // Only the handle is retired here; its record is forgotten, not freed. A caller that still
    // owns the record must give it to the pool first.
    void remove(Handle<Record>* h) {
        if (h->previous != nullptr)
            h->previous->next = h->next;
        else
            first = h->next;
        if (h->next != nullptr) h->next->previous = h->previous;
        h->head.kind = 0;
        h->previous = nullptr;
        h->record = nullptr;
        h->next = spare;
        spare = h;
    }
    // Frees the spare handles only. Handles still in use must have been removed before, which is
    // why the end of a run releases the call's handles first.
    void emptySpare() {
        while (spare != nullptr) {
            Handle<Record>* next = spare->next;
            delete spare;
            spare = next;
        }
    }
};

// Records and handles live apart: a record can outlast the call inside a stream or input, while
// its handle is retired when the call is released.
Pool<ExternalOutput> outputPool;
Pool<ExternalSource> sourcePool;
HandleList<ExternalOutput> outputHandles;
HandleList<ExternalSource> sourceHandles;
// The handle chosen as the function's result. It points into outputHandles and owns nothing, so it
// must be cleared whenever that list is emptied.
OutputHandle* outputResult = nullptr;
SourceHandle* sourceResult = nullptr;
// A source handed over by a finished call but not yet fetched by VHxf_TakeExternalSource. It
// belongs to this module until then.
ExternalSource* pendingSource = nullptr;
int32_t sourceBinary = 0;
int32_t sourceUnbuffered = 0;
// A single handle serves every output query and is set up again at each request; it has no record
// behind it, so there is nothing to release.
VHxf_apiHandle outputQuery;
VHxf_apiHandle sourceQuery;

// Default subfunctions ------------------------------------------------------

void noNotice(ZQXF_SubEnvironment_type*, void*) {}
void noWrite(ZQXF_SubEnvironment_type*, void*, const char*, int32_t) {}
void noName(ZQXF_SubEnvironment_type*, void*, int32_t* hasName) { *hasName = 0; }
// Reached when the library reports a name but supplied no length function; for an output without a
// name, nameLength stops before calling this.
void noNameLength(ZQXF_SubEnvironment_type* environment, void*, int32_t*) {
    VHxf_SignalExternalFunctionFault(environment, "External output stream has no name");
}
void noNameOf(ZQXF_SubEnvironment_type* environment, void*, char*, int32_t, int32_t*) {
    VHxf_SignalExternalFunctionFault(environment, "External output stream has no name");
}
// Zero bytes still counts as a successful read: VHxf_ReadExternalSource returns 1 with a count of
// 0.
void noRead(ZQXF_SubEnvironment_type*, void*, int32_t, char*, int32_t* count) { *count = 0; }
void noTerminate(ZQXF_SubEnvironment_type*, void*) {}

// Puts a zeroed record into a callable state. Only the pending bit is set, so connect is put off
// until the first write, flush or disconnect.
void setDefaults(ExternalOutput* r) {
    r->state = kConnectPending;
    r->connect = r->disconnect = r->reconnect = r->terminate = r->flush = noNotice;
    r->write = noWrite;
    r->hasName = noName;
    r->nameLength = noNameLength;
    r->nameOf = noNameOf;
}

// Calls of library code ---------------------------------------------------

enum class Outcome { done, fault, thrown, recorded };

// Fault flag cleared, the call, then what the library left behind, in the
// order fault, pending throw, recorded error. An error a slot raised inside
// the main program is carried on at once.
template <class Call>
Outcome callLibrary(Call call) {
    // Without this a fault left from an earlier call would be blamed on this one.
    VHxf_ClearFaultFlag();
    try {
        call(VHxf_EnvironmentHandle());
    } catch (...) {
        // An exception is turned into a fault here, so it takes the same path through finish as a
        // fault the library signalled itself.
        VHxf_SetFault("The external function let an exception escape.");
    }
    if (!VHxf_HasExternalTrouble()) return Outcome::done;
    // Tested ahead of the three outcomes, so an error of the main program is never reported as a
    // failure of the subfunction.
    if (VHxf_HasHeldUnwind()) {
        VHxf_ClearExternalError();
        VHxf_RaiseHeldUnwind();
    }
    if (VHxf_HasFault()) return Outcome::fault;
    if (VHxf_IsThrowPending()) return Outcome::thrown;
    if (VHxf_HasRecordedError()) return Outcome::recorded;
    return Outcome::done;
}

// 5007 with the subfunction's message and the library's fault message.
[[noreturn]] void reportFault(VHsys_error error) {
    // The message is copied before the error state is cleared, since the pointer belongs to that
    // state.
    std::string message = VHxf_FaultMessage() != nullptr ? VHxf_FaultMessage() : "";
    VHxf_ClearExternalError();
    VHvm_ReportFatalRunError(error, message.c_str(), "");
}

[[noreturn]] void unwindToCatch() {
    VHxf_ClearExternalError();
    VHvm_SetUnwindPropagation(0);
    VHsys_Unwind();
}

// The common ending of a driver: a fault or a recorded error replaces the
// subfunction with its default first (stub) and ends the run; a pending
// throw runs the clean-up and goes to the catch.
template <class Stub, class Cleanup>
void finish(Outcome outcome, VHsys_error error, Stub stub, Cleanup cleanup) {
    // No case needs a break because each one either returns or leaves the function for good. Code
    // after a call of finish therefore runs only on success. If connect faults, for example, the
    // stub is installed but kConnected is not set and the pending bit stays, so a later disconnect
    // first goes through the empty connect function.
    switch (outcome) {
    case Outcome::done: return;
    case Outcome::fault: stub(); reportFault(error);
    case Outcome::thrown: cleanup(); unwindToCatch();
    case Outcome::recorded: stub(); VHxf_RaiseExternalError();
    }
}

void nothing() {}

// The destination is null after VHxf_TerminateExternalOutput, so callers that may come later than
// that have to test it themselves first.
ExternalOutput* outputOf(VHio_attachment* a) {
    VHVM_REQUIRE(VHxf_moduleFunctions, a->destination != nullptr);
    return static_cast<ExternalOutput*>(a->destination);
}

// Taking the member rather than the function lets the same argument name both what to call and
// what to replace with noNotice after a failure.
void noticeDriver(ExternalOutput* r, ZQXF_OutputNoticeFunction_type* ExternalOutput::*which,
                  VHsys_error error) {
    ZQXF_OutputNoticeFunction_type* f = r->*which;
    Outcome o = callLibrary([&](VHxf_apiHandle* env) { f(env, r->userData); });
    finish(
        o, error, [&] { r->*which = noNotice; }, nothing);
}

// Leaves the pending bit alone; both callers clear it once this has returned, that is, only after
// a successful connect.
void connect(ExternalOutput* r) {
    noticeDriver(r, &ExternalOutput::connect, VHerr_connectFailed);
    r->state |= kConnected;
}

void reconnect(ExternalOutput* r) {
    noticeDriver(r, &ExternalOutput::reconnect, VHerr_reconnectFailed);
    r->state |= kConnected;
}

// Not done through noticeDriver because a pending throw must clear kConnected too; otherwise
// terminating the output later would call the library's disconnect a second time. After a fault
// the bit stays, but the function is then noNotice.
void disconnect(ExternalOutput* r) {
    ZQXF_OutputNoticeFunction_type* f = r->disconnect;
    Outcome o = callLibrary([&](VHxf_apiHandle* env) { f(env, r->userData); });
    finish(
        o, VHerr_disconnectFailed, [&] { r->disconnect = noNotice; },
        [&] { r->state &= static_cast<uint8_t>(~kConnected); });
    r->state &= static_cast<uint8_t>(~kConnected);
}

// Before a write or a flush: Connect once, Reconnect after a disconnect.
void makeConnected(ExternalOutput* r) {
    if (r->state & kConnectPending) {
        connect(r);
        r->state &= static_cast<uint8_t>(~kConnectPending);
    }
    if (!(r->state & kConnected)) reconnect(r);
}

// A pending throw out of a write or flush closes the stream's attachment
// without flushing it.
void closeOwner(VHio_attachment* a) { VHio_CloseStreamAttachment(a); }

// Any nonzero flag from the library becomes 1, and a library that leaves the flag alone counts as
// having no name.
int32_t hasName(ExternalOutput* r) {
    int32_t flag = 0;
    ZQXF_OutputHasNameFunction_type* f = r->hasName;
    Outcome o = callLibrary([&](VHxf_apiHandle* env) { f(env, r->userData, &flag); });
    finish(
        o, VHerr_hasNameFailed, [&] { r->hasName = noName; }, nothing);
    return flag != 0 ? 1 : 0;
}

// Asks for the name's presence first, so the default length function, which signals a fault, is
// not called for a nameless output. The length is passed on as the library gave it, possibly
// negative; VHxf_ExternalOutputName limits it.
int32_t nameLength(ExternalOutput* r) {
    if (!hasName(r)) return 0;
    int32_t length = 0;
    ZQXF_OutputNameLengthFunction_type* f = r->nameLength;
    Outcome o = callLibrary([&](VHxf_apiHandle* env) { f(env, r->userData, &length); });
    finish(
        o, VHerr_nameLengthFailed, [&] { r->nameLength = noNameLength; }, nothing);
    return length;
}

// The cast checks nothing. A handle that comes in as an argument must pass VHxf_IsHandleOf before
// it gets here.
OutputHandle* outputHandleOf(VHxf_apiHandle* h) { return reinterpret_cast<OutputHandle*>(h); }
SourceHandle* sourceHandleOf(VHxf_apiHandle* h) { return reinterpret_cast<SourceHandle*>(h); }

const VHxf_callRecord* callOf(VHxf_apiHandle* h) {
    return reinterpret_cast<const VHxf_callRecord*>(h);
}

// Success has to pass code 0, so that a failure left by an earlier service does not remain on the
// handle.
int32_t answer(VHxf_apiHandle* h, int32_t code, int32_t result) {
    h->failureIndicator = code;
    return result;
}

template <class Record, class Function>
int32_t store(VHxf_apiHandle* h, Function* Record::*field, Function* function) {
    // Refusing null keeps the previous function in place and upholds the rule that the drivers can
    // call every field.
    if (function == nullptr) return answer(h, ZQXF_fi_NullPointerArgument, 0);
    reinterpret_cast<Handle<Record>*>(h)->record->*field = function;
    return answer(h, 0, 1);
}

}  // namespace

void VHxf_InitExternalStreams() {
    outputPool.empty();
    sourcePool.empty();
    outputPool.up = sourcePool.up = true;
    pendingSource = nullptr;
    sourceBinary = 0;
    sourceUnbuffered = 0;
}

// The order matters: the call's records and the pending source go into the pools before these are
// emptied, and handles become spare before the spare lists are freed. With up false, records still
// held by streams or inputs are deleted when they are given back.
void VHxf_TermExternalStreams() {
    VHxf_ReleaseCallExternalStreams();
    if (pendingSource != nullptr) sourcePool.give(pendingSource);
    pendingSource = nullptr;
    outputPool.empty();
    sourcePool.empty();
    outputHandles.emptySpare();
    sourceHandles.emptySpare();
    outputPool.up = sourcePool.up = false;
}

void VHxf_ReleaseCallExternalStreams() {
    while (outputHandles.first != nullptr) {
        // A null record was handed over and now belongs to a stream or to pendingSource; giving it
        // back here would free it under its user.
        if (outputHandles.first->record != nullptr) outputPool.give(outputHandles.first->record);
        outputHandles.remove(outputHandles.first);
    }
    while (sourceHandles.first != nullptr) {
        if (sourceHandles.first->record != nullptr) sourcePool.give(sourceHandles.first->record);
        sourceHandles.remove(sourceHandles.first);
    }
    // Both pointed at handles that are now spare, so leaving them set would make the next call
    // appear to have a result.
    outputResult = nullptr;
    sourceResult = nullptr;
}

bool VHxf_HasExternalResult() { return outputResult != nullptr || sourceResult != nullptr; }

// Moves the record, not the handle, to the frame. Clearing the handle's record keeps the release
// at the end of the call from returning it to the pool.
bool VHxf_HandOverExternalOutput() {
    if (outputResult == nullptr) return false;
    VHio_SetFrameDestination(outputResult->record);
    outputResult->record = nullptr;
    outputResult = nullptr;
    return true;
}

bool VHxf_HandOverExternalSource() {
    if (sourceResult == nullptr) return false;
    // A source that was never taken goes back to the pool.
    if (pendingSource != nullptr) sourcePool.give(pendingSource);
    // From here the record survives the end of the call, until it is taken, replaced by another
    // source or given back at the end of the run.
    pendingSource = sourceResult->record;
    sourceResult->record = nullptr;
    sourceResult = nullptr;
    return true;
}

// Slots -------------------------------------------------------------------

ZQXF_ExternalOutput_type* VHxf_CreateExternalOutput(VHxf_apiHandle* h) {
    ExternalOutput* r = outputPool.take();
    setDefaults(r);
    OutputHandle* handle = outputHandles.add(ZQXF_if_ExternalOutput, r);
    h->failureIndicator = 0;
    return reinterpret_cast<ZQXF_ExternalOutput_type*>(handle);
}

ZQXF_OutputQuery_type* VHxf_OutputQueryHandle(VHxf_apiHandle* h) {
    // Only a function declared to return an output may ask about one; others get null and the
    // failure code.
    if (callOf(h)->resultType != VHxf_resultOutput) {
        h->failureIndicator = ZQXF_fi_NotExternalOutputFunction;
        return nullptr;
    }
    VHxf_InitHandle(&outputQuery, ZQXF_if_OutputQuery);
    h->failureIndicator = 0;
    return reinterpret_cast<ZQXF_OutputQuery_type*>(&outputQuery);
}

int32_t VHxf_SetExternalOutputReturnValue(VHxf_apiHandle* h, ZQXF_ExternalOutput_type* output) {
    if (callOf(h)->resultType != VHxf_resultOutput)
        return answer(h, ZQXF_fi_NotExternalOutputFunction, 0);
    auto* handle = reinterpret_cast<VHxf_apiHandle*>(output);
    if (handle == nullptr) return answer(h, ZQXF_fi_NullPointerArgument, 0);
    if (!VHxf_IsHandleOf(handle, ZQXF_if_ExternalOutput))
        return answer(h, ZQXF_fi_InvalidFunctionArgument, 0);
    // A later call simply replaces the choice. The output chosen before keeps its handle and
    // record, which go back when the call is released.
    outputResult = outputHandleOf(handle);
    VHxf_NoteResultSet();
    return answer(h, 0, 1);
}

int32_t VHxf_ReleaseExternalOutput(VHxf_apiHandle* h) {
    OutputHandle* handle = outputHandleOf(h);
    // The chosen result cannot be released, since the hand-over would then pass on a record
    // already waiting for reuse. The refusal is told by the 0 alone; the failure indicator is not
    // changed.
    if (handle == outputResult) return 0;
    // Must come before the removal, which clears the handle's record pointer.
    outputPool.give(handle->record);
    outputHandles.remove(handle);
    return 1;
}

int32_t VHxf_SetConnectFunction(VHxf_apiHandle* h, ZQXF_OutputNoticeFunction_type* function) {
    return store(h, &ExternalOutput::connect, function);
}
int32_t VHxf_SetDisconnectFunction(VHxf_apiHandle* h, ZQXF_OutputNoticeFunction_type* function) {
    return store(h, &ExternalOutput::disconnect, function);
}
int32_t VHxf_SetReconnectFunction(VHxf_apiHandle* h, ZQXF_OutputNoticeFunction_type* function) {
    return store(h, &ExternalOutput::reconnect, function);
}
int32_t VHxf_SetTerminateFunction(VHxf_apiHandle* h, ZQXF_OutputNoticeFunction_type* function) {
    return store(h, &ExternalOutput::terminate, function);
}
int32_t VHxf_SetWriteFunction(VHxf_apiHandle* h, ZQXF_OutputWriteFunction_type* function) {
    return store(h, &ExternalOutput::write, function);
}
// Setting the length and name functions is not enough: unless this one reports a name, neither of
// them is asked.
int32_t VHxf_SetHasNameFunction(VHxf_apiHandle* h, ZQXF_OutputHasNameFunction_type* function) {
    return store(h, &ExternalOutput::hasName, function);
}
int32_t VHxf_SetNameLengthFunction(VHxf_apiHandle* h,
                                   ZQXF_OutputNameLengthFunction_type* function) {
    return store(h, &ExternalOutput::nameLength, function);
}
int32_t VHxf_SetNameFunction(VHxf_apiHandle* h, ZQXF_OutputNameFunction_type* function) {
    return store(h, &ExternalOutput::nameOf, function);
}
int32_t VHxf_SetFlushFunction(VHxf_apiHandle* h, ZQXF_OutputNoticeFunction_type* function) {
    return store(h, &ExternalOutput::flush, function);
}

// The pointer is stored as it is and passed to each of the output's functions; nothing here frees
// it.
int32_t VHxf_SetOutputUserInfo(VHxf_apiHandle* h, void* userData) {
    outputHandleOf(h)->record->userData = userData;
    return answer(h, 0, 1);
}

int32_t VHxf_IsAppending(VHxf_apiHandle* h) { return answer(h, 0, VHio_FrameAppendFlag()); }
int32_t VHxf_BinaryOrdering(VHxf_apiHandle* h) {
    return answer(h, 0, static_cast<int32_t>(VHio_FrameByteOrder()));
}

int32_t VHxf_IsBinaryMode(VHxf_apiHandle* h) {
    // Two query interfaces share this slot, and the handle's kind tells them apart: a source is
    // answered from the values kept by VHxf_OpSetSourceQuery, an output from the current frame.
    if (h->kind == VHxf_KindOf(ZQXF_if_SourceQuery)) return answer(h, 0, sourceBinary);
    return answer(h, 0, VHio_FrameBinaryMode());
}

int32_t VHxf_IsUnbuffered(VHxf_apiHandle* h) {
    if (h->kind == VHxf_KindOf(ZQXF_if_SourceQuery)) return answer(h, 0, sourceUnbuffered);
    return answer(h, 0, VHio_FrameUnbuffered());
}

ZQXF_ExternalSource_type* VHxf_CreateExternalSource(VHxf_apiHandle* h) {
    ExternalSource* r = sourcePool.take();
    // The pool returned a zeroed record, so both functions are needed here for a source the
    // library leaves without its own.
    r->read = noRead;
    r->terminate = noTerminate;
    SourceHandle* handle = sourceHandles.add(ZQXF_if_ExternalSource, r);
    h->failureIndicator = 0;
    return reinterpret_cast<ZQXF_ExternalSource_type*>(handle);
}

int32_t VHxf_SetExternalSourceReturnValue(VHxf_apiHandle* h, ZQXF_ExternalSource_type* source) {
    if (callOf(h)->resultType != VHxf_resultSource)
        return answer(h, ZQXF_fi_NotExternalSourceFunction, 0);
    auto* handle = reinterpret_cast<VHxf_apiHandle*>(source);
    if (handle == nullptr) return answer(h, ZQXF_fi_NullPointerArgument, 0);
    if (!VHxf_IsHandleOf(handle, ZQXF_if_ExternalSource))
        return answer(h, ZQXF_fi_InvalidFunctionArgument, 0);
    sourceResult = sourceHandleOf(handle);
    VHxf_NoteResultSet();
    return answer(h, 0, 1);
}

int32_t VHxf_ReleaseExternalSource(VHxf_apiHandle* h) {
    SourceHandle* handle = sourceHandleOf(h);
    // As for outputs, the chosen result stays, because VHxf_HandOverExternalSource still needs its
    // record.
    if (handle == sourceResult) return 0;
    sourcePool.give(handle->record);
    sourceHandles.remove(handle);
    return 1;
}

int32_t VHxf_SetSourceReadFunction(VHxf_apiHandle* h, ZQXF_SourceReadFunction_type* function) {
    return store(h, &ExternalSource::read, function);
}
int32_t VHxf_SetSourceTerminateFunction(VHxf_apiHandle* h,
                                        ZQXF_SourceTerminateFunction_type* function) {
    return store(h, &ExternalSource::terminate, function);
}

int32_t VHxf_SetSourceUserInfo(VHxf_apiHandle* h, void* userData) {
    sourceHandleOf(h)->record->userData = userData;
    return answer(h, 0, 1);
}

ZQXF_SourceQuery_type* VHxf_SourceQueryHandle(VHxf_apiHandle* h) {
    if (callOf(h)->resultType != VHxf_resultSource) {
        h->failureIndicator = ZQXF_fi_NotExternalSourceFunction;
        return nullptr;
    }
    VHxf_InitHandle(&sourceQuery, ZQXF_if_SourceQuery);
    h->failureIndicator = 0;
    return reinterpret_cast<ZQXF_SourceQuery_type*>(&sourceQuery);
}

// Drivers of the stream and input code ------------------------------------

void VHxf_AttachExternalOutput(VHio_stream* stream, void* record) {
    VHio_attachment* a = stream->attachment;
    a->kind = VHio_attachExternal;
    a->byteCount = 0;
    a->lineCount = 0;
    a->column = 0;
    a->partialNewline = 0;
    a->flags &= ~2u;
    // The attachment holds the record from now on, until VHxf_TerminateExternalOutput takes it
    // back.
    a->destination = record;
}

void VHxf_WriteExternalOutput(VHio_attachment* a, const char* bytes, size_t length) {
    ExternalOutput* r = outputOf(a);
    makeConnected(r);
    // The library takes at most INT32_MAX bytes a call.
    do {
        // A write of 3,000,000,000 bytes goes out as 2,147,483,647 and then 852,516,353. As the
        // test is at the end of the loop, an empty write still calls the library once, with a
        // length of 0.
        const size_t n = length < INT32_MAX ? length : INT32_MAX;
        ZQXF_OutputWriteFunction_type* f = r->write;
        Outcome o = callLibrary(
            [&](VHxf_apiHandle* env) { f(env, r->userData, bytes, static_cast<int32_t>(n)); });
        // On a pending throw the attachment is closed and the rest of the bytes is not written,
        // because finish does not come back to the loop.
        finish(
            o, VHerr_writeFailed, [&] { r->write = noWrite; }, [&] { closeOwner(a); });
        bytes += n;
        length -= n;
    } while (length != 0);
}

void VHxf_FlushExternalOutput(VHio_attachment* a) {
    ExternalOutput* r = outputOf(a);
    makeConnected(r);
    ZQXF_OutputNoticeFunction_type* f = r->flush;
    Outcome o = callLibrary([&](VHxf_apiHandle* env) { f(env, r->userData); });
    finish(
        o, VHerr_writeFailed,
        [&] {
            // A failed flush silences writing as well, so output produced while the run is ending
            // does not reach the library again.
            r->write = noWrite;
            r->flush = noNotice;
        },
        [&] { closeOwner(a); });
}

bool VHxf_ExternalOutputConnected(VHio_attachment* a) {
    // The null test comes first because outputOf insists on a destination.
    return a->destination != nullptr && (outputOf(a)->state & kConnected) != 0;
}

void VHxf_DisconnectExternalOutput(VHio_attachment* a) {
    ExternalOutput* r = outputOf(a);
    // An output that was never written to is connected just to be disconnected, so the library
    // sees both notices: the state goes 1, 3, 2, 0. One already at 0 gets neither.
    if (r->state & kConnectPending) {
        connect(r);
        r->state &= static_cast<uint8_t>(~kConnectPending);
    }
    if (r->state & kConnected) disconnect(r);
}

void VHxf_TerminateExternalOutput(VHio_attachment* a) {
    if (a->destination == nullptr) return;
    auto* r = static_cast<ExternalOutput*>(a->destination);
    // Cleared before any library code runs, so that a second termination of the same attachment
    // ends at the null test above.
    a->destination = nullptr;
    // The interface has ended, so the library is not called any more; give deletes the record.
    if (!outputPool.up) {
        outputPool.give(r);
        return;
    }
    if (r->state & kConnected) disconnect(r);
    ZQXF_OutputNoticeFunction_type* f = r->terminate;
    Outcome o = callLibrary([&](VHxf_apiHandle* env) { f(env, r->userData); });
    // The record is gone whatever the library did: nothing is called again.
    outputPool.give(r);
    // Nothing is stubbed here, since the record is already back in the pool and must not be
    // written to.
    finish(o, VHerr_terminateFailed, nothing, nothing);
}

int32_t VHxf_ExternalOutputHasName(VHio_attachment* a) { return hasName(outputOf(a)); }

char* VHxf_ExternalOutputName(VHio_attachment* a, int32_t* length) {
    ExternalOutput* r = outputOf(a);
    if (!hasName(r)) VHvm_ThrowExternalException(VHerr_externalHasNameFailed, nullptr, "", "");
    // Limited to 0 through 2048: a reported 5000 becomes 2048 and -1 becomes 0. The extra byte
    // allocated below keeps the request above zero even then; the library is told only size.
    int32_t size = nameLength(r);
    if (size < 0) size = 0;
    if (size > kNameLimit) size = kNameLimit;
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (buffer == nullptr) VHmpa_InsufficientMemory();
    int32_t got = 0;
    ZQXF_OutputNameFunction_type* f = r->nameOf;
    Outcome o = callLibrary([&](VHxf_apiHandle* env) { f(env, r->userData, buffer, size, &got); });
    // Has to happen before finish, which does not return for these outcomes, so the buffer would
    // be lost.
    if (o != Outcome::done) std::free(buffer);
    finish(
        o, VHerr_nameOfFailed, [&] { r->nameOf = noNameOf; }, nothing);
    // The library's count is trusted no further than the buffer it filled.
    if (got < 0) got = 0;
    if (got > size) got = size;
    *length = got;
    // The buffer now belongs to the caller. No terminating zero is added, so only *length tells
    // where the name ends.
    return buffer;
}

// Passes ownership to the caller, who ends it with VHxf_TerminateExternalSource. Null when no
// source is waiting, as on a second call in a row.
void* VHxf_TakeExternalSource() {
    ExternalSource* r = pendingSource;
    pendingSource = nullptr;
    return r;
}

int32_t VHxf_ReadExternalSource(void* record, int32_t size, char* buffer, int32_t* count) {
    auto* r = static_cast<ExternalSource*>(record);
    int32_t got = 0;
    ZQXF_SourceReadFunction_type* f = r->read;
    Outcome o = callLibrary([&](VHxf_apiHandle* env) { f(env, r->userData, size, buffer, &got); });
    // Unlike the output drivers, a throw does not unwind from here: it is cleared and told to the
    // caller as 0 with no bytes, whereas a fault still ends the run through finish.
    if (o == Outcome::thrown) {
        VHxf_ClearExternalError();
        *count = 0;
        return 0;
    }
    finish(
        o, VHerr_readFailed, [&] { r->read = noRead; }, nothing);
    // The library's count is trusted no further than the buffer it filled.
    if (got < 0) got = 0;
    // With a size of 4096, a reported 5000 becomes 4096, and a negative count has already become
    // 0.
    if (got > size) got = size;
    *count = got;
    return 1;
}

int32_t VHxf_TerminateExternalSource(void* record) {
    auto* r = static_cast<ExternalSource*>(record);
    if (!sourcePool.up) {
        sourcePool.give(r);
        return 1;
    }
    ZQXF_SourceTerminateFunction_type* f = r->terminate;
    Outcome o = callLibrary([&](VHxf_apiHandle* env) { f(env, r->userData); });
    // Given back before the outcome is looked at, so the record is gone on the throw and fault
    // paths too; r must not be used below.
    sourcePool.give(r);
    if (o == Outcome::thrown) {
        VHxf_ClearExternalError();
        return 0;
    }
    finish(o, VHerr_terminateFailed, nothing, nothing);
    return 1;
}

void VHxf_OpSetSourceQuery(uint32_t mode, uint32_t buffering) {
    // Any other value counts as 0, so mode 13 with buffering 14 stores 1 and 0. The answers hold
    // until the next call here or the next start of a run.
    sourceBinary = mode == 13 ? 1 : 0;
    sourceUnbuffered = buffering == 15 ? 1 : 0;
}
