// What the virtual machine calls of the run time built over it: the stream,
// output-set, referent and scope layer, the input and matching layer, and the
// markup run loop (runtime/). The run time uses the machine's registers,
// stacks and shelves through the machine's own headers; the machine reaches
// the run time only through this header, which the run time's headers
// include, so that each of these is declared once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine_words.h"
#include "system/error_codes.h"

struct VHimg_reader;
struct VHvm_itemSlot;
struct VHvm_runRequest;
struct VHvm_shelf;
struct VHio_journalNode;
struct VHio_outputPipe;
struct VHio_referentDefaults;

// ---------------------------------------------------------------------------
// Module start and end, in the order the run entry calls them

void VHio_InitStreams();
void VHio_TermStreams();
void VHio_InitScopeStacks(int32_t runKind);
void VHio_TermScopeStacks();
void VHio_InitScanning();
void VHio_TermScanning();
void VHio_InitReferents(bool runUsesReferents);
// Whether the loaded program's code holds instructions of the referents:
// they need the referents set up whatever the program's header says.
bool VHio_ProgramHasReferentInstructions();
void VHio_TermReferents();
void VHmkp_InitParseDriver(int32_t option);
// Ends every parse request (the finishing step of a run).
void VHmkp_TermParseDriver();
void VHio_InitInputBindings(const std::vector<std::string>& inputFiles);
void VHio_TermInputBindings();
void VHio_SetRunDestinations(const VHvm_runRequest* request);
// Streams given by the command line (-d values and -os/-aos files).
void VHio_SetStreamShelvesFromCommandLine(uint32_t start);

// Runs the loaded program to its end; called once by the run entry unless
// the run kind is 4 (cross translation).
void VHmkp_RunProgram();
// The end of a run: the closing of every referent scope of a run that did
// not fail, and of every output.
void VHio_CloseAllReferentScopes();
void VHio_CloseAllOutputs();
// Marks the run as failed: closing journalled streams records nothing more.
void VHio_MarkReferentRunFailed();
void VHio_MarkReferentRunEndedByError();

// The instruction handlers of the run time's modules.
void VHio_RegisterScopeHandlers(VHvm_opcodeHandler* table);
void VHio_RegisterStreamHandlers(VHvm_opcodeHandler* table);
void VHio_RegisterStreamInstructionHandlers(VHvm_opcodeHandler* table);
void VHio_RegisterReferentHandlers(VHvm_opcodeHandler* table);
void VHio_RegisterInputBindingHandlers(VHvm_opcodeHandler* table);
void VHio_RegisterScanningHandlers(VHvm_opcodeHandler* table);
void VHio_RegisterMatchHandlers(VHvm_opcodeHandler* table);
// Handlers that each stand for a short run of instructions the code
// generator emits together: the loader puts one in place of the first
// instruction's handler (the others keep theirs, for jumps to them). A null
// entry fuses nothing.
struct VHvm_fusedHandlers {
    VHvm_opcodeHandler constantClassRun;  // PushConstant, DupCounter, MatchClassRun
    VHvm_opcodeHandler twoConstantsClassRun;  // PushTwoConstants, MatchClassRun
    // PushMark, either of those class runs, and CaptureSinceMark where the
    // run succeeds.
    VHvm_opcodeHandler capturedClassRun;
    // Two or more plain writes in a row (OutputCapture without flags,
    // WriteCharacter, WriteConstant), by the kind of the first.
    VHvm_opcodeHandler writeRunFromCapture;
    VHvm_opcodeHandler writeRunFromCharacter;
    VHvm_opcodeHandler writeRunFromConstant;
    // The commit of a FIND rule's match: FlushPendingText and DropMark, and
    // ClearEmptyGuard before them.
    VHvm_opcodeHandler commitMatch;
    VHvm_opcodeHandler commitMatchClearingGuard;
    // The entry of a function defined in the program (SetResumePosition,
    // PushActivation, PushFrame) and its return (PopActivation, PopFrame,
    // Return).
    VHvm_opcodeHandler functionEntry;
    VHvm_opcodeHandler functionReturn;
};
void VHio_RegisterFusedMatchHandlers(VHvm_fusedHandlers* fused);
void VHio_RegisterFusedWriteHandlers(VHvm_fusedHandlers* fused);
void VHio_RegisterMarkHandlers(VHvm_opcodeHandler* table);
void VHio_RegisterSubmitHandlers(VHvm_opcodeHandler* table);
void VHmkp_RegisterRunLoopHandlers(VHvm_opcodeHandler* table);

