// A stand-in for the main program's side of the external-function
// interface, for the unit tests of the function libraries: a call handle
// with counter, switch, stream and opaque arguments (stream shelves of
// several items), their sources and sinks, the stream, switch, counter and
// opaque results, external outputs and sources, the opaque-header slot, the
// throw slot and the fault slot. Every slot sets the failure indicator as
// the main program does; the test decides which services fail. Arguments
// may also be given by position, as shelves of several items with keys and
// attached states whose default item is the last, for a library that reads
// its arguments through the object wrapper; every slot the host does not
// serve refuses.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "zqxf.h"

namespace libtest {

struct Host;
struct Argument;
struct Source;
struct External;

struct Handle {
    VHxf_apiHandle head;
    Host* host;
    Argument* argument;
    Source* source;
    External* external = nullptr;
};

enum class Kind { None, Counter, Switch, Stream, Opaque, Output, ExternalSource };

// An external output or source a function made: the user info and the
// subfunctions it registered, for the test to call.
struct External {
    Handle handle{};
    void* user = nullptr;
    ZQXF_OutputNoticeFunction_type* connect = nullptr;
    ZQXF_OutputNoticeFunction_type* disconnect = nullptr;
    ZQXF_OutputNoticeFunction_type* reconnect = nullptr;
    ZQXF_OutputNoticeFunction_type* terminate = nullptr;
    ZQXF_OutputNoticeFunction_type* flush = nullptr;
    ZQXF_OutputWriteFunction_type* write = nullptr;
    ZQXF_OutputHasNameFunction_type* hasName = nullptr;
    ZQXF_OutputNameLengthFunction_type* nameLength = nullptr;
    ZQXF_OutputNameFunction_type* name = nullptr;
    ZQXF_SourceReadFunction_type* read = nullptr;
    ZQXF_SourceTerminateFunction_type* sourceTerminate = nullptr;
};

struct Item {
    Item(std::string itemText = {}, bool itemOpen = false)
        : text(std::move(itemText)), open(itemOpen) {}

    std::string text;
    bool open = false;
    // The item's key and whether a stream is attached to it; the counter
    // and the opaque value (the host's own copy) of an item of a shelf of
    // several items.
    std::string key;
    bool attached = true;
    int32_t counter = 0;
    ZQ_ZqxHeader_t* value = nullptr;
};

struct Argument {
    Kind kind = Kind::None;
    bool specified = true;  // false: an optional argument the call leaves out
    int32_t position = 0;  // the position it was given at; 0: its place in the list
    // The values are the items' own and the default item is the last (a
    // shelf of several items).
    bool itemsOwnValues = false;
    int32_t item = 1;  // the default item of a counter, switch or opaque shelf; 0 when none
    int32_t counter = 0;
    bool counterFails = false;
    int32_t switchValue = ZQXF_sv_True;
    std::vector<Item> items;  // a stream shelf's items (or any shelf's of several), from 1
    ZQ_ZqxHeader_t* value = nullptr;
    // What the sources and sinks of a stream argument do.
    bool noSource = false;
    bool lengthFails = false;
    int32_t readChunk = 0;  // bytes a read gives at most; 0 for all
    bool noSink = false;
    bool sinkFails = false;
    std::string written;  // every byte written through the argument's sinks
    int sinksClosed = 0;
    Handle shelf{};
};

// A source of a stream item, or a sink into one (position: the item).
struct Source {
    Handle handle{};
    std::string text;
    size_t position = 0;
    bool atEnd = false;  // a read gave nothing
    bool closed = false;
};

struct Thrown {
    std::string identity;
    std::string message;
};

struct Host {
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    VHxf_apiHandle* Call() { return &call.head; }
    VHxf_apiHandle* Environment() { return &environment.head; }

