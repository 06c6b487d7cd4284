// Parse requests: pushing, preparing and ending the record of one markup
// parse, the parser instances and their memory, and the instructions that
// start, prepare and end parses.
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/text_entities.h"

#include <cstring>

#include "markup_records.h"
#include "runtime/input/input_sources.h"
#include "runtime/markup/attributes.h"
#include "runtime/markup/dispatcher.h"
#include "runtime/markup/invocation.h"
#include "runtime/markup/kept_dtds.h"
#include "runtime/markup/parser_events.h"
#include "runtime/markup/record_ends.h"
#include "runtime/markup/rule_tables.h"
#include "runtime/streams/scopes.h"
#include "system/arena.h"
#include "system/errors.h"
#include "vm/buffers.h"
#include "vm/domains.h"
#include "vm/key_tables.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

VHmkp_parseRequest* VHmkp_currentParseRequest = nullptr;

namespace {

// The innermost parse request; the dispatcher reads it on every event.
VHmkp_parseRequest*& currentRequest = VHmkp_currentParseRequest;
int32_t xmlNameCaseOption = 0;
int32_t foldGeneral = 0;
int32_t foldEntities = 0;

[[noreturn]] void internalError(int line) { VHmkp_InternalError(VHmkp_moduleParseRequests, line); }

char* copyText(const char* text, uint32_t length) {
    if (length == 0) return nullptr;
    char* copy = static_cast<char*>(VHmpa_Allocate(length));
    std::memcpy(copy, text, length);
    return copy;
}

// A parser operation called before the request is bound.
void unboundGiveBack(VHkrn_parserFrame*, size_t) { internalError(__LINE__); }
int unboundCommit(VHkrn_parserFrame*, size_t, int) { internalError(__LINE__); }
void unboundSetBuffer(VHkrn_parserFrame*, unsigned char*, size_t, size_t, int) {
    internalError(__LINE__);
}
int unboundMove(VHkrn_parserFrame*, unsigned char*, unsigned char*, unsigned char*,
                unsigned char*) {
    internalError(__LINE__);
}
int unboundIdentify(uint32_t, uint32_t*, char*) { internalError(__LINE__); }
int unboundAddMemory(VHkrn_parserFrame*, size_t, void*) { internalError(__LINE__); }
uint32_t unboundNextEvent(VHkrn_parserFrame*) { internalError(__LINE__); }
int unboundCreate(void*, size_t, size_t*) { internalError(__LINE__); }
void unboundEnd(VHkrn_parserFrame*, VHkrn_memoryBlock**) { internalError(__LINE__); }

int createSgmlSyntax(VHkrn_parserFrame* c) {
    uint32_t capacities[VHkrn_capacityCount];
    for (uint32_t& n : capacities) n = 35000;
    uint32_t quantities[VHkrn_quantityCount];
    for (uint32_t& q : quantities) q = 0xFFFFFFFFu;
    quantities[VHkrn_qBSEQLEN] = quantities[VHkrn_qLITLEN] = quantities[VHkrn_qNAMELEN] = 32768;
    quantities[VHkrn_qNORMSEP] = 0;
    VHkrn_syntaxParameters params{capacities, quantities, 0xFFFFFFFFu, 0, nullptr, 31};
    return VHkrn_CreateSyntax(c, &params);
}
int createXmlModeSyntax(VHkrn_parserFrame* c) {
    return VHkrn_CreateXmlModeSyntax(c, 32768, xmlNameCaseOption);
}
int createXmlSyntax(VHkrn_parserFrame* c) { return VHkrn_XmlCreateSyntax(c); }

// The parsers, by parser kind: the SGML kernel, XML documents through the
// kernel in its XML mode, the XML instance parser.
const VHmkp_parserDescription descriptions[] = {
    {VHmkp_parserSgml, VHkrn_FillKernelInterface, createSgmlSyntax, "SGML", "SGML-PARSE", 1,
     VHerr_noCurrentSgmlDtd, VHerr_undeclaredSgmlStartElement, VHerr_sgmlParseInParserContext,
     /*xmlDocument*/ false, /*readsDeclarations*/ true, /*shortReferenceMaps*/ true,
     /*holdsSubdocuments*/ true, /*sgmlDeclaration*/ true, /*utf8Output*/ false,
     /*choosesAtDocumentStart*/ false, /*reportsUnclaimedText*/ false},
    {VHmkp_parserXmlKernel, VHkrn_FillKernelInterface, createXmlModeSyntax, "XML", "XML-PARSE", 2,
     VHerr_noCurrentXmlDtd, VHerr_undeclaredXmlStartElement, VHerr_xmlParseInParserContext,
     /*xmlDocument*/ true, /*readsDeclarations*/ true, /*shortReferenceMaps*/ false,
     /*holdsSubdocuments*/ false, /*sgmlDeclaration*/ false, /*utf8Output*/ true,
     /*choosesAtDocumentStart*/ true, /*reportsUnclaimedText*/ false},
    {VHmkp_parserXmlInstance, VHkrn_FillXmlInterface, createXmlSyntax, "XML", "XML-PARSE", 2,
     VHerr_noCurrentXmlDtd, VHerr_undeclaredXmlStartElement, VHerr_xmlParseInParserContext,
     /*xmlDocument*/ true, /*readsDeclarations*/ false, /*shortReferenceMaps*/ false,
     /*holdsSubdocuments*/ false, /*sgmlDeclaration*/ false, /*utf8Output*/ true,
     /*choosesAtDocumentStart*/ false, /*reportsUnclaimedText*/ true},
};

// The one place that picks a parser: the request gets the table and the
// description of the parser of this kind.
void bindParser(VHmkp_parseRequest* r, int32_t parserKind) {
    if (parserKind < VHmkp_parserSgml || parserKind > VHmkp_parserXmlInstance)
        internalError(__LINE__);
    const VHmkp_parserDescription* d = &descriptions[parserKind - VHmkp_parserSgml];
    r->description = d;
    r->parser = VHkrn_parserInterface{};
    r->parser.GiveBackInput = unboundGiveBack;
    r->parser.CommitInput = unboundCommit;
    r->parser.SetInputBuffer = unboundSetBuffer;
    r->parser.MoveInputBuffer = unboundMove;
    r->parser.GetIdentification = unboundIdentify;
    r->parser.AddMemory = unboundAddMemory;
    r->parser.NextEvent = unboundNextEvent;
    r->parser.CreateInstance = unboundCreate;
    r->parser.EndInstance = unboundEnd;
    // A parser that cannot pass over the events of an attribute name goes on
    // raising them.
    r->parser.PassOverAttributeName = [](VHkrn_parserFrame*) {};
    r->xmlDocument = d->xmlDocument;
    r->readsDeclarations = d->readsDeclarations;
    r->shortReferenceMaps = d->shortReferenceMaps;
    d->fillInterface(&r->parser);
}

// Gives the parser memory until the syntax routine succeeds.
template <class Create>
void createWithMemory(VHmkp_parseRequest* r, Create create) {
    for (int attempts = 0; !create(r->context); ++attempts) {
        if (attempts > 64) internalError(__LINE__);
        VHmkp_AddParserMemory(r->context);
    }
}

void createParserInstance(VHmkp_parseRequest* r, int32_t withSyntax) {
    void* block = VHmpa_Allocate(8192);
    size_t needed = 0;
    if (!r->parser.CreateInstance(block, 8192, &needed)) internalError(__LINE__);
    r->context = static_cast<VHkrn_parserFrame*>(block);
    if (!r->utf8) VHkrn_SetByteCharacterLimit(r->context);
    if (!withSyntax) return;
    createWithMemory(r, r->description->createSyntax);
    if (r->description->utf8Output && !r->utf8) VHkrn_SetUtf8CharacterOutput(r->context, 0);
}

}  // namespace

