// Start and stop of the pattern compiler (see pattern_compiler.h).
#include "compiler/expressions/pattern_compiler.h"

#include "compiler/expressions/pattern_classes.h"
#include "compiler/expressions/pattern_code.h"
#include "compiler/expressions/pattern_first_sets.h"
#include "compiler/expressions/pattern_variables.h"

void VHcex_InitPatternCompiler() {
    VHcex_InitCharacterClasses();
    VHcex_InitPatternVariables();
    VHcex_InitFirstCharTables();
    VHcex_ResetRepetitionNumbers();
}

void VHcex_TermPatternCompiler() {
    VHcex_TermFirstCharTables();
    VHcex_TermPatternVariables();
    VHcex_TermCharacterClasses();
}

void VHcex_ResetPatternVariableScopes() {
    // The names stay (the program keeps their numbers); only scopes close.
    VHcex_CloseAllPatternVariableScopes();
}
