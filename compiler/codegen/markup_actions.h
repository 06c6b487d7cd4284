// The markup actions: DO SGML-PARSE and DO XML-PARSE, SUPPRESS, SGML-IN and
// SGML-OUT, and the code that hands a rule's content to the markup rules.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"

// Parse kinds of the start-parse instruction.
inline constexpr uint32_t VHcgn_parseSgml = 1;
inline constexpr uint32_t VHcgn_parseXml = 2;

// DO SGML-PARSE or DO XML-PARSE after its keyword, up to and with DONE.
void VHcgn_CompileDoMarkupParse(uint32_t parseKind, uint32_t keyword,
                                VHcgn_codeGenContext* context);

// The content of the current markup construct processed with the output
// going nowhere: plain text (flag 1) or markup for the rules (flag 0).
void VHcex_EmitContentProcessing(uint32_t plainText, int32_t segment);

// "%c" in a rule: plain text in comment, DATA-CONTENT and IGNORE rules
// without modifiers, else the content for the rules with the modifiers.
void VHcgn_EmitContentItem(uint32_t modifiers, VHcgn_codeGenContext* context);

// Whether the rule being compiled sees its content as plain text.
bool VHcgn_RuleContentIsPlainText(const VHcgn_compileFrame* frame);

void* VHcgn_CompileSuppress(VHcgn_codeGenContext* context);
void* VHcgn_CompileSgmlIn(VHcgn_codeGenContext* context);
void* VHcgn_CompileSgmlOut(VHcgn_codeGenContext* context);
