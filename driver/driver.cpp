// The program driver: start-up, options, compile or load, run, end.
#include "driver/driver.h"

#include "driver/argument_sources.h"
#include "driver/options.h"
#include "driver/project_file.h"
#include "system/channels.h"
#include "system/errors.h"
#include "external_functions.h"
#include "system/log.h"
#include "system/services.h"
#include "system/support.h"
#include "system/timing.h"
#include "version.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The stops and release routines take no record as an argument; they reach the argument sources,
// the run request and the pending log through this pointer, and those that may run early test it
// for null. It is set once, to a record in the stack frame of VHsup_RunDriver. The process ends
// through std::exit, which does not unwind that frame, so the pointer stays valid to the end.
VHsup_driverSettings* settingsRecord = nullptr;
// True from a successful VHsys_StartSupport until the matching stop. It is cleared before
// VHsys_StopSupport is called, so a stop entered from there would not shut the support layer down
// twice.
bool supportStarted = false;
// Set once the command line has been read.
bool optionsRead = false;

// Writes straight to descriptor 2, so it works before the log is open and after the log itself has
// failed.
void writeStandardError(const char* text) {
    if (write(2, text, std::strlen(text)) < 0) {
        // Nothing more can be done.
    }
}

// Must run before the options are parsed, because their handlers overwrite these defaults. The
// program kind set here stays in force for -load unless an option changes it; a compile in this
// run replaces it with the in-memory kind.
void initRunRequest(VHvm_runRequest* run) {
    *run = VHvm_runRequest{};
    run->programKind = VHreq_kindCompressing;
    run->mainOutput = {nullptr, "*standard out*", VHreq_kindStandardOutput, 0};
    run->secondOutput = {nullptr, "*standard out*", VHreq_kindStandardOutput, 0};
    run->errorOutput = {nullptr, "*standard error*", VHreq_kindStandardError, 0};
    run->showMarkupErrorNumbers = 1;
}

// With full 0 the record and its argument storage survive, so the pointer is kept for a later full
// release. After a full release the pointer is null and a further call does nothing.
void releaseSources(int full) {
    if (settingsRecord == nullptr || settingsRecord->sources == nullptr) return;
    VHsup_ReleaseArgumentSources(settingsRecord->sources, full);
    if (full) settingsRecord->sources = nullptr;
}

// Claims standard input for a program source read from it (-term), so that
// the program cannot read it again as input. The compiler has closed its
// standard-input channel by now, which frees the record: it is opened again
// to carry the claim. False when standard input is claimed already.
bool claimStandardInput() {
    if (VHsys_ClaimStandardInput()) return true;
    VHsys_channel* channel = nullptr;
    if (VHsys_OpenChannelByName("", VHsys_kindStandardInput, VHsys_modeTextRead, &channel) != 1)
        return false;
    return VHsys_ClaimStandardInput() == 1;
}

[[noreturn]] void exitProcess(int status) { std::exit(status); }

}  // namespace

VHsup_driverSettings* VHsup_Settings() { return settingsRecord; }

// Frees the arrays but not what their entries point to. Pointers and counts are cleared together,
// so a second call only passes null to std::free and a loop over a count cannot touch a freed
// array.
void VHsup_ReleaseRunRequest() {
    if (settingsRecord == nullptr) return;
    VHvm_runRequest* run = settingsRecord->run;
    if (run != nullptr) {
        std::free(run->inputFiles);
        std::free(run->inputBindings);
        std::free(run->namedOutputs);
        std::free(run->streamDefinitions);
        std::free(run->switches);
        std::free(run->counters);
        std::free(run->libraryMappings);
        std::free(run->libraryPaths);
        run->inputFiles = nullptr;
        run->inputBindings = nullptr;
        run->namedOutputs = nullptr;
        run->streamDefinitions = nullptr;
        run->switches = nullptr;
        run->counters = nullptr;
        run->libraryMappings = nullptr;
        run->libraryPaths = nullptr;
        run->inputFileCount = run->inputBindingCount = run->namedOutputCount = 0;
        run->streamDefinitionCount = run->switchCount = run->counterCount = 0;
        run->libraryMappingCount = run->libraryPathCount = 0;
    }
    std::free(settingsRecord->libraryFiles);
    settingsRecord->libraryFiles = nullptr;
    settingsRecord->libraryFileCount = 0;
}

