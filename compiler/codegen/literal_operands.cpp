// Literal operands of actions (see literal_operands.h).
#include "compiler/codegen/literal_operands.h"

#include <cstring>
#include <vector>

#include "compiler/expressions/escapes.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/tokens.h"

namespace {

bool IsOperator(const char* text) {
    return (VHcfe_token.kind & (VHcfe_tokOperator | VHcfe_tokOperatorLed)) != 0 &&
           std::strcmp(VHcfe_token.text, text) == 0;
}

void NotLiteral(const char* what) {
    VHcfe_ReportExpecting(what);
}

// Skips the rest of an operand that is not a literal, up to the next word
// that can start an action or declaration.
void SkipOperand() {
    while (!(VHcfe_token.kind & VHcfe_tokEndOfFile)) {
        if (VHcfe_token.kind & VHcfe_tokName) {
            VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
            if (e && (e->flags & (VHcfe_kfTopLevel | VHcfe_kfAction))) return;
        }
        VHcfe_NextToken();
    }
}

bool ReadOneString(std::string* out) {
    if (!(VHcfe_token.kind & VHcfe_tokString)) return false;
    std::vector<char> copy(VHcfe_token.text, VHcfe_token.text + VHcfe_token.length);
    copy.push_back('\0');
    if (!VHcex_IsPlainText(copy.data(), VHcfe_token.length)) {
        VHcfe_ReportSyntaxError("Only plain text is supported in this string (no format items).");
        VHcfe_NextToken();
        return true;
    }
    VHcex_formatScanner scanner;
    VHcex_InitFormatScanner(&scanner);
    scanner.firstLine = scanner.secondLine = VHcfe_token.line;
    char* start = nullptr;
    size_t length = 0;
    VHcex_ExpandStringEscapes(&start, &length, copy.data(), VHcfe_token.length, &scanner);
    if (scanner.pendingCode != VHcex_noPendingMessage) VHcfe_FinishQuotedName(&scanner);
    if (start != nullptr) out->append(start, length);
    VHcfe_NextToken();
    return true;
}

bool ReadNumber(int32_t* value) {
    bool negative = false;
    if (IsOperator("-")) {
        negative = true;
        VHcfe_NextToken();
    }
    if (!(VHcfe_token.kind & VHcfe_tokNumber)) return false;
    int32_t v = 0;
    if (!VHcfe_ParseIntegerLiteral(VHcfe_token.text, VHcfe_token.length, &v)) v = 0;
    *value = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
    VHcfe_NextToken();
    return true;
}

// A literal of either kind.
bool ReadLiteral(VHcgn_literal* out) {
    if (VHcfe_token.kind & VHcfe_tokString) {
        out->kind = VHcgn_nodeString;
        out->text.clear();
        ReadOneString(&out->text);
        while (IsOperator("||")) {
            VHcfe_NextToken();
            if (!ReadOneString(&out->text)) return false;
        }
        return true;
    }
    int32_t v = 0;
    if (ReadNumber(&v)) {
        out->kind = VHcgn_nodeNumber;
        out->number = v;
        return true;
    }
    return false;
}

int Compare(const VHcgn_literal& a, const VHcgn_literal& b) {
    if (a.kind == VHcgn_nodeNumber) return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    int c = a.text.compare(b.text);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

bool VHcgn_ParseLiteralNumber(VHcgn_codeGenContext*, VHcgn_literal* out) {
    // A string literal used as a number is read as an integer when its value
    // is generated.
    if (VHcfe_token.kind & VHcfe_tokString) return ReadLiteral(out);
    int32_t v = 0;
    if (!ReadNumber(&v)) {
        NotLiteral("a number");
        SkipOperand();
        return false;
    }
    out->kind = VHcgn_nodeNumber;
    out->number = v;
    return true;
}

bool VHcgn_ParseLiteralString(VHcgn_codeGenContext*, VHcgn_literal* out) {
    if (!(VHcfe_token.kind & VHcfe_tokString)) {
        NotLiteral("a string");
        SkipOperand();
        return false;
    }
    return ReadLiteral(out);
}

VHcgn_literalTest VHcgn_ParseLiteralTest(VHcgn_codeGenContext* context) {
    VHcgn_literalTest result;
    if (VHcfe_TestKeyword(VHcfe_kwTRUE, VHcfe_lookupQuiet) || VHcfe_TestKeyword(VHcfe_kwFALSE, VHcfe_lookupQuiet)) {
        result.valid = true;
        result.value = VHcfe_TestKeyword(VHcfe_kwTRUE, VHcfe_lookupQuiet) != 0;
        VHcfe_AcceptToken();
        return result;
    }
    if (VHcfe_TestKeyword(VHcfe_kwNOT, VHcfe_lookupQuiet) || IsOperator("!")) {
        VHcfe_AcceptToken();
        result = VHcgn_ParseLiteralTest(context);
        result.value = !result.value;
        return result;
    }
    VHcgn_literal left;
    if (!ReadLiteral(&left)) {
        NotLiteral("a test");
        SkipOperand();
        return result;
    }
    static const struct { const char* text; int low; int high; bool negate; } kOps[] = {
        {"=", 0, 0, false}, {"!=", 0, 0, true}, {"<", -1, -1, false},
        {"<=", -1, 0, false}, {">", 1, 1, false}, {">=", 0, 1, false},
    };
    for (const auto& op : kOps) {
        if (!IsOperator(op.text)) continue;
        VHcfe_NextToken();
        VHcgn_literal right;
        if (!ReadLiteral(&right) || right.kind != left.kind) {
            NotLiteral("a literal of the same type");
            SkipOperand();
            return result;
        }
        int c = Compare(left, right);
        bool holds = c >= op.low && c <= op.high;
        result.valid = true;
        result.value = op.negate ? !holds : holds;
        return result;
    }
    NotLiteral("a comparison");
    SkipOperand();
    return result;
}
