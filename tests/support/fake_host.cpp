// The slots of the stand-in host. One table serves every handle; each slot
// finds its host and object through the handle.
#include "tests/support/fake_host.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <type_traits>

namespace libtest {
namespace {

// Implements the interface slots of a simulated host for testing external functions. A test adds
// arguments to a Host and runs an entry through Call; the entry calls back through its handle's
// table, and the slots read the arguments and record results, throws and faults in the Host. Of
// turns the public handle into the full Handle, which works because the public head is its first
// member. Slots report through Done and Fail, which set the indicator of the handle they were
// called on. Sources and sinks made on the way live in lists of the Host until Reset.
Handle* Of(VHxf_apiHandle* h) { return reinterpret_cast<Handle*>(h); }

// Declared ahead because the slots make handles, while the definition needs the table, which is
// built from the slots.
Handle MakeHandle(Host* host, ZQXF_Interface_type interface, Argument* argument);

// The code goes into the handle the slot was called through, so a failure on a shelf is not
// visible through the call's handle. Callers that return a pointer name T themselves, as a bare
// nullptr would be deduced as its own type.
template <typename T>
T Fail(VHxf_apiHandle* h, int32_t code, T result) {
    h->failureIndicator = code;
    return result;
}

// Success clears the indicator, so an earlier failure on the same handle must be read before the
// next slot is called.
template <typename T>
T Done(VHxf_apiHandle* h, T result) {
    h->failureIndicator = 0;
    return result;
}

int32_t IsVersionCompatible(VHxf_apiHandle* h, int32_t version) {
    return Done(h, int32_t(version < ZQXF_API_VERSION_LIMIT));
}

// Reads without going through Done, which would wipe out the code being asked for.
int32_t FailureIndicator(VHxf_apiHandle* h) { return h->failureIndicator; }

// Builds the counted string in one buffer of the host: "abc" takes 7 bytes, 4 for the length and 3
// for the text, with no terminator. The next call reuses the buffer, so the earlier pointer must
// not be used after it; TemporaryString gives a buffer of its own instead.
ZQXF_CountedString* TemporaryCString(VHxf_apiHandle* h, const char* text) {
    if (text == nullptr) return Fail<ZQXF_CountedString*>(h, ZQXF_fi_NullPointerArgument, nullptr);
    std::vector<char>& buffer = Of(h)->host->temporary;
    const int32_t length = int32_t(strlen(text));
    buffer.assign(sizeof(int32_t) + size_t(length), 0);
    memcpy(buffer.data(), &length, sizeof length);
    memcpy(buffer.data() + sizeof length, text, size_t(length));
    return Done(h, reinterpret_cast<ZQXF_CountedString*>(buffer.data()));
}

ZQXF_CountedString* TemporaryString(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    if (bytes == nullptr) return Fail<ZQXF_CountedString*>(h, ZQXF_fi_NullPointerArgument, nullptr);
    if (length < 0) return Fail<ZQXF_CountedString*>(h, ZQXF_fi_NegativeLengthArgument, nullptr);
    // Kept with the host, so that every temporary stays valid.
    std::vector<int32_t>& buffer = Of(h)->host->temporaries.emplace_back(
        1 + (size_t(length) + sizeof(int32_t)) / sizeof(int32_t), 0);
    // The first word is the length and the rest holds the text with at least one zero byte after
    // it. Length 3 gives 1 + 7 / 4 = 2 words, so 4 bytes for the text; length 4 gives 1 + 8 / 4 =
    // 3 words, so 8 bytes.
    buffer[0] = length;
    memcpy(buffer.data() + 1, bytes, size_t(length));
    return Done(h, reinterpret_cast<ZQXF_CountedString*>(buffer.data()));
}

int32_t ReturnTypeOf(Kind kind) {
    switch (kind) {
    case Kind::Counter: return ZQXF_rv_Counter;
    case Kind::Switch: return ZQXF_rv_Switch;
    case Kind::Stream: return ZQXF_rv_Stream;
    case Kind::Opaque: return ZQXF_rv_Opaque;
    case Kind::Output: return ZQXF_rv_ExternalOutput;
    case Kind::ExternalSource: return ZQXF_rv_ExternalSource;
    case Kind::None: break;
    }
    return ZQXF_rv_NoReturnValue;
}

// Answers from the kind the test declared, whether or not a result has been set yet.
int32_t TypeOfReturnValue(VHxf_apiHandle* h) {
    return Done(h, ReturnTypeOf(Of(h)->host->declared));
}

// Whether a result of the kind may be set: the function declares it and the
// test lets it be set.
bool SetResult(VHxf_apiHandle* h, Kind kind, int32_t wrongType) {
    Host* host = Of(h)->host;
    // The kind is checked before resultFails, so a setter of the wrong kind gets its own code even
    // when the test makes results fail.
    if (host->declared != kind) return Fail(h, wrongType, false);
    if (host->resultFails) return Fail(h, ZQXF_fi_InvalidFunctionArgument, false);
    // The indicator is left alone here; the setters store their value and then finish with Done.
    host->resultSet = kind;
    return true;
}

int32_t SetSwitchReturnValue(VHxf_apiHandle* h, int32_t value) {
    // The value is judged before the declared kind, so an illegal value is reported as such in a
    // function of another kind too.
    if (value != ZQXF_sv_True && value != ZQXF_sv_False) {
        return Fail(h, ZQXF_fi_IllegalSwitchValueArgument, 0);
    }
    if (!SetResult(h, Kind::Switch, ZQXF_fi_NotSwitchReturningFunction)) return 0;
    Of(h)->host->switchResult = value == ZQXF_sv_True;
    return Done(h, 1);
}

int32_t SetCounterReturnValue(VHxf_apiHandle* h, int32_t value) {
    if (!SetResult(h, Kind::Counter, ZQXF_fi_NotCounterReturningFunction)) return 0;
    Of(h)->host->counterResult = value;
    return Done(h, 1);
}

// Adds to what is already there, where WriteToStreamReturnValue replaces it: "ab" followed by "cd"
// gives "abcd" here and "cd" there. A length of 0 is accepted and still marks the result as set.
int32_t AppendToStreamReturnValue(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    if (bytes == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    if (length < 0) return Fail(h, ZQXF_fi_NegativeLengthArgument, 0);
    if (!SetResult(h, Kind::Stream, ZQXF_fi_NotStreamReturningFunction)) return 0;
    Of(h)->host->streamResult.append(bytes, size_t(length));
    return Done(h, 1);
}

int32_t WriteToStreamReturnValue(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    if (bytes == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    if (length < 0) return Fail(h, ZQXF_fi_NegativeLengthArgument, 0);
    if (!SetResult(h, Kind::Stream, ZQXF_fi_NotStreamReturningFunction)) return 0;
    Of(h)->host->streamResult.assign(bytes, size_t(length));
    return Done(h, 1);
}

int32_t SetOpaqueReturnValue(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value) {
    if (value == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    if (!SetResult(h, Kind::Opaque, ZQXF_fi_NotZqxReturningFunction)) return 0;
    Host* host = Of(h)->host;
    // The host owns the result from here until TakeResult, so the one being replaced has to be
    // released. When one of the checks above refuses, the value is untouched and stays with the
    // caller.
    if (host->opaqueResult != nullptr) Release(*host, host->opaqueResult);
    host->opaqueResult = value;
    return Done(h, 1);
}

int32_t InitOpaqueHeader(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value, int32_t version,
                         ZQXF_CopyFunction_type* copy, ZQXF_ReleaseFunction_type* release,
                         ZQXF_DisplayFunction_type* display) {
    if (value == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    if (Of(h)->host->headerFails) return Fail(h, ZQXF_fi_NullCopySubFunction, 0);
    // The version is written before the two functions are checked, so a failure on a null copy or
    // release leaves the version set and the other fields as they were. A null display is
    // accepted.
    value->version = version;
    if (copy == nullptr) return Fail(h, ZQXF_fi_NullCopySubFunction, 0);
    if (release == nullptr) return Fail(h, ZQXF_fi_NullReleaseSubFunction, 0);
    value->copy = copy;
    value->release = release;
    value->display = display;
    return Done(h, 1);
}

int32_t ThrowExternalException(VHxf_apiHandle* h, const char* identity, int32_t identityLength,
                               const char* message, int32_t messageLength) {
    if (identity == nullptr || message == nullptr) {
        return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    }
    Host* host = Of(h)->host;
    // Recorded before catchArmed is looked at, so a test also sees the throws that are answered
    // with ThrowNotCaught.
    host->throws.push_back({std::string(identity, size_t(identityLength)),
                            std::string(message, size_t(messageLength))});
    if (!host->catchArmed) return Fail(h, ZQXF_fi_ThrowNotCaught, 0);
    return Done(h, 1);
}

int32_t SignalExternalFunctionFault(VHxf_apiHandle* h, const char* text) {
    if (text == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    Host* host = Of(h)->host;
    // A later fault also returns 1, but its text is dropped. Control goes back to the entry, which
    // has to return by itself.
    if (!host->faulted) host->fault = text;  // the first fault ends the call
    host->faulted = true;
    return Done(h, 1);
}

// Shared by the four typed lookups. A position that is not there and one of another kind both give
// the caller's code; only a match of kind goes on to the test for an argument left out. A missing
// argument must therefore be added with the kind the entry will ask for, or it is reported as
// unknown.
VHxf_apiHandle* ArgumentShelf(VHxf_apiHandle* h, int32_t position, Kind kind, int32_t unknown) {
    Argument* argument = Of(h)->host->ArgumentAt(position);
    if (argument == nullptr || argument->kind != kind) {
        return Fail<VHxf_apiHandle*>(h, unknown, nullptr);
    }
    if (!argument->specified) {
        return Fail<VHxf_apiHandle*>(h, ZQXF_fi_OptionalArgumentNotSpecified, nullptr);
    }
    return Done(h, &argument->shelf.head);
}

// The argument's information and its shelf are one handle.
ZQXF_ArgumentInfo_type* ArgumentInfo(VHxf_apiHandle* h, int32_t position) {
    Argument* argument = Of(h)->host->ArgumentAt(position);
    if (argument == nullptr) return Fail<VHxf_apiHandle*>(h, ZQXF_fi_UnknownArgument, nullptr);
    return Done(h, &argument->shelf.head);
}

int32_t ArgumentObjectType(VHxf_apiHandle* h) {
    // The handle must be one made for an argument; those of the call and the environment carry a
    // null argument.
    switch (Of(h)->argument->kind) {
    case Kind::Counter: return Done(h, int32_t(ZQXF_ao_CounterShelf));
    case Kind::Switch: return Done(h, int32_t(ZQXF_ao_SwitchShelf));
    case Kind::Stream: return Done(h, int32_t(ZQXF_ao_StreamShelf));
    case Kind::Opaque: return Done(h, int32_t(ZQXF_ao_OpaqueShelf));
    default: break;
    }
    return Done(h, int32_t(ZQXF_ao_None));
}

ZQXF_CounterShelf_type* CounterArgument(VHxf_apiHandle* h, int32_t position) {
    return ArgumentShelf(h, position, Kind::Counter, ZQXF_fi_UnknownCounterArgument);
}

ZQXF_StreamShelf_type* StreamArgument(VHxf_apiHandle* h, int32_t position) {
    return ArgumentShelf(h, position, Kind::Stream, ZQXF_fi_UnknownStreamArgument);
}

ZQXF_SwitchShelf_type* SwitchArgument(VHxf_apiHandle* h, int32_t position) {
    return ArgumentShelf(h, position, Kind::Switch, ZQXF_fi_UnknownSwitchArgument);
}

ZQXF_OpaqueShelf_type* OpaqueArgument(VHxf_apiHandle* h, int32_t position) {
    return ArgumentShelf(h, position, Kind::Opaque, ZQXF_fi_UnknownZqxArgument);
}

// Whether the shelf's items are its items list.
bool Listed(const Argument* argument) {
    return argument->kind == Kind::Stream || argument->itemsOwnValues;
}

// A shelf that holds a single value counts as one item without having a list: AddCounter(5) gives
// 1, while Counter(1, {4, 5, 6}) gives 3.
int32_t NumberOf(VHxf_apiHandle* h) {
    const Argument* argument = Of(h)->argument;
    return Done(h, Listed(argument) ? int32_t(argument->items.size()) : 1);
}

int32_t DefaultItem(VHxf_apiHandle* h) {
    const Argument* argument = Of(h)->argument;
    // With a list of values the default is the last item, so Counter(1, {4, 5, 6}) answers 3.
    // Otherwise it is the number the test left in item, where 0 stands for no default.
    if (argument->itemsOwnValues) {
        if (argument->items.empty()) return Fail(h, ZQXF_fi_DefaultItemNotInShelf, 0);
        return Done(h, int32_t(argument->items.size()));
    }
    if (argument->item == 0 || (argument->kind == Kind::Stream && argument->items.empty())) {
        return Fail(h, ZQXF_fi_DefaultItemNotInShelf, 0);
    }
    return Done(h, argument->item);
}

// Item numbers start at 1, so item 1 is items[0]. The indicator is not touched, which leaves the
// choice of code to the caller. The pointer points into a vector and is good only until items are
// inserted or cleared.
Item* StreamItem(VHxf_apiHandle* h, int32_t item) {
    Argument* argument = Of(h)->argument;
    if (item < 1 || size_t(item) > argument->items.size()) return nullptr;
    return &argument->items[size_t(item) - 1];
}

// The item of a counter, switch or opaque shelf.
bool ItemExists(VHxf_apiHandle* h, int32_t item) {
    if (Of(h)->argument->itemsOwnValues) return StreamItem(h, item) != nullptr;
    // A single value is found under one number only, the argument's item.
    return item == Of(h)->argument->item;
}

void ReleaseItems(Host& host, Argument& argument) {
    // The pointer is cleared before the release function runs, so a later pass over the same
    // items, as when Reset follows Clear, has nothing to release twice.
    for (Item& item : argument.items) Release(host, std::exchange(item.value, nullptr));
}

int32_t Clear(VHxf_apiHandle* h) {
    // The values have to be released first, because clearing the list drops the pointers to them.
    ReleaseItems(*Of(h)->host, *Of(h)->argument);
    Of(h)->argument->items.clear();
    return Done(h, 1);
}

Source& NewSource(Host* host, Argument* argument, const std::string& text) {
    // The record is put in the list first and its handle filled in afterwards, as the handle
    // stores the record's address. The list must therefore keep its elements in place as it grows.
    Source& source = host->sources.emplace_back();
    source.handle = MakeHandle(host, ZQXF_if_Source, argument);
    source.handle.source = &source;
    source.text = text;
    return source;
}

std::string KeyText(const ZQXF_CountedString* key) {
    // The length comes from the counted string and not from a terminator, so a key may contain
    // zero bytes.
    return std::string(ZQXF_CountedBytes(key), size_t(key->length));
}

int32_t SetKey(VHxf_apiHandle* h, int32_t item, const ZQXF_CountedString* key) {
    if (key == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    Item* it = StreamItem(h, item);
    if (it == nullptr) return Fail(h, ZQXF_fi_ItemNotInShelf, 0);
    it->key = KeyText(key);
    return Done(h, 1);
}

ZQXF_Source_type* KeyOfItem(VHxf_apiHandle* h, int32_t item) {
    const Item* it = StreamItem(h, item);
    if (it == nullptr) return Fail<ZQXF_Source_type*>(h, ZQXF_fi_ItemNotInShelf, nullptr);
    // An empty key counts as no key, so SetKey with a string of length 0 takes a key away.
    if (it->key.empty()) return Fail<ZQXF_Source_type*>(h, ZQXF_fi_NoKey, nullptr);
    return Done(h, &NewSource(Of(h)->host, Of(h)->argument, it->key).handle.head);
}

// Searches from the front, so when several items share a key the lowest number is returned.
int32_t ItemNumberOfKey(VHxf_apiHandle* h, const ZQXF_CountedString* key) {
    if (key == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    const std::vector<Item>& items = Of(h)->argument->items;
    const std::string text = KeyText(key);
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].key == text) return Done(h, int32_t(i + 1));
    }
    return Fail(h, ZQXF_fi_NoShelfItemWithSpecifiedKey, 0);
}

int32_t InsertAfter(VHxf_apiHandle* h, int32_t item) {
    std::vector<Item>& items = Of(h)->argument->items;
    // With 3 items, 0 to 3 are accepted: 0 puts the new item in front and 3 puts it at the end.
    // The new item gets the number item + 1 and those behind it move up by one.
    if (item < 0 || size_t(item) > items.size()) return Fail(h, ZQXF_fi_ItemNotInShelf, 0);
    items.insert(items.begin() + item, Item{});
    return Done(h, 1);
}

int32_t CounterValue(VHxf_apiHandle* h, int32_t item) {
    const Argument* argument = Of(h)->argument;
    // counterFails lets a test make the read fail for an item that exists; the entry sees the same
    // code as for a wrong number.
    if (!ItemExists(h, item) || argument->counterFails) return Fail(h, ZQXF_fi_ItemNotInShelf, 0);
    if (argument->itemsOwnValues) return Done(h, argument->items[size_t(item) - 1].counter);
    return Done(h, argument->counter);
}

int32_t SwitchValue(VHxf_apiHandle* h, int32_t item) {
    if (!ItemExists(h, item)) return Fail(h, ZQXF_fi_ItemNotInShelf, 0);
    // One value serves the whole shelf, and it is passed on just as the test stored it.
    return Done(h, Of(h)->argument->switchValue);
}

// Hands out the host's own pointer, so the caller must not release it. The pointer can be null on
// success, since Opaque accepts null values; the indicator tells that apart from a wrong number.
ZQ_ZqxHeader_t* GetOpaqueItemReference(VHxf_apiHandle* h, int32_t item) {
    if (!ItemExists(h, item)) return Fail<ZQ_ZqxHeader_t*>(h, ZQXF_fi_ItemNotInShelf, nullptr);
    const Argument* argument = Of(h)->argument;
    if (argument->itemsOwnValues) return Done(h, argument->items[size_t(item) - 1].value);
    return Done(h, argument->value);
}

// The value becomes the host's, and the one it replaces is released.
int32_t SetOpaqueItem(VHxf_apiHandle* h, int32_t item, ZQ_ZqxHeader_t* value) {
    Item* it = StreamItem(h, item);
    if (it == nullptr) return Fail(h, ZQXF_fi_ItemNotInShelf, 0);
    // The new value is in place before the old one's release function runs. If the item does not
    // exist, the value is not taken over.
    Release(*Of(h)->host, std::exchange(it->value, value));
    return Done(h, 1);
}

int32_t StreamState(VHxf_apiHandle* h, int32_t item) {
    const Item* it = StreamItem(h, item);
    if (it == nullptr) return Fail(h, ZQXF_fi_ItemNotInShelf, 0);
    // Being unattached outranks the open flag, and it is a successful answer here, while
    // StreamLength treats it as a failure.
    if (!it->attached) return Done(h, int32_t(ZQXF_ss_Unattached));
    return Done(h, int32_t(it->open ? ZQXF_ss_Open : ZQXF_ss_Closed));
}

int32_t StreamLength(VHxf_apiHandle* h, int32_t item) {
    const Item* it = StreamItem(h, item);
    if (it == nullptr) return Fail(h, ZQXF_fi_ItemNotInShelf, 0);
    if (!it->attached) return Fail(h, ZQXF_fi_Unattached, 0);
    return Done(h, int32_t(it->text.size()));
}

// Opening throws away the text the item held, also when it was open already. The option block is
// ignored.
int32_t OpenAsBuffer(VHxf_apiHandle* h, int32_t item, ZQXF_OptionBlock_type*) {
    Item* it = StreamItem(h, item);
    if (it == nullptr) return Fail(h, ZQXF_fi_ItemNotInShelf, 0);
    it->text.clear();
    it->open = true;
    return Done(h, 1);
}

// Only the flag changes: the text stays and can still be read through SourceOfStreamItem. Closing
// a closed item succeeds.
int32_t CloseStream(VHxf_apiHandle* h, int32_t item) {
    Item* it = StreamItem(h, item);
    if (it == nullptr) return Fail(h, ZQXF_fi_ItemNotInShelf, 0);
    it->open = false;
    return Done(h, 1);
}

// Puts the item back to its initial state, key included, but keeps its place in the list, so
// NumberOf and the numbers of other items do not change.
int32_t DiscardStream(VHxf_apiHandle* h, int32_t item) {
    Item* it = StreamItem(h, item);
    if (it == nullptr) return Fail(h, ZQXF_fi_ItemNotInShelf, 0);
    *it = Item{};
    return Done(h, 1);
}

// A sink of an open item: a record of the host's sinks, with the item as
// its position. The shelf's own handle serves as the sink of its default
// item too, as the tests give it to display subfunctions.
ZQXF_Sink_type* SinkOfStreamItem(VHxf_apiHandle* h, int32_t item) {
    Item* it = StreamItem(h, item);
    // A wrong number, a closed item and the test's noSink all give the same code.
    if (it == nullptr || !it->open || Of(h)->argument->noSink) {
        return Fail<ZQXF_Sink_type*>(h, ZQXF_fi_Closed, nullptr);
    }
    Host* host = Of(h)->host;
    Source& sink = host->sinks.emplace_back();
    sink.handle = MakeHandle(host, ZQXF_if_Sink, Of(h)->argument);
    sink.handle.source = &sink;
    // The number is kept and not a pointer, because the vector may move its items when it grows.
    // After an insertion in front of the item, the number refers to a different one.
    sink.position = size_t(item);
    return Done(h, &sink.handle.head);
}

int32_t SinkWrite(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    if (bytes == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    if (length < 0) return Fail(h, ZQXF_fi_NegativeLengthArgument, 0);
    Handle* sink = Of(h);
    Argument* argument = sink->argument;
    if (argument->sinkFails) return Fail(h, ZQXF_fi_Closed, 0);
    // The number must be at least 1 and still in the list, as it is used as an index without a
    // check.
    const size_t item = sink->source != nullptr ? sink->source->position : size_t(argument->item);
    argument->items[item - 1].text.append(bytes, size_t(length));
    // Collects what all sinks of the argument write, in the order of the writes and across items,
    // next to the text of the single item.
    argument->written.append(bytes, size_t(length));
    return Done(h, 1);
}

int32_t CloseSink(VHxf_apiHandle* h) {
    if (Of(h)->source != nullptr) Of(h)->source->closed = true;
    // Counts calls, so closing the same sink twice adds 2. A shelf handle used as a sink has no
    // record to mark and is only counted.
    ++Of(h)->argument->sinksClosed;
    return Done(h, 1);
}

ZQXF_Source_type* SourceOfStreamItem(VHxf_apiHandle* h, int32_t item) {
    const Item* it = StreamItem(h, item);
    if (it == nullptr) return Fail<ZQXF_Source_type*>(h, ZQXF_fi_ItemNotInShelf, nullptr);
    if (Of(h)->argument->noSource || !it->attached) {
        return Fail<ZQXF_Source_type*>(h, ZQXF_fi_Unattached, nullptr);
    }
    // A new record is made for each request, so two sources of the same item read on independently
    // of each other.
    return Done(h, &NewSource(Of(h)->host, Of(h)->argument, it->text).handle.head);
}

int32_t SourceAtEnd(VHxf_apiHandle* h) {
    const Source* source = Of(h)->source;
    return Done(h, int32_t(source->atEnd || source->position == source->text.size()));
}

int32_t CloseSource(VHxf_apiHandle* h) {
    // Only marks the record, which stays in the list until Reset so that SourcesOpen can tell
    // which ones were left open.
    Of(h)->source->closed = true;
    return Done(h, 1);
}

int32_t SourceInitialLength(VHxf_apiHandle* h) {
    const Source* source = Of(h)->source;
    if (source->handle.argument->lengthFails) return Fail(h, ZQXF_fi_LengthNotAvailable, 0);
    // The length of the whole text, however much of it has been read.
    return Done(h, int32_t(source->text.size()));
}

int32_t SourceRead(VHxf_apiHandle* h, int32_t size, char* buffer) {
    if (buffer == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    Source* source = Of(h)->source;
    // The count is the smallest of what is left, the size asked for and readChunk, where a
    // readChunk of 0 or less sets no limit. With 10 bytes of text, a size of 8 and a readChunk of
    // 3, the reads return 3, 3, 3, 1 and then 0. SourceAtEnd is already true after the fourth.
    size_t n = source->text.size() - source->position;
    if (n > size_t(size)) n = size_t(size);
    const int32_t chunk = source->handle.argument->readChunk;
    if (chunk > 0 && n > size_t(chunk)) n = size_t(chunk);
    memcpy(buffer, source->text.data() + source->position, n);
    source->position += n;
    if (n == 0) source->atEnd = true;
    return Done(h, int32_t(n));
}

// Null for a handle that MakeExternal did not make, so the setters below must be called through
// the handle of an external.
External* ExternalOf(VHxf_apiHandle* h) { return Of(h)->external; }

VHxf_apiHandle* MakeExternal(VHxf_apiHandle* h, ZQXF_Interface_type interface) {
    Host* host = Of(h)->host;
    // As in NewSource, the record needs its final address before the handle can point to it. Reset
    // does not empty this list, so externals last as long as the host.
    External& e = host->externals.emplace_back();
    e.handle = MakeHandle(host, interface, nullptr);
    e.handle.external = &e;
    return Done(h, &e.handle.head);
}

ZQXF_ExternalOutput_type* CreateExternalOutput(VHxf_apiHandle* h) {
    return MakeExternal(h, ZQXF_if_ExternalOutput);
}

ZQXF_ExternalSource_type* CreateExternalSource(VHxf_apiHandle* h) {
    return MakeExternal(h, ZQXF_if_ExternalSource);
}

// The input the external source will feed: a plain text one, unbuffered.
ZQXF_SourceQuery_type* SourceQueryHandle(VHxf_apiHandle* h) {
    Host* host = Of(h)->host;
    return Done(h,
                &host->queries.emplace_back(MakeHandle(host, ZQXF_if_SourceQuery, nullptr)).head);
}

int32_t IsNot(VHxf_apiHandle* h) { return Done(h, 0); }

// Nothing is freed; the record belongs to the host's list.
int32_t ReleaseExternalSource(VHxf_apiHandle* h) { return Done(h, 1); }

// Here h is the handle of the call and e that of the external being returned. The host keeps the
// record behind e, from which ReadSource later takes the functions.
int32_t SetExternalResult(VHxf_apiHandle* h, VHxf_apiHandle* e, Kind kind, int32_t notKind) {
    if (e == nullptr) return Fail(h, ZQXF_fi_NullPointerArgument, 0);
    if (!SetResult(h, kind, notKind)) return 0;
    Of(h)->host->externalResult = ExternalOf(e);
    return Done(h, 1);
}

int32_t SetExternalOutputReturnValue(VHxf_apiHandle* h, ZQXF_ExternalOutput_type* e) {
    return SetExternalResult(h, e, Kind::Output, ZQXF_fi_NotExternalOutputFunction);
}

int32_t SetExternalSourceReturnValue(VHxf_apiHandle* h, ZQXF_ExternalSource_type* e) {
    return SetExternalResult(h, e, Kind::ExternalSource, ZQXF_fi_NotExternalSourceFunction);
}

// Defines a slot that stores a function in the external's record. Nothing is checked, so null is
// stored like any other pointer, and a second call replaces the first function.
#define HOST_SETTER(Slot, member, Type)               \
    int32_t Slot(VHxf_apiHandle* h, Type* function) { \
        ExternalOf(h)->member = function;             \
        return Done(h, 1);                            \
    }
HOST_SETTER(SetConnectFunction, connect, ZQXF_OutputNoticeFunction_type)
HOST_SETTER(SetDisconnectFunction, disconnect, ZQXF_OutputNoticeFunction_type)
HOST_SETTER(SetReconnectFunction, reconnect, ZQXF_OutputNoticeFunction_type)
HOST_SETTER(SetTerminateFunction, terminate, ZQXF_OutputNoticeFunction_type)
HOST_SETTER(SetFlushFunction, flush, ZQXF_OutputNoticeFunction_type)
HOST_SETTER(SetWriteFunction, write, ZQXF_OutputWriteFunction_type)
HOST_SETTER(SetHasNameFunction, hasName, ZQXF_OutputHasNameFunction_type)
HOST_SETTER(SetNameLengthFunction, nameLength, ZQXF_OutputNameLengthFunction_type)
HOST_SETTER(SetNameFunction, name, ZQXF_OutputNameFunction_type)
HOST_SETTER(SetSourceReadFunction, read, ZQXF_SourceReadFunction_type)
HOST_SETTER(SetSourceTerminateFunction, sourceTerminate, ZQXF_SourceTerminateFunction_type)
#undef HOST_SETTER

int32_t SetUserInfo(VHxf_apiHandle* h, void* user) {
    // Serves outputs and sources alike; ReadSource passes the pointer back to the read and
    // terminate functions unchanged.
    ExternalOf(h)->user = user;
    return Done(h, 1);
}

ZQXF_CopyFunction_type* OpaqueCopyFunction(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value) {
    if (value == nullptr)
        return Fail<ZQXF_CopyFunction_type*>(h, ZQXF_fi_NullPointerArgument, nullptr);
    // The function is the one InitOpaqueHeader stored in the value; the handle serves only to
    // carry the indicator.
    return Done(h, value->copy);
}

ZQXF_ReleaseFunction_type* OpaqueReleaseFunction(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value) {
    if (value == nullptr) {
        return Fail<ZQXF_ReleaseFunction_type*>(h, ZQXF_fi_NullPointerArgument, nullptr);
    }
    return Done(h, value->release);
}

// Takes a slot's function type apart so that call gets exactly the same signature and its address
// fits the table entry. The general template has no body, so a slot type of another shape fails to
// compile.
template <class Slot>
struct Refuse;
template <class R, class... A>
struct Refuse<R(VHxf_apiHandle*, A...)> {
    static R call(VHxf_apiHandle* h, A...) {
        if (h != nullptr) h->failureIndicator = ZQXF_fi_InvalidFunctionArgument;
        // The branch is chosen at compile time: a slot that returns a pointer gives null, another
        // one the zero value of its type.
        if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else
            return R{};
    }
};

VHxf_interfaceTable MakeTable() {
    // Starting from the refusing table means that a slot not assigned below fails with
    // InvalidFunctionArgument instead of being a call through a null pointer.
    VHxf_interfaceTable t = RefusingTable();
    t.TemporaryString = TemporaryString;
    t.TypeOfReturnValue = TypeOfReturnValue;
    t.WriteToStreamReturnValue = WriteToStreamReturnValue;
    t.ArgumentInfo = ArgumentInfo;
    t.ArgumentObjectType = ArgumentObjectType;
    t.SetKey = SetKey;
    t.KeyOfItem = KeyOfItem;
    t.ItemNumberOfKey = ItemNumberOfKey;
    t.SetOpaqueItem = SetOpaqueItem;
    t.StreamLength = StreamLength;
    t.SourceQueryHandle = SourceQueryHandle;
    t.IsBinaryMode = IsNot;
    t.IsUnbuffered = IsNot;
    t.ReleaseExternalSource = ReleaseExternalSource;
    t.IsVersionCompatible = IsVersionCompatible;
    t.FailureIndicator = FailureIndicator;
    t.TemporaryCString = TemporaryCString;
    t.SetSwitchReturnValue = SetSwitchReturnValue;
    t.SetCounterReturnValue = SetCounterReturnValue;
    t.SwitchArgument = SwitchArgument;
    t.SwitchValue = SwitchValue;
    t.AppendToStreamReturnValue = AppendToStreamReturnValue;
    t.SetOpaqueReturnValue = SetOpaqueReturnValue;
    t.InitOpaqueHeader = InitOpaqueHeader;
    t.ThrowExternalException = ThrowExternalException;
    t.SignalExternalFunctionFault = SignalExternalFunctionFault;
    t.CounterArgument = CounterArgument;
    t.StreamArgument = StreamArgument;
    t.OpaqueArgument = OpaqueArgument;
    t.NumberOf = NumberOf;
    t.DefaultItem = DefaultItem;
    t.Clear = Clear;
    t.InsertAfter = InsertAfter;
    t.CounterValue = CounterValue;
    t.GetOpaqueItemReference = GetOpaqueItemReference;
    t.StreamState = StreamState;
    t.OpenAsBuffer = OpenAsBuffer;
    t.CloseStream = CloseStream;
    t.DiscardStream = DiscardStream;
    t.SinkOfStreamItem = SinkOfStreamItem;
    t.SinkWrite = SinkWrite;
    t.CloseSink = CloseSink;
    t.SourceOfStreamItem = SourceOfStreamItem;
    t.SourceAtEnd = SourceAtEnd;
    t.CloseSource = CloseSource;
    t.SourceInitialLength = SourceInitialLength;
    t.SourceRead = SourceRead;
    t.CreateExternalOutput = CreateExternalOutput;
    t.CreateExternalSource = CreateExternalSource;
    t.SetExternalOutputReturnValue = SetExternalOutputReturnValue;
    t.SetExternalSourceReturnValue = SetExternalSourceReturnValue;
    t.SetConnectFunction = SetConnectFunction;
    t.SetDisconnectFunction = SetDisconnectFunction;
    t.SetReconnectFunction = SetReconnectFunction;
    t.SetTerminateFunction = SetTerminateFunction;
    t.SetFlushFunction = SetFlushFunction;
    t.SetWriteFunction = SetWriteFunction;
    t.SetHasNameFunction = SetHasNameFunction;
    t.SetNameLengthFunction = SetNameLengthFunction;
    t.SetNameFunction = SetNameFunction;
    t.SetOutputUserInfo = SetUserInfo;
    t.SetSourceUserInfo = SetUserInfo;
    t.SetSourceReadFunction = SetSourceReadFunction;
    t.SetSourceTerminateFunction = SetSourceTerminateFunction;
    t.OpaqueCopyFunction = OpaqueCopyFunction;
    t.OpaqueReleaseFunction = OpaqueReleaseFunction;
    return t;
}

// Filled during static initialization, so slots may be called through a handle only after that;
// making a handle needs no more than the address.
const VHxf_interfaceTable table = MakeTable();

// The head must stay first for the cast in Of. The indicator starts at 0, and the pointer to a
// source, sink or external record is left for the caller to fill in.
Handle MakeHandle(Host* host, ZQXF_Interface_type interface, Argument* argument) {
    return {{&table, int32_t(interface) + 1, 0}, host, argument, nullptr};
}

// The shelf's handle points back at its argument, so the argument is placed in the list before the
// handle is made, and the list must not move its elements as it grows.
Argument& Add(Host& host, Kind kind, ZQXF_Interface_type interface) {
    Argument& argument = host.arguments.emplace_back();
    argument.kind = kind;
    argument.shelf = MakeHandle(&host, interface, &argument);
    return argument;
}

}  // namespace

// Expands the slot list so that each slot gets a Refuse of its own type. FailureIndicator has to
// be the real one: a refusing version would overwrite the code being asked for and return 0.
VHxf_interfaceTable RefusingTable() {
    VHxf_interfaceTable t{};
#define FAKE_REFUSE(n, name, result, parameters, interfaces) \
    t.name = &Refuse<ZQXF_##name##_slot>::call;
    ZQXF_SLOTS(FAKE_REFUSE)
#undef FAKE_REFUSE
    t.FailureIndicator = FailureIndicator;
    return t;
}

// Both handles store the address of this Host, so a Host must not be copied or moved once it has
// been made.
Host::Host() {
    call = MakeHandle(this, ZQXF_if_Call, nullptr);
    environment = MakeHandle(this, ZQXF_if_SubEnvironment, nullptr);
}

// Kept values survive every Reset and so are released here. This happens in the body, while the
// environment handle that the release functions receive still exists.
Host::~Host() {
    Reset(Kind::None);
    for (ZQ_ZqxHeader_t* value : kept) Release(*this, value);
}

void Release(Host& host, ZQ_ZqxHeader_t* value) {
    // The value's own release function does the work and is given the environment handle. Null is
    // skipped, so callers need not check.
    if (value != nullptr) value->release(host.Environment(), value);
}

Argument& Host::AddCounter(int32_t value) {
    Argument& argument = Add(*this, Kind::Counter, ZQXF_if_CounterShelf);
    argument.counter = value;
    return argument;
}

Argument& Host::AddSwitch(bool value) { return AddSwitch(value ? ZQXF_sv_True : ZQXF_sv_False); }

// Any number is stored, so a test can also offer a value that is neither True nor False.
Argument& Host::AddSwitch(int32_t value) {
    Argument& argument = Add(*this, Kind::Switch, ZQXF_if_SwitchShelf);
    argument.switchValue = value;
    return argument;
}

Argument& Host::AddStream(const std::string& text) {
    Argument& argument = Add(*this, Kind::Stream, ZQXF_if_StreamShelf);
    argument.items.push_back({text, false});
    return argument;
}

Argument& Host::AddSink() {
    Argument& argument = Add(*this, Kind::Stream, ZQXF_if_StreamShelf);
    argument.items.push_back({"", true});
    return argument;
}

Argument& Host::AddOpaque(ZQ_ZqxHeader_t* value) {
    Argument& argument = Add(*this, Kind::Opaque, ZQXF_if_OpaqueShelf);
    // The pointer is stored as it is and Reset releases only the values of items, so the value
    // stays with the test. Opaque below makes copies instead.
    argument.value = value;
    return argument;
}

// An argument left out still takes up a place, so those added after it keep the positions the
// entry expects.
Argument& Host::AddMissing(Kind kind) {
    Argument& argument = Add(*this, kind, ZQXF_if_ArgumentInfo);
    argument.specified = false;
    return argument;
}

Argument* Host::ArgumentAt(int32_t position) {
    for (size_t i = firstOfCall; i < arguments.size(); ++i) {
        Argument& argument = arguments[i];
        // A position given by the test wins; otherwise it follows from the order of adding since
        // the last Call. With firstOfCall at 2, arguments[3] is at 3 - 2 + 1 = 2. If two arguments
        // claim a position, the one added first is found.
        const size_t at = argument.position != 0 ? size_t(argument.position) : i - firstOfCall + 1;
        if (position >= 1 && at == size_t(position)) return &argument;
    }
    return nullptr;
}

Argument& Host::Stream(int32_t position,
                       const std::vector<std::pair<std::string, std::string>>& items) {
    Argument& argument = Add(*this, Kind::Stream, ZQXF_if_StreamShelf);
    argument.position = position;
    // Makes DefaultItem answer with the last item instead of the argument's item number.
    argument.itemsOwnValues = true;
    for (const auto& [key, text] : items) {
        Item item;
        item.key = key;
        item.text = text;
        argument.items.push_back(item);
    }
    return argument;
}

Argument& Host::Counter(int32_t position, const std::vector<int32_t>& values) {
    Argument& argument = Add(*this, Kind::Counter, ZQXF_if_CounterShelf);
    argument.position = position;
    argument.itemsOwnValues = true;
    for (int32_t value : values) argument.items.emplace_back().counter = value;
    return argument;
}

Argument& Host::Opaque(int32_t position, const std::vector<ZQ_ZqxHeader_t*>& values) {
    Argument& argument = Add(*this, Kind::Opaque, ZQXF_if_OpaqueShelf);
    argument.position = position;
    argument.itemsOwnValues = true;
    // The shelf gets copies, which Clear or Reset releases, and the test keeps its own values. A
    // null entry stays null and still takes up an item number.
    for (ZQ_ZqxHeader_t* value : values) {
        argument.items.emplace_back().value =
            value != nullptr ? value->copy(Environment(), value) : nullptr;
    }
    return argument;
}

void Host::Missing(int32_t position, Kind kind) {
    Argument& argument = AddMissing(kind);
    argument.position = position;
    argument.itemsOwnValues = true;
}

// Clears what the previous call threw, faulted or returned as an external, but not the other
// results: without a Reset in between, appended stream text adds up over several calls.
void Host::Call(ZQXF_EntryFunction_type* entry, Kind resultType) {
    declared = resultType;
    catchArmed = true;
    throws.clear();
    fault.clear();
    faulted = false;
    externalResult = nullptr;
    call.head.failureIndicator = 0;
    entry(Call());
    // Hides the arguments just used without destroying them, so sources and sinks that refer to
    // them stay usable. After a call with two arguments this is 2, and the next one added is found
    // at position 1 again.
    firstOfCall = arguments.size();
}

std::string Host::ReadSource(int32_t piece) {
    std::string text;
    // Takes the result out of the host, so a second ReadSource returns an empty string and does
    // not read a terminated source.
    External* source = std::exchange(externalResult, nullptr);
    if (source == nullptr) return text;
    std::vector<char> buffer(size_t(piece) + 1);
    for (;;) {
        // Set to 0 before each read, so a read function that leaves the count alone ends the loop.
        int32_t count = 0;
        source->read(Environment(), source->user, piece, buffer.data(), &count);
        if (count <= 0) break;
        text.append(buffer.data(), size_t(count));
    }
    // Runs once after the last read, also when there was no text; both functions must have been
    // set by then.
    source->sourceTerminate(Environment(), source->user);
    return text;
}

// The copy belongs to the host and lives until its destructor, so the test may use the pointer
// across Resets but must not release it. The value must not be null.
ZQ_ZqxHeader_t* Host::Keep(ZQ_ZqxHeader_t* value) {
    kept.push_back(value->copy(Environment(), value));
    return kept.back();
}

void Host::Reset(Kind resultType) {
    // Values are released before the arguments that hold them go away. Reset leaves the test's
    // settings resultFails, headerFails and catchArmed as they are, and also the kept values, the
    // externals and the temporaries.
    for (Argument& argument : arguments) ReleaseItems(*this, argument);
    arguments.clear();
    // Has to go back together with the list: a leftover 2 would make ArgumentAt skip the next two
    // arguments.
    firstOfCall = 0;
    // TakeResult empties the field first, so no pointer to the released value stays behind.
    Release(*this, TakeResult());
    declared = resultType;
    resultSet = Kind::None;
    switchResult = false;
    counterResult = 0;
    streamResult.clear();
    throws.clear();
    fault.clear();
    faulted = false;
    sources.clear();
    queries.clear();
    sinks.clear();
    externalResult = nullptr;
    call.head.failureIndicator = 0;
    environment.head.failureIndicator = 0;
}

std::string CallLoadedEntry(const char* file, const char* entry) {
    // RTLD_NOW makes a library with unresolved functions fail here, with a message, and not in the
    // middle of the call.
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::string("failed: ") + dlerror();
    auto* function = reinterpret_cast<ZQXF_EntryFunction_type*>(dlsym(library, entry));
    std::string result = std::string("failed: no ") + entry;
    if (function != nullptr) {
        // The host lives in this inner block so that its destructor runs before dlclose: it may
        // call release functions whose code is in the library.
        Host host;
        host.Reset(Kind::Stream);
        function(host.Call());
        result = host.streamResult;
    }
    dlclose(library);
    return result;
}

// Covers the sources made since the last Reset, both those of items and those of keys; sinks are
// counted by sinksClosed of their argument.
int Host::SourcesOpen() const {
    int open = 0;
    for (const Source& source : sources) open += !source.closed;
    return open;
}

// Hands ownership to the caller, who must release the value. Without a result it returns null, and
// a second call does so too.
ZQ_ZqxHeader_t* Host::TakeResult() {
    ZQ_ZqxHeader_t* value = opaqueResult;
    opaqueResult = nullptr;
    return value;
}

}  // namespace libtest
