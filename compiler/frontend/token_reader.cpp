// The token reader.
#include "compiler/frontend/token_reader.h"

#include <cstring>

#include "compiler/frontend/macros.h"
#include "compiler/frontend/scanner.h"
#include "compiler/frontend/support.h"
#include "system/log.h"
#include "system/support.h"

VHcfe_currentToken VHcfe_token;

namespace {

struct PushedBack {
    uint32_t kind;
    char text[VHcfe_maxTokenLength + 1];
    size_t length;
    uint32_t line;
};

struct TokenReader {
    PushedBack* pushed;  // two entries
    int pushedCount;
    bool expandMacros;
    bool macroExpansion;
    bool haveToken;  // a token was made current since start-up
    uint32_t logLine;  // line of the last token written to the log
    bool logLineOpen;
};

TokenReader reader;

void LogText(const char* text, size_t length) {
    VHsys_LogWrite(text, length, 0, "", 0, VHsys_logPlain);
}

// The newline text of the program context ends a log line.
void LogNewline() { LogText(VHsys_NewlineText(), VHsys_NewlineLength()); }

// Writes the current token to the log, one source line per log line.
void LogToken() {
    const VHcfe_currentToken& t = VHcfe_token;
    if (t.kind == VHcfe_tokEndOfFile) {
        if (reader.logLineOpen) LogNewline();
        reader.logLineOpen = false;
        return;
    }
    if (!reader.logLineOpen || t.line != reader.logLine) {
        if (reader.logLineOpen) LogNewline();
    } else {
        LogText(" ", 1);
    }
    reader.logLineOpen = true;
    reader.logLine = t.line;
    if (t.kind == VHcfe_tokBad) {
        LogText("<Bad Token>", 11);
    } else if (t.kind & VHcfe_tokString) {
        // Double quotes, unless the text holds a double quote that is not
        // escaped.
        char quote = '"';
        for (size_t i = 0; i < t.length; ++i) {
            if (t.text[i] == '"' && (i == 0 || t.text[i - 1] != '%')) {
                quote = '\'';
                break;
            }
        }
        LogText(&quote, 1);
        LogText(t.text, t.length);
        LogText(&quote, 1);
    } else {
        LogText(t.text, t.length);
    }
}

void CopyRaw(const VHcfe_scannedToken& raw) {
    VHcfe_currentToken& t = VHcfe_token;
    t.kind = raw.kind;
    t.length = raw.length;
    std::memcpy(t.text, raw.text, raw.length);
    t.text[raw.length] = '\0';
    t.reportLine = reader.haveToken ? t.line : raw.line;
    t.line = raw.line;
    reader.haveToken = true;
}

}  // namespace

void VHcfe_InitTokenReader(uint32_t expandMacros) {
    VHcfe_InitScanner();
    reader = TokenReader{};
    reader.pushed = static_cast<PushedBack*>(VHcfe_AllocateCleared(2 * sizeof(PushedBack)));
    reader.expandMacros = expandMacros != 0;
    reader.macroExpansion = true;
    VHcfe_currentToken& t = VHcfe_token;
    t.kind = VHcfe_tokNone;
    t.length = 0;
    t.text[0] = '\0';
    t.line = 0;
    t.reportLine = 1;
    t.sourceName = "";
    t.savedKind = 0;
    t.savedLength = 0;
    t.savedText[0] = '\0';
}

void VHcfe_TermTokenReader() {
    if (reader.logLineOpen) LogNewline();
    reader = TokenReader{};
    VHcfe_TermScanner();
}

void VHcfe_NextToken() {
    VHcfe_currentToken& t = VHcfe_token;
    if (reader.pushedCount > 0) {
        PushedBack& p = reader.pushed[--reader.pushedCount];
        // The report line is the line of the token before, as for any token.
        t.reportLine = t.line;
        t.kind = p.kind;
        t.length = p.length;
        std::memcpy(t.text, p.text, p.length + 1);
        t.line = p.line;
        return;
    }
    // Raw tokens come through the macro expander, which looks up macro
    // names while expansion is enabled.
    VHcfe_scannedToken raw;
    VHcfe_NextMacroToken(&raw, reader.macroExpansion ? 1 : 0);
    CopyRaw(raw);
    if (reader.expandMacros) LogToken();
}

void VHcfe_PushBackToken(uint32_t kind, const char* text, size_t length, uint32_t line) {
    VHCFE_CHECK(VHcfe_modTokenReader, reader.pushedCount < 2 && length <= VHcfe_maxTokenLength);
    PushedBack& p = reader.pushed[reader.pushedCount++];
    p.kind = kind;
    std::memcpy(p.text, text, length);
    p.text[length] = '\0';
    p.length = length;
    p.line = line;
}

void VHcfe_SaveToken() {
    VHcfe_currentToken& t = VHcfe_token;
    t.savedKind = t.kind;
    std::memcpy(t.savedText, t.text, t.length + 1);
    t.savedLength = t.length;
    t.savedLine = t.line;
    t.savedReportLine = t.reportLine;
}

void VHcfe_PushBackAndRestore() {
    VHcfe_currentToken& t = VHcfe_token;
    VHcfe_PushBackToken(t.kind, t.text, t.length, t.line);
    t.kind = t.savedKind;
    std::memcpy(t.text, t.savedText, t.savedLength + 1);
    t.length = t.savedLength;
    t.line = t.savedLine;
    t.reportLine = t.savedReportLine;
}

void VHcfe_EnableMacroExpansion() { reader.macroExpansion = true; }
void VHcfe_DisableMacroExpansion() { reader.macroExpansion = false; }
int VHcfe_MacroExpansionEnabled() { return reader.macroExpansion ? 1 : 0; }

void VHcfe_SourceOpened(const char* name) { VHcfe_token.sourceName = name; }
void VHcfe_SourceClosed(const char* name) { VHcfe_token.sourceName = name; }
