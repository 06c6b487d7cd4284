// The input side of a parse and the feeding of its text to the parser.
//
// The text a parser reads comes from one of two kinds of input side: an
// input source read straight into the parser (the program's main input, a
// file, a string, #CURRENT-INPUT, #PROCESS-INPUT), or program code running
// in the input domain (the find-rule driver of a translation, the internal
// function of a parse action) whose output to the #SGML stream is the
// document. Either way the dispatcher asks for more whenever the parser runs
// out, and the text is copied into the parser's SGML-IN buffer with each of
// the program's line ends replaced by the parse's SGML-IN text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/machine.h"

struct VHmkp_parseRequest;
struct VHmkp_nestedInput;
struct VHio_inputSource;
struct VHvm_buffer;

// Input-side modes of the invocation state.
enum : int32_t {
    VHmkp_inputCode = 0,
    VHmkp_inputDirect = 1,
};

// Starts the prepared input side of the current request (the parse action's
// content processing starts).
void VHmkp_StartInputSide();
// Releases the input source and the INPUT function's values a request still
// holds (a request that ends without its input side having run).
void VHmkp_ReleaseInputHoldings(VHmkp_parseRequest* r);
// Drops an input side that was prepared and never started.
void VHmkp_DropPreparedInputSide();
// Ends the input side of the request: sources released, code frames gone.
void VHmkp_EndInputSide(VHmkp_parseRequest* request);

// Events 3 and 4: gives the parser more of its input. The parser context
// exists.
void VHmkp_SupplyInput(VHmkp_parseRequest* request);
// Before the parser of an XML document is chosen: copies text into the
// SGML-IN buffer without a parser; 1 when the input has ended. *full is 1
// when the buffer can take nothing more of the input.
int32_t VHmkp_FillUndecidedBuffer(VHmkp_parseRequest* request, int32_t* full);

// The copy of input into the SGML-IN buffer with the line-end translation,
// exposed for tests: copies from text (length n) into out (room bytes),
// replacing each occurrence of lineEnd by sgmlIn. *partial carries the bytes
// of lineEnd matched at the end of the text from one call to the next; a
// match split across two calls is still replaced once. Returns the bytes
// written; *consumed the input bytes taken; *lines counts line ends. With an
// empty sgmlIn and an input record given, each line end is noted in the
// record at its place in the buffer (out lies in the record's buffer).
size_t VHmkp_CopyWithLineEnds(const char* text, size_t n, unsigned char* out, size_t room,
                              const char* lineEnd, uint32_t lineEndLength, const char* sgmlIn,
                              uint32_t sgmlInLength, uint32_t* partial, size_t* consumed,
                              uint32_t* lines, struct VHmkp_nestedInput* marks = nullptr);

// The line ends of the input record that left no text in its buffer at or
// after the buffer offset.
uint32_t VHmkp_VanishedLineEndsFrom(const struct VHmkp_nestedInput* input, size_t offset);

// The "Markup Stream" context of a MARKUP-ERROR rule, for a program whose
// rules write to #SGML: while the rule runs, what it writes to #SGML is
// collected apart from the input side's text; when the rule has ended, the
// text becomes what the request's parser reads next, after what its buffer
// holds. A rule that writes nothing gives the parser nothing.
struct VHmkp_markupStreamContext {
    int32_t active;
    int32_t opened;  // #SGML was not open: it was opened for the rule
    VHvm_buffer* saved;  // the input side's buffer, and what it had collected
    uint32_t savedCount;
};
// 1 when the program asked for the markup stream of MARKUP-ERROR rules.
int32_t VHmkp_ErrorRulesUseMarkupStream();
// 0 when the program said that its MARKUP-ERROR rules never read a message's
// additional information (the ADDITIONAL-INFO pattern variable or the
// #ADDITIONAL-INFO stream); 1 otherwise.
int32_t VHmkp_ErrorRulesReadDetail();
// The program has MARKUP-ERROR rules and they write to the parser: the
// parser then learns of the end of its input only once it has read all it
// holds, so that what a rule writes on an error in that text comes first.
bool VHmkp_ErrorRulesWriteToParser();
void VHmkp_PushMarkupStreamContext(VHmkp_markupStreamContext* context);
// The rule ended: its text goes to the request's parser; the context goes.
void VHmkp_TakeMarkupStreamPiece(VHmkp_markupStreamContext* context, VHmkp_parseRequest* request);
// The context goes without its text (the rule was unwound).
void VHmkp_PopMarkupStreamContext(VHmkp_markupStreamContext* context);
// At the end of a parse: text the MARKUP-ERROR rules wrote after the parser
// had read the end of its input cannot be parsed any more; it is reported
// (error 6113) and dropped, not lost without a word.
void VHmkp_ReportUnparsedMarkupStream(VHmkp_parseRequest* request);

void VHmkp_RegisterInvocationHandlers(VHvm_opcodeHandler* table);