void VHmkp_CreateParserInstance(VHmkp_parseRequest* r, int32_t withSyntax) {
    createParserInstance(r, withSyntax);
}

namespace {

void endParserInstance(VHmkp_parseRequest* r) {
    if (r->context == nullptr) return;
    VHmkp_ForgetAttributeReadAnswers();
    VHkrn_memoryBlock* chain = nullptr;
    r->parser.EndInstance(r->context, &chain);
    while (chain != nullptr) {
        VHkrn_memoryBlock* next = chain->next;
        VHmpa_Free(chain);
        chain = next;
    }
    r->context = nullptr;
}

void freeRequestTexts(VHmkp_parseRequest* r) {
    VHmpa_FreeAndClear(r->sgmlInText);
    VHmpa_FreeAndClear(r->recordEndText);
    r->sgmlInLength = r->recordEndLength = 0;
}

void destroyRequest(VHmkp_parseRequest* r) {
    VHmkp_ReleaseKeptDtdUse(r);
    // A run abandoned inside an EXTERNAL-TEXT-ENTITY rule (a damaged program
    // runs no cleanup code) leaves the rule's text stream here.
    // #SGML, which its default code may have left standing for that
    // stream, is its own again first.
    VHmkp_EndDefaultTextCode(r);
    if (r->dispatch.textCapture != nullptr) VHmkp_FreeTextCaptureStream(r->dispatch.textCapture);
    r->dispatch.textCapture = nullptr;
    if (r->ownsElementContext) VHmkp_DestroyElementContext(r->elements);
    r->elements = nullptr;
    endParserInstance(r);
    freeRequestTexts(r);
    while (r->inputs != nullptr) {
        VHmkp_nestedInput* outer = r->inputs->outer;
        VHmkp_FreeNestedInput(r->inputs);
        r->inputs = outer;
    }
    // A parse that an error ended still holds its share of the input source,
    // and an abandoned run the values of an INPUT function that never ran.
    VHmkp_ReleaseInputHoldings(r);
    VHvm_FreeCellList(r->entities);
    VHvm_FreeCellList(r->invocation.codeList);
    VHmpa_Free(r->dtdKey);
    VHmpa_Free(r->startElement);
    VHmpa_Free(r->markupStreamText);
    VHmpa_Free(r);
}

// The kinds that keep or reuse DTDs by item number are not made by the
// compiler.
void refuseKeptDtdKind(VHmkp_parseRequest* r) {
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "A %s action that names a DTDS item by number is not supported.",
                  r->description->actionName);
    VHvm_RaiseRunError(VHerr_actionNotAllowedHere, detail, "");
}

