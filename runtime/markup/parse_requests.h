// The stack of parse requests: one record per markup parse the program makes
// (a translation's document, a DO SGML-PARSE or DO XML-PARSE action, a
// subdocument), stacked over the base request that lives for the whole run.
// A request names the parser that parses it, owns the parser's context in
// memory the run time hands it, holds the nine bound parser operations and
// the inputs, texts and flags that the event dispatcher reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "markup_parser.h"
#include "runtime/markup/record_ends.h"
#include "runtime/markup/rule_runners.h"
#include "system/error_codes.h"
#include "vm/machine.h"

struct VHvm_buffer;
struct VHvm_cell;
struct VHmkp_elementContext;
struct VHmkp_inputArguments;
struct VHmkp_nestedInput;

// Module numbers of the internal errors of the markup run time.
enum : int32_t {
    VHmkp_moduleParseRequests = 4102,
    VHmkp_moduleRecordEnds = 4103,
    VHmkp_moduleInvocation = 4104,
    VHmkp_moduleKeptDtds = 4106,
    VHmkp_moduleDispatcher = 4107,
    VHmkp_moduleInputFeed = 4108,
    VHmkp_moduleHandlers = 4109,
    VHmkp_moduleDelivery = 4110,
    VHmkp_moduleRuleTables = 4111,
    VHmkp_moduleMarkupNames = 4112,
    VHmkp_moduleElementOps = 4113,
    VHmkp_moduleAttributes = 4115,
    VHmkp_moduleRuleRunners = 4116,
};

[[noreturn]] inline void VHmkp_InternalError(int32_t module, int32_t line) {
    VHvm_InternalError(module, line);
}
#define VHMKP_REQUIRE(module, condition)                           \
    do {                                                           \
        if (!(condition)) VHmkp_InternalError((module), __LINE__); \
    } while (0)

// Parser kinds: the SGML kernel, XML documents through the kernel in its XML
// mode, the XML instance parser; 0 only in the base request.
enum VHmkp_parserKind : int32_t {
    VHmkp_parserSgml = 1,
    VHmkp_parserXmlKernel = 2,
    VHmkp_parserXmlInstance = 3,
};

// What the run time reads of a parser beside its table, picked with the
// table where a request's parser is bound (parse_requests.cpp) and read
// wherever the run time would otherwise ask which parser runs.
struct VHmkp_parserDescription {
    int32_t kind;  // VHmkp_parserKind
    // Fills the parser's table, and makes the syntax a parse of it starts
    // from (0 while the parser wants more memory).
    void (*fillInterface)(VHkrn_parserInterface* table);
    int (*createSyntax)(VHkrn_parserFrame* context);
    // The language's names: of a stream attached to the parser, and of the
    // action that starts a parse of it.
    const char* languageName;
    const char* actionName;
    // The DTDS list that keeps its DTDs (1 SGML-DTDS, 2 XML-DTDS), and the
    // run-time errors of the language: no DTD of an earlier parse to use,
    // a start element that the DTD does not declare, a parse action where
    // a parse of the language runs.
    int32_t keptDtdList;
    VHsys_error noCurrentDtd;
    VHsys_error undeclaredStartElement;
    VHsys_error parseInParserContext;
    // What its parses do: the document is XML (its text is UTF-8); the
    // parser reads markup declarations (its attributes are declared: the
    // XML instance parser's are names only, and it has no prolog end); the
    // parse has short-reference maps, which the parser's records of its
    // open elements carry; a subdocument takes the syntax of the nearest
    // enclosing parse that holds subdocuments, and only those count as
    // subdocument levels; the document may open with an SGML declaration,
    // which settles the syntax; characters come as UTF-8 unless the request
    // asks for bytes; an XML-PARSE DOCUMENT waits for the start of the
    // document to choose the parser (with a document type declaration or
    // without); text passed over that no INVALID-DATA rule takes is
    // reported by the run time (the parser says nothing of it).
    bool xmlDocument;
    bool readsDeclarations;
    bool shortReferenceMaps;
    bool holdsSubdocuments;
    bool sgmlDeclaration;
    bool utf8Output;
    bool choosesAtDocumentStart;
    bool reportsUnclaimedText;
};

