// A stand-in for the main program in the database tests: the arguments of
// one call as shelves (stream items with keys and states, counters, opaque
// values), the result setters, opaque values with their subfunctions, an
// external source read to its end, and the throws of slot 128.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zqxf.h"

namespace fakehost {

struct Host;

struct Item {
    std::string key;
    std::string text;
    bool attached = true;
    int counter = 0;
    ZQ_ZqxHeader_t* opaque = nullptr;
};

struct Object {
    VHxf_apiHandle head;
    enum Type { Call, Info, Shelf, Source, ExternalSource, Query, Environment } type;
    Host* host = nullptr;
    // Shelves and argument information.
    int position = 0;
    int objectType = 0;  // 1 counter, 3 stream, 4 opaque
    bool given = true;
    std::vector<Item> items;
    // Sources.
    std::string text;
    size_t at = 0;
    // External sources.
    void* userData = nullptr;
    ZQXF_SourceReadFunction_type* read = nullptr;
    ZQXF_SourceTerminateFunction_type* terminate = nullptr;
};

struct Host {
    Host();
    ~Host();
    // Arguments of the next call, by position from 1.
    Object& Stream(int position, std::vector<std::pair<std::string, std::string>> items);
    Object& Text(int position, const std::string& text) { return Stream(position, {{"", text}}); }
    Object& Counter(int position, std::vector<int> values);
    // An opaque argument holding copies of the values (null for an item that
    // holds none).
    Object& Opaque(int position, std::vector<ZQ_ZqxHeader_t*> values);
    void Missing(int position, int objectType);
    // Calls an entry with the arguments given since the last call, then
    // forgets them (opaque values that the library set are kept in the
    // shelf objects returned by the argument functions until the next call).
    void Call(void (*entry)(ZQXF_ExternalFunction_type*), int returnType);
    // The external source the last call returned, read to its end in pieces
    // of the given size, then terminated.
    std::string ReadSource(int piece = 100);
    // The value of an opaque shelf item of the last call, copied for the
    // test (released by the host at its end).
    ZQ_ZqxHeader_t* Keep(ZQ_ZqxHeader_t* value);

    Object call;
    Object environment;
    std::vector<std::unique_ptr<Object>> arguments;
    std::vector<std::unique_ptr<Object>> spent;
    std::vector<std::unique_ptr<Object>> sources;
    std::vector<ZQ_ZqxHeader_t*> kept;
    int returnType = 1;
    // Results.
    int threw = 0;
    std::string identity, message;
    std::string stream;
    int switchValue = 0;
    ZQ_ZqxHeader_t* opaque = nullptr;
    Object* externalSource = nullptr;

    Object* Argument(int position);
    void Release(ZQ_ZqxHeader_t* value);
    ZQ_ZqxHeader_t* Copy(ZQ_ZqxHeader_t* value);
};

const VHxf_interfaceTable* Table();

}  // namespace fakehost