// Subdocuments take the syntax of the nearest enclosing SGML parse.
void restartForSubdocument(VHmkp_parseRequest* r) {
    VHmkp_parseRequest* found = r->enclosing;
    while (found != nullptr &&
           !(found->description != nullptr && found->description->holdsSubdocuments) &&
           found->enclosing != nullptr)
        found = found->enclosing;
    createParserInstance(r, 0);
    if (found == nullptr || !found->syntaxSettled || found->context == nullptr)
        VHvm_RaiseRunError(VHerr_noPreviousSgmlParse, "", "");
    VHkrn_RestartContext(r->context, found->context->documentSyntax, found->context->dtdSyntax, 1);
    r->syntaxSettled = 1;
}

}  // namespace

void VHmkp_InitParseRequests(int32_t option) {
    currentRequest = nullptr;
    xmlNameCaseOption = option;
    foldGeneral = foldEntities = 0;
}

void VHmkp_TermParseRequests() { VHmkp_DestroyAllParseRequests(); }

void VHmkp_DestroyAllParseRequests() {
    while (currentRequest != nullptr) {
        VHmkp_parseRequest* enclosing = currentRequest->enclosing;
        destroyRequest(currentRequest);
        currentRequest = enclosing;
    }
    VHmkp_currentElements = nullptr;
}

VHkrn_parserFrame* VHmkp_CurrentParserContext() {
    return currentRequest != nullptr ? currentRequest->context : nullptr;
}

const VHmkp_parserDescription* VHmkp_CurrentParserDescription() {
    return currentRequest != nullptr ? currentRequest->description : nullptr;
}

int32_t VHmkp_GetParserKind() {
    const VHmkp_parserDescription* d = VHmkp_CurrentParserDescription();
    return d != nullptr ? d->kind : 0;
}

int32_t VHmkp_FoldsGeneralNames() { return foldGeneral; }
int32_t VHmkp_FoldsEntityNames() { return foldEntities; }
void VHmkp_SetNameFolding(int32_t general, int32_t entities) {
    foldGeneral = general;
    foldEntities = entities;
    if (currentRequest != nullptr) {
        currentRequest->foldGeneral = general;
        currentRequest->foldEntities = entities;
    }
}

