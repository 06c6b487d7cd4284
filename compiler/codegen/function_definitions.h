// DEFINE ... FUNCTION in all its forms: functions defined in the language
// (AS with a body, or ELSEWHERE), external and external output functions,
// and the overloaded PREFIX-FUNCTION, INFIX-FUNCTION and CONVERSION-FUNCTION.
#pragma once

#include <cstdint>

struct VHcgn_codeGenContext;
struct VHcgn_functionRecord;
struct VHcgn_argumentRecord;

void VHcgn_CompileFunctionDefinition(VHcgn_codeGenContext* context);
// The type word of a return or argument type at the current token:
// COUNTER (also INTEGER, INT32), SWITCH, STREAM or an opaque type name.
// Gives the kind (2, 3, 4, 5) and subtype and consumes the token; 0 when the
// token names no type.
uint32_t VHcgn_ParseValueType(uint32_t* subtype);
// The type of an argument at the current token, into the record's kind,
// subtype and type keyword; a missing type is reported and taken as COUNTER.
// Gives the kind.
uint32_t VHcgn_ParseArgumentType(VHcgn_argumentRecord* a);
// The end of an external function's definition: AS the entry name (a
// constant string) and its function library.
void VHcgn_CompileExternalBinding(VHcgn_functionRecord* f, VHcgn_codeGenContext* context);
// The name of a type keyword for messages (the opaque type's own name).
const char* VHcgn_TypeKeywordName(uint32_t kind, uint32_t subtype);
