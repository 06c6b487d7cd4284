// What the front end calls of the code generator and of the expression
// compiler. Their headers come first; the operations they do not declare yet
// are declared here weakly, so that the front end links and runs while the
// neighbours are being built: a missing one is tested for null before the
// call (and the work it stands for is skipped).
#ifndef QUINTREL_COMPILER_FRONTEND_NEIGHBOURS_H
#define QUINTREL_COMPILER_FRONTEND_NEIGHBOURS_H

#include <cstddef>
#include <cstdint>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/code_locations.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_definitions.h"
#include "compiler/codegen/function_table.h"
#include "compiler/frontend/library_declaration.h"
#include "compiler/frontend/opaque_types.h"
#include "compiler/codegen/image_writer.h"
#include "compiler/codegen/section_writers.h"
#include "compiler/frontend/break_declarations.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_groups.h"
#include "compiler/expressions/pattern_compiler.h"
#include "image.h"

struct VHsys_channel;
struct VHcfe_textSource;
struct VHcex_formatScanner;
struct VHcfe_outputDescriptor;

#define VHCFE_WEAK __attribute__((weak))

// Module start and stop.
VHCFE_WEAK void VHcgn_InitRuleHeaders();
VHCFE_WEAK void VHcgn_InitSelectBlocks();
VHCFE_WEAK void VHcgn_TermSelectBlocks();
VHCFE_WEAK void VHcgn_InitSourceFiles();
VHCFE_WEAK void VHcgn_TermSourceFiles();
VHCFE_WEAK void VHcgn_InitProgramSkeleton();
VHCFE_WEAK void VHcgn_TermProgramSkeleton();

// Program-level generation.
VHCFE_WEAK void VHcgn_GenerateProgramSkeleton(uint32_t type, uint32_t parser, uint32_t zero,
                                              VHcgn_codeGenContext* context);
VHCFE_WEAK void VHcgn_GenerateFindEndCode(uint32_t type);
VHCFE_WEAK void VHcgn_DeclareBuiltinShelves(uint32_t type);
VHCFE_WEAK void VHcgn_GenerateInternalFunctions();
VHCFE_WEAK void VHcgn_EmitSgmlStreamOp(VHvm_op opcode, int32_t segment);
VHCFE_WEAK void VHcgn_AttachCodeToRulesList(VHcgn_rulesList* list, uint32_t placement);

// Declarations compiled by the code generator.
VHCFE_WEAK void VHcgn_ParseMainOutputProperties(VHcgn_codeGenContext* context);
VHCFE_WEAK void VHcgn_ParseErrorStreamProperties(VHcgn_codeGenContext* context);
VHCFE_WEAK void VHcgn_ParseBuiltinStreamProperties(VHcgn_codeGenContext* context, uint32_t keyword);

// The rule compiler of a rule keyword (null when it has none yet).
using VHcgn_ruleCompiler = void (*)(VHcgn_codeGenContext* context);
VHCFE_WEAK VHcgn_ruleCompiler VHcgn_RuleCompilerOf(uint32_t keyword);

// Front-end Parts built with other issues.
VHCFE_WEAK void VHcfe_EmitCatchStubs();
VHCFE_WEAK void VHcfe_CreateBuiltinCatchNames();
VHCFE_WEAK void VHcfe_TermCatchNames();
VHCFE_WEAK void VHcfe_CompileCatchDeclaration(VHcgn_codeGenContext* context);
VHCFE_WEAK void VHcfe_CompileGlobalDeclaration(VHcgn_codeGenContext* context);
VHCFE_WEAK void VHcfe_CompileMacroDeclaration();
VHCFE_WEAK void VHcfe_InitMacros();
VHCFE_WEAK void VHcfe_TermMacros();
VHCFE_WEAK void VHcfe_InitShelfDeclarations();
VHCFE_WEAK void VHcfe_TermShelfDeclarations();

// The expression compiler.
VHCFE_WEAK void VHcex_InitOperatorTable();
VHCFE_WEAK void VHcex_TermOperatorTable();
VHCFE_WEAK void VHcex_InitExpressionParser();
VHCFE_WEAK void VHcex_TermExpressionParser();
VHCFE_WEAK void* VHcex_ParseGuardCondition(VHcgn_codeGenContext* context);
VHCFE_WEAK void* VHcex_ParseConstantString(VHcgn_codeGenContext* context);
VHCFE_WEAK void VHcex_ReportFormatScanError(VHcex_formatScanner* scanner);
VHCFE_WEAK void VHsys_InitDateStrings();
VHCFE_WEAK void VHsys_TermDateStrings();

// Run-time execution domain (the virtual machine).
VHCFE_WEAK void VHvm_SetExecutionDomain(uint32_t code);

#endif

// Functions, operators and catch names of the neighbours.
int VHcfe_IsCatchName(const char* text, size_t length);
VHCFE_WEAK uint32_t VHcex_OperatorNameClass(const char* text, size_t length, uint32_t mask);