VHmkp_nestedInput* VHmkp_AddNestedInput(VHmkp_parseRequest* r) {
    auto* input = static_cast<VHmkp_nestedInput*>(VHmpa_Allocate(sizeof(VHmkp_nestedInput)));
    std::memset(input, 0, sizeof *input);
    input->outer = r->inputs;
    input->lineCount = input->snapshotLineCount = 1;
    r->inputs = input;
    return input;
}

void VHmkp_FreeNestedInput(VHmkp_nestedInput* input) {
    if (input == nullptr) return;
    VHmpa_Free(input->nameCopy);
    VHmpa_Free(input->vanishedLineEnds);
    if (input->sourceKind == 1 || input->ownsBuffer) VHmpa_Free(input->buffer);
    if (input->piece != nullptr) VHvm_ReleaseBuffer(input->piece);
    if (input->source != nullptr) VHio_ReleaseInputSource(&input->source);
    VHmpa_Free(input);
}

void VHmkp_PushParseRequest() {
    auto* r = static_cast<VHmkp_parseRequest*>(VHmpa_Allocate(sizeof(VHmkp_parseRequest)));
    std::memset(r, 0, sizeof *r);
    r->enclosing = currentRequest;
    currentRequest = r;
    // The base request stands under every parse and is counted in no
    // scope's depth: it may begin after the scope that unwinds past it.
    if (r->enclosing != nullptr) ++VHvm_depths->counts[VHvm_depthParses];
    VHio_PushRunContext();
    r->idChecking = 1;
    if (VHmkp_parseRequest* e = r->enclosing) {
        r->sgmlInText = copyText(e->sgmlInText, e->sgmlInLength);
        r->sgmlInLength = r->sgmlInText != nullptr ? e->sgmlInLength : 0;
        r->recordEndReset = e->recordEndReset;
        if (!e->recordEndReset) {
            r->recordEndText = copyText(e->recordEndText, e->recordEndLength);
            r->recordEndLength = r->recordEndText != nullptr ? e->recordEndLength : 0;
        }
    }
    VHmkp_AddNestedInput(r);
}

void VHmkp_AddParserMemory(VHkrn_parserFrame* context) {
    size_t size = context->sizeNeeded > 8192 ? context->sizeNeeded : 8192;
    void* block = VHmpa_Allocate(size);
    if (!currentRequest->parser.AddMemory(context, size, block)) internalError(__LINE__);
}

void VHmkp_PrepareParseRequest() {
    VHmkp_parseRequest* r = currentRequest;
    VHMKP_REQUIRE(VHmkp_moduleParseRequests, r != nullptr && r->enclosing != nullptr);
    // The compiler prepares each request once; code that prepares one again
    // (a damaged image) would drop its parser and element records.
    if (r->prepared) VHvm_RaiseCorruptProgram();
    r->prepared = 1;
    switch (r->requestKind) {
    case 1:
    case 3:
    case 7:
        // XML-PARSE DOCUMENT: the parser waits for the start of the document.
        if (r->requestKind == 1 && r->description->choosesAtDocumentStart) {
            r->parserUndecided = 1;
            r->syntaxSettled = 1;
            break;
        }
        createParserInstance(r, 1);
        r->elements = VHmkp_CreateElementContext(!r->readsDeclarations);
        r->ownsElementContext = 1;
        r->syntaxSettled = r->requestKind == 7 || !r->description->sgmlDeclaration;
        r->keepsDtd = r->requestKind == 3;
        break;
    case 4:
    case 6:
        restartForSubdocument(r);
        r->elements = VHmkp_CreateElementContext(0);
        r->ownsElementContext = 1;
        r->keepsDtd = r->requestKind == 6;
        break;
    case 8:
    case 11: VHmkp_UseCurrentDtd(r); break;
    case 10:
    case 13: VHmkp_UseKeptDtdByKey(r); break;
    default: refuseKeptDtdKind(r);
    }
    if (r->context != nullptr && !r->idChecking) VHkrn_DisableIdChecking(r->context);
    if (r->syntaxSettled && r->context != nullptr) {
        VHmkp_CopyRecordCharacters();
        if (r->recordEndReset) VHmkp_ResetRecordEndText();
    }
    VHmkp_SetUpSgmlInBuffer(r->inputs);
}

namespace {

bool startsWith(const unsigned char* p, const unsigned char* end, const char* text) {
    size_t n = std::strlen(text);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, text, n) == 0;
}

