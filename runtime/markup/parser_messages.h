// Parser messages: a markup error or warning is counted, its detail
// template expanded against the parse state, and the diagnostic written to
// the log, or kept for the program's MARKUP-ERROR rule, which sees its pieces
// as its input and decides whether it is written too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct VHmkp_parseRequest;
struct VHkrn_entity;

// The name of an entity's kind of declaration ("NDATA", "external text",
// ...; the empty text for a kind out of range).
const char* VHmkp_EntityKindName(uint32_t kind);
// The detail line that names an entity in a run-time message: "For the
// NDATA entity 'pic'." (an entity without a name reads "#DEFAULT").
std::string VHmkp_FormatEntityLine(const VHkrn_entity* entity);

void VHmkp_InitParserMessages();
void VHmkp_TermParserMessages();

// The severity of a parser message event: 0 (a warning) for event 2, and
// for the one error of the SGML declaration's version literal that is
// reported as a warning; else 1.
int32_t VHmkp_ParserMessageSeverity(VHmkp_parseRequest* request, uint32_t event);

// Counts the message of the request's parser and writes it, or defers it
// when the program has MARKUP-ERROR rules. Returns 1 when it was deferred.
int32_t VHmkp_ReportParserMessage(VHmkp_parseRequest* request, int32_t isError);

// Reports as markup error 257 text that the parser passed over and no
// INVALID-DATA rule received, naming it, at the line where it began; as
// VHmkp_ReportParserMessage otherwise.
int32_t VHmkp_ReportIgnoredText(VHmkp_parseRequest* request, const std::string& text, int32_t line);
// The line of the parser's position in its input.
int32_t VHmkp_ParserLine(VHmkp_parseRequest* request);

// Counts a markup error that the run time itself finds in a parse.
void VHmkp_CountMarkupError(VHmkp_parseRequest* request);

// The message kept for the MARKUP-ERROR rule, read by the rule's
// instructions and written after it.
struct VHmkp_deferredMessage {
    int32_t pending;
    int32_t isError;
    uint32_t number;
    const char* text;
    const char* detail1;
    const char* detail2;
    const char* fileName;
    int32_t line;
};
const VHmkp_deferredMessage& VHmkp_DeferredMessage();
// Piece i (0 to 5: class, message, additional info, recovery info, file
// name, line number) of the kept message as the rule's capture; false when
// the message does not give it.
bool VHmkp_DeferredPiece(uint32_t i, const char** text, size_t* length);
// The predefined counters #CLASS, #ERROR-CODE and #LINE-NUMBER and the
// streams #ADDITIONAL-INFO, #FILE-NAME, #MESSAGE and #RECOVERY-INFO are
// instances of the MARKUP-ERROR rules' own while they run, set from the
// kept message: #ADDITIONAL-INFO and #RECOVERY-INFO only when the message
// gives them, else they stay unattached. Afterwards the program's shelves
// have their own values back.
struct VHmkp_errorShelves {
    int32_t counters[3];
    struct VHio_stream* streams[4];
};
void VHmkp_BindErrorShelves(VHmkp_errorShelves* saved);
void VHmkp_UnbindErrorShelves(const VHmkp_errorShelves* saved);
// The rule's LOG: the message is written after the rule as well.
void VHmkp_RequestParserDiagnostic();
// After the rule: writes the kept message unless a rule ran and did not ask
// for it; clears it.
void VHmkp_EmitParserDiagnostic(int32_t ruleRan);