    // Arguments in position order; the references stay valid.
    Argument& AddCounter(int32_t value);
    Argument& AddSwitch(bool value);
    // A switch argument whose slot gives the value as it is (a ZQXF_sv_ value,
    // or any other to test the library's check).
    Argument& AddSwitch(int32_t value);
    Argument& AddStream(const std::string& text);
    // A stream argument of one item open for writing.
    Argument& AddSink();
    Argument& AddOpaque(ZQ_ZqxHeader_t* value);
    // An optional argument the call leaves out.
    Argument& AddMissing(Kind kind);
    // A bcd value is an opaque argument; a null one is left out.
    Argument& AddBcd(ZQ_ZqxHeader_t* value) { return AddOpaque(value); }
    Argument& AddMissingBcd() { return AddMissing(Kind::Opaque); }
    Argument& AddOptionalBcd(ZQ_ZqxHeader_t* value) {
        return value != nullptr ? AddBcd(value) : AddMissingBcd();
    }

    // Arguments of the next positional call, shelves of several items: a
    // stream of (key, text) items, one of a text, counters, copies of opaque
    // values (null for an item that holds none) and a left-out argument.
    Argument& Stream(int32_t position,
                     const std::vector<std::pair<std::string, std::string>>& items);
    Argument& Text(int32_t position, const std::string& text) {
        return Stream(position, {{"", text}});
    }
    Argument& Counter(int32_t position, const std::vector<int32_t>& values);
    Argument& Opaque(int32_t position, const std::vector<ZQ_ZqxHeader_t*>& values);
    void Missing(int32_t position, Kind kind);
    // Calls the entry with the arguments given since the last call and a
    // result of the type, with throws caught; the arguments stay for the
    // test to read, the results stay until a later call sets them.
    void Call(ZQXF_EntryFunction_type* entry, Kind resultType);
    // The external source the last call returned, read to its end in pieces
    // of the size, then terminated.
    std::string ReadSource(int32_t piece = 100);
    // A copy of the value for the test, released with the host.
    ZQ_ZqxHeader_t* Keep(ZQ_ZqxHeader_t* value);
    // The throws of the last call, and the identity and message of its last.
    int Threw() const { return int(throws.size()); }
    std::string Identity() const { return throws.empty() ? "" : throws.back().identity; }
    std::string Message() const { return throws.empty() ? "" : throws.back().message; }
    // The argument at the position from 1 (of the last call's when
    // positional), or null.
    Argument* ArgumentAt(int32_t position);

    // Forgets the arguments, the results, the throws, the fault and the
    // sources; an opaque result not taken is released.
    void Reset(Kind resultType);
    // The opaque result, now the caller's to release (null when none was set).
    ZQ_ZqxHeader_t* TakeResult();
    // Sources of stream items not closed.
    int SourcesOpen() const;

    Handle call{};
    Handle environment{};
    std::deque<Argument> arguments;
    size_t firstOfCall = 0;  // the first argument of the next positional call
    std::vector<ZQ_ZqxHeader_t*> kept;
    std::deque<std::vector<int32_t>> temporaries;  // every counted temporary string
    Kind declared = Kind::None;  // the function's declared result type
    Kind resultSet = Kind::None;
    bool switchResult = false;
    int32_t counterResult = 0;
    std::string streamResult;
    ZQ_ZqxHeader_t* opaqueResult = nullptr;
    bool resultFails = false;
    bool headerFails = false;
    bool catchArmed = false;  // whether a throw is caught
    std::vector<Thrown> throws;
    std::string fault;  // the fault recorded through slot 93, if any
    bool faulted = false;
    std::deque<Source> sources;
    std::deque<Source> sinks;
    std::deque<External> externals;  // every external output and source made
    std::deque<Handle> queries;  // the inputs external sources were asked about
    External* externalResult = nullptr;  // the one set as the result
    std::vector<char> temporary;  // the last temporary string
};

// An interface table whose every slot refuses (failure
// ZQXF_fi_InvalidFunctionArgument, result 0 or null) until a test puts its
// own function into the slot; the host's table starts from it.
VHxf_interfaceTable RefusingTable();

// Releases a value through its header's release subfunction.
void Release(Host& host, ZQ_ZqxHeader_t* value);

// Loads the shared library from the file, calls its entry without
// arguments for a stream result and unloads it again; the result, or a
// text starting "failed: " when the library or the entry was not found.
std::string CallLoadedEntry(const char* file, const char* entry);

}  // namespace libtest