// Whether the text that the document starts with holds a document type
// declaration: past a byte-order mark, white space, processing instructions
// (the XML declaration among them) and comments. 1 yes, 0 no, -1 not known
// yet (the text ends before the answer).
}  // namespace

int32_t VHmkp_DocumentHasDoctype(const unsigned char* p, size_t length) {
    const unsigned char* end = p + length;
    if (startsWith(p, end, "\xEF\xBB\xBF")) p += 3;
    while (p < end) {
        unsigned char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++p;
            continue;
        }
        if (c != '<') return 0;
        if (end - p < 9) {
            // Too short to tell "<!DOCTYPE" from a comment or an element.
            if (std::memcmp(p, "<!DOCTYPE", static_cast<size_t>(end - p)) == 0 ||
                std::memcmp(p, "<!--", static_cast<size_t>(end - p < 4 ? end - p : 4)) == 0 ||
                (end - p < 2 || p[1] == '?'))
                return -1;
            return 0;
        }
        if (startsWith(p, end, "<!DOCTYPE")) return 1;
        const char* close;
        if (p[1] == '?')
            close = "?>";
        else if (startsWith(p, end, "<!--"))
            close = "-->";
        else
            return 0;
        const unsigned char* q = p + 2;
        size_t n = std::strlen(close);
        while (q + n <= end && std::memcmp(q, close, n) != 0) ++q;
        if (q + n > end) return -1;
        p = q + n;
    }
    return -1;
}

int32_t VHmkp_DecideXmlParser(const unsigned char* text, size_t length, int32_t final) {
    VHmkp_parseRequest* r = currentRequest;
    VHMKP_REQUIRE(VHmkp_moduleParseRequests, r != nullptr && r->parserUndecided);
    int32_t doctype = VHmkp_DocumentHasDoctype(text, length);
    if (doctype < 0 && !final && length < VHmkp_sgmlInBufferSize) return 0;
    r->parserUndecided = 0;
    bindParser(r, doctype == 1 ? VHmkp_parserXmlKernel : VHmkp_parserXmlInstance);
    createParserInstance(r, 1);
    r->elements = VHmkp_CreateElementContext(!r->readsDeclarations);
    r->ownsElementContext = 1;
    if (!r->idChecking) VHkrn_DisableIdChecking(r->context);
    VHmkp_CopyRecordCharacters();
    if (r->recordEndReset) VHmkp_ResetRecordEndText();
    return 1;
}

void VHmkp_EndParseRequest() {
    VHmkp_parseRequest* r = currentRequest;
    // A request whose input never started (an error before its parse was
    // prepared) has no inputs yet.
    VHMKP_REQUIRE(VHmkp_moduleParseRequests, r != nullptr && r->enclosing != nullptr);
    // A parse that creates DTDS keeps its DTD once it is complete; an
    // entry in use by another parse is an error once this one has ended.
    int32_t keepError = 0;
    char keepDetail[4200];
    if (r->keepsDtd && r->dtdComplete)
        keepError = VHmkp_KeepDtdByKey(r, keepDetail, sizeof keepDetail);
    currentRequest = r->enclosing;
    --VHvm_depths->counts[VHvm_depthParses];
    VHio_PopRunContext();
    foldGeneral = currentRequest->foldGeneral;
    foldEntities = currentRequest->foldEntities;
    // Entity cells left by a parse that was abandoned go with it.
    destroyRequest(r);
    VHmkp_MakeElementContextCurrent(currentRequest->elements);
    VHmkp_RestoreMarkupErrorCounts(currentRequest->savedErrors, currentRequest->savedWarnings);
    if (keepError != 0) VHvm_RaiseRunError(VHerr_dtdShelfItemInUse, keepDetail, "");
}

const VHkrn_entity* VHmkp_GetCurrentEntity() {
    VHMKP_REQUIRE(VHmkp_moduleParseRequests, currentRequest != nullptr);
    VHvm_cell* top = currentRequest->entities;
    return top != nullptr ? reinterpret_cast<const VHkrn_entity*>(top->value) : nullptr;
}

void VHmkp_PushEntityCell(const void* value) {
    VHvm_cell* cell = VHvm_NewCell();
    cell->value = reinterpret_cast<uintptr_t>(value);
    cell->next = currentRequest->entities;
    currentRequest->entities = cell;
}

