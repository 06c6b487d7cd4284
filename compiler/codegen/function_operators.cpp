// Operator and conversion functions (see function_operators.h).
//
// An operator function is a function record in no name table whose
// arguments also serve as the operands of a signature of the operator table,
// so that an expression applying the operator to operands of those types
// calls it.
#include "compiler/codegen/function_operators.h"

#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/function_bodies.h"
#include "compiler/codegen/function_definitions.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/expressions/nodes.h"
#include "compiler/expressions/operators.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/tokens.h"
#include "system/bitvector.h"

namespace {

// One operator function as the operator table sees it. The view handed to the table points at
// operands[0], which links to operands[1] for an infix function, so the three must stay together
// at fixed addresses for as long as the signature is in use.
struct OperatorFunction {
    VHcex_functionView view{};
    VHcex_operandRecord operands[2]{};
    VHcgn_functionRecord* record = nullptr;
};

// A deque is needed because adding or removing an entry at its end leaves the other entries where
// they are. The signatures and the keys of byView hold addresses inside the entries, which a
// vector would invalidate when it grows. byView gets an entry only once the operator table has
// taken the signature.
struct State {
    std::deque<OperatorFunction> functions;
    std::map<const void*, VHcgn_functionRecord*> byView;
};

State* state = nullptr;

// Creates the state on first use, so a program without operator functions allocates nothing, and a
// use after VHcgn_TermOperatorFunctions starts with empty tables.
State& St() {
    if (!state) state = new State;
    return *state;
}

void Report2005(const char* detail) {
    VHcfe_ReportError(VHerr_invalidFunctionDefinition, detail, "");
}

// The VALUE argument of an operator function.
// True when the conversion operator has a built-in signature for numbers
// written in the program (STREAM does).
bool LiteralConverts(const VHcex_operatorDef* definition) {
    if (!definition) return false;
    const VHcex_operatorSignature* s = VHcex_FindPrefixSignature(
        definition, VHcex_typeNumericLiteral, VHcex_typeNumericLiteral, 1, nullptr, 0);
    // A matching signature is not enough: one that the program added itself must not count, so the
    // builtin mark is tested too.
    return s && s->builtin;
}

// Parses VALUE, the type and the name, in that order. Without VALUE it gives null, which keeps the
// caller from entering a signature. A missing name is reported too, but the record is still
// returned, because the types alone decide the signature.
VHcgn_argumentRecord* CompileOperatorArgument(VHcgn_functionRecord* f) {
    if (!VHcfe_TestKeyword(VHcfe_kwVALUE, VHcfe_lookupQuiet)) {
        char* text = VHcfe_DescriptionBuffer();
        VHcfe_Format(text, VHcfe_detailSize, "'%s'", VHcfe_KeywordName(VHcfe_kwVALUE));
        VHcfe_ReportExpecting(text);
        return nullptr;
    }
    VHcfe_AcceptToken();
    VHcgn_argumentRecord* a = VHcgn_AllocArgumentRecord();
    a->classKeyword = VHcfe_kwVALUE;
    a->classBits = VHcgn_classValue;
    uint32_t kind = VHcgn_ParseArgumentType(a);
    // Counters and switches share frame 0, streams use frame 1 and opaque variables frame 2, each
    // with its own running index. Starting from zero counts, a counter and a switch get indexes 0
    // and 1 in frame 0, while a counter and a stream both get index 0, in different frames.
    a->frameKind = kind == 4 ? 1 : kind == 5 ? 2 : 0;
    a->frameIndex = f->frameCounts[a->frameKind]++;
    if (VHcfe_TokenKindIs(VHcfe_tokName) && VHcfe_token.text[0] != '#' &&
        VHcfe_token.text[0] != '`') {
        // Folding comes before interning, so that the symbol and the constant string are both made
        // from the folded spelling.
        VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
        a->name = VHcfe_InternSymbol(VHcfe_token.text, VHcfe_token.length);
        VHcgn_AddConstantString(a->name->name, a->name->length, &a->nameHandle);
        VHcfe_AcceptToken();
    } else {
        VHcfe_ReportExpecting(kind == 2   ? "a counter name"
                              : kind == 3 ? "a switch name"
                              : kind == 4 ? "a stream name"
                                          : "an opaque variable name");
    }
    return a;
}

// The operator at the current token, among the operators of an arity.
VHcex_operatorDef* ParseOperatorName(bool prefix, std::string* name) {
    // On this path the name stays empty and the token is not accepted here, so the end of the file
    // or a token starting with '#' is left for the code that follows.
    if (VHcfe_TokenKindIs(VHcfe_tokEndOfFile) ||
        (VHcfe_token.length && VHcfe_token.text[0] == '#')) {
        VHcfe_ReportExpecting("an operator");
        return nullptr;
    }
    // The spelling is copied before the token is accepted, since VHcfe_token describes the current
    // token and moves on with it.
    std::string text(VHcfe_token.text, VHcfe_token.length);
    VHcfe_FoldInPlace(text.data(), text.size());
    VHcfe_AcceptToken();
    VHcex_operatorDef* d =
        VHcex_LookupOperator(text.data(), text.size(), prefix ? VHcex_prefix : VHcex_infix);
    // An unknown operator has been consumed by now and its name is still handed back, so the
    // caller can go on to parse the next argument and name the record.
    if (!d) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The operator '%s' cannot be defined because it is not a valid operator.",
                     text.c_str());
        VHcfe_ReportError(VHerr_undefinedFunction, detail, "");
    }
    *name = text;
    return d;
}