// Sections the image loader hands on: the default stream properties, and
// (read after the code) sections 34 and 41 to 46.
void VHio_LoadDefaultStreamProperties(const VHimg_reader& reader);
void VHio_LoadScanCounts(uint32_t slotCount, uint32_t markStackSize);
void VHio_LoadDispatchTables(const std::vector<std::vector<std::vector<uint32_t>>>& tables,
                             const std::vector<std::vector<uint32_t>>& lists,
                             VHvm_slot* (*codeAt)(uint32_t offset));

// ---------------------------------------------------------------------------
// Run contexts, scope records and rule contexts: the three stacks that let
// rule bodies run as coroutines and unwind cleanly

// The depths a scope record holds: those of the kinds whose release reads
// them (open frames is the last); the deltas of later kinds change nothing
// that is read.
constexpr uint32_t VHio_heldDepthCount = VHvm_depthOpenFrames + 1;

// One per open element of a deep document, and most are never made
// complete: the depths of a complete record are kept in its row of the
// stack's rows (VHio_depthRows), so that the record holds two pointers and
// the flag.
struct VHio_scopeRecord {
    union {
        const VHvm_slot* deltas;  // while incomplete: count word, then the deltas
        uint32_t* depths;  // once complete: its row of VHio_heldDepthCount depths
    };
    VHvm_slot* resume;  // where execution resumes in this scope after a throw, error or halt
    int32_t complete;
};
static_assert(sizeof(VHio_scopeRecord) <= 24, "a scope record per open element is kept small");

// The rows of depths of a scope stack's records: the row of the record at
// index i is row i % 256 of block i / 256, made when a record of its block is
// first made complete. A block is never moved, so a record keeps its row.
inline constexpr uint32_t VHio_depthRowShift = 8;
struct VHio_depthRows {
    uint32_t** blocks;  // null where none is made yet
    uint32_t blockCount;
};

struct VHio_scopeStack {
    VHio_scopeRecord* entries;  // entry 0 is the bottom record, pushed at run start
    uint32_t top;
    uint32_t capacity;
    VHio_depthRows rows;
};

// The row of the stack's record at the index; its block is made when missing.
uint32_t* VHio_MakeDepthRow(VHio_scopeStack* stack, uint32_t index);
inline uint32_t* VHio_DepthRow(VHio_scopeStack* stack, uint32_t index) {
    const VHio_depthRows& rows = stack->rows;
    uint32_t block = index >> VHio_depthRowShift;
    if (block >= rows.blockCount || rows.blocks[block] == nullptr) [[unlikely]]
        return VHio_MakeDepthRow(stack, index);
    return rows.blocks[block] + (index & ((1u << VHio_depthRowShift) - 1)) * VHio_heldDepthCount;
}

enum VHio_ruleContextKind : int32_t {
    VHio_ruleElement = 1,
    VHio_ruleDataContent = 4,
    // The rules of content constructs: marked sections, comments, invalid data.
    VHio_ruleCdataSection = 6,
    VHio_ruleIgnoredSection = 7,
    VHio_ruleRcdataSection = 8,
    VHio_ruleComment = 9,
    VHio_ruleInvalidData = 10,
    VHio_ruleNothingRequired = 11,
    VHio_ruleParseAction = 12,
    VHio_ruleExternalTextEntity = 13,
};

// One per open element of a deep document: the kind and the two flags share
// a word.
struct VHio_ruleContext {
    int16_t kind;
    int8_t processed;
    int8_t required;
    uint32_t parseDepth = 0;  // a parse action's: the nesting of parses when it started

    VHio_ruleContext() = default;
    VHio_ruleContext(int32_t kindOf, int32_t processedFlag, int32_t requiredFlag)
        : kind(static_cast<int16_t>(kindOf)),
          processed(static_cast<int8_t>(processedFlag)),
          required(static_cast<int8_t>(requiredFlag)) {}
};
static_assert(sizeof(VHio_ruleContext) <= 8, "a rule context per open element is kept small");

struct VHio_ruleContextStack {
    VHio_ruleContext* entries;
    uint32_t top;
    uint32_t capacity;
};

// The run context: one per parse request or nested construct run.
struct VHio_runContext {
    VHio_runContext* link;
    VHvm_slot*
        codePosition;  // word 1: code handed to a parse child; stop position of a sequence body
    int32_t lastResult;  // word 2: result of the last child
    VHvm_slot** codeList;  // words 4 and 5: body list handed to a list runner
    uint32_t codeCount;
    // Content waiting to be fed to a scan (VHio_AppendInputText's flags).
    const char* pendingText;
    uint32_t pendingLength;
    uint32_t pendingOutputFlags;
    uint32_t pendingOutputMask;
    uint32_t pendingFeedFlags;
    uint32_t words[96];  // further words of the runners and the markup run time
};

