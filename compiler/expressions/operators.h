// The operator table: every operator of the language with its arity,
// precedence, grouping, context and signatures, in two search trees (the
// expression context and the pattern context).
#pragma once

#include <cstddef>
#include <cstdint>

struct VHsys_bitVector;
struct VHcex_operatorSignature;

enum VHcex_operatorArity : uint32_t { VHcex_prefix = 1, VHcex_infix = 2, VHcex_postfix = 3 };
enum VHcex_grouping : uint32_t { VHcex_groupLeft = 1, VHcex_groupRight = 2, VHcex_groupNone = 3 };
enum VHcex_operatorContext : uint32_t { VHcex_contextExpression = 0, VHcex_contextPattern = 1 };

// Packed type code that, in an accepted-type set, stands for any type.
inline constexpr uint32_t VHcex_anyTypeCode = 20;

// An operand record; it has the shape of a function's argument record so
// that a user function's arguments serve as the operands of its signature.
struct VHcex_operandRecord {
    uint32_t typeSet;  // 1 when `accepted` holds the types
    uint32_t type;
    uint32_t subtype;
    VHsys_bitVector* accepted;  // packed type codes
    uint32_t mode;  // argument mode; 1 for built-ins
    const char* herald;
    uint32_t heraldLength;
    VHcex_operandRecord* next;
};

struct VHcex_operatorDef {
    const char* name;
    uint32_t nameLength;
    uint32_t overloadable;
    uint32_t arity;
    uint32_t precedence;
    uint32_t grouping;
    uint32_t context;
    uint32_t signatureCount;
    VHcex_operatorSignature* signatures;  // newest first
};

struct VHcex_operatorSignature {
    VHcex_operatorDef* op;
    uint32_t arity;  // 1 prefix, 2 infix and postfix
    const VHcex_operandRecord* left;  // the only operand of a prefix signature
    const VHcex_operandRecord* right;  // postfix: type 0
    uint32_t builtin;
    uint32_t nodeKind;  // built-in
    const void* function;  // user-defined: the function record
    uint32_t resultType;
    uint32_t resultSubtype;
    VHcex_operatorSignature* next;
};

// What a user function's signature needs of its function record.
struct VHcex_functionView {
    const char* name;
    uint32_t nameLength;
    uint32_t returnType;
    uint32_t returnSubtype;
    uint32_t argumentCount;
    const VHcex_operandRecord* firstArgument;
};

void VHcex_InitOperators();
void VHcex_TermOperators();
// The names the compile driver calls.
void VHcex_InitOperatorTable();
void VHcex_TermOperatorTable();
void VHcex_DefineBuiltinOperators();

// 1 defined, 2 already defined, 3 precedence conflict.
uint32_t VHcex_DefineOperator(const char* name, size_t length, uint32_t arity, uint32_t precedence,
                              uint32_t grouping, uint32_t context, uint32_t overloadable);
VHcex_operatorDef* VHcex_LookupOperator(const char* name, size_t length, uint32_t arity);
VHcex_operatorDef* VHcex_LookupPatternOperator(const char* name, size_t length);
VHcex_operatorDef* VHcex_JuxtapositionOperator();
VHcex_operatorDef* VHcex_OccurrenceOperator();
int VHcex_IsJuxtaposition(const VHcex_operatorDef* definition);
// The definition of a name, arity and context; null when none.
VHcex_operatorDef* VHcex_FindOperator(const char* name, size_t length, uint32_t arity,
                                      uint32_t context);
// The operator classes of a name that the mask asks for (VHcfe_nameClass
// bits: prefix and infix operators of expressions, operators of patterns);
// 0 when it names none of them.
uint32_t VHcex_OperatorNameClass(const char* name, size_t length, uint32_t mask);

// 1 added, 2 duplicate.
uint32_t VHcex_AddInfixSignature(VHcex_operatorDef* definition, uint32_t leftType,
                                 uint32_t leftSubtype, uint32_t rightType, uint32_t rightSubtype,
                                 uint32_t resultType, uint32_t resultSubtype, uint32_t nodeKind);
uint32_t VHcex_AddPrefixSignature(VHcex_operatorDef* definition, uint32_t type, uint32_t subtype,
                                  uint32_t heraldFlag, uint32_t mode, const char* herald,
                                  uint32_t heraldLength, uint32_t resultType,
                                  uint32_t resultSubtype, uint32_t nodeKind);
// 1 added, 2 duplicate, 6 not overloadable.
uint32_t VHcex_AddInfixFunctionSignature(VHcex_operatorDef* definition,
                                         const VHcex_functionView* function);
uint32_t VHcex_AddPrefixFunctionSignature(VHcex_operatorDef* definition,
                                          const VHcex_functionView* function, uint32_t resultCheck);
uint32_t VHcex_AddConversionSignature(const VHcex_functionView* function);

const VHcex_operatorSignature* VHcex_FindInfixSignature(const VHcex_operatorDef* definition,
                                                        uint32_t leftType, uint32_t leftSubtype,
                                                        const VHsys_bitVector* leftSet,
                                                        uint32_t rightType, uint32_t rightSubtype,
                                                        const VHsys_bitVector* rightSet);
const VHcex_operatorSignature* VHcex_FindPostfixSignature(const VHcex_operatorDef* definition,
                                                          uint32_t type, uint32_t subtype);
const VHcex_operatorSignature* VHcex_FindPrefixSignature(const VHcex_operatorDef* definition,
                                                         uint32_t type, uint32_t subtype,
                                                         uint32_t mode, const char* herald,
                                                         uint32_t heraldLength);
const VHcex_operatorSignature* VHcex_FindSignatureBySet(const VHcex_operatorDef* definition,
                                                        const VHsys_bitVector* set, uint32_t mode,
                                                        const char* herald, uint32_t heraldLength);
// The signature converting to the target type, or null.
const VHcex_operatorSignature* VHcex_FindConversionFunction(uint32_t sourceType,
                                                            uint32_t sourceSubtype,
                                                            const VHsys_bitVector* sourceSet,
                                                            uint32_t targetType,
                                                            uint32_t targetSubtype);

uint32_t VHcex_SignatureResultType(const VHcex_operatorSignature* signature);
uint32_t VHcex_SignatureResultSubtype(const VHcex_operatorSignature* signature);
uint32_t VHcex_InfixLeftOperandType(const VHcex_operatorSignature* signature, uint32_t* type,
                                    uint32_t* subtype);
uint32_t VHcex_OperandConversionType(const VHcex_operatorSignature* signature, uint32_t* type,
                                     uint32_t* subtype);

// Number of built-in operator definitions.
inline constexpr uint32_t VHcex_builtinOperatorCount = 80;
