// Instructions of rule code around markup: the parse action and the
// processing of a rule's content, the element name and the element tests
// and moves on the current element context.
#include "runtime/markup/content_ops.h"

#include <cstring>

#include "markup_records.h"
#include "runtime/input/scanning.h"
#include "runtime/markup/attributes.h"
#include "runtime/markup/invocation.h"
#include "runtime/markup/parser_events.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/rule_tables.h"
#include "runtime/streams/output_pipe.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/output_writes.h"
#include "runtime/streams/scopes.h"
#include "runtime/streams/streams.h"
#include "vm/item_references.h"
#include "vm/shelves.h"
#include "system/chartables.h"
#include "vm/call_stack.h"
#include "vm/domains.h"
#include "vm/run_errors.h"

void VHmkp_CurrentElementContextText(char* buffer, size_t size) {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c == nullptr || c->current == nullptr) {
        std::snprintf(buffer, size, "Outside any element.");
        return;
    }
    VHmkp_FormatElementContext(c->current->binding->type, buffer, size);
}

namespace {

[[noreturn]] void refuseParseAction() {
    const VHmkp_parserDescription* d = VHmkp_CurrentParserDescription();
    VHvm_RaiseRunError(d != nullptr ? d->parseInParserContext : VHerr_sgmlParseInParserContext, "",
                       "");
}

// StartParseAction: a parse action: its body runs as a child of the current runner.
int32_t opStartParseAction() {
    if (VHvm_executionDomain != 5) refuseParseAction();
    // A parse action's body starts its parse before anything else, so a parse
    // action never starts inside another one at the same nesting of parses:
    // code that does would start parse actions without end.
    const uint32_t depth = VHvm_depths->counts[VHvm_depthParses];
    const VHio_ruleContext& enclosing = VHio_TopRuleContext();
    VHMKP_REQUIRE(VHmkp_moduleParseRequests,
                  enclosing.kind != VHio_ruleParseAction || enclosing.parseDepth != depth);
    VHio_PushRuleContext(VHio_ruleParseAction, 0, 1);
    VHio_TopRuleContext().parseDepth = depth;
    VHio_currentRunContext->codePosition = VHvm_ip[1].target;
    VHio_PushScope(VHio_EmptyDeltaList());
    VHvm_ip += 2;
    return VHvm_evParse;
}

void contextText(char* buffer, size_t size) { VHmkp_CurrentElementContextText(buffer, size); }

// ProcessContent: the rule's content is processed here: the body waits (event 9) while
// the parser delivers it, or, in a parse action, the parse runs (event 10).
int32_t opProcessContent() {
    VHio_ruleContext& rule = VHio_TopRuleContext();
    if (!rule.required) {
        char detail[160];
        contextText(detail, sizeof detail);
        VHvm_RaiseRunError(VHerr_contentNotPermitted, detail, "");
    }
    if (rule.processed) {
        char detail[1024];
        VHio_RuleContextLine(rule.kind, true, detail, sizeof detail);
        VHvm_RaiseRunError(VHerr_contentProcessedTwice, detail, "");
    }
    rule.processed = 1;
    int32_t event = VHvm_evProcessContent;
    if (rule.kind == VHio_ruleElement) VHio_ResetOutputsToLineStart(1);
    if (rule.kind == VHio_ruleParseAction) {
        VHmkp_StartInputSide();
        event = VHvm_evEventsPending;
    }
    VHio_PushRuleContext(VHio_ruleNothingRequired, 0, 0);
    VHio_PushScope(&VHvm_ip[1]);
    VHvm_PushContentRecords();
    // The body waits at its content with a scan input of its own that
    // nothing reads until the content ends.
    if (event == VHvm_evProcessContent) VHio_FoldWaitingScanInput();
    VHvm_ip += 2 + VHvm_ip[1].word;
    return event;
}

// EndContentProcessing: the content has been processed: what ProcessContent pushed goes.
int32_t opEndContentProcessing() {
    VHio_PopRuleContext();
    VHio_PopScope();
    VHvm_PopContentRecords();
    if (VHio_TopRuleContext().kind == VHio_ruleElement) VHio_ResetOutputsToLineStart(0);
    VHvm_ip += 1;
    return 1;
}

VHmkp_openElement* requireCurrent() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c == nullptr || c->current == nullptr || c->innermost == nullptr)
        VHmkp_RaiseNoCurrentElement();
    return c->current;
}

