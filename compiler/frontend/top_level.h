// The top-level parse loop: declarations and rules one keyword at a time,
// the translation-type declarations, the declaration phase that enforces
// their order, and the checks of what each translation type allows.
#pragma once

#include <cstdint>

#include "compiler/frontend/keyword_table.h"
#include "image.h"

struct VHcgn_codeGenContext;

// Translation types.
enum VHcfe_translationType : uint32_t {
    VHcfe_contextTranslation = VHimg_contextTranslation,
    VHcfe_downTranslation = VHimg_downTranslation,
    VHcfe_upTranslation = VHimg_upTranslation,
    VHcfe_crossTranslation = VHimg_crossTranslation,
    VHcfe_processProgram = VHimg_processProgram,
};

// The three option words of the main program.
struct VHcfe_programOptions {
    uint32_t functionTrace;
    uint32_t defaultDownTranslation;
    uint32_t scopeOption;
};

// The binary-input/output declaration record.
struct VHcfe_binaryDeclarations {
    uint32_t inputValue;
    uint32_t outputValue;
    uint32_t inputTooLate;
    uint32_t inputDeclared;
    uint32_t outputTooLate;
    uint32_t outputDeclared;
};

// Declared-feature flags of the program.
enum VHcfe_featureFlag : uint32_t {
    VHcfe_featDelimiter = 2,
    VHcfe_featLetters = 4,
    VHcfe_featElementRule = 8,
    VHcfe_featEntityRule = 16,
    VHcfe_featSymbol = 32,
    VHcfe_featDefaultDown = 64,
};

void VHcfe_ParseTopLevel(VHcgn_codeGenContext* context, uint32_t phase, int mainProgram,
                         const VHcfe_programOptions* options);
void VHcfe_InitTopLevel();
void VHcfe_TermTopLevel();

int VHcfe_SetTranslationType(uint32_t type, uint32_t mask, const char* name, int accept,
                             uint32_t* phase);
uint32_t VHcfe_TranslationType();
const char* VHcfe_TranslationTypeName();
// 0 none, 1 SGML, 2 XML.
uint32_t VHcfe_MarkupParserSelector();
int VHcfe_MarkupTranslation();
// A parse action makes any program one that processes markup.
void VHcfe_MarkProcessesMarkup();

int VHcfe_CheckDeclarationAllowed(uint32_t keyword, uint32_t constructClass);
int VHcfe_CheckRuleAllowed(uint32_t keyword, uint32_t constructClass);
void VHcfe_ReportRepeatedDeclaration(const char* name);
void VHcfe_WarnRepeatedDeclaration(const char* name);
void VHcfe_ReportInvalidPosition();
void VHcfe_EndDeclarationPart(VHcgn_codeGenContext* context);
void VHcfe_CompileInCodeSection(void (*compiler)(VHcgn_codeGenContext*),
                                VHcgn_codeGenContext* context);
// Main-code positions of the program's initialisation block and of the word
// after its first instructions (the first-character tables end with them).
uint32_t VHcfe_InitBlockPosition();
uint32_t VHcfe_InitBlockAfterFirst();
// Whether the program declared NO-DEFAULT-IO.
int VHcfe_NoDefaultIoDeclared();
// The keyword whose construct is being compiled.
uint32_t VHcfe_ConstructKeyword();

// Compile-wide state of the compile driver read here.
VHcfe_binaryDeclarations* VHcfe_BinaryDeclarations();
uint32_t* VHcfe_FeatureFlags();
// The side code segment whose position code-location records carry.
void VHcfe_SetCodeLocationSegment(int32_t segment);

// The Declaration handler of a keyword (null when it has none).
VHcfe_declarationHandler VHcfe_DeclarationHandlerOf(uint32_t keyword);

// Section 2 and the four letter tables.
void VHcfe_WriteCharacterTables(const VHimg_writer& write);
inline constexpr size_t VHcfe_characterTablesSize = 4 * 256 + 2 * 256 * 4;
void VHcfe_SaveCharacterTables(unsigned char* buffer);
void VHcfe_RestoreCharacterTables(const unsigned char* buffer);
