// SGML-IN, SGML-OUT, the record splitter and the line-end shift.
#include "runtime/markup/record_ends.h"

#include <cstdio>
#include <cstring>

#include "runtime/markup/parse_requests.h"
#include "system/arena.h"
#include "system/support.h"
#include "vm/domains.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

namespace {

[[noreturn]] void internalError(int line) { VHmkp_InternalError(VHmkp_moduleRecordEnds, line); }

[[noreturn]] void refuse(const char* format, const char* action) {
    char detail[200];
    std::snprintf(detail, sizeof detail, format, action);
    VHvm_RaiseRunError(VHerr_actionNotAllowedHere, detail, "");
}

// Replaces a request text by a copy of the string on top of the string
// stack, which is popped.
void storeTopString(char** text, uint32_t* length) {
    // The entry is only referred to, so its text is copied out before the pop. The stored text has
    // no terminator; the length alone bounds it. An unchanged length keeps the buffer, so 2 bytes
    // over 2 bytes are overwritten in place.
    VHvm_stringEntry& top = VHvm_TopString();
    uint32_t n = VHvm_StringLength(top);
    if (n != *length) {
        VHmpa_FreeAndClear(*text);
        if (n != 0) *text = static_cast<char*>(VHmpa_Allocate(n));
        *length = n;
    }
    if (n != 0) VHvm_CopyStringEntry(top, *text, n);
    VHvm_PopStrings(1);
}

// SGML-IN: the SGML-IN text from the operand (1: the program's own line-end
// text) or from the string on top of the stack.
void sgmlIn(uint32_t operand) {
    const char* name = "SGML-IN";
    if (VHvm_executionDomain == 3)
        refuse("%s actions are not allowed in the current domain.", name);
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    if (r == nullptr)
        refuse("%s actions are not allowed when there is no active markup parsing state.", name);
    VHmkp_nestedInput* input = r->inputs;
    if (input == nullptr)
        refuse("%s actions are not allowed when the #SGML stream is not active.", name);
    if (input->outer != nullptr)
        refuse("%s actions are not allowed when the #SGML stream isn't active.", name);
    // A line end matched only in part is settled before the SGML-IN text changes. With carriage
    // return and line feed as the line end and n at 1, the lone carriage return is appended at
    // bufferFill and committed as one byte. Clearing both counts keeps it from being counted later
    // as the start of a line end.
    if (uint32_t n = input->partialLineEnd;
        n != 0 && input->buffer != nullptr && r->context != nullptr && input->sourceKind == 1) {
        // Bytes of a line end held back reach the parser as they were.
        if (n > input->bufferSize - input->bufferFill) internalError(__LINE__);
        std::memcpy(input->buffer + input->bufferFill, VHmkp_LineEndText(), n);
        input->bufferFill += n;
        ++input->textChanges;
        if (!r->parser.CommitInput(r->context, n, 0)) internalError(__LINE__);
        input->partialLineEnd = input->carriedPartial = 0;
    }
    // Pushing the program's own line end lets both forms go through storeTopString, which pops one
    // string.
    if (operand == 1)
        VHvm_PushTextString(VHmkp_LineEndText(), static_cast<uint32_t>(VHmkp_LineEndLength()));
    storeTopString(&r->sgmlInText, &r->sgmlInLength);
    for (VHmkp_nestedInput* i = r->inputs; i != nullptr; i = i->outer) i->sourceKind = 1;
}

void sgmlOut(uint32_t operand) {
    const char* name = "SGML-OUT";
    if (VHvm_executionDomain != 5 && VHvm_executionDomain != 6)
        refuse("%s actions are allowed only in the element domain.", name);
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    if (r == nullptr)
        refuse("%s actions are not allowed when there is no active markup parsing state.", name);
    // This form takes no string from the stack. The flag is set at once, but the reset does
    // nothing until the parse's syntax is settled.
    if (operand == 1) {
        r->recordEndReset = 1;
        VHmkp_ResetRecordEndText();
        return;
    }
    storeTopString(&r->recordEndText, &r->recordEndLength);
}

// SgmlIn: SGML-IN.
int32_t opSgmlIn() {
    sgmlIn(VHvm_ip[1].word);
    VHvm_ip += 2;
    return 1;
}

// SgmlOut: SGML-OUT.
int32_t opSgmlOut() {
    sgmlOut(VHvm_ip[1].word);
    VHvm_ip += 2;
    return 1;
}

// PushCrLf: pushes carriage return and line feed as an owned string.
int32_t opPushCrLf() {
    char* text = static_cast<char*>(VHmpa_Allocate(2));
    text[0] = 13;
    text[1] = 10;
    VHvm_PushOwnedText(text, 2);
    VHvm_ip += 1;
    return 1;
}

}  // namespace