extern VHio_scopeStack* VHio_scopes;
extern VHio_ruleContextStack* VHio_ruleContexts;
extern VHio_runContext* VHio_currentRunContext;
// The rule-start register: the resume position that new scope records get.
extern VHvm_slot* VHio_ruleStart;

// The stacks of a register bank, installed with the bank.
VHio_scopeStack* VHio_ScopeStackOfBank(int bank);
VHio_ruleContextStack* VHio_RuleContextStackOfBank(int bank);

[[gnu::always_inline]] inline VHio_scopeRecord& VHio_TopScope() {
    return VHio_scopes->entries[VHio_scopes->top];
}
// Pushes an incomplete scope record over a delta list (count word first).
// Every rule body and content pushes one: the push is inline, the rare
// growth of the stack a call that stays out of line, so that the handlers
// that push keep nothing of theirs across it on the short way.
[[gnu::noinline, gnu::cold]] void VHio_GrowScopeStack();
inline void VHio_PushScope(const VHvm_slot* deltas) {
    VHio_scopeStack* s = VHio_scopes;
    if (s->top + 1 >= s->capacity) [[unlikely]]
        VHio_GrowScopeStack();
    VHio_scopeRecord& record = s->entries[++s->top];
    record.deltas = deltas;
    record.complete = 0;
    record.resume = VHio_ruleStart;
}
// Pushes a scope record complete at once, its depths where the stacks
// stand now: what was pushed since the record below (an output of the
// run time's own) stays when the scope's releases run.
inline void VHio_PushScopeAtCurrentDepths() {
    VHio_PushScope(nullptr);
    VHio_scopeRecord& record = VHio_TopScope();
    record.depths = VHio_DepthRow(VHio_scopes, VHio_scopes->top);
    std::memcpy(record.depths, VHvm_depths->counts, sizeof(uint32_t) * VHio_heldDepthCount);
    record.complete = 1;
}
void VHio_PopScope();
// The same for the scope stack of a bank that need not be installed.
void VHio_MaterialiseScopeRecordsOf(VHio_scopeStack* stack);
// Makes the installed scope records complete; most often the top one is.
inline void VHio_MaterialiseScopeRecords() {
    if (!VHio_TopScope().complete) VHio_MaterialiseScopeRecordsOf(VHio_scopes);
}

inline VHio_ruleContext& VHio_TopRuleContext() {
    return VHio_ruleContexts->entries[VHio_ruleContexts->top];
}
void VHio_CheckContentProcessed();

// Pushes the base parse request and its run context (the first runner of a
// run does this once).
void VHmkp_PrepareBaseParseRequest();
// Runner of control event 11 (a frame pushed by the runner that got it).
int32_t VHvm_RunSubmit();
// Runner of control event 12: the body of a markup parse, from the code
// position of its frame.
int32_t VHmkp_RunParse();
// Runs the dispatch loop from the position, refilling the current scan
// input on event 8 (the same instruction runs again after the read); returns
// the first other event.
int32_t VHio_DispatchWithInput(VHvm_slot* from);

// The current scan pair and output set of a register bank or domain, saved
// and installed with the bank.
void VHio_SaveScanRegisters(int bank);
void VHio_LoadScanRegisters(int bank);
void VHio_SaveOutputSetOfDomain(int32_t domain);
void VHio_LoadOutputSetOfDomain(int32_t domain);

// ---------------------------------------------------------------------------
// Streams and attachments: the value of a stream shelf item

enum VHio_attachmentKind : int32_t {
    VHio_attachNone = 0,
    VHio_attachBuffer = 1,
    VHio_attachReferent = 2,
    VHio_attachFile = 3,
    VHio_attachExternal = 4,
    VHio_attachMarkupParser = 5,
    VHio_attachUnattachedCurrent = 6,
    VHio_attachOutOfScope = 7,
};

enum VHio_streamState : int32_t {
    VHio_streamOpen = 1,
    VHio_streamClosed = 2,
    VHio_streamUnattached = 3,
};

struct VHio_stream;

