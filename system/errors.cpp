// Handler frames, the stops and the error counters.
#include "system/errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "system/diagnostics.h"
#include "system/error_codes.h"
#include "system/log.h"
#include "system/messages.h"
#include "system/support.h"

#ifndef QT_DEFECT_REPORT_ADDRESS
// Used unless the build defines its own. It must be a string literal, since it is joined to the
// literals around it.
#define QT_DEFECT_REPORT_ADDRESS "quintrel-defects@example.org"
#endif

const char VHsys_defectReportLine[] =
    "Please e-mail the details above to " QT_DEFECT_REPORT_ADDRESS ".";

namespace {

// The one error state of the program: the innermost handler frame, the reporting switches and the
// counters. The diagnostic writer changes it too, through VHsys_ErrorCore.
VHsys_errorCore core{};

// With no frame to unwind to there is nobody left to report failure to: the
// program stops with status 1.
[[noreturn]] void stopWithoutFrame() {
    std::fflush(nullptr);
    // std::exit runs the exit handlers and static destructors, but not the destructors of local
    // objects in the callers.
    std::exit(1);
}

}  // namespace

VHsys_errorCore& VHsys_ErrorCore() { return core; }

// Frames form a linked stack through their own previous field. Nothing is copied, so a frame must
// stay alive until it is taken off.
void VHsys_PushHandlerFrame(VHsys_handlerFrame* frame) {
    frame->previous = core.currentFrame;
    core.currentFrame = frame;
}

void VHsys_PopHandlerFrame() {
    if (core.currentFrame != nullptr) core.currentFrame = core.currentFrame->previous;
}

// Also drops frames pushed after this one: with A, B and C on the stack, restoring B leaves A
// current.
void VHsys_RestoreHandlerFrame(VHsys_handlerFrame* frame) { core.currentFrame = frame->previous; }

// Throws a signal naming the innermost frame but leaves that frame on the stack. The catching side
// must take it off, or the next unwind names the same frame again.
void VHsys_Unwind() {
    if (core.currentFrame == nullptr) stopWithoutFrame();
    throw VHsys_unwindSignal{core.currentFrame};
}

int32_t VHsys_InHandlerFrame() { return core.currentFrame != nullptr ? 1 : 0; }

// Does not return in either case: without a frame the program stops.
void VHsys_UnwindIfInFrame() {
    if (core.currentFrame == nullptr) stopWithoutFrame();
    VHsys_Unwind();
}

// Does not return. The flag is set first, and from then on VHsys_ErrorLimitReached gives 1
// whatever the limit. The report calls the standard writer directly, so an installed message hook
// does not see it.
void VHsys_InternalError(int32_t moduleNumber, int32_t lineNumber) {
    core.internalError = 1;
    char identification[2048];
    std::snprintf(identification, sizeof identification, "Identification code: '%d-%ld'\n",
                  static_cast<int>(moduleNumber), static_cast<long>(lineNumber));
    VHsys_WriteDiagnostic(VHsys_severityInternal, VHsys_ErrorCode(VHerr_internalError),
                          VHsys_ErrorText(VHerr_internalError), identification,
                          VHsys_defectReportLine, VHsys_emptyText, 0);
    // Released after the report, because the error text may be a copy held in the claimed buffer,
    // and before the unwind, because control does not come back to the claimer.
    if (VHsys_IsMessageBufferClaimed()) VHsys_ReleaseMessageBuffer();
    VHsys_Unwind();
}

void VHsys_FatalSystemError(const char* operation) {
    // Formatted apart first: the operation text may itself lie in the scratch buffer.
    static char local[VHsys_scratchBufferSize];
    std::snprintf(local, sizeof local, "Using : '%.3000s'.", operation ? operation : "");
    // Without a scratch buffer the report uses the static copy directly.
    char* buffer = VHsys_ScratchBuffer(0);
    if (buffer != nullptr)
        std::memcpy(buffer, local, sizeof local);
    else
        buffer = local;
    VHsys_WriteDiagnostic(VHsys_severityInternal, VHsys_ErrorCode(VHerr_systemCallFailure),
                          VHsys_ErrorText(VHerr_systemCallFailure), buffer, VHsys_emptyText,
                          VHsys_emptyText, 0);
    if (VHsys_IsMessageBufferClaimed()) VHsys_ReleaseMessageBuffer();
    VHsys_Unwind();
}

namespace {

// Memory kept back for the end of the work after memory ran out: the report
// and the shutdown that follow it need a little.
void* memoryReserve = nullptr;
constexpr size_t kMemoryReserve = 4u << 20;

}  // namespace

