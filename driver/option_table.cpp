// The options of quintrel and their handlers. Each handler applies one
// option to the driver's records; it returns VHsup_optionGoOn, or
// VHsup_optionError after its message (the parse then stops with the usage
// text), or VHsup_optionStop.
#include "driver/argument_sources.h"
#include "driver/options.h"
#include "system/channels.h"
#include "system/log.h"
#include "system/pathlists.h"
#include "system/tempfiles.h"
#include "system/timing.h"

#include <cstdlib>
#include <cstring>

namespace {

using Sources = VHsup_argumentSources;
using Settings = VHsup_driverSettings;

// Longest -temp name or -temppfx prefix.
constexpr size_t temporaryTextLimit = 1024;

// Grows the array by one element per call and adds to the end, so records keep the order of the
// options. A null array with count 0 works as a start, because realloc then allocates. T must be
// plain data, since realloc moves elements as raw bytes.
template <class T>
void appendRecord(int32_t* count, T** array, const T& record) {
    auto* grown = static_cast<T*>(std::realloc(*array, sizeof(T) * (*count + 1)));
    // The old array stays reachable through *array until the new one is known to exist. The write
    // below relies on VHsup_FatalExit not returning.
    if (grown == nullptr) VHsup_FatalExit(0, 0);
    grown[*count] = record;
    *array = grown;
    ++*count;
}

// Handlers receive pointers into the parser's value buffers, which the next option with a value
// overwrites. Text that a record keeps must therefore go through here first.
const char* store(Sources* sources, const char* text) { return VHsup_StoreArgument(sources, text); }

// Writes the message and gives the handler its return value in one step, so a check can end with a
// single return.
int fail(const char* message) {
    VHsup_WriteLogTextOrStop(message);
    return VHsup_optionError;
}

// The number picks the pair named in the message: 2 is -load with -s, 3 is -load with -term, 4 is
// -term with -s.
int conflict(int number) {
    VHsup_OutputConflictingControlArgs(number);
    return VHsup_optionError;
}

// Does not look for an earlier setting of the same switch. As -dea appends to the same list, "-a x
// -dea x" leaves {x, 1} followed by {x, 0}, in command line order.
int activate(Sources* sources, Settings* s, const char* name, const char*) {
    appendRecord(&s->run->switchCount, &s->run->switches,
                 VHvm_switchSetting{store(sources, name), 1});
    return VHsup_optionGoOn;
}

int deactivate(Sources* sources, Settings* s, const char* name, const char*) {
    appendRecord(&s->run->switchCount, &s->run->switches,
                 VHvm_switchSetting{store(sources, name), 0});
    return VHsup_optionGoOn;
}

// -log and -alog. The file is only named here: it is opened once every
// option has been read (VHsup_SettleLogFile), so that it can be checked
// against files named after it before it is created or truncated.
int logFile(Settings* s, const char* option, Sources* sources, const char* name, uint32_t append) {
    // The flag starts at 1 and is cleared by the first log option. -log and -alog share it, so one
    // of each is refused just like two of the same.
    if (!s->logNotDefined) {
        VHsup_WriteLogFormat("%s: Attempting to define multiple logs.\n", option);
        return VHsup_optionError;
    }
    // Must be set before the duplicate check, which reads the log name from the settings. At this
    // point the check sees only the files named by options already read.
    s->logFileName = store(sources, name);
    if (!VHsup_CheckDuplicateFiles(s)) return VHsup_optionError;
    s->logAppend = append;
    // Makes VHsup_ParseCommandLine call VHsup_SettleLogFile once its loop has ended.
    s->logPending = 1;
    s->logNotDefined = 0;
    VHsys_HoldLog();
    return VHsup_optionGoOn;
}

// Differs from -alog only in the append flag, 0 here and 1 there; the option name is passed along
// for the error message.
int overwriteLog(Sources* sources, Settings* s, const char* name, const char*) {
    return logFile(s, "-log", sources, name, 0);
}

int appendLog(Sources* sources, Settings* s, const char* name, const char*) {
    return logFile(s, "-alog", sources, name, 1);
}

// Serves -of and -aof, which share one flag: the main output can be named once, whichever of the
// two is used.
int outputFile(Sources* sources, Settings* s, const char* file, int32_t append) {
    if (s->outputFileDefined)
        return fail("Attempting to define '-of' or '-aof' file multiple times.\n");
    s->outputFileDefined = 1;
    // The stream name is null because this is the main output, not a named stream. The kind
    // matters later: VHsup_CheckDuplicateFiles compares the main output with the input files only
    // when it is VHreq_kindOutputFile.
    s->run->mainOutput = {nullptr, store(sources, file), VHreq_kindOutputFile, append};
    return VHsup_optionGoOn;
}

int overwriteOutput(Sources* sources, Settings* s, const char* file, const char*) {
    return outputFile(sources, s, file, 0);
}

int appendOutput(Sources* sources, Settings* s, const char* file, const char*) {
    return outputFile(sources, s, file, 1);
}

// Serves -os and -aos. Unlike the main output, named outputs may be given any number of times, and
// a repeated stream name simply adds another record.
int namedOutput(Sources* sources, Settings* s, const char* stream, const char* file,
                int32_t append) {
    appendRecord(&s->run->namedOutputCount, &s->run->namedOutputs,
                 VHvm_streamBinding{store(sources, stream), store(sources, file),
                                    VHreq_kindOutputFile, append});
    return VHsup_optionGoOn;
}

int overwriteStream(Sources* sources, Settings* s, const char* stream, const char* file) {
    return namedOutput(sources, s, stream, file, 0);
}

int appendStream(Sources* sources, Settings* s, const char* stream, const char* file) {
    return namedOutput(sources, s, stream, file, 1);
}

int brief(Sources*, Settings* s, const char*, const char*) {
    s->brief = 1;
    return VHsup_optionGoOn;
}

// The value is parsed before the record is appended, so a bad number leaves the counter list as it
// was. VHsup_ParseCounterValue has already written the reason, hence no message here.
int counter(Sources* sources, Settings* s, const char* name, const char* value) {
    int32_t number = 0;
    if (VHsup_ParseCounterValue(value, &number) != 0) return VHsup_optionError;
    appendRecord(&s->run->counterCount, &s->run->counters,
                 VHvm_counterSetting{store(sources, name), number});
    return VHsup_optionGoOn;
}

// Reuses the binding record of the output streams: the value text sits where namedOutput puts the
// file name, and kind and append mode stay 0.
int define(Sources* sources, Settings* s, const char* stream, const char* value) {
    appendRecord(&s->run->streamDefinitionCount, &s->run->streamDefinitions,
                 VHvm_streamBinding{store(sources, stream), store(sources, value), 0, 0});
    return VHsup_optionGoOn;
}

int expand(Sources*, Settings* s, const char*, const char*) {
    // noExpand outlasts the option that set it, so -noexpand wins in either order: a later -expand
    // is skipped here, and an earlier one is undone by the -noexpand handler.
    if (!s->noExpand) s->compile->expandMacros = 1;
    return VHsup_optionGoOn;
}

// The parse loop takes its next argument from the source opened here, so the file's arguments are
// read at the point where -f stands. The name is stored because options in that file reuse the
// value buffer it came in.
int argumentsFile(Sources* sources, Settings*, const char* file, const char*) {
    VHsup_OpenArgumentSource(sources, store(sources, file), VHsup_sourceFile, 1);
    return VHsup_optionGoOn;
}

int functionTrace(Sources*, Settings* s, const char*, const char*) {
    // The load handler makes the same test from its side, so the pair is refused whichever option
    // comes first.
    if (s->loadProgram) return fail("The -ftrace option cannot be used with the -load option.\n");
    s->compile->functionTrace = 1;
    return VHsup_optionGoOn;
}

int include(Sources* sources, Settings*, const char* path, const char*) {
    if (!VHsys_AddSearchPath(VHsys_kindIncludePath, store(sources, path))) VHsup_FatalExit(0, 0);
    return VHsup_optionGoOn;
}

int submit(Sources* sources, Settings*, const char* path, const char*) {
    if (!VHsys_AddSearchPath(VHsys_kindSubmitPath, store(sources, path))) VHsup_FatalExit(0, 0);
    return VHsup_optionGoOn;
}

// Paths are appended in the order given, and a repeated path is kept twice. The -library handler
// works the same way on its own list.
int libraryPath(Sources* sources, Settings* s, const char* path, const char*) {
    VHsup_AppendArgument(sources, &s->run->libraryPathCount, &s->run->libraryPaths, path);
    return VHsup_optionGoOn;
}

int libraryFile(Sources* sources, Settings* s, const char* file, const char*) {
    VHsup_AppendArgument(sources, &s->libraryFileCount, &s->libraryFiles, file);
    return VHsup_optionGoOn;
}

// Accepts plain decimal digits only. A sign, a space or an empty value is refused, and the error
// limit then keeps its former value.
int limit(Sources*, Settings* s, const char* value, const char*) {
    bool digits = value[0] != '\0';
    for (const char* p = value; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') digits = false;
    if (!digits) {
        VHsup_WriteLogFormat(
            "Non-numeric value supplied to -limit control argument.\nFor value: '%s'.\n", value);
        return VHsup_optionError;
    }
    // A limit too large for 32 bits is as good as none: keep the largest.
    uint64_t number = 0;
    // Stops as soon as the number passes the 32-bit range, so the 64-bit sum cannot overflow
    // however long the text is. For "99999999999" the loop ends after ten digits at 9999999999,
    // and 4294967295 is stored.
    for (const char* p = value; *p != '\0' && number <= UINT32_MAX; ++p)
        number = number * 10 + static_cast<uint64_t>(*p - '0');
    s->context->errorLimit = number > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(number);
    return VHsup_optionGoOn;
}

int load(Sources* sources, Settings* s, const char* file, const char*) {
    // Both -s and -term set sourceName, so this one test finds either of them; termSource then
    // tells which pair to report.
    if (s->compile->sourceName != nullptr) return conflict(s->termSource ? 3 : 2);
    if (s->compile->functionTrace)
        return fail("The -ftrace option cannot be used with the -load option.\n");
    s->loadProgram = 1;
    s->loadFileName = store(sources, file);
    return VHsup_optionGoOn;
}

int noCount(Sources*, Settings* s, const char*, const char*) {
    s->printCounts = 0;
    return VHsup_optionGoOn;
}

// Has its effect because the environment is turned into arguments only after the command line has
// run out, and only if the mask is not 0 by then. -noea may thus stand anywhere on the command
// line.
int noEnvironment(Sources*, Settings* s, const char*, const char*) {
    s->environmentMask = 0;
    return VHsup_optionGoOn;
}

int noErrorNumbers(Sources*, Settings* s, const char*, const char*) {
    s->run->showMarkupErrorNumbers = 0;
    return VHsup_optionGoOn;
}

int noExpand(Sources*, Settings* s, const char*, const char*) {
    // Kept as a separate flag so that an -expand read later is ignored too; clearing expandMacros
    // alone would cover only an earlier one.
    s->noExpand = 1;
    s->compile->expandMacros = 0;
    return VHsup_optionGoOn;
}

// Takes a single program source. The refusals come before anything is stored, so a failed call
// leaves the first source in place.
int source(Sources* sources, Settings* s, const char* file, const char*) {
    if (s->loadProgram) return conflict(2);
    // Must come before the sourceName test: -term fills sourceName as well, and would otherwise be
    // reported as a second -s.
    if (s->termSource) return conflict(4);
    if (s->compile->sourceName != nullptr)
        return fail(
            "Multiple source control arguments specified, using either '-s' or '-source'.\n");
    s->compile->sourceName = store(sources, file);
    s->compile->sourceKind = VHreq_kindNamedFile;
    return VHsup_optionGoOn;
}

// Sets the banner flag and leaves the rest to the -s handler, so the same conflicts apply and -s
// together with -sb counts as two sources.
int sourceBrief(Sources* sources, Settings* s, const char* file, const char*) {
    s->brief = 1;
    return source(sources, s, file, nullptr);
}

int stats(Sources*, Settings* s, const char*, const char*) {
    s->countingAllocator = 1;
    s->stats = 1;
    return VHsup_optionGoOn;
}

// Turns on the counting allocator like -stats, but leaves the stats flag alone and disables the
// timing report.
int statsSilent(Sources*, Settings* s, const char*, const char*) {
    s->countingAllocator = 1;
    VHsys_DisableTimingReport();
    return VHsup_optionGoOn;
}

int temporaryName(Sources*, Settings* s, const char* name, const char*) {
    // Drops the temporary prefix from the environment arguments built later, so that a prefix set
    // there does not meet the name given here and fail as a conflict.
    s->environmentMask &= ~VHsup_envTempPrefix;
    if (s->tempPrefixGiven)
        return fail("Attempting to use '-temp' and '-temppfx' at the same time.\n");
    // A text of exactly 1024 characters passes this length test and 1025 fails. A refusal by
    // VHsys_SetTemporaryName gives the same message.
    if (std::strlen(name) > temporaryTextLimit || !VHsys_SetTemporaryName(name, 0))
        return fail("The temporary file path (prefix) exceeds 1024 characters.\n");
    s->tempNameGiven = 1;
    return VHsup_optionGoOn;
}

// Mirror image of -temp, with 1 as second argument to mark the text as a prefix. It also refuses a
// repeat of itself, which -temp does not.
int temporaryPrefix(Sources*, Settings* s, const char* prefix, const char*) {
    s->environmentMask &= ~VHsup_envTempPrefix;
    if (s->tempNameGiven)
        return fail("Attempting to use '-temp' and '-temppfx' at the same time.\n");
    if (s->tempPrefixGiven) return fail("Only one temporary path prefix '-temppfx' is allowed.");
    if (std::strlen(prefix) > temporaryTextLimit || !VHsys_SetTemporaryName(prefix, 1))
        return fail("The temporary file path (prefix) exceeds 1024 characters.\n");
    s->tempPrefixGiven = 1;
    return VHsup_optionGoOn;
}

// The order of the tests decides the message: a repeated -term has already set sourceName, so it
// must be recognised before the test for -s.
int term(Sources*, Settings* s, const char*, const char*) {
    if (s->loadProgram) return conflict(3);
    if (s->termSource) return fail("Multiple '-term' control arguments specified.\n");
    if (s->compile->sourceName != nullptr) return conflict(4);
    s->termSource = 1;
    // A literal lives as long as the program, so it needs no stored copy. Its presence in
    // sourceName is also what makes a later -load fail.
    s->compile->sourceName = "*standard in*";
    s->compile->sourceKind = VHreq_kindStandardInput;
    return VHsup_optionGoOn;
}

// Returning the error value ends the parse at once. With helpGiven at 0 the loop prints the short
// usage text instead of the full help, and VHsup_ParseCommandLine returns 0.
int version(Sources*, Settings* s, const char*, const char*) {
    s->bannerOnExit = 1;
    s->helpGiven = 0;
    return VHsup_optionError;
}

int warning(Sources*, Settings* s, const char*, const char*) {
    s->context->warnings = 1;
    return VHsup_optionGoOn;
}

int libraryPattern(Sources*, Settings*, const char* pattern, const char*) {
    // VHsup_ParseLibraryPathPattern gets a writable local copy and returns the suffix, or null on
    // failure. The array is large enough because VHsup_ParseOption refuses values of
    // VHsup_optionValueSize characters or more.
    char text[VHsup_optionValueSize + 1];
    std::strcpy(text, pattern);
    char* suffix = VHsup_ParseLibraryPathPattern(text);
    if (suffix == nullptr) return VHsup_optionError;
    if (!VHsys_AddLibraryPathPattern(text, suffix)) VHsup_FatalExit(0, 0);
    return VHsup_optionGoOn;
}

// Option names are folded to lower case but values are not, so the variable must be spelled
// exactly: "CallTime" matches and "calltime" is refused.
int internalVariable(Sources* sources, Settings* s, const char* variable, const char* value) {
    if (std::strcmp(variable, "CallTime") == 0) {
        if (!VHsys_SetCallTime(value)) return fail("unable to store -zq CallTime value\n");
        return VHsup_optionGoOn;
    }
    if (std::strcmp(variable, "appname") == 0) {
        s->context->programName = store(sources, value);
        return VHsup_optionGoOn;
    }
    return fail("Unrecognized control argument.\nThe argument is '-zq'.\n");
}

// One row per option. argumentCount must be 0, 1 or 2, as VHsup_ParseOption refuses other counts;
// a row with shown at 0 works as usual but is left out of the help.
struct OptionRow {
    const char* name;
    int32_t argumentCount;
    const char* label;
    const char* help;
    int32_t shown;
    VHsup_optionHandler handler;
};

// Row order has no effect on lookup or help, because the registry sorts by name. Names must be
// unique, since a second row of the same name is dropped. A null handler makes the parser return
// an error before it reads the option's values.
constexpr OptionRow optionTable[] = {
    {"-a", 1, "switch", "activate quintrel program switch", 1, activate},
    {"-alog", 1, "file", "log file (append mode)", 1, appendLog},
    {"-aof", 1, "file", "output file (append mode)", 1, appendOutput},
    {"-aos", 2, "stream file", "output to stream (append mode)", 1, appendStream},
    {"-brief", 0, "", "do not print identification banner", 1, brief},
    {"-c", 2, "counter value", "define value for quintrel counter", 1, counter},
    {"-d", 2, "stream file", "define value for quintrel stream", 1, define},
    {"-dea", 1, "switch", "deactivate quintrel program switch", 1, deactivate},
    {"-expand", 0, "", "expand macros to log file", 1, expand},
    {"-f", 1, "file", "file of command line arguments", 1, argumentsFile},
    {"-ftrace", 0, "", "show function-call trace", 1, functionTrace},
    {"-help", 0, "", "give this message and exit", 1, VHsup_PrintHelp},
    {"-i", 1, "path", "path to include files", 1, include},
    {"-l", 1, "path", "path to library files", 1, libraryPath},
    {"-library", 1, "file", "library file", 1, libraryFile},
    {"-limit", 1, "number", "maximum allowed error messages", 1, limit},
    {"-load", 1, "application", "load quintrel saved application", 1, load},
    {"-log", 1, "file", "log file", 1, overwriteLog},
    {"-logdll", 2, "file function", "use remote dll-based logging", 1, nullptr},
    {"-nocount", 0, "", "do not give error count at end of processing", 1, noCount},
    {"-noea", 0, "", "do not use arguments from environment", 1, noEnvironment},
    {"-noernum", 0, "", "do not give SGML Error Code in SGML/XML messages", 1, noErrorNumbers},
    {"-noexpand", 0, "",
     "prevent -expand from exposing code; recommended for CGI applications and other server "
     "contexts",
     1, noExpand},
    {"-of", 1, "file", "output to file (overwrite mode)", 1, overwriteOutput},
    {"-os", 2, "stream file", "output to stream (overwrite mode)", 1, overwriteStream},
    {"-s", 1, "program", "quintrel source program", 1, source},
    {"-sb", 1, "program", "quintrel source program, also do not print the identification banner", 1,
     sourceBrief},
    {"-stats", 0, "", "give resource statistics at end", 1, stats},
    {"-stats-silent", 0, "", "this option has no help text", 0, statsSilent},
    {"-submit", 1, "path", "path to submit files (deprecated)", 1, submit},
    {"-temp", 1, "file", "temporary referent file (deprecated: use -temppfx)", 1, temporaryName},
    {"-temppfx", 1, "path", "temporary files path", 1, temporaryPrefix},
    {"-term", 0, "", "input program source from standard input", 1, term},
    {"-version", 0, "", "display version info", 1, version},
    {"-warning", 0, "", "display warning level messages", 1, warning},
    {"-x", 1, "path", "path to external function library files", 1, libraryPattern},
    {"-zq", 2, "variable setting", "override internal variables (CallTime, appname)", 0,
     internalVariable},
};

// Each pair holds the alias first and then its option. The second name must be a main name from
// the option table, because aliases are not searched when the target is looked up.
constexpr const char* aliasTable[][2] = {
    {"-activate", "-a"},       {"-counter", "-c"}, {"-define", "-d"},  {"-deactivate", "-dea"},
    {"-argsfile", "-f"},       {"-include", "-i"}, {"-libpath", "-l"}, {"-threshold", "-limit"},
    {"-noenvargs", "-noea"},   {"-source", "-s"},  {"-src", "-s"},     {"-sourcebrief", "-sb"},
    {"-warnings", "-warning"}, {"-xflpath", "-x"},
};

// Adding or removing a row breaks the build until the number here is changed to match.
static_assert(sizeof optionTable / sizeof optionTable[0] == 37, "37 options");
static_assert(sizeof aliasTable / sizeof aliasTable[0] == 14, "14 aliases");

}  // namespace

// Options go in first: an alias is attached to an entry that must already be in the registry, and
// is otherwise refused with a message.
void VHsup_RegisterOptionTable() {
    for (const OptionRow& row : optionTable)
        VHsup_RegisterOption(row.name, row.argumentCount, row.label, row.help, row.shown,
                             row.handler);
    for (const auto& alias : aliasTable) VHsup_RegisterAlias(alias[0], alias[1]);
}