// WriteElementName: writes the current element's name (%q).
int32_t opWriteElementName() {
    VHmkp_openElement* e = requireCurrent();
    size_t length = 0;
    const unsigned char* name = VHmkp_ElementTypeName(e->binding->type, &length);
    VHmkp_WriteFormattedName(reinterpret_cast<const char*>(name), length, VHvm_ip[1].word,
                             VHvm_ip[2].value);
    VHvm_ip += 3;
    return 1;
}

// WriteInsertionPoint, StartHiddenText, EndHiddenText: signals to the output layer.
template <uint32_t flags, uint32_t mask>
int32_t signalOutputs() {
    VHio_WriteToCurrentOutputs("", 0, flags, mask);
    VHvm_ip += 1;
    return 1;
}

// Element tests and moves. An element operand is the address of its name
// entry; when the parse folds names, the merged twin stands for it.
const VHmkp_ruleNameEntry* operandEntry(uint32_t slot) {
    auto* entry = static_cast<const VHmkp_ruleNameEntry*>(VHvm_ip[slot].pointer);
    if (VHmkp_FoldsGeneralNames()) {
        const VHmkp_ruleNameEntry* twin = VHmkp_ElementTwin(entry);
        if (twin != nullptr) return twin;
    }
    return entry;
}

const VHmkp_ruleNameEntry* entryOf(const VHmkp_openElement& e) {
    const VHmkp_ruleNameEntry* entry = e.binding->entry;
    if (entry != nullptr && VHmkp_FoldsGeneralNames()) {
        const VHmkp_ruleNameEntry* twin = VHmkp_ElementTwin(entry);
        if (twin != nullptr) return twin;
    }
    return entry;
}

bool named(const VHmkp_openElement& e, const VHmkp_ruleNameEntry* entry) {
    return entry != nullptr && entryOf(e) == entry;
}

int32_t branch(bool holds, uint32_t firstTarget) {
    VHvm_ip = holds ? VHvm_ip[firstTarget].target : VHvm_ip[firstTarget + 1].target;
    return 1;
}

// Walks from the element `from` levels out of the current one outward.
bool openWith(const VHmkp_ruleNameEntry* entry, int32_t from, int32_t minimumDepth) {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c == nullptr || c->current == nullptr || c->currentDepth < minimumDepth) return false;
    for (int32_t level = c->currentDepth - from; level >= 1; --level)
        if (named(c->elements[level - 1], entry)) return true;
    return false;
}

int32_t opTestElement() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    bool holds = c != nullptr && c->current != nullptr && named(*c->current, operandEntry(1));
    return branch(holds, 2);
}

int32_t opTestOpenElement() { return branch(openWith(operandEntry(1), 0, 1), 2); }

int32_t opTestParent() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    bool holds = c != nullptr && c->current != nullptr && c->currentDepth >= 2 &&
                 named(c->elements[c->currentDepth - 2], operandEntry(1));
    return branch(holds, 2);
}

int32_t opTestAncestor() { return branch(openWith(operandEntry(1), 1, 2), 2); }
int32_t opTestAboveParent() { return branch(openWith(operandEntry(1), 2, 3), 2); }

// FindOpenElement: the nearest open element with one of the names becomes current.
int32_t opFindOpenElement() {
    uint32_t n = VHvm_ip[1].word;
    VHmkp_elementContext* c = VHmkp_currentElements;
    VHvm_slot* found = VHvm_ip[2 + n + 1].target;
    if (c != nullptr && c->current != nullptr) {
        for (int32_t level = c->currentDepth; level >= 1; --level) {
            for (uint32_t k = 0; k < n; ++k) {
                if (named(c->elements[level - 1], operandEntry(2 + k))) {
                    c->currentDepth = level;
                    c->current = &c->elements[level - 1];
                    VHvm_ip = VHvm_ip[2 + n].target;
                    return 1;
                }
            }
        }
    }
    VHvm_ip = found;
    return 1;
}

int32_t opMoveToParent() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c != nullptr && c->current != nullptr && c->currentDepth >= 2) {
        --c->currentDepth;
        c->current = &c->elements[c->currentDepth - 1];
        return branch(true, 1);
    }
    return branch(false, 1);
}

int32_t opMoveToOutermost() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c != nullptr && c->depth >= 1) {
        c->currentDepth = 1;
        c->current = &c->elements[0];
        return branch(true, 1);
    }
    if (c != nullptr) c->current = nullptr;
    return branch(false, 1);
}

