// Run-time errors: every failure of a running program ends here.
#include "vm/run_errors.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <cstring>
#include <vector>

#include "run_time.h"
#include "system/diagnostics.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/catch_throw.h"
#include "vm/loader.h"
#include "vm/call_stack.h"
#include "vm/program.h"

namespace {

struct CodeLocation {
    uint32_t first;
    uint32_t last;
    const char* fileName;
    std::vector<std::pair<uint32_t, int32_t>> pairs;  // ascending code index, line
};

struct RunErrorState {
    int32_t unwindPropagation = 0;
    int32_t halted = 0;
    int32_t haltCode = 0;
    int32_t haltRequested = 0;
    int32_t haltAtOnce = 0;
    int32_t showMarkupNumbers = 1;
    VHsys_messageHook previousHook = nullptr;
    std::vector<CodeLocation> locations;
};

RunErrorState& state() {
    static RunErrorState s;
    return s;
}

// The run time's message hook: diagnostics go on to the hook that was in
// force when the run started.
int32_t runMessageHook(uint32_t severity, int32_t code, const char* text, const char* detail1,
                       const char* detail2, const char* fileName, int32_t line) {
    VHsys_messageHook previous = state().previousHook;
    if (previous == nullptr || previous == runMessageHook) previous = VHsys_WriteDiagnostic;
    return previous(severity, code, text, detail1, detail2, fileName, line);
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The file name of a location record: the pool keeps texts without a
// terminator, so the name ends at the first NUL of the data (the loader puts
// one after the last byte) and is cut at 1024 bytes.
const char* fileNameAt(uint32_t offset) {
    if (!VHvm_IsProgramDataRange(offset, 0)) return "";
    return VHvm_ProgramDataAddress(offset);
}

}  // namespace

void VHvm_InitRunErrors(int32_t showMarkupNumbers) {
    RunErrorState& s = state();
    uint32_t counts[4];
    (void)counts;
    VHsys_ClearErrorCounts();
    s.showMarkupNumbers = showMarkupNumbers;
    // The diagnostic writer leaves the number out of markup diagnostics
    // under -noernum.
    VHsys_ErrorCore().showMarkupNumbers = showMarkupNumbers;
    VHsys_messageHook previous = VHsys_SetMessageHook(runMessageHook);
    if (previous != runMessageHook) s.previousHook = previous;
    s.haltRequested = 0;
    s.haltAtOnce = 0;
    s.unwindPropagation = 0;
    s.locations.clear();
}

void VHvm_TermRunErrors() {
    RunErrorState& s = state();
    VHsys_SetMessageHook(s.previousHook != nullptr ? s.previousHook : VHsys_WriteDiagnostic);
    s.previousHook = nullptr;
    s.locations.clear();
}

void VHvm_ClearCodeLocations() { state().locations.clear(); }

void VHvm_ReadCodeLocations(const VHimg_reader& reader) {
    RunErrorState& s = state();
    s.locations.clear();
    uint32_t count = 0;
    if (!VHimg_GetSectionHeader(reader, VHimg_secCodeLocations, count)) VHvm_RaiseCorruptProgram();
    const uint32_t codeSize = VHvm_Program().codeSize;
    for (uint32_t i = 0; i < count; ++i) {
        VHimg_codeLocationRecord record;
        if (!VHimg_GetRecord(reader, record)) VHvm_RaiseCorruptProgram();
        if (record.first > record.last || record.last >= codeSize || record.pairCount == 0 ||
            !VHvm_IsProgramDataRange(record.fileOffset, 0))
            VHvm_RaiseCorruptProgram();
        CodeLocation location;
        location.first = record.first;
        location.last = record.last;
        location.fileName = fileNameAt(record.fileOffset);
        // The count comes from outside: it sizes the vector only up to a bound.
        location.pairs.reserve(std::min<uint32_t>(record.pairCount, 1024));
        // The pairs are read a few hundred at a time rather than one by one.
        constexpr uint32_t pairWords = VHimg_codePositionPair::wordCount;
        constexpr uint32_t piecePairs = 512;
        uint32_t words[piecePairs * pairWords];
        for (uint32_t k = 0; k < record.pairCount;) {
            const uint32_t run = std::min(record.pairCount - k, piecePairs);
            if (!VHimg_GetWords(reader, words, run * pairWords)) VHvm_RaiseCorruptProgram();
            for (uint32_t i = 0; i < run; ++i) {
                VHimg_codePositionPair pair;
                pair.fromWords(words + i * pairWords);
                if (pair.codeOffset >= codeSize) VHvm_RaiseCorruptProgram();
                location.pairs.emplace_back(pair.codeOffset, static_cast<int32_t>(pair.line));
            }
            k += run;
        }
        // The image holds the pairs newest first; the lookup wants them in
        // ascending code order, pairs of one offset in the image's order.
        // Newest first is most often strictly descending, and then reversed.
        auto& pairs = location.pairs;
        auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
        bool descending = true;
        for (size_t k = 1; k < pairs.size() && descending; ++k)
            descending = pairs[k].first < pairs[k - 1].first;
        if (descending)
            std::reverse(pairs.begin(), pairs.end());
        else if (!std::is_sorted(pairs.begin(), pairs.end(), before))
            std::stable_sort(pairs.begin(), pairs.end(), before);
        s.locations.push_back(std::move(location));
    }
}

const VHvm_slot* VHvm_positionFallback = nullptr;

void VHvm_SourcePositionOfCode(const VHvm_slot* address, const char** fileName, int32_t* line) {
    *fileName = "";
    *line = 0;
    int64_t index = VHvm_CodeIndexOfAddress(address);
    if (index < 0) return;
    const uint32_t at = static_cast<uint32_t>(index);
    for (const CodeLocation& location : state().locations) {
        if (location.first > at || location.last < at) continue;
        // The last pair at or before the address; the first pair when the
        // address lies before all of them.
        size_t k = 0;
        while (k + 1 < location.pairs.size() && location.pairs[k + 1].first <= at) ++k;
        *fileName = location.fileName;
        *line = location.pairs[k].second;
        return;
    }
    if (VHvm_positionFallback != nullptr && VHvm_positionFallback != address) {
        const VHvm_slot* fallback = VHvm_positionFallback;
        VHvm_positionFallback = nullptr;
        VHvm_SourcePositionOfCode(fallback, fileName, line);
        VHvm_positionFallback = fallback;
    }
}

namespace {

int32_t reportAtInstruction(uint32_t severity, int32_t code, const char* message,
                            const char* detail1, const char* detail2) {
    const char* fileName = "";
    int32_t line = 0;
    VHvm_SourcePositionOfCode(VHvm_ip, &fileName, &line);
    return VHsys_ReportMessage(severity, code, orEmpty(message), orEmpty(detail1), orEmpty(detail2),
                               fileName, line);
}

// Steps 1 to 7 of raising: offer, count, report. Returns after the report.
void offerCountAndReport(VHsys_error error, const char* message, const char* detail1,
                         const char* detail2) {
    RunErrorState& s = state();
    int32_t code = VHsys_ErrorCode(error);
    s.unwindPropagation = 0;
    if (VHvm_ThrowToProgramErrorCatch(code, message, detail1, detail2)) return;
    VHvm_CountErrorInScopeMark();
    if (reportAtInstruction(VHsys_severityEndsWork, code, message, detail1, detail2) == 0)
        s.unwindPropagation = 1;
    if (VHsys_IsMessageBufferClaimed()) VHsys_ReleaseMessageBuffer();
}

}  // namespace

void VHvm_ReportConflictingDocumentRules(const char* const* files, const int32_t* lines,
                                         uint32_t count, bool atLastRule) {
    constexpr size_t limit = 4092;
    std::string text = "For #DOCUMENT.\nConflicting rules found on the following lines:";
    for (uint32_t i = 0; i < count; ++i) {
        char line[600];
        std::snprintf(line, sizeof line, "\n\t line %ld in file %.500s",
                      static_cast<long>(lines[i]), files[i] != nullptr ? files[i] : "");
        if (text.size() + std::strlen(line) > limit) break;
        text += line;
    }
    text += '.';
    int32_t answer;
    if (atLastRule && count != 0) {
        const VHsys_error error = VHerr_multipleDeclarationsSelected;
        answer = VHsys_ReportMessage(
            VHsys_severityError, VHsys_ErrorCode(error), VHsys_ErrorText(error), text.c_str(), "",
            files[count - 1] != nullptr ? files[count - 1] : "", lines[count - 1]);
    } else {
        answer = VHvm_ReportRunMessage(VHsys_severityError, VHerr_multipleDeclarationsSelected,
                                       text.c_str(), "");
    }
    if (answer == 0) VHsys_Unwind();
}

int32_t VHvm_ReportRunMessage(uint32_t severity, VHsys_error error, const char* detail1,
                              const char* detail2) {
    return reportAtInstruction(severity, VHsys_ErrorCode(error), VHsys_ErrorText(error), detail1,
                               detail2);
}

void VHvm_RaiseRunError(VHsys_error error, const char* detail1, const char* detail2) {
    offerCountAndReport(error, VHsys_ErrorText(error), detail1, detail2);
    VHsys_Unwind();
}

void VHvm_RaiseComposedRunError(VHsys_error error, const char* message, const char* detail1,
                                const char* detail2) {
    offerCountAndReport(error, message, detail1, detail2);
    VHsys_Unwind();
}

void VHvm_RaiseRunErrorAndContinue(VHsys_error error, const char* detail1, const char* detail2) {
    offerCountAndReport(error, VHsys_ErrorText(error), detail1, detail2);
}

void VHvm_RaiseComposedRunErrorAndContinue(VHsys_error error, const char* message,
                                           const char* detail1, const char* detail2) {
    offerCountAndReport(error, message, detail1, detail2);
}

void VHvm_ReportFatalRunError(VHsys_error error, const char* detail1, const char* detail2) {
    VHvm_ReportRunMessage(VHsys_severityEndsWork, error, detail1, detail2);
    if (VHsys_IsMessageBufferClaimed()) VHsys_ReleaseMessageBuffer();
    VHsys_Unwind();
}

void VHvm_ThrowExternalException(VHsys_error error, const char* message, const char* detail1,
                                 const char* detail2) {
    const int32_t code = VHsys_ErrorCode(error);
    if (message == nullptr) message = VHsys_ErrorText(error);
    char identity[64];
    std::snprintf(identity, sizeof identity,
                  code >= 100 && code <= 199 ? "ZQ_File_Error:%ld" : "ZQ_ExtFun_Error:%ld",
                  static_cast<long>(code));
    state().unwindPropagation = 0;
    const char* fileName = "";
    int32_t line = 0;
    VHvm_SourcePositionOfCode(VHvm_ip, &fileName, &line);
    std::string text = VHsys_ComposeMessageLines(message, detail1, detail2);
    char location[1200];
    std::snprintf(location, sizeof location, "line %ld, file %s", static_cast<long>(line),
                  fileName);
    if (VHvm_ThrowToBuiltinCatch(2, 0, identity, static_cast<uint32_t>(std::strlen(identity)),
                                 text.data(), static_cast<uint32_t>(text.size()), location,
                                 static_cast<uint32_t>(std::strlen(location)))) {
        if (VHsys_IsMessageBufferClaimed()) VHsys_ReleaseMessageBuffer();
        VHsys_Unwind();
    }
    char* composed = VHsys_ScratchBuffer(0);
    VHsys_FormatBounded(composed, VHsys_scratchBufferSize, "%s", text.c_str());
    char* second = VHsys_ScratchBuffer(1);
    VHsys_FormatBounded(second, VHsys_scratchBufferSize,
                        "No catch #external-exception was available for this exception (%s).",
                        identity);
    VHvm_RaiseComposedRunError(VHerr_uncaughtExternalException, composed, second, "");
}

void VHvm_RaiseCorruptProgram() {
    // Nothing a damaged program left deferred is trusted enough to resolve.
    VHio_MarkReferentRunFailed();
    VHsys_ReportMessage(VHsys_severityEndsWork, VHsys_ErrorCode(VHerr_corruptImage),
                        VHsys_ErrorText(VHerr_corruptImage), "", "", "", 0);
    if (VHsys_IsMessageBufferClaimed()) VHsys_ReleaseMessageBuffer();
    VHsys_Unwind();
}

void VHvm_RaiseInternalLimit(const char* detail) {
    VHvm_RaiseRunError(VHerr_internalLimit, detail, "");
}

void VHvm_RaiseStackLimit() {
    VHvm_RaiseInternalLimit("Exceeded maximum depth of nested function calls, rules and blocks.");
}

void VHvm_RecordHalt(int32_t code, int32_t kind) {
    RunErrorState& s = state();
    s.halted = 1;
    s.haltCode = code;
    if (kind == 2)
        s.haltAtOnce = 1;
    else
        s.haltRequested = 1;
}

void VHvm_NoteHaltAtOnce() { state().haltAtOnce = 1; }
int32_t VHvm_HaltRequested() { return state().haltRequested; }
int32_t VHvm_HaltAtOnce() { return state().haltAtOnce; }

int32_t VHvm_GetHaltRecord(int32_t* code) {
    if (!state().halted) return 0;
    *code = state().haltCode;
    return 1;
}

int32_t VHvm_GetUnwindPropagation() { return state().unwindPropagation; }
void VHvm_SetUnwindPropagation(int32_t value) { state().unwindPropagation = value; }

// The loader checks every word a saved program gives it, but what an
// operand means to its instruction at run time (a mode, a kind, the values an
// instruction finds on the stacks) the machine trusts to the compiler. In a
// program read from outside a broken trust is a damaged image, reported as
// such; in one compiled by this run it stays an internal error. Either way
// the machine's state is no longer sound, so nothing of the program runs on
// (no cleanup code, no catch): the flag of the error core says so.
void VHvm_InternalError(int32_t module, int32_t line) {
    if (VHvm_ProgramCameFromOutside()) {
        VHsys_ErrorCore().internalError = 1;
        VHvm_RaiseCorruptProgram();
    }
    VHsys_InternalError(module, line);
}
