// The two requests the program driver fills from the command line: the
// compile request handed to the compile driver, and the run request handed to
// the run entry of the virtual machine. The driver owns both for the whole run;
// every text they point at stays valid until the driver's end sequence.
#pragma once

#include <cstdint>

// Channel kinds the driver puts into the requests.
inline constexpr int32_t VHreq_kindStandardError = -7;
inline constexpr int32_t VHreq_kindStandardOutput = -6;
inline constexpr int32_t VHreq_kindStandardInput = -5;
inline constexpr int32_t VHreq_kindNamedFile = 2;  // the program source
inline constexpr int32_t VHreq_kindInputFile = 3;  // an input file
inline constexpr int32_t VHreq_kindOutputFile = 4;  // -of, -aof, -os, -aos
inline constexpr int32_t VHreq_kindCompressing = 5;  // a saved program (-load)
inline constexpr int32_t VHreq_kindInMemory = 6;  // "InMemoryFile"

// Name of the in-memory channel that carries the compiled image from the
// compiler to the run time.
inline constexpr const char* VHreq_inMemoryName = "InMemoryFile";

// Where the compiled image is written, handed whole to the image writer.
struct VHcfe_outputDescriptor {
    uint32_t reserved;  // stays 0
    const char* name;  // name of the output channel
    int32_t kind;  // 6 in-memory, 5 compressing (save file)
};

struct VHcfe_compileRequest {
    const char* sourceName;  // null when no source option was given
    int32_t sourceKind;  // 2 a named file, -5 standard input
    VHcfe_outputDescriptor output;  // filled by the driver before the compile
    uint32_t expandMacros;  // -expand (unless -noexpand)
    uint32_t functionTrace;  // -ftrace
    uint32_t defaultDownTranslation;  // no option: stays 0
    uint32_t poolOption;  // no option: stays 0
    uint32_t scopeOption;  // no option: stays 0
    uint32_t debugInformation;  // no option: stays 0
};

// A stream binding: {stream name, file name or value, channel kind, append}.
struct VHvm_streamBinding {
    const char* stream;  // null or empty for the main/input bindings
    const char* file;  // file name, or the value of a -d definition
    int32_t kind;
    int32_t append;
};

// A switch setting (-a, -dea).
struct VHvm_switchSetting {
    const char* name;
    int32_t value;  // 1 or 0
};

// A counter setting (-c).
struct VHvm_counterSetting {
    const char* name;
    int32_t value;
};

// A library mapping read from a -library file: LIBRARY "name" "file".
struct VHvm_libraryMapping {
    const char* library;
    const char* file;
};

// The arrays are owned by the driver (grown one entry at a time, freed by its
// end sequence); the texts live in the driver's argument storage.
struct VHvm_runRequest {
    int32_t inputFileCount;
    const char** inputFiles;  // command-line order

    int32_t inputBindingCount;
    VHvm_streamBinding* inputBindings;  // one per input file: {"", file, 3, 0}

    const char* programName;  // the compiled image to load
    int32_t programKind;  // 6 after a compile, 5 for -load

    VHvm_streamBinding mainOutput;  // {0, "*standard out*", -6, 0}; -of/-aof
    VHvm_streamBinding secondOutput;  // {0, "*standard out*", -6, 0}
    VHvm_streamBinding errorOutput;  // {0, "*standard error*", -7, 0}

    int32_t namedOutputCount;
    VHvm_streamBinding* namedOutputs;  // -os, -aos: {stream, file, 4, append}

    int32_t streamDefinitionCount;
    VHvm_streamBinding* streamDefinitions;  // -d: {stream, value, 0, 0}

    int32_t switchCount;
    VHvm_switchSetting* switches;  // -a, -dea

    int32_t counterCount;
    VHvm_counterSetting* counters;  // -c

    int32_t libraryMappingCount;
    VHvm_libraryMapping* libraryMappings;  // from -library files

    int32_t libraryPathCount;
    const char** libraryPaths;  // -l, -libpath

    int32_t showMarkupErrorNumbers;  // 1; -noernum clears it
};

// Results of the run entry.
inline constexpr int32_t VHvm_runNormal = 0;  // ended normally, no errors
inline constexpr int32_t VHvm_runErrors = 1;  // program or markup errors counted
inline constexpr int32_t VHvm_runHalted = 4;  // halted with a status of its own

// The compile driver: compiles the program the request names into
// request->output. 0 when the compile succeeded, 1 when it failed.
int32_t VHcfe_RunCompile(VHcfe_compileRequest* request);

// The run entry of the virtual machine: runs the compiled program named by
// request->programName / programKind. Returns VHvm_runNormal, VHvm_runErrors
// or VHvm_runHalted.
int32_t VHvm_RunCompiledProgram(VHvm_runRequest* request);

// 1 with the status the halting action recorded, when the program halted with
// one; otherwise 0 and *status is left untouched.
int32_t VHvm_GetHaltCode(uint32_t* status);