void restoreCurrent() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c == nullptr) return;
    c->currentDepth = c->depth;
    c->current = c->innermost;
}

int32_t opRestoreCurrentAndJump() {
    restoreCurrent();
    VHvm_ip = VHvm_ip[1].target;
    return 1;
}

int32_t opRestoreCurrent() {
    restoreCurrent();
    VHvm_ip += 1;
    return 1;
}

int32_t opTestLastSubelement() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    bool holds = false;
    if (c != nullptr && c->current != nullptr) {
        VHmkp_elementTypeBinding* last =
            VHvm_ip[1].word == 1 ? c->current->lastProperSubelement : c->current->lastSubelement;
        const VHmkp_ruleNameEntry* entry = operandEntry(2);
        if (last != nullptr && entry != nullptr) {
            const VHmkp_ruleNameEntry* e = last->entry;
            if (e != nullptr && VHmkp_FoldsGeneralNames() && VHmkp_ElementTwin(e) != nullptr)
                e = VHmkp_ElementTwin(e);
            holds = e == entry;
        }
    }
    return branch(holds, 3);
}

int32_t opTestContentAfterSubelement() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    bool holds = false;
    if (c != nullptr && c->current != nullptr)
        holds = VHvm_ip[1].word == 1 ? c->current->contentAfterProperSubelement != 0
                                     : c->current->contentAfterSubelement != 0;
    return branch(holds, 2);
}

int32_t opTestProper() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    bool holds = false;
    if (c != nullptr && c->current != nullptr)
        holds =
            VHvm_ip[1].word == 1 ? c->current->lastChildProper != 0 : c->current->inclusion == 0;
    return branch(holds, 2);
}

int32_t opTestNotProper() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    bool holds = false;
    if (c != nullptr && c->current != nullptr)
        holds = VHvm_ip[1].word == 1
                    ? c->current->childCount >= 2 && c->current->lastChildProper == 0
                    : c->current->inclusion != 0;
    return branch(holds, 2);
}

// TestSwitch: branch on a switch item.
int32_t opTestSwitch() {
    bool on = VHvm_ResolveItemOperand(1, 1, 1, nullptr)->counter == 1;
    VHvm_ip = on ? VHvm_ip[3].target : VHvm_ip[4].target;
    return 1;
}

// Opens the stream of an item operand on a buffer holding the text, and
// closes it.
void setStreamText(VHio_stream* stream, const unsigned char* text, size_t length) {
    VHio_OpenStreamOnBuffer(stream);
    VHio_WriteToAttachment(stream->attachment, reinterpret_cast<const char*>(text), length);
    VHio_CloseStream(stream);
}

// OpenOnAppInfo: the application information of the document's SGML declaration.
int32_t opStoreAppinfo() {
    VHio_stream* stream = VHvm_ResolveItemOperandOfKind(1, 1, 0, VHvm_shelfStream)->stream;
    VHkrn_parserFrame* ctx = VHmkp_CurrentParserContext();
    const VHkrn_syntax* syntax = ctx != nullptr ? ctx->documentSyntax : nullptr;
    if (syntax != nullptr && syntax->appinfo != nullptr && syntax->appinfoLength != 0)
        setStreamText(stream, syntax->appinfo, syntax->appinfoLength);
    VHvm_ip += 3;
    return 1;
}

// OpenOnDocumentElementName: the name of the document element of the current DTD.
int32_t opStoreDoctype() {
    VHio_stream* stream = VHvm_ResolveItemOperandOfKind(1, 1, 0, VHvm_shelfStream)->stream;
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    const VHkrn_dtd* dtd = r != nullptr ? VHmkp_ParserDtd(r) : nullptr;
    if (stream->attachment->kind == VHio_attachNone && dtd != nullptr &&
        dtd->documentElement != nullptr)
        setStreamText(stream, dtd->documentElement->name, dtd->documentElement->nameLength);
    VHvm_ip += 3;
    return 1;
}

// PushCurrentEntity: an item reference to the entity whose rules run.
int32_t opPushCurrentEntity() {
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    const VHkrn_entity* e =
        r != nullptr && r->entities != nullptr ? VHmkp_GetCurrentEntity() : nullptr;
    VHvm_itemRefEntry entry{};
    entry.kind = VHmkp_refEntity;
    entry.flags = 1u << 28;
    entry.target = const_cast<VHkrn_entity*>(e);
    VHvm_PushItemReference(entry);
    VHvm_ip += 1;
    return 1;
}