int VHsup_SettleLogFile() {
    VHsup_driverSettings* s = settingsRecord;
    if (s == nullptr || !s->logPending) return 1;
    // Cleared before anything can fail: the VHsup_FatalExit below comes back here through
    // VHsup_ExitAfterInternalError, and the cleared flag makes that second call return at once.
    s->logPending = 0;
    if (!VHsup_CheckDuplicateFiles(s, 1)) {
        // The log stays on standard error; what was held goes there.
        VHsys_ReleaseHeldLog();
        return 0;
    }
    if (!VHsys_OpenLogFile(s->logFileName, static_cast<int32_t>(s->logAppend))) {
        // The held text is let out first, so it appears ahead of the message about the log file.
        VHsys_ReleaseHeldLog();
        VHsup_WriteLogFormat("Can't open log %.100s\n", s->logFileName);
        VHsup_FatalExit(0, 0);
    }
    if (!VHsys_ReleaseHeldLog())
        writeStandardError(
            "Quintrel Internal Error: couldn't write an error message to the log stream.\n");
    return 1;
}

// The common stop still runs its timing steps, so the report has to be disabled before entering
// it.
void VHsup_FatalExit(int reportFlag, int startupFlag) {
    VHsys_DisableTimingReport();
    VHsup_ExitAfterInternalError(reportFlag, startupFlag);
}

// The order matters: the log is settled while the settings and file lists still exist, the message
// follows, and the system layer goes last because the earlier steps use it. The result of settling
// is ignored, since after a duplicate the log simply stays on standard error. The exit status is 1
// for every caller, including the one that handles -help.
void VHsup_ExitAfterInternalError(int reportFlag, int startupFlag) {
    // A log file still waiting for the end of the options is settled first,
    // so that the messages of this stop reach it.
    VHsup_SettleLogFile();
    VHsup_ReleaseOptions();
    VHsup_ReleaseProjectFiles();
    releaseSources(1);
    if (reportFlag)
        VHsup_WriteLogFormat("Internal Error%s.\n", startupFlag ? " (during startup)" : "");
    // A stop while the options are read reports no timing: -stats may not
    // have been seen yet.
    if (!optionsRead) VHsys_StopTiming();
    if (VHsys_EndMainPhase()) VHsys_PrintTimingReport();
    VHsup_ReleaseRunRequest();
    // Skipped when the stop comes before the support layer was started, or after a caller has
    // already stopped it.
    if (supportStarted) {
        supportStarted = false;
        VHsys_StopSupport();
    }
    VHsys_ShutdownSystem();
    exitProcess(1);
}

// Here warnings is only a switch for the warning part, while warningCount is the number printed.
// With errors 2, prefix "markup " and one warning, the line reads "There were 2 markup errors and
// 1 warning detected." Without errors, nothing is written if the switch is off or the count is 0.
void VHsup_PrintErrorCounts(uint32_t warnings, const char* prefix, uint32_t errors,
                            uint32_t warningCount) {
    char text[512];
    size_t n = 0;
    auto add = [&](const char* format, auto... args) {
        int w = std::snprintf(text + n, sizeof text - n, format, args...);
        // snprintf returns the length it wanted, not what fitted, so the advance is capped to stay
        // on the terminating NUL. At n = 500 a piece of 20 characters has 12 bytes left and
        // advances by 11, to 511; later pieces then add nothing, and the remaining size never
        // reaches 0.
        if (w > 0)
            n += static_cast<size_t>(w) < sizeof text - n ? static_cast<size_t>(w)
                                                          : sizeof text - n - 1;
    };
    if (errors == 0) {
        if (!warnings || warningCount == 0) return;
        if (warningCount == 1)
            add("\nThere was 1 %swarning", prefix);
        else
            add("\nThere were %lu %swarnings", static_cast<unsigned long>(warningCount), prefix);
        add("%s", " detected.\n");
    } else {
        if (errors == 1)
            add("\nThere was 1 %serror", prefix);
        else
            add("\nThere were %lu %serrors", static_cast<unsigned long>(errors), prefix);
        if (warnings) {
            if (warningCount == 0)
                add("%s", " and no warnings");
            else if (warningCount == 1)
                add("%s", " and 1 warning");
            else
                add(" and %lu warnings", static_cast<unsigned long>(warningCount));
        }
        add("%s", " detected.\n");
    }
    VHsup_WriteLogText(text);
}

void VHsup_FlushSystemChannels() {
    if (!VHsys_FlushAllChannels())
        VHsup_WriteLogText("Internal error: Cannot flush the system-level streams.\n");
}

