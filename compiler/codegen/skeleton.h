// The program skeleton: the code blocks the compiler generates for every
// program, attached to the rules lists of the start and end of processing,
// the find driver and the markup drivers; and the declared properties of the
// built-in streams that the stream set-up block uses.
#pragma once

#include <cstdint>

struct VHcgn_codeGenContext;

void VHcgn_InitProgramSkeleton();
void VHcgn_TermProgramSkeleton();

// DECLARE #MAIN-OUTPUT / #ERROR / #MAIN-INPUT, #PROCESS-INPUT, #PROCESS-OUTPUT
// HAS property (the current token is HAS).
void VHcgn_ParseMainOutputProperties(VHcgn_codeGenContext* context);
void VHcgn_ParseErrorStreamProperties(VHcgn_codeGenContext* context);
void VHcgn_ParseBuiltinStreamProperties(VHcgn_codeGenContext* context, uint32_t keyword);

uint32_t VHcgn_ModeKeywordToCode(uint32_t keyword);
uint32_t VHcgn_MainModeKeywordToCode(uint32_t keyword);
uint32_t VHcgn_BufferingKeywordToCode(uint32_t keyword, int32_t errorStream);
uint32_t VHcgn_DomainKeywordToCode(uint32_t keyword);

void VHcgn_GenerateProgramSkeleton(uint32_t translationType, uint32_t parserKind, uint32_t zero,
                                   VHcgn_codeGenContext* context);
void VHcgn_GenerateFindEndCode(uint32_t translationType);

// Set when writing #SGML or a local stream from a function (the start code
// then emits its third stream set-up instruction).
void VHcgn_SetOutputTargetFlag();
// Set by a MARKUP-ERROR rule, and by a reference to the ADDITIONAL-INFO
// pattern variable or the #ADDITIONAL-INFO stream: a program whose
// MARKUP-ERROR rules never read the message's additional information starts
// with the runner mode that has it made only as far as the log keeps it.
void VHcgn_SetErrorRuleFlag();
void VHcgn_SetErrorDetailReadFlag();
// The function-trace flag of the program record.
void VHcgn_SetFunctionTraceFlag(int32_t flag);

// (144, shelf S), (40, shelf S), then a loop filling stream S from run-time source k.
void VHcgn_EmitShelfFill(uint32_t stream, uint32_t source);
void VHcgn_EmitStreamSetup(uint32_t stream, uint32_t kind, uint32_t modifier, uint32_t modeCode,
                           uint32_t bufferingCode, uint32_t referentsCode, uint32_t domainCode);
