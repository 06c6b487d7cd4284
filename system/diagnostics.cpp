// The diagnostic writer: lays a diagnostic out in one text and hands it to
// the logger of the services table.
#include "system/diagnostics.h"

#include <cstdio>
#include <cstring>

#include "system/errors.h"
#include "system/log.h"
#include "system/messages.h"
#include "system/support.h"

namespace {

VHsys_messageHook currentHook = VHsys_WriteDiagnostic;
char* diagnosticBuffer = nullptr;
const char* programName = "quintrel";
char fallbackBuffer[VHsys_diagnosticBufferSize];
// A copy of the layout buffer for pieces that were composed in it (the
// run-time error raisers build their message there and pass it as the text).
char shadowBuffer[VHsys_diagnosticBufferSize];

// Redirects a piece that lies inside the layout buffer to its copy in the
// shadow buffer, so that laying out the header does not overwrite it.
const char* outsideLayout(const char* piece, const char* layout) {
    if (piece == nullptr || piece < layout || piece >= layout + VHsys_diagnosticBufferSize)
        return piece;
    return shadowBuffer + (piece - layout);
}

// Appends pieces to the diagnostic text, never past the budget.
struct Layout {
    char* text;
    size_t used = 0;
    size_t budget;  // characters still free (the NUL is not counted)

    void append(const char* piece, size_t length) {
        if (length > budget) length = budget;
        std::memcpy(text + used, piece, length);
        used += length;
        budget -= length;
        text[used] = '\0';
    }
    void append(const char* piece) { append(piece, std::strlen(piece)); }
    void appendFormatted(const char* format, long value) {
        char piece[64];
        int n = std::snprintf(piece, sizeof piece, format, value);
        if (n > 0)
            append(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n)
                                                                : sizeof piece - 1);
    }
    void appendLine(const char* piece, size_t length) {
        append(piece, length);
        append("\n", 1);
    }
};

VHsys_logger** loggerSlot() {
    VHsys_services* services = VHsys_Services();
    if (services != nullptr && services->logger != nullptr) return services->logger;
    return VHsys_LoggerSlot();
}

bool isEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

void VHsys_SetDiagnosticBuffer(char* buffer) { diagnosticBuffer = buffer; }
void VHsys_SetDiagnosticProgramName(const char* name) { programName = name != nullptr ? name : ""; }

int32_t VHsys_WriteDiagnostic(uint32_t severity, int32_t code, const char* text,
                              const char* detail1, const char* detail2, const char* fileName,
                              int32_t line) {
    VHsys_errorCore& core = VHsys_ErrorCore();
    if (severity == 0 && !core.reportWarnings) return 1;

    Layout out{diagnosticBuffer != nullptr ? diagnosticBuffer : fallbackBuffer, 0,
               VHsys_diagnosticBufferSize - 1};
    const char* pieces[] = {text, detail1, detail2, fileName};
    bool overlaps = false;
    for (const char* piece : pieces) overlaps = overlaps || outsideLayout(piece, out.text) != piece;
    if (overlaps) {
        std::memcpy(shadowBuffer, out.text, VHsys_diagnosticBufferSize);
        shadowBuffer[VHsys_diagnosticBufferSize - 1] = '\0';
        text = outsideLayout(text, out.text);
        detail1 = outsideLayout(detail1, out.text);
        detail2 = outsideLayout(detail2, out.text);
        fileName = outsideLayout(fileName, out.text);
    }
    out.text[0] = '\0';

    out.append("\n");
    out.append(programName);
    out.append(" --\n");

    if (code > 999) {
        out.append(VHsys_productName);
        out.append(" ");
        if (severity != 0) {
            out.appendFormatted("Error %ld", code);
            ++core.programErrors;
            ++core.limitCount;
        } else {
            out.append("Warning");
            VHsys_CountProgramWarning();
        }
    } else {
        out.append(severity != 0 ? "Markup Error" : "Markup Warning");
        if (core.showMarkupNumbers) out.appendFormatted(" (%04.4ld)", code);
    }

    if (!isEmpty(fileName)) {
        out.appendFormatted(" on line %ld in file ", line);
        out.append(fileName);
        out.append(":\n");
    } else {
        out.append(":\n");
    }

    size_t textLength = isEmpty(text) ? 0 : std::strlen(text);
    size_t detail2Length = isEmpty(detail2) ? 0 : std::strlen(detail2);
    const long remaining = static_cast<long>(out.budget);
    if (textLength != 0) out.appendLine(text, textLength);
    if (!isEmpty(detail1)) {
        // Only detail 1 is cut to make room; the main text and detail 2 are
        // short texts of the system (and are clipped by the budget alone).
        long room =
            remaining - 6 - static_cast<long>(textLength) - static_cast<long>(detail2Length);
        size_t keep = std::strlen(detail1);
        if (room <= 0)
            keep = 0;
        else if (keep > static_cast<size_t>(room))
            keep = static_cast<size_t>(room);
        out.appendLine(detail1, keep);
    }
    if (detail2Length != 0) out.appendLine(detail2, detail2Length);

    VHsys_logger** slot = loggerSlot();
    VHsys_logger* logger = slot != nullptr ? *slot : nullptr;
    int32_t written = 0;
    if (logger != nullptr && logger->write != nullptr)
        written = logger->write(logger, out.text, out.used, severity, VHsys_productName,
                                sizeof VHsys_productName - 1, VHsys_logDiagnostic);
    if (written == 0) {
        std::fputs("Quintrel Internal Error: Logger corrupted.\n", stderr);
        return 0;
    }
    return core.errorLimit != 0 && core.limitCount >= core.errorLimit ? 0 : 1;
}

VHsys_messageHook VHsys_SetMessageHook(VHsys_messageHook hook) {
    VHsys_messageHook previous = currentHook;
    currentHook = hook != nullptr ? hook : VHsys_WriteDiagnostic;
    return previous;
}

VHsys_messageHook VHsys_GetMessageHook() { return currentHook; }

int32_t VHsys_ReportMessage(uint32_t severity, int32_t code, const char* text, const char* detail1,
                            const char* detail2, const char* fileName, int32_t line) {
    return currentHook(severity, code, text != nullptr ? text : VHsys_emptyText, detail1, detail2,
                       fileName != nullptr ? fileName : VHsys_emptyText, line);
}