// TestCurrentEntity: the first target when the parse has a current entity
// of a kind the mask names: 0x20000000 an external text entity, 0x10000000
// any other; else the second target.
int32_t opTestCurrentEntity() {
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    const VHkrn_entity* e =
        r != nullptr && r->entities != nullptr ? VHmkp_GetCurrentEntity() : nullptr;
    const uint32_t mask = VHvm_ip[1].word;
    const bool holds =
        e != nullptr && (mask & (e->type == VHkrn_entExternal ? 0x20000000u : 0x10000000u)) != 0;
    VHvm_ip = VHvm_ip[holds ? 2 : 3].target;
    return 1;
}

}  // namespace

void VHmkp_WriteFormattedName(const char* text, size_t length, uint32_t flags, int32_t width) {
    char piece[4097];  // the copies write a NUL after the n characters
    uint32_t plain = flags & ~(0x100u | 0x10u);
    bool pad = (flags & 0x4000u) && width > 0 && length < static_cast<size_t>(width);
    size_t spaces = pad ? static_cast<size_t>(width) - length : 0;
    static const char blanks[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    auto writeSpaces = [&]() {
        for (size_t left = spaces; left != 0;) {
            size_t n = left < sizeof blanks ? left : sizeof blanks;
            VHio_WriteToCurrentOutputs(blanks, n, 0, 0);
            left -= n;
        }
    };
    if (pad && (flags & 8u)) writeSpaces();
    const uint32_t written = plain & ~0x4008u;
    if (!(flags & (0x100u | 0x10u))) {
        // No case to change: the text is written as it stands, in the same
        // pieces.
        for (size_t done = 0; done < length;) {
            size_t n = length - done < 4096 ? length - done : 4096;
            VHio_WriteOutput(text + done, n, written, written);
            done += n;
        }
        if (pad && !(flags & 8u)) writeSpaces();
        return;
    }
    for (size_t done = 0; done < length;) {
        size_t n = length - done < 4096 ? length - done : 4096;
        if (flags & 0x100u) {
            VHsys_UpperCaseCopy(text + done, piece, n);
        } else {
            VHsys_LowerCaseCopy(text + done, piece, n);
        }
        VHio_WriteToCurrentOutputs(piece, n, written, written);
        done += n;
    }
    if (pad && !(flags & 8u)) writeSpaces();
}

void VHmkp_RegisterContentHandlers(VHvm_opcodeHandler* table) {
    table[VHop_StartParseAction] = opStartParseAction;
    table[VHop_ProcessContent] = opProcessContent;
    table[VHop_EndContentProcessing] = opEndContentProcessing;
    table[VHop_WriteElementName] = opWriteElementName;
    table[VHop_WriteInsertionPoint] = signalOutputs<0x40000000u, 0x40000002u>;
    table[VHop_StartHiddenText] = signalOutputs<0x8000000u, 0x8000000u>;
    table[VHop_EndHiddenText] = signalOutputs<0x4000000u, 0x4000000u>;
    table[VHop_TestElement] = opTestElement;
    table[VHop_TestOpenElement] = opTestOpenElement;
    table[VHop_TestParent] = opTestParent;
    table[VHop_TestAncestor] = opTestAncestor;
    table[VHop_TestAboveParent] = opTestAboveParent;
    table[VHop_TestLastSubelement] = opTestLastSubelement;
    table[VHop_TestContentAfterSubelement] = opTestContentAfterSubelement;
    table[VHop_TestProper] = opTestProper;
    table[VHop_TestNotProper] = opTestNotProper;
    table[VHop_FindOpenElement] = opFindOpenElement;
    table[VHop_MoveToParent] = opMoveToParent;
    table[VHop_MoveToOutermost] = opMoveToOutermost;
    table[VHop_RestoreCurrentAndJump] = opRestoreCurrentAndJump;
    table[VHop_RestoreCurrent] = opRestoreCurrent;
    table[VHop_TestSwitch] = opTestSwitch;
    table[VHop_PushCurrentEntity] = opPushCurrentEntity;
    table[VHop_TestCurrentEntity] = opTestCurrentEntity;
    table[VHop_OpenOnAppInfo] = opStoreAppinfo;
    table[VHop_OpenOnDocumentElementName] = opStoreDoctype;
}