// Where the text of one input level of a parse comes from, and the 16484-byte
// buffer the parser reads it in (the SGML-IN buffer). A token that the
// parser can only read whole and that is longer than the buffer makes the
// buffer grow to hold it.
inline constexpr size_t VHmkp_sgmlInBufferSize = 16484;
inline constexpr size_t VHmkp_giveBackThreshold = 16384;

using VHmkp_nameRoutine = const char* (*)();

struct VHmkp_nestedInput {
    VHmkp_nestedInput* outer;
    char* nameCopy;  // made on first demand for messages
    int32_t sourceKind;  // 1 copied into the SGML-IN buffer, 0 installed directly
    // The hand-over state, written by the input side.
    int32_t inputEnded;  // nothing more will come
    int32_t endOfFile;  // the piece handed over ends its file or source
    int32_t pieceReady;
    int32_t handOverCount;  // 1 for the first piece of a new source
    size_t pieceSize;
    int32_t resetMark;
    VHmkp_nameRoutine nameRoutine;
    // The copy into the SGML-IN buffer.
    size_t remaining;  // bytes of the piece not copied yet
    VHvm_buffer* piece;  // the piece handed over
    const void* chunk;  // current chunk of the piece and the offset in it
    size_t offset;
    uint32_t partialLineEnd;  // bytes of the line-end text matched and held back
    uint32_t carriedPartial;  // held back at the end of the last piece and given as plain text
    uint32_t heldReturn;  // a carriage return at the end of a piece, waiting for a line feed
    size_t bufferFill;
    uint32_t lineCount;
    // Taken before each copy, so that messages can count lines up to the
    // parser's position in the buffer.
    size_t snapshotFill;
    uint32_t snapshotPartial;
    uint32_t snapshotLineCount;
    unsigned char* buffer;  // bufferSize bytes, or a text installed directly
    size_t bufferSize;  // VHmkp_sgmlInBufferSize, or more once a long token made it grow
    int32_t shortBuffer;  // the parser was told the buffer ends where its text ends
    int32_t ownsBuffer;
    // Where line ends went that left no text in the buffer (an empty
    // SGML-IN text), so that messages can still count the lines up to the
    // parser's position: pairs of a buffer offset and the line ends there,
    // in offset order.
    uint32_t* vanishedLineEnds;
    uint32_t vanishedCount;
    uint32_t vanishedCapacity;
    // Counts the changes of the text in the buffer (a fill, a shift, a new
    // buffer). While it stays, the line ends that messages count ahead of a
    // position are counted again only between that position and the next.
    uint64_t textChanges;
    uint64_t aheadTaken;  // textChanges + 1 when the count below was taken, else 0
    const unsigned char* aheadFrom;
    const unsigned char* aheadEnd;
    uint32_t aheadCount;
    unsigned char aheadMark;
    // An entity's own text: the source it is read from (the document's
    // input comes from the request's input side instead).
    struct VHio_inputSource* source;
};

// How the input side of a parse is to run, and where it stands.
struct VHmkp_invocationState {
    int32_t mode;  // VHmkp_inputCode or VHmkp_inputDirect (invocation.h)
    VHvm_cell* codeList;
    int32_t pending;  // prepared by PrepareCodeInput, not started yet
    uint32_t counters, strings, opaques, references;  // entries copied to the input side
    int32_t started;
    // The text still to copy into the parser: the input source itself for
    // direct input, or a fed source that collects what the code wrote.
    struct VHio_inputSource* source;
    int32_t sourceEnded;  // code input: the input side has finished
    VHvm_slot** codeEntries;  // code input: the bodies run in the input domain
    uint32_t codeCount;
    VHvm_slot* singleEntry;
    // code input of an INPUT function: its call's values, taken off the
    // element side when the parse is prepared, owned until the input side
    // starts (invocation.h)
    struct VHmkp_inputArguments* arguments;
    // code input of an INPUT function: the element side's activation and
    // scope mark (index, bank) at the parse action, which the input side's
    // chain goes on from, and the input bank's depths before it started
    int32_t linked;
    uint32_t linkActivation[2], linkMark[2];
    uint32_t baseActivations, baseMarks;
    uint32_t frameBase;  // code input: depth of the input-side frame stack below its frames
    int32_t scopePushed;  // code input: a scope record of the input domain is held
    char* documentName;  // a parse of a named file: the name, for messages and entities
    // A parse of #CURRENT-INPUT: the action's current input, which the
    // input side scans, and the flags of its scan input.
    struct VHio_inputSource* currentInput;
    uint32_t currentInputFlags;
    // The input side opened #SGML for the parser: the stream's domain bits
    // before it did, back when the parse ends.
    int32_t sgmlOpened;
    uint32_t sgmlDomain;
};