struct VHio_attachment {
    VHvm_shelf* nameShelf;  // names the stream in messages; null for anonymous streams
    VHio_stream* owner;
    int32_t kind;
    uint32_t flags;  // bit 0 journalled, bit 1 open
    void* destination;  // VHvm_buffer or VHio_fileDestination by kind
    uint32_t maximumWidth;
    uint32_t byteCount;
    uint32_t lineCount;
    uint32_t column;
    uint32_t partialNewline;
    VHio_journalNode* journal;  // the deferred-output journal while journalled (bit 0)
    VHio_referentDefaults* defaults;  // written for referents without value, or none
    uint32_t identity;  // the attachment's number in journal records, 0 until needed
};

struct VHio_stream {
    void* link;  // the item's leaf for a shelf item's stream
    uint32_t flags;
    int32_t state;
    int32_t referentMode;
    VHio_attachment* attachment;
    int32_t activity;
    uint32_t property;
    uint32_t writeFlags;
    uint32_t breakWidth;
    int32_t hasPipe;
    VHio_outputPipe* pipe;  // made on the first write of an attached stream
};

VHio_stream* VHio_NewStream(VHvm_shelf* nameShelf);
void VHio_FreeStream(VHio_stream* stream);
void VHio_ResetStream(VHio_stream* stream, int32_t mode);
// True when an output set names the stream.
bool VHio_StreamIsActive(const VHio_stream* stream);
// A copy of a closed buffer stream (or of an unattached one) named by the
// given shelf: its settings, its own copy of the text, and for a stream that
// journals its referents its own copy of the journal. The caller has checked
// that the stream can be copied.
VHio_stream* VHio_CopyStream(const VHio_stream* source, VHvm_shelf* nameShelf);
// A journalled buffer may be copied (COPY, SAVE) only in the scope where its
// journal began; in an inner scope the copy would be resolved at the wrong
// level: error 6065.
void VHio_CheckJournalCopyable(const VHio_attachment* a);
// The stream held by a stream item.
VHio_stream* VHio_StreamOfSlot(VHvm_itemSlot* slot);
// The stream of the instruction's stream item operand (VHvm_ip[1], [2]),
// which must name a stream shelf.
VHio_stream* VHio_ResolveStreamOperand(int32_t checkInitialised);

[[noreturn]] void VHio_RaiseStreamNotOpen(VHio_stream* stream);
void VHio_RaiseStreamErrorAndContinue(VHsys_error error, VHio_stream* stream);
[[noreturn]] void VHio_RaiseStreamError(VHsys_error error, VHio_stream* stream);

// The instructions that read a closed stream's contents ask these first: a
// stream whose output is journalled, or a plain stream attached to a
// referent. Each returns false for any other stream.
// Writes the contents to the current outputs (a journal is replayed, so that
// its referents stay deferred in the outputs).
bool VHio_WriteReferentStreamValue(VHio_stream* stream);
// Pushes the contents (or, with length set, their length); a journal that
// is not resolved yet is error 6060.
bool VHio_PushReferentStreamValue(VHio_stream* stream, bool length);

// ---------------------------------------------------------------------------
// Output sets: the stack of lists of streams that actions write to, one list
// per output scope, each node carrying the write flags and byte order of its
// stream in that scope

struct VHio_outputSetNode {
    VHio_outputSetNode* next;
    VHio_outputSetNode* enclosing;  // first node of a set only: the set current before it
    VHio_stream* stream;
    uint32_t writeFlags;
    int32_t property;
};

// Write flags used here.
enum : uint32_t {
    VHio_writeLowerCase = 0x10,
    VHio_writeUpperCase = 0x100,
    VHio_writeInputText = 0x400,
    VHio_writeFlush = 0x800,
    VHio_writeInherit = 0x2000,
    VHio_writeMarkupData = 0x20000000,
};

extern VHio_outputSetNode* VHio_currentOutputSet;

// Adds a stream to a list being built (its head in *list); 0 when the stream
// is in the list already (warning 7007).
int32_t VHio_AddStreamToOutputSet(VHio_stream* stream, uint32_t flags, int32_t property,
                                  VHio_outputSetNode** list);
void VHio_PushSingleStreamOutputSet(VHio_stream* stream, uint32_t flags, int32_t property);
void VHio_PopOutputSet(int32_t mode);
// Makes every node of every output set (current and saved) that names the
// stream name the out-of-scope stream instead.
void VHio_ReplaceStreamInOutputSets(VHio_stream* stream);

void VHio_WriteToCurrentOutputs(const char* text, size_t length, uint32_t flags, uint32_t mask);
// Writes to one stream (made the current stream meanwhile) through its pipe.
void VHio_WriteToStream(VHio_stream* stream, const char* text, size_t length, uint32_t flags);