void VHmkp_PopEntityCell() {
    VHvm_cell* top = currentRequest != nullptr ? currentRequest->entities : nullptr;
    VHMKP_REQUIRE(VHmkp_moduleParseRequests, top != nullptr);
    currentRequest->entities = top->next;
    VHvm_FreeCell(top);
}

const char* VHmkp_GetInputEntityName() {
    VHmkp_nestedInput* input = currentRequest->inputs;
    if (input->nameCopy == nullptr) {
        const VHkrn_entity* e = VHmkp_GetCurrentEntity();
        const char* name = "#DTD";
        size_t length = 4;
        if (e != nullptr && e->nameLength != 0) {
            name = reinterpret_cast<const char*>(e->name);
            length = e->nameLength;
        }
        input->nameCopy = static_cast<char*>(VHmpa_Allocate(length + 1));
        std::memcpy(input->nameCopy, name, length);
        input->nameCopy[length] = '\0';
    }
    return input->nameCopy;
}

int32_t VHmkp_CountSubdocumentLevels() {
    int32_t n = 0;
    for (VHmkp_parseRequest* r = currentRequest; r != nullptr; r = r->enclosing) {
        if (r->description == nullptr || !r->description->holdsSubdocuments) continue;
        if (r->requestKind < 4 || r->requestKind > 6) break;
        ++n;
    }
    return n;
}

void VHmkp_CopyRecordCharacters() {
    VHmkp_parseRequest* r = currentRequest;
    const VHkrn_syntax* s = r->context != nullptr ? r->context->documentSyntax : nullptr;
    r->recordEnd = s != nullptr ? s->re : 13;
    r->recordStart = s != nullptr ? s->rs : 10;
}

void VHmkp_SaveMarkupErrorCounts(uint32_t* errors, uint32_t* warnings) {
    VHsys_errorCore& core = VHsys_ErrorCore();
    *errors = core.parseMarkupErrors;
    *warnings = core.parseMarkupWarnings;
    VHmkp_RestoreMarkupErrorCounts(0, 0);
}

void VHmkp_RestoreMarkupErrorCounts(uint32_t errors, uint32_t warnings) {
    VHsys_errorCore& core = VHsys_ErrorCore();
    core.parseMarkupErrors = errors;
    core.parseMarkupWarnings = warnings;
    VHvm_SetBuiltinShelfValue(1, static_cast<int32_t>(errors));
    VHvm_SetBuiltinShelfValue(2, static_cast<int32_t>(warnings));
}

// Instructions ----------------------------------------------------------------------

