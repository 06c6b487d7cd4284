// A stand-in for the main program's side of the external-function
// interface, for the unit tests of the file-system, network-utility, TCP
// and I/O-protocol libraries: a call handle with counter, switch, stream
// and opaque arguments (stream shelves of several items), the stream,
// switch, counter and opaque results, the opaque-header slot and the fault
// slot. Every slot sets the failure indicator as the main program does.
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
    int32_t counter = 0;
    std::vector<Item> items;  // a stream shelf's items, numbered from 1
    ZQ_ZqxHeader_t* value = nullptr;
    Handle shelf{};
};

struct Source {
    Handle handle{};
    std::string text;
    size_t position = 0;
    bool closed = false;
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
    Argument& AddStream(const std::string& text);
    Argument& AddOpaque(ZQ_ZqxHeader_t* value);
    // An optional argument the call leaves out.
    Argument& AddMissing(Kind kind);

    // Forgets the arguments, the result and the fault; an opaque result not
    // taken is released.
    void Reset(Kind resultType);
    // The opaque result, now the caller's to release (null when none was set).
    ZQ_ZqxHeader_t* TakeResult();

    Handle call{};
    Handle environment{};
    std::deque<Argument> arguments;
    Kind declared = Kind::None;  // the function's declared result type
    bool switchResult = false;
    int32_t counterResult = 0;
    std::string streamResult;
    ZQ_ZqxHeader_t* opaqueResult = nullptr;
    std::string fault;  // the fault recorded through slot 93, if any
    bool faulted = false;
    std::deque<Source> sources;
    std::deque<External> externals;  // every external output and source made
    External* externalResult = nullptr;  // the one set as the result
};

// Releases a value through its header's release subfunction.
void Release(Host& host, ZQ_ZqxHeader_t* value);

// Loads the shared library from the file, calls its entry without
// arguments for a stream result and unloads it again; the result, or a
// text starting "failed: " when the library or the entry was not found.
std::string CallLoadedEntry(const char* file, const char* entry);

}  // namespace libtest