// What the event dispatcher keeps of a running parse between events.
struct VHmkp_dispatchState {
    int32_t phase;
    int32_t savedPhase;
    int32_t dataRulesExist;
    int32_t dataRuleSuspended;  // a DATA-CONTENT rule waits in the current stretch
    VHmkp_ruleInPlace dataInPlace;  // that rule, when it runs in place
    int32_t firstContent;
    int32_t contentScanOpen;  // find rules will run over the current stretch
    int32_t empty;  // the element being started is empty
    int32_t closeReturn;  // where the dispatcher goes on once a stretch is closed
    int32_t afterList;  // where it goes on after a list of rules
    int32_t commentsEnabled;
    const char* pendingText;  // data of the current event, delivered after its rule
    size_t pendingLength;
    int32_t pendingSplit;  // the data goes through the record splitter
    // The data is the text of an internal CDATA or SDATA entity, a segment
    // of its own for the TRANSLATE rules.
    const struct VHkrn_entity* pendingEntity;
    unsigned char pendingBytes[6];  // the character of events 9
    uint32_t rulesMark;  // rules frame stack depth when the parse started
    int32_t running;  // the dispatcher has started and not yet left
    struct VHvm_frameStack* callerStack;
    uint32_t markupErrors;
    uint64_t entityOpenings;  // entities opened inside entities, and external ones
    uint64_t replacementBytes;  // text of the internal entities opened
    int32_t construct;  // the content construct being started or ended (dispatcher.cpp)
    int32_t constructEnabled[8];
    int32_t constructSavedPhase[8];
    int32_t phaseBeforePi;
    VHmkp_recordSplitter splitter;  // text of comments, ignored and invalid text, instructions
    const struct VHkrn_entity* dataEntity;  // the external entity whose rules run
    // An EXTERNAL-TEXT-ENTITY rule runs: the stream that receives the
    // entity's text, and the output set it is current in.
    struct VHio_stream* textCapture;
    struct VHio_outputSetNode* textCaptureSet;
    // The default code of external text entities runs: #SGML's own stream
    // while #SGML stands for the capture, and the file the entity's text
    // comes from when the code's handlers found it (null otherwise).
    struct VHio_stream* sgmlOwnStream;
    int32_t defaultTextCode;
    uint64_t namedFilesBefore;  // the count of named files when that code began
    struct VHvm_cell* entitiesBelow;  // the entity cells below the one of the rules
    VHmkp_selection selection;
};