// Operand types in a signature use the same numbers as the argument kinds, so the mapping is the
// identity.
uint32_t ValueTypeOfKind(uint32_t kind) { return kind; }

// Error 2005 for an external operator or conversion function whose
// signature the program has already.
void ReportSignatureExists(uint32_t form, const VHcgn_argumentRecord* first,
                           const VHcgn_argumentRecord* second, const std::string& name,
                           uint32_t returnKind, uint32_t returnSubtype) {
    // The second argument is null for the prefix and conversion forms, hence the empty string.
    auto type = [](const VHcgn_argumentRecord* a) {
        return a ? VHcgn_TypeKeywordName(a->shelfKind, a->subtype) : "";
    };
    const std::string result = VHcgn_TypeKeywordName(returnKind, returnSubtype);
    char* detail = VHcfe_DetailBuffer();
    if (form == VHcgn_infixForm)
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Infix function signature already exists: <%s %s %s> => %s", type(first),
                     name.c_str(), type(second), result.c_str());
    else if (form == VHcgn_prefixForm)
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Prefix function signature already exists: <%s %s> => %s", name.c_str(),
                     type(first), result.c_str());
    else
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Conversion function already exists to convert from %s to %s", type(first),
                     result.c_str());
    Report2005(detail);
}

}  // namespace

// The lookup is by the address of the view, not its contents. It gives null for a view that was
// not entered here, and tests the state first so that a mere query does not create it.
VHcgn_functionRecord* VHcgn_OperatorFunctionRecord(const void* view) {
    if (!state) return nullptr;
    auto it = St().byView.find(view);
    return it == St().byView.end() ? nullptr : it->second;
}

// Frees the views and operands that signatures refer to, so those signatures must not be used
// afterwards. Calling it again, or with no state, does nothing.
void VHcgn_TermOperatorFunctions() {
    delete state;
    state = nullptr;
}

