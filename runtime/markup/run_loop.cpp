// The program run loop: makes the markup side current and runs the first
// runner under the trampoline; and the base of the parse-request stack.
#include "runtime/markup/text_entities.h"
#include "runtime/markup/run_loop.h"

#include "runtime/input/scanning.h"
#include "runtime/markup/attributes.h"
#include "runtime/markup/content_ops.h"
#include "runtime/markup/invocation.h"
#include "runtime/markup/kept_dtds.h"
#include "runtime/markup/parser_messages.h"
#include "runtime/markup/record_ends.h"
#include "runtime/markup/rule_tables.h"
#include "runtime/streams/scopes.h"
#include "system/messages.h"
#include "vm/domains.h"
#include "vm/handlers.h"
#include "vm/machine.h"
#include "vm/runners.h"
#include "vm/self_tests.h"
#include "vm/stacks.h"

namespace {

int32_t valueRunnerMode = 0;
int32_t errorRulesUseMarkupStream = 0;
int32_t errorRulesReadDetail = 1;

// SetRunnerMode: the runner mode of values written by control event 18 (1), nothing
// (2), markup-error rules with a markup stream context (3), or markup-error
// rules that do not read a message's additional information (4).
void opSetRunnerMode() {
    switch (VHvm_ip[1].word) {
    case 1: valueRunnerMode = 1; break;
    case 2: break;
    case 3: errorRulesUseMarkupStream = 1; break;
    case 4: errorRulesReadDetail = 0; break;
    default: VHvm_InternalError(VHmkp_moduleRunLoop, __LINE__);
    }
}

// ReportMarkupError: the MARKUP-ERROR rule's message is written to the log as well.
void opReportMarkupError() { VHmkp_RequestParserDiagnostic(); }

// PushMessageNumber: the number of the parser message being reported.
void opPushMessageNumber() {
    VHvm_PushCounter(static_cast<int32_t>(VHmkp_DeferredMessage().number));
}

// TEST-KERNEL-POINTERS: the SGML kernel must answer to the interface
// version the run time was built for: the current request's parser when the
// kernel reads it, else the kernel itself (outside a parse, or while the XML
// instance parser reads a document without a document type declaration,
// which a program is not to tell apart).
void testKernelPointers(size_t, const char*) {
    const VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    const int32_t kind = VHmkp_GetParserKind();
    int (*identify)(uint32_t, uint32_t*, char*) =
        r != nullptr && r->description != nullptr && kind != VHmkp_parserXmlInstance
            ? r->parser.GetIdentification
            : VHkrn_GetIdentification;
    uint32_t version = 0;
    char text[VHkrn_identificationTextSize] = "";
    if (identify(VHkrn_kernelInterfaceVersion, &version, text) == 0)
        VHvm_PrintMessageAndHalt(VHsys_GetMessageText(VHmsg_pointerTestVersion));
}

}  // namespace

int32_t VHmkp_ErrorRulesUseMarkupStream() { return errorRulesUseMarkupStream; }
int32_t VHmkp_ErrorRulesReadDetail() { return errorRulesReadDetail; }

void VHmkp_InitParseDriver(int32_t option) {
    VHmkp_InitParseRequests(option);
    VHmkp_InitRuleTables();
    VHmkp_InitParserMessages();
    VHmkp_InitAttributes();
    valueRunnerMode = 0;
    errorRulesUseMarkupStream = 0;
    errorRulesReadDetail = 1;
    VHvm_RegisterSelfTest(VHmsg_testKernelPointers, VHmsg_testKernelPointersHelp,
                          testKernelPointers);
}

void VHmkp_TermParseDriver() {
    VHmkp_TermParseRequests();
    VHmkp_TermRuleTables();
    VHmkp_TermParserMessages();
    VHmkp_TermKeptDtds();
}

void VHmkp_PrepareBaseParseRequest() {
    if (VHmkp_CurrentParseRequest() != nullptr) return;
    VHmkp_PushParseRequest();
    // The parses of the markup domain open their scan inputs in a match
    // context of their own. Like the base request, it lies below every
    // scope and is not counted, so the unwinding to a catch leaves it.
    if (VHio_currentMatch == nullptr) VHio_BeginBaseScanningContext();
}

void VHmkp_RunProgram() {
    VHvm_executionDomain = 5;
    VHvm_LoadDomainRegisters(5, 1);
    VHvm_MarkRunActive();
    VHvm_RunTrampoline(VHvm_RunProgramStart);
}

void VHmkp_RegisterRunLoopHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_SetRunnerMode, opSetRunnerMode>(table);
    VHvm_SetStepping<VHop_ReportMarkupError, opReportMarkupError>(table);
    VHvm_SetStepping<VHop_PushMessageNumber, opPushMessageNumber>(table);
    VHmkp_RegisterParseRequestHandlers(table);
    VHmkp_RegisterKeptDtdHandlers(table);
    VHmkp_RegisterRuleTableHandlers(table);
    VHmkp_RegisterRecordEndHandlers(table);
    VHmkp_RegisterInvocationHandlers(table);
    VHmkp_RegisterTextEntityHandlers(table);
    VHmkp_RegisterContentHandlers(table);
    VHmkp_RegisterAttributeHandlers(table);
}