// This and VHmkp_LineEndLength must keep the same test for an empty newline text, or a pointer
// would be paired with the wrong length.
const char* VHmkp_LineEndText() {
    const std::string& text = VHvm_Program().newlineText;
    return text.empty() ? VHsys_NewlineText() : text.data();
}

size_t VHmkp_LineEndLength() {
    const std::string& text = VHvm_Program().newlineText;
    return text.empty() ? VHsys_NewlineLength() : text.size();
}

int32_t VHmkp_SetUpSgmlInBuffer(VHmkp_nestedInput* input) {
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    input->sourceKind = 1;
    // A buffer that the record already has is used again at its own size; only the fill and the
    // counts start over, with lines counted from 1.
    if (input->buffer == nullptr) {
        input->buffer = static_cast<unsigned char*>(VHmpa_Allocate(VHmkp_sgmlInBufferSize));
        input->bufferSize = VHmkp_sgmlInBufferSize;
    }
    input->ownsBuffer = 1;
    input->bufferFill = 0;
    ++input->textChanges;
    input->vanishedCount = 0;
    input->lineCount = input->snapshotLineCount = 1;
    if (r->context == nullptr) return 1;  // the parser comes once the document starts
    r->parser.SetInputBuffer(r->context, input->buffer, 0, input->bufferSize, 0);
    return 1;
}

void VHmkp_ResetRecordEndText() {
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    if (r == nullptr || !r->syntaxSettled) return;
    if (r->recordEndLength != 1) {
        VHmpa_FreeAndClear(r->recordEndText);
        r->recordEndText = static_cast<char*>(VHmpa_Allocate(1));
        r->recordEndLength = 1;
    }
    r->recordEndText[0] = static_cast<char>(r->recordEnd);
}

void VHmkp_StartRecordSplitter(const char* text, size_t length, VHmkp_recordSplitter* s) {
    // Only the text is set here; recordEnd, recordStart and pendingBreak are the caller's to give.
    // A break still pending from the text before is delivered first, and a record start that opens
    // the new text is dropped with it.
    s->text = text;
    s->remaining = length;
}

int32_t VHmkp_NextRecordPieceWith(const char** text, size_t* length, VHmkp_recordSplitter* s,
                                  const char* recordEndText, size_t recordEndLength) {
    while (true) {
        // Testing for the end first also guards the read of *s->text below. For ab, record end,
        // record start, cd, the calls give ab, the record-end text, cd and then 0. Pieces of text
        // point into the caller's text and are not copied.
        if (s->remaining == 0) {
            if (!s->pendingBreak) return 0;
            s->pendingBreak = 0;
            *text = recordEndText;
            *length = recordEndLength;
            return 1;
        }
        if (s->pendingBreak) {
            s->pendingBreak = 0;
            if (static_cast<unsigned char>(*s->text) == s->recordStart) {
                ++s->text;
                --s->remaining;
            }
            *text = recordEndText;
            *length = recordEndLength;
            return 1;
        }
        const char* start = s->text;
        const void* found = std::memchr(start, s->recordEnd, s->remaining);
        if (found == nullptr) {
            *text = start;
            *length = s->remaining;
            s->text += s->remaining;
            s->remaining = 0;
            return 1;
        }
        size_t n = static_cast<size_t>(static_cast<const char*>(found) - start);
        s->text += n + 1;
        s->remaining -= n + 1;
        // The break is delivered by a later step. For a record end in front of more text the loop
        // goes round and returns the record-end text at once, without an empty piece.
        s->pendingBreak = 1;
        // An empty piece is returned only for a record end at the very end.
        if (n != 0 || s->remaining == 0) {
            *text = start;
            *length = n;
            return 1;
        }
    }
}

int32_t VHmkp_NextRecordPiece(const char** text, size_t* length, VHmkp_recordSplitter* s) {
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    // A parse must be current. Its record-end text is read anew at each call, so an SGML-OUT
    // between two pieces holds for the next break.
    return VHmkp_NextRecordPieceWith(text, length, s, r->recordEndText, r->recordEndLength);
}

uint32_t VHmkp_NewlineShift(const char* lineEnd, uint32_t n, char* out) {
    // Finds the smallest shift at which the rest of the match is again a start of the line end.
    // For abab with n at 3, s at 1 compares ba with ab and fails, s at 2 compares a with a, so 2
    // bytes are released and 1 stays matched. n must be at least 1, and out needs room for up to n
    // bytes.
    uint32_t s = 1;
    for (; s < n; ++s)
        if (std::memcmp(lineEnd + s, lineEnd, n - s) == 0) break;
    if (out != nullptr) std::memcpy(out, lineEnd, s);
    return s;
}

void VHmkp_RegisterRecordEndHandlers(VHvm_opcodeHandler* table) {
    table[VHop_SgmlIn] = opSgmlIn;
    table[VHop_SgmlOut] = opSgmlOut;
    table[VHop_PushCrLf] = opPushCrLf;
}
