// What the files of the stream records share: the built-in destinations of the
// run, the stream properties of the program, and the attachments of streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/streams/streams.h"
#include "system/channels.h"

struct VHvm_buffer;
struct VHvm_shelf;

struct Destination {
    std::string name;
    int32_t kind = VHsys_kindStandardOutput;
    int32_t append = 0;
};

struct CommandLineStream {
    std::string stream;
    std::string value;  // a -d value, or the file name of -os / -aos
    int32_t kind = 0;
    int32_t append = 0;
    bool hasValue = false;
};

struct RunDestinations {
    Destination builtin[8];  // 5 #PROCESS-OUTPUT, 6 #ERROR, 7 #MAIN-OUTPUT
    std::vector<CommandLineStream> values;
    std::vector<CommandLineStream> files;
};

extern RunDestinations destinations;
extern uint32_t defaultProperties;
extern VHio_stream* outOfScopeStream;
extern VHvm_shelf* intermediateShelf;  // null names the intermediate streams
extern VHio_stream* sgmlStream;

VHio_attachment* newAttachment(VHio_stream* owner, VHvm_shelf* nameShelf);
void freeAttachment(VHio_attachment* a);
void reinitialise(VHio_stream* s);
[[noreturn]] void raiseFileOpenFailure(const char* name);
void attachToDestination(VHio_stream* s, const char* name, int32_t kind, bool append);
void attachClosedBuffer(VHio_stream* s, VHvm_buffer* buffer, size_t n);
