// The slots of the stand-in host. One table serves every handle; each slot
// finds its host and object through the handle.
#include "libraries/bcd/tests/fake_host.h"

#include <cstring>

namespace bcdtest {
namespace {

// The library holds only the head of a FakeHandle; as the head is its first member, the pointer
// can be cast back to reach the host, the argument and the source behind it. This holds only for
// handles built by MakeHandle.
FakeHandle* Fake(VHxf_apiHandle* h) { return reinterpret_cast<FakeHandle*>(h); }

// Declared ahead because SourceOfStreamItem makes handles, while the definition needs the table,
// which in turn lists SourceOfStreamItem.
FakeHandle MakeHandle(Host* host, ZQXF_Interface_type interface, Argument* argument);

// Leaves the reason in the handle the slot was called on, where FailureIndicator finds it. Pointer
// slots name T themselves, since nullptr alone would not give the pointer type.
template <typename T>
T Fail(VHxf_apiHandle* h, int32_t code, T result) {
    h->failureIndicator = code;
    return result;
}

// Sets the indicator back to 0, so a success wipes out the failure of an earlier call on the same
// handle.
template <typename T>
T Done(VHxf_apiHandle* h, T result) {
    h->failureIndicator = 0;
    return result;
}

int32_t IsVersionCompatible(VHxf_apiHandle* h, int32_t version) {
    return Done(h, int32_t(version < ZQXF_API_VERSION_LIMIT));
}

// Reads the indicator without going through Done, which would clear it.
int32_t FailureIndicator(VHxf_apiHandle* h) { return h->failureIndicator; }

// The result is a 32-bit length followed by the bytes without a NUL: "b1" gives 2, then b and 1,
// six bytes in all. The host has one such buffer, so the next call overwrites the text of the one
// before.
ZQXF_CountedString* TemporaryCString(VHxf_apiHandle* h, const char* text) {
    if (text == nullptr) return Fail<ZQXF_CountedString*>(h, ZQXF_fi_NullPointerArgument, nullptr);
    std::vector<char>& buffer = Fake(h)->host->temporary;
    const int32_t length = int32_t(strlen(text));
    buffer.assign(sizeof(int32_t) + size_t(length), 0);
    memcpy(buffer.data(), &length, sizeof length);
    memcpy(buffer.data() + sizeof length, text, size_t(length));
    return Done(h, reinterpret_cast<ZQXF_CountedString*>(buffer.data()));
}

// The common gate of the result setters. A function declared with another result type gets
// wrongType even when resultFails is on, and resultSet changes only on success, so a refused
// result leaves it at None.
int32_t SetResult(VHxf_apiHandle* h, Kind kind, int32_t wrongType) {
    Host* host = Fake(h)->host;
    if (host->declared != kind) return Fail(h, wrongType, 0);
    if (host->resultFails) return Fail(h, ZQXF_fi_InvalidFunctionArgument, 0);
    host->resultSet = kind;
    return Done(h, 1);
}

int32_t SetSwitchReturnValue(VHxf_apiHandle* h, int32_t value) {
    if (value != ZQXF_sv_True && value != ZQXF_sv_False) {
        return Fail(h, ZQXF_fi_IllegalSwitchValueArgument, 0);
    }
    if (!SetResult(h, Kind::Switch, ZQXF_fi_NotSwitchReturningFunction)) return 0;
    // Stored as 1 or 0, whatever numbers the two switch constants have.
    Fake(h)->host->switchResult = value == ZQXF_sv_True;
    return 1;
}

int32_t SetCounterReturnValue(VHxf_apiHandle* h, int32_t value) {
    if (!SetResult(h, Kind::Counter, ZQXF_fi_NotCounterReturningFunction)) return 0;
    Fake(h)->host->counterResult = value;
    return 1;
}

// Successive calls add to one text, which Reset empties. An append of length 0 still marks the
// stream result as set.
int32_t AppendToStreamReturnValue(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    if (bytes == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    if (length < 0) return Fail(h, ZQXF_fi_NegativeLengthArgument, 0);
    if (!SetResult(h, Kind::Stream, ZQXF_fi_NotStreamReturningFunction)) return 0;
    Fake(h)->host->streamResult.append(bytes, size_t(length));
    return 1;
}

// On success the host takes over the caller's use of the value and drops the result set before, if
// there was one. On failure nothing is stored, so the use stays with the caller, who has to
// release it.
int32_t SetOpaqueReturnValue(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value) {
    if (value == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    if (!SetResult(h, Kind::Opaque, ZQXF_fi_NotZqxReturningFunction)) return 0;
    Host* host = Fake(h)->host;
    if (host->opaqueResult != nullptr) Release(*host, host->opaqueResult);
    host->opaqueResult = value;
    return 1;
}

// headerFails refuses before the header is touched. copy and release are required, while display
// may be null.
int32_t InitOpaqueHeader(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value, int32_t version,
                         ZQXF_CopyFunction_type* copy, ZQXF_ReleaseFunction_type* release,
                         ZQXF_DisplayFunction_type* display) {
    if (value == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    if (Fake(h)->host->headerFails) return Fail(h, ZQXF_fi_NullCopySubFunction, 0);
    value->version = version;
    if (copy == nullptr) return Fail(h, ZQXF_fi_NullCopySubFunction, 0);
    if (release == nullptr) return Fail(h, ZQXF_fi_NullReleaseSubFunction, 0);
    value->copy = copy;
    value->release = release;
    value->display = display;
    return Done(h, 1);
}

// The texts go by their lengths and need no NUL. The throw is recorded before catchArmed is looked
// at, so a test sees it even when the slot answers 0.
int32_t ThrowExternalException(VHxf_apiHandle* h, const char* identity, int32_t identityLength,
                               const char* message, int32_t messageLength) {
    if (identity == nullptr || message == nullptr) {
        return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    }
    Host* host = Fake(h)->host;
    host->throws.push_back({std::string(identity, size_t(identityLength)),
                            std::string(message, size_t(messageLength))});
    if (!host->catchArmed) return Fail(h, ZQXF_fi_ThrowNotCaught, 0);
    return Done(h, 1);
}

// Positions count from 1, so position 2 is arguments[1], and 0 must be refused before the
// subtraction. A wrong kind gets the same code as a missing position, but an argument marked as
// not specified gets a code of its own, by which a reader can tell an omitted optional argument
// from an error.
VHxf_apiHandle* ArgumentShelf(VHxf_apiHandle* h, int32_t position, Kind kind, int32_t unknown) {
    Host* host = Fake(h)->host;
    if (position < 1 || size_t(position) > host->arguments.size()) {
        return Fail<VHxf_apiHandle*>(h, unknown, nullptr);
    }
    Argument& argument = host->arguments[size_t(position) - 1];
    if (argument.kind != kind) return Fail<VHxf_apiHandle*>(h, unknown, nullptr);
    if (!argument.specified) {
        return Fail<VHxf_apiHandle*>(h, ZQXF_fi_OptionalArgumentNotSpecified, nullptr);
    }
    return Done(h, &argument.shelf.head);
}

ZQXF_CounterShelf_type* CounterArgument(VHxf_apiHandle* h, int32_t position) {
    return ArgumentShelf(h, position, Kind::Counter, ZQXF_fi_UnknownCounterArgument);
}

// Also finds the arguments made by AddSink, which have the stream kind too.
ZQXF_StreamShelf_type* StreamArgument(VHxf_apiHandle* h, int32_t position) {
    return ArgumentShelf(h, position, Kind::Stream, ZQXF_fi_UnknownStreamArgument);
}

ZQXF_SwitchShelf_type* SwitchArgument(VHxf_apiHandle* h, int32_t position) {
    return ArgumentShelf(h, position, Kind::Switch, ZQXF_fi_UnknownSwitchArgument);
}

ZQXF_OpaqueShelf_type* OpaqueArgument(VHxf_apiHandle* h, int32_t position) {
    return ArgumentShelf(h, position, Kind::Opaque, ZQXF_fi_UnknownZqxArgument);
}

// An argument has a single item, and item 0 means that it has no current one.
int32_t DefaultItem(VHxf_apiHandle* h) {
    const int32_t item = Fake(h)->argument->item;
    return item != 0 ? Done(h, item) : Fail(h, ZQXF_fi_DefaultItemNotInShelf, 0);
}

bool ItemExists(VHxf_apiHandle* h, int32_t item) { return item == Fake(h)->argument->item; }

// A failure answers 0 like a counter of 0 does, so the caller has to ask for the failure
// indicator.
int32_t CounterValue(VHxf_apiHandle* h, int32_t item) {
    const Argument* argument = Fake(h)->argument;
    if (!ItemExists(h, item) || argument->counterFails) return Fail(h, ZQXF_fi_ItemNotInShelf, 0);
    return Done(h, argument->counter);
}

int32_t SwitchValue(VHxf_apiHandle* h, int32_t item) {
    if (!ItemExists(h, item)) return Fail(h, ZQXF_fi_ItemNotInShelf, 0);
    return Done(h, Fake(h)->argument->switchValue);
}

// Lends the pointer without calling the value's copy, so the caller gets no use of its own to
// release. A null value is handed out as a success.
ZQ_ZqxHeader_t* GetOpaqueItemReference(VHxf_apiHandle* h, int32_t item) {
    if (!ItemExists(h, item)) return Fail<ZQ_ZqxHeader_t*>(h, ZQXF_fi_ItemNotInShelf, nullptr);
    return Done(h, Fake(h)->argument->value);
}

// Each call opens a further source with its own read position. It stays in the host's list after
// closing, until Reset, which lets SourcesOpen count those left open.
ZQXF_Source_type* SourceOfStreamItem(VHxf_apiHandle* h, int32_t item) {
    Argument* argument = Fake(h)->argument;
    if (!ItemExists(h, item) || argument->noSource) {
        return Fail<ZQXF_Source_type*>(h, ZQXF_fi_Unattached, nullptr);
    }
    Host* host = Fake(h)->host;
    Source& source = host->sources.emplace_back();
    source.handle = MakeHandle(host, ZQXF_if_Source, argument);
    // MakeHandle leaves this pointer null. The source slots need it, and it stays right only while
    // the element keeps its address in the list.
    source.handle.source = &source;
    source.text = argument->text;
    return Done(h, &source.handle.head);
}

// The sink is the shelf's own handle, so the sink slots reach the same argument, and writes
// collect in its written text.
ZQXF_Sink_type* SinkOfStreamItem(VHxf_apiHandle* h, int32_t item) {
    Argument* argument = Fake(h)->argument;
    if (!ItemExists(h, item) || argument->noSink) {
        return Fail<ZQXF_Sink_type*>(h, ZQXF_fi_Closed, nullptr);
    }
    return Done(h, &argument->shelf.head);
}

// A count rather than a flag, so a sink closed twice shows as 2.
int32_t CloseSink(VHxf_apiHandle* h) {
    ++Fake(h)->argument->sinksClosed;
    return Done(h, 1);
}

int32_t SinkWrite(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    if (bytes == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    if (length < 0) return Fail(h, ZQXF_fi_NegativeLengthArgument, 0);
    Argument* argument = Fake(h)->argument;
    if (argument->sinkFails) return Fail(h, ZQXF_fi_Closed, 0);
    argument->written.append(bytes, size_t(length));
    return Done(h, 1);
}

int32_t SourceAtEnd(VHxf_apiHandle* h) { return Done(h, int32_t(Fake(h)->source->atEnd)); }

int32_t CloseSource(VHxf_apiHandle* h) {
    Fake(h)->source->closed = true;
    return Done(h, 1);
}

int32_t SourceInitialLength(VHxf_apiHandle* h) {
    const Source* source = Fake(h)->source;
    if (source->handle.argument->lengthFails) return Fail(h, ZQXF_fi_LengthNotAvailable, 0);
    return Done(h, int32_t(source->text.size()));
}

// Gives the rest of the text, cut to the buffer size and then to readChunk if that is above 0.
// With 11 characters, readChunk 3 and a large buffer the reads give 3, 3, 3, 2 and 0. Only a read
// of 0 bytes sets atEnd; the one that takes the last character does not.
int32_t SourceRead(VHxf_apiHandle* h, int32_t size, char* buffer) {
    if (buffer == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    Source* source = Fake(h)->source;
    size_t n = source->text.size() - source->position;
    if (n > size_t(size)) n = size_t(size);
    const int32_t chunk = source->handle.argument->readChunk;
    if (chunk > 0 && n > size_t(chunk)) n = size_t(chunk);
    memcpy(buffer, source->text.data() + source->position, n);
    source->position += n;
    if (n == 0) source->atEnd = true;
    return Done(h, int32_t(n));
}

VHxf_interfaceTable MakeTable() {
    // The braces null the slots not filled below, so a slot the library starts to call must be
    // added here first.
    VHxf_interfaceTable t{};
    t.IsVersionCompatible = IsVersionCompatible;
    t.FailureIndicator = FailureIndicator;
    t.TemporaryCString = TemporaryCString;
    t.SetSwitchReturnValue = SetSwitchReturnValue;
    t.SetCounterReturnValue = SetCounterReturnValue;
    t.AppendToStreamReturnValue = AppendToStreamReturnValue;
    t.DefaultItem = DefaultItem;
    t.CounterValue = CounterValue;
    t.SinkOfStreamItem = SinkOfStreamItem;
    t.SourceOfStreamItem = SourceOfStreamItem;
    t.SwitchValue = SwitchValue;
    t.CloseSink = CloseSink;
    t.SinkWrite = SinkWrite;
    t.SourceAtEnd = SourceAtEnd;
    t.CloseSource = CloseSource;
    t.SourceInitialLength = SourceInitialLength;
    t.SourceRead = SourceRead;
    t.SetOpaqueReturnValue = SetOpaqueReturnValue;
    t.InitOpaqueHeader = InitOpaqueHeader;
    t.GetOpaqueItemReference = GetOpaqueItemReference;
    t.CounterArgument = CounterArgument;
    t.StreamArgument = StreamArgument;
    t.SwitchArgument = SwitchArgument;
    t.OpaqueArgument = OpaqueArgument;
    t.ThrowExternalException = ThrowExternalException;
    return t;
}

const VHxf_interfaceTable table = MakeTable();

// The source pointer starts as null, and SourceOfStreamItem fills it in.
FakeHandle MakeHandle(Host* host, ZQXF_Interface_type interface, Argument* argument) {
    return {{&table, int32_t(interface) + 1, 0}, host, argument, nullptr};
}

}  // namespace

// Both handles point back at this object, so a Host must stay where it was built. They have no
// argument, so the slots that read one must not be called on them.
Host::Host() {
    call = MakeHandle(this, ZQXF_if_Call, nullptr);
    environment = MakeHandle(this, ZQXF_if_SubEnvironment, nullptr);
}

// Releases a result that was not taken; the environment handle needed for that still exists in the
// destructor's body.
Host::~Host() { Reset(Kind::None); }

// Goes through the value's own release function, so its header must have been initialized. Null is
// let through because TakeResult answers null when there is no result.
void Release(Host& host, ZQ_ZqxHeader_t* value) {
    if (value != nullptr) value->release(host.Environment(), value);
}

namespace {

// The order of the calls gives the positions. The shelf holds the address of its argument, so the
// argument must be in the list before its handle is made, and must not move afterwards.
Argument& Add(Host& host, Kind kind, ZQXF_Interface_type interface) {
    Argument& argument = host.arguments.emplace_back();
    argument.kind = kind;
    argument.shelf = MakeHandle(&host, interface, &argument);
    return argument;
}

}  // namespace

Argument& Host::AddCounter(int32_t value) {
    Argument& argument = Add(*this, Kind::Counter, ZQXF_if_CounterShelf);
    argument.counter = value;
    return argument;
}

Argument& Host::AddStream(const std::string& text) {
    Argument& argument = Add(*this, Kind::Stream, ZQXF_if_StreamShelf);
    argument.text = text;
    return argument;
}

Argument& Host::AddSwitch(int32_t value) {
    Argument& argument = Add(*this, Kind::Switch, ZQXF_if_SwitchShelf);
    argument.switchValue = value;
    return argument;
}

Argument& Host::AddSink() { return Add(*this, Kind::Stream, ZQXF_if_StreamShelf); }

// Takes no use of the value, so the caller has to keep it alive until the call is over.
Argument& Host::AddBcd(ZQ_ZqxHeader_t* value) {
    Argument& argument = Add(*this, Kind::Opaque, ZQXF_if_OpaqueShelf);
    argument.value = value;
    return argument;
}

// Still takes up a position, so arguments added after it keep their numbers.
Argument& Host::AddMissingBcd() {
    Argument& argument = AddBcd(nullptr);
    argument.specified = false;
    return argument;
}

Argument& Host::AddOptionalBcd(ZQ_ZqxHeader_t* value) {
    return value != nullptr ? AddBcd(value) : AddMissingBcd();
}

// Makes references from the Add functions invalid and releases a result nobody took. The failure
// switches resultFails, headerFails and catchArmed keep their settings, so a test that changes one
// has to set it back.
void Host::Reset(Kind resultType) {
    arguments.clear();
    Release(*this, TakeResult());
    declared = resultType;
    resultSet = Kind::None;
    counterResult = 0;
    switchResult = 0;
    streamResult.clear();
    throws.clear();
    sources.clear();
    call.head.failureIndicator = 0;
    environment.head.failureIndicator = 0;
}

// The caller gets the host's use of the value and must release it. As the pointer is cleared, a
// second call answers null and Reset cannot release the value again.
ZQ_ZqxHeader_t* Host::TakeResult() {
    ZQ_ZqxHeader_t* value = opaqueResult;
    opaqueResult = nullptr;
    return value;
}

int Host::SourcesOpen() const {
    int open = 0;
    for (const Source& source : sources) open += !source.closed;
    return open;
}

}  // namespace bcdtest
