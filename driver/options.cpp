// The option registry, the option parser and the parse loop over every
// argument source, with the driver's log writer, usage and help texts and
// the conflict and duplicate-file checks.
#include "driver/options.h"

#include "driver/argument_sources.h"
#include "driver/project_file.h"
#include "system/log.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The registry: entries sorted by name, byte-wise.
VHsup_option* firstEntry = nullptr;
int entryCount = 0;

// The parser's two buffers for option values.
char valueBuffers[2][VHsup_optionValueSize + 1];

// VHsup_RegisterOption points the help entry straight at these constants instead of copying the
// texts, so they must not be freed.
const char helpName[] = "help";
const char helpLabel[] = "";
const char helpText[] = "give this message and exit";

// Gives the caller a heap copy to free later. Null becomes an empty text, so names, labels and
// help texts in the registry can be used without a null test.
char* copyOrStop(const char* text) {
    char* copy = strdup(text != nullptr ? text : "");
    if (copy == nullptr) VHsup_FatalExit(1, 1);
    return copy;
}

// Folds the ASCII letters A to Z in place and leaves other bytes alone, whatever the locale. The
// text must be writable.
void foldLower(char* text) {
    for (char* p = text; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
}

// Drops the first character and folds the rest, so "-LOG" is kept as "log", the form
// VHsup_FindOption expects. The definition is only pointed to: an option and its aliases share
// one.
VHsup_option* newEntry(const char* nameWithDash, VHsup_optionDefinition* definition) {
    auto* entry = static_cast<VHsup_option*>(std::calloc(1, sizeof(VHsup_option)));
    if (entry == nullptr) VHsup_FatalExit(1, 1);
    entry->name = copyOrStop(nameWithDash[0] != '\0' ? nameWithDash + 1 : nameWithDash);
    foldLower(entry->name);
    entry->definition = definition;
    return entry;
}

// Compares addresses, not texts. Other options with an empty label hold their own heap copy, so
// they do not match and are freed normally.
bool isHelpDefinition(const VHsup_optionDefinition* d) { return d->label == helpLabel; }

void freeDefinition(VHsup_optionDefinition* d) {
    if (d == nullptr) return;
    if (!isHelpDefinition(d)) {
        std::free(d->label);
        std::free(d->helpText);
    }
    std::free(d);
}

// Inserts an entry into a sorted doubly linked list; false when the name is
// there already.
bool insertSorted(VHsup_option** first, VHsup_option* entry) {
    VHsup_option* previous = nullptr;
    VHsup_option* at = *first;
    while (at != nullptr) {
        // Byte order after folding, so "log" comes before "logdll". On a match the list is
        // untouched and the entry still belongs to the caller, who must free it.
        int order = std::strcmp(entry->name, at->name);
        if (order == 0) return false;
        if (order < 0) break;
        previous = at;
        at = at->next;
    }
    entry->previous = previous;
    // Here previous is the last smaller entry and at the first larger one; either may be null.
    // With no previous entry the new one becomes the head of the list.
    entry->next = at;
    if (at != nullptr) at->previous = entry;
    if (previous != nullptr)
        previous->next = entry;
    else
        *first = entry;
    return true;
}

bool isRegularFile(const char* name, struct stat* st) {
    return stat(name, st) == 0 && S_ISREG(st->st_mode);
}

// Two names name the same file: equal byte for byte, or two existing regular
// files with the same device and inode (so "./p.qtl" and "p.qtl" match).
bool sameFile(const char* a, const char* b) {
    // A missing name never matches, so callers can pass fields that no option has set. Files that
    // do not exist yet can match by name only.
    if (a == nullptr || b == nullptr) return false;
    if (std::strcmp(a, b) == 0) return true;
    struct stat sa, sb;
    return isRegularFile(a, &sa) && isRegularFile(b, &sb) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

// Returns 1 when the log took the text. Otherwise it puts a fixed notice on descriptor 2,
// bypassing the log that has just failed, and returns 0.
int VHsup_WriteLogText(const char* text) {
    if (VHsys_LogWrite(text, std::strlen(text), 0, "Quintrel", 8, VHsys_logDiagnostic) == 1)
        return 1;
    static const char failed[] =
        "Quintrel Internal Error: couldn't write an error message to the log stream.\n";
    if (write(2, failed, sizeof failed - 1) < 0) {
        // Nothing more can be done.
    }
    return 0;
}

// For messages that must not get lost: a failed log write ends the program.
void VHsup_WriteLogTextOrStop(const char* text) {
    if (!VHsup_WriteLogText(text)) VHsup_FatalExit(0, 0);
}

void VHsup_WriteLogFormat(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    // Output longer than 4095 characters is cut, not overrun. Callers with long file names limit
    // them in the format, and the long help text does not go through here.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    VHsup_WriteLogTextOrStop(buffer);
}

void VHsup_RegisterOption(const char* name, int32_t argumentCount, const char* label,
                          const char* help, int32_t shown, VHsup_optionHandler handler) {
    auto* definition =
        static_cast<VHsup_optionDefinition*>(std::calloc(1, sizeof(VHsup_optionDefinition)));
    if (definition == nullptr) VHsup_FatalExit(1, 1);
    VHsup_option* entry = newEntry(name, definition);
    definition->handler = handler;
    definition->shown = shown;
    // The help entry takes its argument count, label and text from the constants above, whatever
    // the caller passed; only handler and visibility are the caller's.
    if (std::strcmp(entry->name, helpName) == 0) {
        definition->argumentCount = 0;
        definition->label = const_cast<char*>(helpLabel);
        definition->helpText = const_cast<char*>(helpText);
    } else {
        definition->argumentCount = argumentCount;
        definition->label = copyOrStop(label);
        definition->helpText = copyOrStop(help);
    }
    // The first registration wins. The rejected entry was never linked, so its definition, name
    // and node are released here.
    if (!insertSorted(&firstEntry, entry)) {
        VHsup_WriteLogText("attempted to re-register an option ... ignoring second request\n");
        freeDefinition(definition);
        std::free(entry->name);
        std::free(entry);
        return;
    }
    ++entryCount;
}

void VHsup_RegisterAlias(const char* alias, const char* option) {
    // Brought into the same form as the stored names: first character dropped, then lower case.
    std::string folded = option[0] != '\0' ? option + 1 : option;
    foldLower(folded.data());
    VHsup_option* target = nullptr;
    for (VHsup_option* e = firstEntry; e != nullptr; e = e->next)
        if (folded == e->name) target = e;
    if (target == nullptr) {
        VHsup_WriteLogText(
            "attempted to register an alias to a non-existing option ... ignoring request\n");
        return;
    }
    // Shares the option's definition, so the alias runs the same handler with the same argument
    // count. For that reason a rejected alias below frees its name and node but not the
    // definition.
    VHsup_option* entry = newEntry(alias, target->definition);
    if (!insertSorted(&target->firstAlias, entry)) {
        std::free(entry->name);
        std::free(entry);
        return;
    }
    ++target->aliasCount;
}

// Expects a name without the dash and already in lower case. For an alias it returns the alias's
// own entry, so messages that print the entry's name show what the user typed. Returns null for an
// unknown name.
VHsup_option* VHsup_FindOption(const char* foldedName) {
    for (VHsup_option* e = firstEntry; e != nullptr; e = e->next) {
        if (std::strcmp(e->name, foldedName) == 0) return e;
        for (VHsup_option* a = e->firstAlias; a != nullptr; a = a->next)
            if (std::strcmp(a->name, foldedName) == 0) return a;
    }
    return nullptr;
}

VHsup_option* VHsup_FirstOption() { return firstEntry; }

void VHsup_ReleaseOptions() {
    for (VHsup_option* e = firstEntry; e != nullptr;) {
        VHsup_option* next = e->next;
        // Aliases lose only their name and node. The definition they share is freed once, with the
        // option that owns it; each next pointer is read before its node goes.
        for (VHsup_option* a = e->firstAlias; a != nullptr;) {
            VHsup_option* after = a->next;
            std::free(a->name);
            std::free(a);
            a = after;
        }
        freeDefinition(e->definition);
        std::free(e->name);
        std::free(e);
        e = next;
    }
    // Leaves a valid empty registry, so a later lookup finds nothing instead of walking freed
    // entries.
    firstEntry = nullptr;
    entryCount = 0;
}

void VHsup_PrintUsage() {
    VHsup_WriteLogTextOrStop(
        "Usage: quintrel -s program input {options}\n"
        "       quintrel -load application input {options}\n"
        "       quintrel -help\n\n");
}

int VHsup_PrintHelp(VHsup_argumentSources*, VHsup_driverSettings* settings, const char*,
                    const char*) {
    // Lets VHsup_ParseCommandLine know that the usage text has been given, so a log that cannot be
    // opened later does not bring it up again.
    settings->helpGiven = 1;
    VHsup_PrintUsage();
    std::string text;
    char line[4096];
    for (VHsup_option* e = firstEntry; e != nullptr; e = e->next) {
        const VHsup_optionDefinition* d = e->definition;
        if (!d->shown) continue;
        char head[4096];
        std::snprintf(head, sizeof head, "-%s %s", e->name, d->label);
        // The name and label fill exactly 22 columns, padded or cut, so the help texts line up.
        // "-load application" has 17 characters and gets 5 spaces of padding before the separating
        // one.
        std::snprintf(line, sizeof line, "%-22.22s %s\n", head, d->helpText);
        text += line;
        for (VHsup_option* a = e->firstAlias; a != nullptr; a = a->next) {
            std::snprintf(line, sizeof line, "     -%s %s\n", a->name, d->label);
            text += line;
        }
    }
    text +=
        "\nRun\n\tquintrel -log help.txt -help\n\nto capture this message in the file help.txt.\n";
    // Written as one string, because the whole list would not be sure to fit the 4096-byte buffer
    // of VHsup_WriteLogFormat. The stop value then ends the parse without marking it as failed.
    VHsup_WriteLogTextOrStop(text.c_str());
    return VHsup_optionStop;
}

// Takes a number from 1 to 4 that indexes the pairs from 1, so 2 reports "-load, -s". Another
// number is an internal error and ends the program.
void VHsup_OutputConflictingControlArgs(int conflict) {
    static const char* const pairs[] = {"-load, -save", "-load, -s", "-load, -term", "-term, -s"};
    if (conflict < 1 || conflict > 4) {
        VHsup_WriteLogText(
            "Unknown Conflict type passed to function 'VHsup_OutputConflictingControlArgs'.\n");
        VHsup_FatalExit(0, 0);
    }
    VHsup_WriteLogFormat("Conflicting control arguments: %s.\n", pairs[conflict - 1]);
}

// Returns 1 when no two compared files clash, else 0. It does not stop at the first clash, so the
// user sees all of them in one run. With logOnly set, only the pairs that involve the log file are
// compared.
int VHsup_CheckDuplicateFiles(VHsup_driverSettings* settings, int logOnly) {
    const VHvm_runRequest* run = settings->run;
    const char* program = settings->compile->sourceName;
    const char* programRole = "-s";
    // The program is either a source or a saved application. If neither has been read yet the name
    // stays null and its comparisons find nothing.
    if (program == nullptr) {
        program = settings->loadFileName;
        programRole = "-load";
    }
    const char* log = settings->logFileName;
    int result = 1;
    auto check = [&](const char* a, const char* roleA, const char* b, const char* roleB) {
        if (!sameFile(a, b)) return;
        VHsup_WriteLogFormat("Duplicate file %s.\nThe %s and %s files have the same name.\n",
                             "error", roleA, roleB);
        // The limit of 3000 characters keeps the end of the message inside the 4096-byte format
        // buffer.
        VHsup_WriteLogFormat("For file '%.3000s'.\n", a);
        result = 0;
    };
    if (!logOnly) {
        for (int32_t i = 0; i < run->namedOutputCount; ++i)
            check(program, programRole, run->namedOutputs[i].file, "output");
        check(program, programRole, run->mainOutput.file, "output");
    }
    if (log != nullptr) {
        check(program, programRole, log, "log");
        for (int32_t i = 0; i < run->inputFileCount; ++i)
            check(log, "log", run->inputFiles[i], "input");
        check(log, "log", run->mainOutput.file, "output");
        for (int32_t i = 0; i < run->namedOutputCount; ++i)
            check(log, "log", run->namedOutputs[i].file, "output");
    }
    if (!logOnly) {
        // An output file is opened (and truncated) before the input files
        // are read, so no output file, the main one included, may be an
        // input file.
        for (int32_t i = 0; i < run->inputFileCount; ++i) {
            for (int32_t j = 0; j < run->namedOutputCount; ++j)
                check(run->inputFiles[i], "input", run->namedOutputs[j].file, "output");
            // The name counts as a file to be overwritten only when -of or -aof set this kind.
            if (run->mainOutput.kind == VHreq_kindOutputFile)
                check(run->inputFiles[i], "input", run->mainOutput.file, "output");
        }
    }
    return result;
}

// Called with an argument that starts with a dash. Finds the option, collects its values from the
// argument sources and returns the handler's result; its own failures give VHsup_optionError.
int VHsup_ParseOption(VHsup_argumentSources* sources, VHsup_driverSettings* settings) {
    char* argument = sources->argument;
    // Folds the argument in place, so the message for an unknown option shows it in lower case. A
    // lone "-" becomes an empty name, which is not found and is reported the same way.
    foldLower(argument + 1);
    VHsup_option* option = VHsup_FindOption(argument + 1);
    if (option == nullptr) {
        VHsup_WriteLogFormat("Unrecognized control argument.\nThe argument is '%s'.\n", argument);
        return VHsup_optionError;
    }
    const VHsup_optionDefinition* d = option->definition;
    if (d->handler == nullptr) return VHsup_optionError;
    if (d->argumentCount == 0) return d->handler(sources, settings, nullptr, nullptr);
    if (d->argumentCount != 1 && d->argumentCount != 2) return VHsup_optionError;
    for (int i = 0; i < d->argumentCount; ++i) {
        // Takes whatever argument comes next, even one that starts with a dash: in "-log -help"
        // the log file is named "-help".
        if (!VHsup_NextArgument(sources)) {
            VHsup_WriteLogFormat("Control argument requires %s.\nFor argument '-%s'.\n",
                                 d->argumentCount == 1 ? "a single argument" : "two arguments",
                                 option->name);
            return VHsup_optionError;
        }
        if (sources->argumentLength >= VHsup_optionValueSize) {
            VHsup_ReportLongArgument(option->name);
            return VHsup_optionError;
        }
        // Each value must be copied before the next VHsup_NextArgument call, which delivers its
        // text through the same field. The extra byte copied is the terminating zero.
        std::memcpy(valueBuffers[i], sources->argument, sources->argumentLength + 1);
    }
    return d->handler(sources, settings, valueBuffers[0],
                      d->argumentCount == 2 ? valueBuffers[1] : nullptr);
}

// Returns 1 when the parse succeeded or was ended by -help, and 0 after an option error or a log
// file that could not be settled.
int VHsup_ParseCommandLine(int argc, char** argv, VHsup_driverSettings* settings) {
    settings->noExpand = 0;
    settings->logNotDefined = 1;
    // Starts with all three environment settings wanted. Handlers clear bits while the command
    // line is read, and what remains is used when it runs out.
    settings->environmentMask = VHsup_envInclude | VHsup_envTempPrefix | VHsup_envXflPath;
    settings->tempNameGiven = 0;
    settings->tempPrefixGiven = 0;

    VHsup_argumentSources* sources = VHsup_CreateArgumentSources();
    if (sources == nullptr) VHsup_FatalExit(1, 1);
    settings->sources = sources;
    VHsup_PushVectorSource(sources, argc, argv, 1);
    VHsup_SetArgumentClasses(sources);
    VHsup_RegisterOptionTable();

    int result = 1;
    for (;;) {
        if (!VHsup_NextArgument(sources)) {
            // An exhausted source, such as a file opened by -f, gives way to the one beneath it,
            // and reading goes on there. The environment gets its turn only when no such source is
            // left.
            if (VHsup_PopArgumentSource(sources)) continue;
            if (settings->environmentMask != 0) {
                VHsup_environmentBlock* block =
                    VHsup_BuildEnvironmentBlock(settings->environmentMask);
                VHsup_ReleaseEnvironmentBlock(sources->environment);
                sources->environment = block;
                VHsup_PushVectorSource(sources, block->count, block->vector, 1);
                // Makes the environment a source once only. Without this the block would be built
                // and pushed again each time it ran out, and the loop would not end.
                settings->environmentMask = 0;
                continue;
            }
            break;
        }
        const char* argument = sources->argument;
        // Input files are the arguments without a leading dash, and also those that start with two
        // dashes, such as "--name".
        if (argument[0] == '-' && argument[1] != '-') {
            int r = VHsup_ParseOption(sources, settings);
            if (r == VHsup_optionError) {
                if (settings->helpGiven)
                    VHsup_PrintHelp(sources, settings, nullptr, nullptr);
                else
                    VHsup_PrintUsage();
                result = 0;
                break;
            }
            if (r == VHsup_optionStop) break;
            continue;
        }
        VHvm_runRequest* run = settings->run;
        VHsup_AppendArgument(sources, &run->inputFileCount, &run->inputFiles, argument);
        auto* grown = static_cast<VHvm_streamBinding*>(std::realloc(
            run->inputBindings, sizeof(VHvm_streamBinding) * (run->inputBindingCount + 1)));
        if (grown == nullptr) VHsup_FatalExit(0, 0);
        // The binding shares the copy that VHsup_AppendArgument has just stored as the last input
        // file, not the argument itself, whose text changes with the next one.
        grown[run->inputBindingCount++] = {"", run->inputFiles[run->inputFileCount - 1],
                                           VHreq_kindInputFile, 0};
        run->inputBindings = grown;
    }
    // The registry is needed only during the loop. From here on the full help would come out
    // empty, so the failure below prints the usage text, which does not depend on it.
    VHsup_ReleaseOptions();
    // A log file named by -log or -alog is opened only now, when every
    // option it could clash with has been read.
    if (settings->logPending && !VHsup_SettleLogFile()) {
        // When result is already 0 the loop has printed the usage or help text, and it is not
        // repeated.
        if (result == 1 && !settings->helpGiven) VHsup_PrintUsage();
        result = 0;
    }
    return result;
}

// Returns 0 and sets *value on success. On failure it writes the reason, returns 1 and leaves
// *value alone. For "-0012" it notes the sign, skips the zeros and gives -12.
int VHsup_ParseCounterValue(const char* text, int32_t* value) {
    if (text[0] == '\0') {
        VHsup_WriteLogTextOrStop(
            "Initial value not legal counter value because it has zero length.\n");
        return 1;
    }
    const char* p = text;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    while (*p == '0') ++p;
    // All characters are checked before the range, so "99999999999x" is reported for its non-digit
    // and not for its size.
    for (const char* q = p; *q != '\0'; ++q) {
        if (*q < '0' || *q > '9') {
            VHsup_WriteLogTextOrStop(
                "Initial value not legal counter value because it contains non-digit "
                "characters.\n");
            return 1;
        }
    }
    uint32_t accumulated = 0;
    for (; *p != '\0'; ++p) {
        uint32_t digit = static_cast<uint32_t>(*p - '0');
        // Tests before multiplying, so the sum never exceeds 2147483648 and cannot wrap. In
        // "2147483648" the last digit 8 meets the sum 214748364 and is over the limit of 7, so it
        // is refused; with a minus sign the limit is 8, and the lowest 32-bit value is accepted.
        if (accumulated > 214748364u ||
            (accumulated == 214748364u && digit > (negative ? 8u : 7u))) {
            VHsup_WriteLogTextOrStop(
                "Counter initialization value is outside the range of legal counter values.\n");
            return 1;
        }
        accumulated = accumulated * 10 + digit;
    }
    *value = static_cast<int32_t>(negative ? 0u - accumulated : accumulated);
    return 0;
}