// The reserve is freed before anything else so that the report has memory to work with. A second
// call frees null, which does nothing. Unlike the two stops above, this report goes through the
// message hook.
void VHmpa_InsufficientMemory() {
    std::free(memoryReserve);
    memoryReserve = nullptr;
    core.memoryExhausted = 1;
    VHsys_ReportMessage(VHsys_severityEndsWork, VHsys_ErrorCode(VHerr_insufficientMemory),
                        VHsys_ErrorText(VHerr_insufficientMemory), VHsys_emptyText, VHsys_emptyText,
                        VHsys_emptyText, 0);
    VHsys_Unwind();
}

namespace {

bool reportingOutOfMemory = false;

// Reports and unwinds; a report that itself runs out of memory gives the
// ordinary failure of operator new.
void outOfMemory() {
    // Reached when the report itself calls operator new and that fails too; without this test the
    // handler would call itself again and again.
    if (reportingOutOfMemory) throw std::bad_alloc();
    // The destructor resets the flag as the unwind signal passes through, so a later shortage is
    // reported again.
    struct Reporting {
        Reporting() { reportingOutOfMemory = true; }
        ~Reporting() { reportingOutOfMemory = false; }
    } reporting;
    VHmpa_InsufficientMemory();
}

}  // namespace

void VHsys_InstallNewHandler() {
    // Taken with malloc, so a failure here gives null instead of calling the new handler. A
    // repeated call keeps an existing reserve and replaces one that was used up.
    if (memoryReserve == nullptr) memoryReserve = std::malloc(kMemoryReserve);
    std::set_new_handler(outOfMemory);
}

void VHsys_RequireValueSix(int32_t value) {
    if (value != 6) VHsys_InternalError(VHsys_moduleMemory, __LINE__);
}

// Forgets all handler frames, so it must run before the first one is pushed.
void VHsys_StartErrorReporting(uint32_t errorLimit, int32_t warnings) {
    core.internalError = 0;
    core.memoryExhausted = 0;
    VHsys_SetMessageHook(VHsys_WriteDiagnostic);
    VHsys_ConfigureErrorReporting(warnings, errorLimit);
    core.currentFrame = nullptr;
}

void VHsys_ConfigureErrorReporting(int32_t warnings, uint32_t errorLimit) {
    // One argument decides both whether warnings are written and whether they count towards the
    // limit.
    core.reportWarnings = warnings;
    core.countWarnings = warnings;
    core.errorLimit = errorLimit;
    core.showMarkupNumbers = 1;
    VHsys_ClearErrorCounts();
    core.lastMarkupMessage = 0;
    // Reset separately, because VHsys_ClearErrorCounts leaves the progress towards the limit
    // alone.
    core.limitCount = 0;
}

void VHsys_ClearErrorCounts() {
    core.programWarnings = 0;
    core.programErrors = 0;
    core.parseMarkupWarnings = 0;
    core.parseMarkupErrors = 0;
    core.totalMarkupWarnings = 0;
    core.totalMarkupErrors = 0;
}

void VHsys_CountProgramError() {
    ++core.programErrors;
    ++core.limitCount;
}

void VHsys_CountProgramWarning() {
    ++core.programWarnings;
    if (core.countWarnings) ++core.limitCount;
}

void VHsys_CountMarkupWarning() {
    ++core.parseMarkupWarnings;
    ++core.totalMarkupWarnings;
    if (core.countWarnings) ++core.limitCount;
}

// With a limit of 3 the third counted message gives 1. A limit of 0 means no limit, and then only
// an internal error gives 1.
int32_t VHsys_ErrorLimitReached() {
    if (core.internalError) return 1;
    return core.errorLimit != 0 && core.limitCount >= core.errorLimit ? 1 : 0;
}

// The markup pair is in the opposite order to the program pair: warnings in out[2], errors in
// out[3].
void VHsys_GetErrorCounts(uint32_t out[4]) {
    out[0] = core.programErrors;
    out[1] = core.programWarnings;
    out[2] = core.totalMarkupWarnings;
    out[3] = core.totalMarkupErrors;
}

uint32_t VHsys_ClipNameLength(uint32_t n) {
    return n > VHsys_maxQuotedNameLength ? VHsys_maxQuotedNameLength : n;
}

// Returns only when the logger accepted the text. A missing logger or a result of 0 counts as a
// program error and unwinds without a diagnostic, which would have to go through a logger as well.
int32_t VHsys_WriteLog(const char* text, size_t length) {
    VHsys_logger* logger = nullptr;
    VHsys_services* services = VHsys_Services();
    VHsys_logger** slot =
        services != nullptr && services->logger != nullptr ? services->logger : VHsys_LoggerSlot();
    if (slot != nullptr) logger = *slot;
    int32_t result = 0;
    if (logger != nullptr && logger->write != nullptr)
        result = logger->write(logger, text, length, 0, VHsys_emptyText, 0, VHsys_logPlain);
    if (result == 0) {
        VHsys_CountProgramError();
        VHsys_Unwind();
    }
    return result;
}