// Parses the operands, tries to enter the signature, then handles the end of the definition. The
// return type has been parsed by the caller. An error in one stage does not stop the next: the
// body or the external binding is still parsed when the signature was refused.
void VHcgn_CompileOperatorFunction(uint32_t form, uint32_t returnKeyword, uint32_t returnKind,
                                   uint32_t returnSubtype, bool external,
                                   VHcgn_codeGenContext* context) {
    VHcgn_functionRecord* f = VHcgn_AllocFunctionRecord();
    f->internal = external ? 0 : 1;
    f->returnKeyword = returnKeyword;
    f->returnKind = returnKind;
    f->returnSubtype = returnSubtype;
    std::string name;
    VHcex_operatorDef* definition = nullptr;
    VHcgn_argumentRecord* first = nullptr;
    VHcgn_argumentRecord* second = nullptr;
    // The calls follow the order of the source text, since each one consumes tokens: argument,
    // operator, argument for infix, and operator, argument for prefix.
    if (form == VHcgn_infixForm) {
        first = CompileOperatorArgument(f);
        definition = ParseOperatorName(false, &name);
        second = CompileOperatorArgument(f);
    } else if (form == VHcgn_prefixForm) {
        definition = ParseOperatorName(true, &name);
        first = CompileOperatorArgument(f);
    } else {
        first = CompileOperatorArgument(f);
        // A conversion has no operator in the source. The name of its return type serves as one,
        // looked up among the prefix operators, so a conversion giving a STREAM is found under
        // that type's name.
        name = VHcgn_TypeKeywordName(returnKind, returnSubtype);
        definition = VHcex_LookupOperator(name.data(), name.size(), VHcex_prefix);
        f->conversionMark = 2;
        // Kind and subtype must both match to be an error, so a conversion between two different
        // opaque types is allowed.
        if (first && first->shelfKind == returnKind && first->subtype == returnSubtype) {
            const char* text =
                "A conversion function argument must differ in type from the "
                "return value";
            if (external)
                Report2005(text);
            else
                VHcfe_ReportSyntaxError(text);
        }
    }
    if (first) first->next = second;
    f->arguments = first;
    f->argumentCount = (first ? 1 : 0) + (second ? 1 : 0);
    f->nameLength = static_cast<uint32_t>(name.size());
    // The stored string includes the terminating zero, since nameText is later printed with %s;
    // nameLength leaves it out.
    f->nameText = VHcgn_AddConstantString(name.c_str(), name.size() + 1, &f->nameHandle);

    VHcgn_functionRecord* target = f;
    bool complete = definition && first && (form != VHcgn_infixForm || second);
    if (complete) {
        State& s = St();
        // The entry is made in its final place before the signature is looked up, because the view
        // and operand addresses are what gets registered. After a pop_back below, op is dangling
        // and must not be touched.
        s.functions.emplace_back();
        OperatorFunction& op = s.functions.back();
        op.record = f;
        for (int i = 0; i < 2; ++i) {
            const VHcgn_argumentRecord* a = i == 0 ? first : second;
            if (!a) continue;
            op.operands[i].type = ValueTypeOfKind(a->shelfKind);
            // An opaque type keeps its own subtype; the other kinds repeat the kind, so a counter
            // is the pair 2, 2. The return type of the view follows the same rule.
            op.operands[i].subtype = a->shelfKind == 5 ? a->subtype : a->shelfKind;
            op.operands[i].mode = 1;
            if (a->shelfKind == 2 &&
                !(form == VHcgn_conversionForm && LiteralConverts(definition))) {
                // A counter argument also takes a number written in the
                // program, unless the language converts such numbers itself.
                op.operands[i].typeSet = 1;
                op.operands[i].accepted = VHsys_NewBitVector(32);
                // All 32 bits, numbered from 1, are cleared before bits 2 and 19 are set, so the
                // set holds exactly those two types whatever the new vector contained.
                for (uint32_t bit = 1; bit <= 32; ++bit)
                    VHsys_SetBit(op.operands[i].accepted, bit, 0);
                VHsys_SetBit(op.operands[i].accepted, 2, 1);
                VHsys_SetBit(op.operands[i].accepted, 19, 1);
            }
        }
        if (second) op.operands[0].next = &op.operands[1];
        op.view.name = f->nameText;
        op.view.nameLength = f->nameLength;
        op.view.returnType = returnKind;
        op.view.returnSubtype = returnKind == 5 ? returnSubtype : returnKind;
        op.view.argumentCount = f->argumentCount;
        op.view.firstArgument = &op.operands[0];
        // Looking before adding separates three cases: a built-in signature, one the program
        // entered earlier, and none. Conversions take the prefix search with one operand, as their
        // definition came from the prefix operators.
        const VHcex_operatorSignature* existing =
            form == VHcgn_infixForm
                ? VHcex_FindInfixSignature(definition, op.operands[0].type, op.operands[0].subtype,
                                           nullptr, op.operands[1].type, op.operands[1].subtype,
                                           nullptr)
                : VHcex_FindPrefixSignature(definition, op.operands[0].type, op.operands[0].subtype,
                                            1, nullptr, 0);
        char* detail = VHcfe_DetailBuffer();
        if (existing && existing->builtin) {
            if (form == VHcgn_conversionForm && !external) {
                // A conversion the language has already: compiled, entered nowhere.
                complete = false;
            } else {
                VHcfe_Format(detail, VHcfe_detailSize,
                             form == VHcgn_infixForm ? "The infix function %s is built in."
                                                     : "The prefix function %s is built in.",
                             name.c_str());
                Report2005(detail);
                complete = false;
            }
        } else if (existing && external) {
            // An external function is bound to its own record and cannot complete an earlier one,
            // so a repeated signature is an error here.
            ReportSignatureExists(form, first, second, name, returnKind, returnSubtype);
            s.functions.pop_back();
            complete = false;
        } else if (existing) {
            // A definition after a declaration: the first record takes the body.
            VHcgn_functionRecord* earlier = VHcgn_OperatorFunctionRecord(existing->function);
            // For example, ELSEWHERE enters record A, and a later AS with the same operand types
            // parses into record B. The signature leads to A, so A becomes the target and calls
            // already compiled against it reach the body.
            if (earlier) target = earlier;
            s.functions.pop_back();
            complete = false;
        } else {
            uint32_t added = form == VHcgn_conversionForm ? VHcex_AddConversionSignature(&op.view)
                             : form == VHcgn_infixForm
                                 ? VHcex_AddInfixFunctionSignature(definition, &op.view)
                                 : VHcex_AddPrefixFunctionSignature(definition, &op.view, 0);
            // Only result 1 means the signature was taken; just then are the view and the record
            // made known to lookups and to the function list.
            if (added == 1) {
                s.byView[&op.view] = f;
                VHcgn_AppendFunctionToList(f, external ? 1 : 0);
            } else {
                if (added == 2 && external) {
                    ReportSignatureExists(form, first, second, name, returnKind, returnSubtype);
                } else if (added == 6)
                    VHcfe_Format(detail, VHcfe_detailSize,
                                 form == VHcgn_infixForm
                                     ? "The infix function %s is not overloadable"
                                     : "The prefix function %s is not overloadable",
                                 name.c_str());
                else
                    VHcfe_Format(detail, VHcfe_detailSize,
                                 "Function signature already exists for %s.", name.c_str());
                // With result 2 for an external function ReportSignatureExists has already given
                // the error, so this test keeps it from being reported twice.
                if (added == 6 || !external) Report2005(detail);
                s.functions.pop_back();
                complete = false;
            }
        }
    }
    // The definition end, as for a named function.
    if (external) {
        // This path leaves before the AS test below, because VHcgn_CompileExternalBinding parses
        // AS itself.
        VHcgn_SetExternalFunctionsUsed();
        VHcgn_CompileExternalBinding(f, context);
        return;
    }
    if (VHcfe_TestKeyword(VHcfe_kwAS, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        // The target can be defined already when it is the record of an earlier definition. That
        // is reported, yet the body is still compiled, with firstBody false.
        if (target->defined) {
            char* detail = VHcfe_DetailBuffer();
            if (form == VHcgn_conversionForm)
                VHcfe_Format(detail, VHcfe_detailSize,
                             "Conversion function already exists to convert from %s to %s",
                             first ? VHcgn_TypeKeywordName(first->shelfKind, first->subtype) : "",
                             VHcgn_TypeKeywordName(returnKind, returnSubtype));
            else
                VHcfe_Format(detail, VHcfe_detailSize, "The function is \"%s\".", target->nameText);
            if (form == VHcgn_conversionForm)
                Report2005(detail);
            else
                VHcfe_ReportError(VHerr_functionAlreadyDefined, detail, "");
        }
        // Must be read before the next line sets the flag, or no body would count as the first.
        bool firstBody = !target->defined;
        target->defined = target->declared = 1;
        if (target != f) {
            // The body binds the names of this definition's arguments.
            target->arguments = f->arguments;
        }
        VHcgn_CompileFunction(target, firstBody, context);
        return;
    }
    if (VHcfe_TestKeyword(VHcfe_kwELSEWHERE, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        // The signature was entered above, so expressions can apply the operator before its body
        // appears. A repeated ELSEWHERE marks the earlier record again.
        target->declared = 1;
        return;
    }
    char* text = VHcfe_DescriptionBuffer();
    VHcfe_Format(text, VHcfe_detailSize, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwAS),
                 VHcfe_KeywordName(VHcfe_kwELSEWHERE));
    VHcfe_ReportExpecting(text);
    (void)complete;
}