void VHsup_PrintBanner(uint32_t brief) {
    if (brief) return;
    VHsys_versionRecord record;
    if (!VHsys_FillVersionRecord(&record)) VHsup_ExitAfterInternalError(1, 1);
    std::string text = "Quintrel Q/RN ";
    text += record.versionText;
    text += "\n";
    text += record.noticeLine;
    text += "\n";
    VHsup_WriteLogText(text.c_str());
}

void VHsup_RunDriver(int argc, char** argv) {
    VHsys_programContext context;
    VHcfe_compileRequest compile{};
    VHvm_runRequest run{};
    VHsup_driverSettings settings{};

    // A write to a closed pipe is an error result, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (!VHsys_RecordStartTime()) {
        writeStandardError("Could not record program startup time.\n");
        exitProcess(1);
    }
    // Published before the system layer starts, so that a stop from any later step finds the
    // records. Failures up to VHsys_InitSystem exit directly, as there is nothing to release yet.
    settingsRecord = &settings;
    settings.printCounts = 1;
    settings.context = &context;
    settings.compile = &compile;
    settings.run = &run;

    if (!VHsys_InitSystem()) exitProcess(1);
    VHsys_InstallNewHandler();
    // The system start-up has requested timing: it starts now, before the
    // options are read, so that a -zq CallTime among them is taken, and its
    // "Main" phase reaches back to the recorded start.
    if (!VHsys_TimingActive() && !VHsys_StartTiming()) {
        // The log opens only in the next step, so this message bypasses it; the same failure after
        // the options goes to the log.
        writeStandardError("Could not record program startup time.\n");
        exitProcess(1);
    }
    if (!VHsys_OpenLog(VHreq_kindStandardError)) {
        writeStandardError("Quintrel: Internal Error trying to set up the streams facility.\n");
        VHsup_FatalExit(1, 1);
    }
    if (!VHxf_RegisterLogMessage()) VHsup_FatalExit(1, 1);

    // Defaults go in before parsing, because the option handlers write to these same records
    // through the settings; setting them later would undo the options.
    context.errorLimit = 0;
    context.warnings = 0;
    context.programName = "quintrel";
    context.newlineText = "\n";
    context.lineEndChars[0] = 10;
    context.lineEndChars[1] = 13;
    compile = VHcfe_compileRequest{};
    initRunRequest(&run);

    VHsup_ResetProjectFiles();
    int parsed = VHsup_ParseCommandLine(argc, argv, &settings);
    VHsup_ReleaseProjectFiles();

    // From here on a stop no longer switches timing off by itself; the -stats setting decides.
    optionsRead = true;
    // Without -stats nothing of this run is timed.
    if (!settings.stats) {
        VHsys_StopTiming();
    } else if (!VHsys_TimingActive() && !VHsys_StartTiming()) {
        VHsup_WriteLogText("Could not record program startup time.\n");
        VHsup_FatalExit(0, 0);
    }
    // Both ways out end with status 1. They differ in that a failed parse also suppresses the
    // timing report.
    if (!parsed || settings.helpGiven) {
        if (settings.bannerOnExit) VHsup_PrintBanner(settings.brief);
        if (!parsed) VHsup_FatalExit(0, 0);
        VHsup_ExitAfterInternalError(0, 0);
    }
    // With -term standard input carries the program source, so it cannot double as the default
    // input.
    if (settings.termSource && run.inputFileCount == 0) {
        VHsup_WriteLogText("An input file must be specified when '-term' is specified.\n");
        VHsup_FatalExit(0, 0);
    }
    if (!VHsup_CheckDuplicateFiles(&settings)) VHsup_FatalExit(0, 0);

    // Reading library files needs the tokenizer buffers of the sources, so it comes before their
    // release below.
    VHsup_ReadLibraryFiles(settings.sources, &run, settings.libraryFileCount,
                           settings.libraryFiles);
    VHsup_ReleaseProjectFiles();
    // Only a partial release: texts kept in argument storage must last through compile and run.
    releaseSources(0);

    // The choice of allocator is known only after the options, and the services must be in the
    // context before the support layer receives it.
    VHsys_FillServices(static_cast<int32_t>(settings.countingAllocator), VHsys_DefaultTagProvider,
                       &context.services);
    // String escapes and format items serve the compiler and the run time;
    // the support layer starts and stops them with itself.

    int status = 0;
    bool halted = false;
    uint32_t haltStatus = 0;
    if (!VHsys_StartSupport(&context)) {
        status = 1;
    } else {
        supportStarted = true;
        VHsup_PrintBanner(settings.brief);
        if (settings.stats) {
            VHsup_WriteLogFormat("Basic system memory usage:      %10lu\n",
                                 static_cast<unsigned long>(VHsys_MemoryFigure()));
            // Later peaks are printed less this baseline: a figure of 900 with a baseline of 300
            // shows as 600.
            VHsys_TakeMemoryBaseline();
        }

        bool runIt = true;
        if (!settings.loadProgram) {
            if (compile.sourceName == nullptr) {
                VHsup_WriteLogText("Missing -s, -sb  or -load control argument.\n");
                VHsup_ExitAfterInternalError(0, 0);
            }
            // The compiler writes to the in-memory name and the run request reads from the same
            // name; this pair is the hand-over between the two halves.
            compile.output = {0, VHreq_inMemoryName, VHreq_kindInMemory};
            run.programName = VHreq_inMemoryName;
            run.programKind = VHreq_kindInMemory;
            int32_t failed = VHcfe_RunCompile(&compile);
            if (settings.stats) {
                VHsup_WriteLogFormat(
                    "Peak compile time memory usage: %10lu\n",
                    static_cast<unsigned long>(VHsys_MemoryFigure() - VHsys_MemoryBaseline()));
                // Without the reset, the run time figure below could still show the compiler's
                // peak.
                VHsys_ResetMemoryPeak();
            }
            if (failed || context.warnings) {
                VHsup_FlushSystemChannels();
                if (settings.printCounts) {
                    uint32_t counts[4];
                    VHsys_GetErrorCounts(counts);
                    VHsup_PrintErrorCounts(static_cast<uint32_t>(context.warnings), "", counts[0],
                                           counts[1]);
                }
            }
            if (failed) {
                // A failed compile skips the run but still passes through the ordinary end
                // sequence.
                status = 1;
                runIt = false;
            }
        } else {
            compile.output.name = settings.loadFileName;
            run.programName = settings.loadFileName;
        }

        if (runIt) {
            if (!settings.loadProgram) {
                if (settings.termSource && !claimStandardInput())
                    VHsup_ExitAfterInternalError(1, 0);
                if (!VHsys_ReleaseInMemoryChannel(run.programName, run.programKind)) {
                    // Support is stopped here first; the cleared flag makes the common stop pass
                    // over its own support step.
                    supportStarted = false;
                    VHsys_StopSupport();
                    VHsup_ExitAfterInternalError(1, 0);
                }
            }
            int32_t result = VHvm_RunCompiledProgram(&run);
            VHsup_FlushSystemChannels();
            if (settings.stats)
                VHsup_WriteLogFormat(
                    "Peak run time memory usage:     %10lu\n",
                    static_cast<unsigned long>(VHsys_MemoryFigure() - VHsys_MemoryBaseline()));
            if (result == VHvm_runHalted) {
                halted = true;
                // If the halt code cannot be fetched, the process ends with 0.
                if (!VHvm_GetHaltCode(&haltStatus)) haltStatus = 0;
            }
            if (settings.printCounts) {
                // Slots 0 and 1 hold the errors and warnings of the program, slots 3 and 2 those
                // of the markup parser. The two kinds are reported on separate lines, markup
                // first.
                uint32_t counts[4];
                VHsys_GetErrorCounts(counts);
                uint32_t warnings = static_cast<uint32_t>(context.warnings);
                if (warnings || counts[3] != 0)
                    VHsup_PrintErrorCounts(warnings, "markup ", counts[3], counts[2]);
                if (result != 0 || warnings || counts[0] != 0)
                    VHsup_PrintErrorCounts(warnings, "", counts[0], counts[1]);
            }
            status = result;
        }

        supportStarted = false;
        if (!VHsys_StopSupport() && status == 0) status = 1;
    }

    // The end sequence.
    if (!VHsys_EndMainPhase() || !VHsys_PrintTimingReport()) status = 1;
    // Completes the partial release made after the options, now that neither compile nor run needs
    // the stored texts.
    releaseSources(1);
    VHsup_ReleaseRunRequest();
    if (!VHsys_ShutdownSystem() && status == 0) status = 1;
    // A halt code wins over any failure noted in status. The parent process sees only its low 8
    // bits, so 300 arrives as 44.
    if (halted) exitProcess(static_cast<int>(haltStatus));
    exitProcess(status != 0 ? 1 : 0);
}