namespace {

// A rule of one parse can start the next, and each nested parse runs on the
// machine stack below the one that started it: the depth is bounded well above
// what documents need, so that endless nesting ends in an error, not a crash.
constexpr uint32_t maximumParseNesting = 1000;

// StartParse: starts a parse request (operands: parser kind, request kind).
int32_t opStartParse() {
    uint32_t nesting = 0;
    for (const VHmkp_parseRequest* r = currentRequest; r != nullptr && r->enclosing != nullptr;
         r = r->enclosing)
        ++nesting;
    if (nesting >= maximumParseNesting)
        VHvm_RaiseInternalLimit("Parses are nested more than 1000 deep.");
    int32_t parserKind = VHvm_ip[1].value;
    int32_t requestKind = VHvm_ip[2].value;
    VHvm_ip += 3;
    int32_t utf8 = 0;
    if (requestKind >= 1 && requestKind <= 3) utf8 = VHvm_PopCounter() == 1 ? 1 : 0;
    VHMKP_REQUIRE(VHmkp_moduleParseRequests, currentRequest != nullptr);
    VHmkp_SaveMarkupErrorCounts(&currentRequest->savedErrors, &currentRequest->savedWarnings);
    VHmkp_PushParseRequest();
    VHmkp_parseRequest* r = currentRequest;
    r->requestKind = requestKind;
    r->utf8 = utf8;
    r->invocation.pending = 0;
    bindParser(r, parserKind);
    return 1;
}

// PopEntityCell: the top cell of the entity stack goes.
int32_t opPopEntityCell() {
    VHmkp_PopEntityCell();
    VHvm_ip += 1;
    return 1;
}

// PopCurrentEntity: one external-entity entry (three cells) goes.
int32_t opPopCurrentEntity() {
    for (int k = 0; k < 3; ++k) VHmkp_PopEntityCell();
    VHvm_ip += 1;
    return 1;
}

// EndParse: ends the current request.
int32_t opEndParse() {
    VHMKP_REQUIRE(VHmkp_moduleParseRequests,
                  currentRequest != nullptr && currentRequest->enclosing != nullptr);
    VHmkp_EndParseRequest();
    VHvm_ip += 1;
    return 1;
}

// EndParsesToDepth: ends the requests above the depth of the current scope (and the
// operand's allowance), dropping an input side that was prepared and never
// started.
int32_t opEndParsesToDepth() {
    VHio_TopScope().resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    uint32_t limit = VHvm_ip[1].word + VHio_TopScope().depths[VHvm_depthParses];
    while (VHvm_depths->counts[VHvm_depthParses] > limit) {
        // A parse whose events are still being dispatched is ended by the
        // body that started it, once its dispatcher has finished the rules
        // that wait in it: the unwinding code of one of those rules (which
        // knows no depth of the parses around it) must not end it first.
        if (currentRequest->dispatch.running) break;
        if (currentRequest->invocation.pending) VHmkp_DropPreparedInputSide();
        VHmkp_EndParseRequest();
    }
    VHvm_ip += 2;
    return 1;
}

// PrepareParse: prepares the current request.
int32_t opPrepareParse() {
    VHmkp_PrepareParseRequest();
    VHvm_ip += 1;
    return 1;
}

// Pops the string on top into a copy of exactly its length.
char* popStringCopy(uint32_t* length) {
    VHvm_stringEntry& top = VHvm_TopString();
    uint32_t n = VHvm_StringLength(top);
    char* copy = static_cast<char*>(VHmpa_Allocate(n + 1));
    VHvm_CopyStringEntry(top, copy, n);
    copy[n] = '\0';
    VHvm_PopStrings(1);
    *length = n;
    return copy;
}

// PopStartElementName: the name of the element the instance starts at.
int32_t opPopStartElementName() {
    VHMKP_REQUIRE(VHmkp_moduleParseRequests, currentRequest != nullptr);
    VHmpa_Free(currentRequest->startElement);
    currentRequest->startElement = popStringCopy(&currentRequest->startElementLength);
    VHvm_ip += 1;
    return 1;
}

// PopDtdKey: the key of the DTDS item.
int32_t opPopDtdKey() {
    VHMKP_REQUIRE(VHmkp_moduleParseRequests, currentRequest != nullptr);
    const VHvm_stringEntry& top = VHvm_TopString();
    uint32_t n = VHvm_StringLength(top);
    if (n > VHvm_maximumKeyLength) {
        // The error shows the key's first bytes only.
        char front[64];
        VHvm_CopyStringEntry(top, front, sizeof front);
        VHvm_RaiseKeyTooLong(front, n);
    }
    VHmpa_Free(currentRequest->dtdKey);
    currentRequest->dtdKey = popStringCopy(&currentRequest->dtdKeyLength);
    VHvm_ip += 1;
    return 1;
}

// ClearIdChecking: the parse records and checks no ID and IDREF values.
int32_t opClearIdChecking() {
    VHMKP_REQUIRE(VHmkp_moduleParseRequests, currentRequest != nullptr);
    currentRequest->idChecking = 0;
    VHvm_ip += 1;
    return 1;
}

// PushSubdocumentLevels: the number of nested subdocument parses.
int32_t opPushSubdocumentLevels() {
    VHvm_PushCounter(VHmkp_CountSubdocumentLevels());
    VHvm_ip += 1;
    return 1;
}

}  // namespace

void VHmkp_RegisterParseRequestHandlers(VHvm_opcodeHandler* table) {
    table[VHop_StartParse] = opStartParse;
    table[VHop_PopEntityCell] = opPopEntityCell;
    table[VHop_PopCurrentEntity] = opPopCurrentEntity;
    table[VHop_EndParse] = opEndParse;
    table[VHop_EndParsesToDepth] = opEndParsesToDepth;
    table[VHop_PrepareParse] = opPrepareParse;
    table[VHop_PopStartElementName] = opPopStartElementName;
    table[VHop_PopDtdKey] = opPopDtdKey;
    table[VHop_ClearIdChecking] = opClearIdChecking;
    table[VHop_PushSubdocumentLevels] = opPushSubdocumentLevels;
}
