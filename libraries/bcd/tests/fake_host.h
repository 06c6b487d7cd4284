// A stand-in for the main program's side of the external-function interface,
// enough to call the library's exported functions: a call handle with
// counter, stream, switch and bcd arguments, their sources and sinks, the
// result setters, the opaque-header slot and the throw slot. Every slot sets
// the failure indicator as the main program does; the test decides which
// services fail.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "zqxf.h"

namespace bcdtest {

struct Host;
struct Argument;
struct Source;

struct FakeHandle {
    VHxf_apiHandle head;
    Host* host;
    Argument* argument;
    Source* source;
};

enum class Kind { None, Counter, Switch, Stream, Opaque };

struct Argument {
    Kind kind = Kind::None;
    bool specified = true;  // false: an optional argument the call leaves out
    int32_t item = 1;  // the default item; 0 when there is none
    int32_t counter = 0;
    bool counterFails = false;
    int32_t switchValue = 1;
    std::string text;  // a stream argument's value
    bool noSource = false;
    bool lengthFails = false;
    int32_t readChunk = 0;  // bytes a read gives at most; 0 for all
    bool noSink = false;
    bool sinkFails = false;
    std::string written;  // what was written into the sink
    int sinksClosed = 0;
    ZQ_ZqxHeader_t* value = nullptr;
    FakeHandle shelf{};
};

struct Source {
    FakeHandle handle{};
    std::string text;
    size_t position = 0;
    bool atEnd = false;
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
    Argument& AddStream(const std::string& text);
    Argument& AddSwitch(int32_t value);
    Argument& AddSink();
    Argument& AddBcd(ZQ_ZqxHeader_t* value);
    Argument& AddMissingBcd();
    // A bcd argument, or a missing one for a null value.
    Argument& AddOptionalBcd(ZQ_ZqxHeader_t* value);

    // Forgets the arguments, the result, the throws and the sources; a bcd
    // result not taken is released.
    void Reset(Kind resultType);
    // The bcd result, now the caller's to release (null when none was set).
    ZQ_ZqxHeader_t* TakeResult();
    int SourcesOpen() const;

    FakeHandle call{};
    FakeHandle environment{};
    std::deque<Argument> arguments;
    Kind declared = Kind::None;  // the function's declared result type
    Kind resultSet = Kind::None;
    int32_t counterResult = 0;
    int32_t switchResult = 0;
    std::string streamResult;
    ZQ_ZqxHeader_t* opaqueResult = nullptr;
    bool resultFails = false;
    bool headerFails = false;
    bool catchArmed = false;
    std::vector<Thrown> throws;
    std::deque<Source> sources;
    std::vector<char> temporary;
};

// Releases a value through its header's release subfunction.
void Release(Host& host, ZQ_ZqxHeader_t* value);

}  // namespace bcdtest
