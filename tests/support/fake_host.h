// A stand-in for the main program's side of the external-function
// interface, for the unit tests of the function libraries: a call handle
// with counter, switch, stream and opaque arguments (stream shelves of
// several items), their sources and sinks, the stream, switch, counter and
// opaque results, external outputs and sources, the opaque-header slot, the
// throw slot and the fault slot. Every slot sets the failure indicator as
// the main program does; the test decides which services fail.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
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
    std::string text;
    bool open = false;
};

struct Argument {
    Kind kind = Kind::None;
    bool specified = true;  // false: an optional argument the call leaves out
    int32_t item = 1;  // the default item of a counter, switch or opaque shelf; 0 when none
    int32_t counter = 0;
    bool counterFails = false;
    int32_t switchValue = ZQXF_sv_True;
    std::vector<Item> items;  // a stream shelf's items, numbered from 1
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
    External* externalResult = nullptr;  // the one set as the result
    std::vector<char> temporary;  // the last temporary string
};

// Releases a value through its header's release subfunction.
void Release(Host& host, ZQ_ZqxHeader_t* value);

// Loads the shared library from the file, calls its entry without
// arguments for a stream result and unloads it again; the result, or a
// text starting "failed: " when the library or the entry was not found.
std::string CallLoadedEntry(const char* file, const char* entry);

}  // namespace libtest