struct VHmkp_parseRequest {
    VHmkp_parseRequest* enclosing;
    int32_t requestKind;  // 0 for the base request, 1 to 13
    // The parser's description, picked with its table; null for the base
    // request.
    const VHmkp_parserDescription* description;
    VHkrn_parserFrame* context;  // at the start of the first memory block
    VHmkp_nestedInput* inputs;  // innermost first
    int32_t ownsElementContext;
    int32_t prepared;  // PrepareParse has run: the code prepares a request once
    int32_t syntaxSettled;
    int32_t dtdComplete;
    int32_t keepsDtd;
    int32_t utf8;
    int32_t idChecking;
    // XML-PARSE DOCUMENT: the parser is chosen once the start of the
    // document is in the SGML-IN buffer (a document type declaration or not).
    int32_t parserUndecided;
    // The description's flags of the same names, read on every event.
    int32_t xmlDocument;
    int32_t readsDeclarations;
    int32_t shortReferenceMaps;
    char* dtdKey;
    uint32_t dtdKeyLength;
    uint32_t dtdItem;
    char* startElement;
    uint32_t startElementLength;
    char* sgmlInText;
    uint32_t sgmlInLength;
    int32_t recordEndReset;
    char* recordEndText;
    uint32_t recordEndLength;
    unsigned char recordEnd, recordStart;
    uint32_t savedErrors, savedWarnings;
    VHvm_cell* entities;  // the entity whose rules run now on top
    VHmkp_elementContext* elements;
    struct VHmkp_keptDtd* keptEntry;  // the DTDS entry whose DTD the parse copied
    VHmkp_invocationState invocation;
    // What MARKUP-ERROR rules wrote to #SGML, which the parser reads next
    // (invocation.h): the text, its length, the bytes given so far, and the
    // bytes of the program's line end matched at the end of the last copy.
    char* markupStreamText;
    size_t markupStreamLength;
    size_t markupStreamTaken;
    uint32_t markupStreamPartial;
    VHmkp_dispatchState dispatch;
    int32_t foldGeneral, foldEntities;
    VHkrn_parserInterface parser;
};

void VHmkp_InitParseRequests(int32_t option);
void VHmkp_TermParseRequests();

// The innermost parse request, null outside a parse.
extern VHmkp_parseRequest* VHmkp_currentParseRequest;
inline VHmkp_parseRequest* VHmkp_CurrentParseRequest() { return VHmkp_currentParseRequest; }
// The current request's parser context, null before it is prepared.
VHkrn_parserFrame* VHmkp_CurrentParserContext();
// The parser kind of the current request, 0 when there is none.
int32_t VHmkp_GetParserKind();
// The description of the current request's parser, null when there is none.
const VHmkp_parserDescription* VHmkp_CurrentParserDescription();
// Global name-folding flags of the current request.
int32_t VHmkp_FoldsGeneralNames();
int32_t VHmkp_FoldsEntityNames();
void VHmkp_SetNameFolding(int32_t general, int32_t entities);

void VHmkp_PushParseRequest();
// Creates the parser instance of the request, with the syntax its parser
// kind starts from or (withSyntax 0) none, for a DTD to be attached.
void VHmkp_CreateParserInstance(VHmkp_parseRequest* request, int32_t withSyntax);
// Prepares the current request (PrepareParse); returns nothing useful but the
// parser's acceptance of its empty SGML-IN buffer.
void VHmkp_PrepareParseRequest();
// Settles the parser of an XML-PARSE DOCUMENT from the text at the start of
// the buffer: 1 decided (the parser exists), 0 when more text is needed
// (final: no more text will come, so decide now).
int32_t VHmkp_DecideXmlParser(const unsigned char* text, size_t length, int32_t final);
// Whether the start of an XML document holds a document type declaration,
// past a byte-order mark, white space, processing instructions (the XML
// declaration among them) and comments: 1 yes, 0 no, -1 not known yet.
int32_t VHmkp_DocumentHasDoctype(const unsigned char* text, size_t length);
void VHmkp_EndParseRequest();
void VHmkp_AddParserMemory(VHkrn_parserFrame* context);
VHmkp_nestedInput* VHmkp_AddNestedInput(VHmkp_parseRequest* request);
void VHmkp_FreeNestedInput(VHmkp_nestedInput* input);
// The entity whose rules run now, or null.
const VHkrn_entity* VHmkp_GetCurrentEntity();
void VHmkp_PushEntityCell(const void* value);
void VHmkp_PopEntityCell();
const char* VHmkp_GetInputEntityName();
int32_t VHmkp_CountSubdocumentLevels();
void VHmkp_CopyRecordCharacters();
void VHmkp_SaveMarkupErrorCounts(uint32_t* errors, uint32_t* warnings);
void VHmkp_RestoreMarkupErrorCounts(uint32_t errors, uint32_t warnings);
// Ends the requests above the base when the run is torn down.
void VHmkp_DestroyAllParseRequests();

void VHmkp_RegisterParseRequestHandlers(VHvm_opcodeHandler* table);
