// The recognizer states of the SGML declaration, from MDO SGML to the closing
// MDC. Every state is one row of the declaration's grammar: it sets the
// recognition mode, reads one token with the syntax in force when the
// document began, and acts. A row is a state function RowState<R>; the rows
// are numbered so that a row can be pushed on the return-state stack.
#include <array>
#include <cstring>
#include <utility>

#include "markup/sgmldecl/sgmldecl.h"

namespace {

constexpr uint32_t kParams = 0x4000;  // SGML declaration parameters
constexpr uint32_t kPlainNames = 0x8000;  // names are not looked up
constexpr uint32_t kCommentMode = 0x8;
constexpr uint32_t kMinLiteral = 0x200000;
constexpr uint32_t kParamLiteral = 0x80000;
constexpr uint32_t kRefClose = 0x2000000;
constexpr uint32_t kClassNames = 0x10000;

constexpr uint32_t kPendingSpace = 1u << 0;  // flag word A: minimum literal

enum Row : int {
    // Entry, literals, comments, references and the end
    S_DECL,
    S_KEYWORD,
    S_VERSION,
    S_CHECKVERSION,
    S_COMMENT,
    S_TEXTCOMMENT,
    S_PEREF,
    S_REFC,
    S_MINLIT,
    S_PARAMLIT,
    S_PARAMLIT_APPEND,
    S_PARAMLIT_REF,
    S_ABANDON,
    S_DECLEND,
    S_DECLEND_REREAD,
    S_FINISH,
    S_CHECKPERO,
    S_END,
    // CHARSET
    CH_1,
    CH_2,
    CH_3,
    CH_4,
    CH_5,
    CH_6,
    CH_7,
    CH_8,
    CH_9,
    CH_9F,
    CH_10,
    CH_10L,
    CH_11,
    CH_12,
    CH_13,
    // base-set descriptions
    BS_START,
    BS_LEVEL,
    BS_ENTRY,
    BS_COUNT,
    BS_CLASS,
    BS_VALUE,
    BS_PARTNER,
    BS_LIT,
    BS_END,
    // CAPACITY and SCOPE
    CAP_1,
    CAP_2,
    CAP_3,
    CAP_4,
    CAP_5,
    CAP_5T,
    CAP_6,
    CAP_7,
    CAP_8,
    CAP_9,
    CAP_9F,
    CAP_10,
    CAP_11,
    CAP_12,
    SC_13,
    SC_14,
    SC_15,
    SC_16,
    SC_16F,
    SC_17,
    SC_17F,
    CORE_23,
    CORE_24,
    CORE_25,
    // SYNTAX
    SY_1,
    SY_2,
    SY_3,
    SY_4,
    SY_5,
    SY_6,
    SY_7,
    SY_8,
    SY_9,
    SY_10,
    SY_11,
    SY_11F,
    SY_12,
    SY_12F,
    SY_20,
    SY_21,
    SY_22,
    SY_30,
    SY_31,
    SY_32,
    SY_33,
    SY_34,
    SY_35,
    SY_35F,
    SY_36,
    SY_36A,
    SY_36L,
    SY_37,
    SY_37F,
    FN_40,
    FN_41,
    FN_43,
    FN_44,
    FN_46,
    FN_47,
    FN_50,
    FN_51,
    FN_52,
    FN_53,
    FN_54,
    FN_55,
    FN_56,
    // NAMING
    N_FIRST,
    N_MORE,
    N_AFTERNUM,
    N_RANGEEND,
    N_APPEND,
    N_FOLLOW,
    N_GENERAL,
    N_GCASE,
    N_ENTITY,
    N_ECASE,
    // DELIM, NAMES, QUANTITY
    D_1,
    D_2,
    D_3,
    D_4,
    D_5,
    D_6,
    D_7,
    D_8,
    D_4S,
    D_9,
    D_10,
    D_10R,
    D_11,
    D_11F,
    D_12,
    D_13,
    D_14,
    D_15,
    D_16,
    D_16E,
    D_17,
    D_18,
    D_19,
    D_20,
    D_21,
    D_22,
    D_23,
    D_24,
    // FEATURES and APPINFO
    F_1,
    F_2,
    F_3,
    F_4,
    F_5,
    F_6,
    F_7,
    F_8,
    F_9,
    F_10,
    F_11,
    F_12,
    F_13,
    F_14,
    F_15,
    F_16,
    F_17,
    F_18,
    F_19,
    F_20,
    F_21,
    F_22,
    F_23,
    F_24,
    F_25,
    F_26,
    F_27,
    F_28,
    F_28C,
    F_29,
    F_30,
    F_31,
    ROW_COUNT
};

void Step(VHkrn_parserContext* c, int row);

template <int R>
void RowState(VHkrn_parserFrame* f) {
    Step(K(f), R);
}

template <size_t... I>
constexpr std::array<VHkrn_stateFunction, sizeof...(I)> MakeRows(std::index_sequence<I...>) {
    return {RowState<static_cast<int>(I)>...};
}
constexpr auto kRows = MakeRows(std::make_index_sequence<ROW_COUNT>{});

void Go(VHkrn_parserContext* c, int row) { c->state = kRows[row]; }
void Push(VHkrn_parserContext* c, int row) { VHkrn_PushReturn(c, kRows[row]); }
// A state that reads no token consumes the last one before it acts.
void Consume(VHkrn_parserContext* c) { VHkrn_Accept(c); }

uint32_t Code(const char* name) { return VHsdc_ReservedCode(name); }
bool Is(uint32_t t, const char* name) { return t == Code(name); }

bool IsEntityEnd(uint32_t t) {
    return t == T_END_SUBSET || t == T_END_ENTITY || t == T_END_DOCUMENT;
}
bool IsSeparator(uint32_t t) { return t >= T_RE && t <= T_SPACE; }
bool InPublicText(VHkrn_parserContext* c) { return c->input->kind >= 4 && c->input->kind <= 7; }

void Abandon(VHkrn_parserContext* c, VHkrn_messageNumber message) {
    VHkrn_RaiseError(c, message);
    Go(c, S_ABANDON);
}

// Reads a parameter token, skipping separators.
uint32_t Read(VHkrn_parserContext* c, uint32_t mode) {
    for (;;) {
        uint32_t t = VHkrn_ReadToken(c, mode);
        if (!IsSeparator(t)) return t;
    }
}

// The standard handling of a token in the parameter states. True when the
// token was dealt with and the state must return.
bool Standard(VHkrn_parserContext* c, uint32_t t, int row) {
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return true;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return true;
    case T_END_SUBSET:
    case T_END_ENTITY:
    case T_END_DOCUMENT: Abandon(c, VHkrn_msgEntityEndsInSgmlDeclaration); return true;
    case T_COM:
        Push(c, row);
        if (InPublicText(c)) {
            Go(c, S_TEXTCOMMENT);
        } else {
            Go(c, S_COMMENT);
            c->event = VHkrn_evCommentStart;
        }
        return true;
    case T_PERO:
        Push(c, row);
        Go(c, S_PEREF);
        return true;
    default: return false;
    }
}

// Reads a token of a parameter row: standard handling done, 0 returned
// when the state must return.
uint32_t Param(VHkrn_parserContext* c, int row, uint32_t mode = kParams) {
    uint32_t t = Read(c, mode);
    if (Standard(c, t, row)) return 0;
    return t;
}

void Other(VHkrn_parserContext* c) { Abandon(c, VHkrn_msgTokenNotAllowed); }

void StartMinimumLiteral(VHkrn_parserContext* c, uint32_t t, int after) {
    VHkrn_ResetText(c);
    c->flagsA &= ~kPendingSpace;
    c->literalMode = t == T_LIT ? 0x800 : 0x1000;
    Push(c, after);
    Go(c, S_MINLIT);
}

void StartParameterLiteral(VHkrn_parserContext* c, uint32_t t, int after) {
    c->literalMode = t == T_LIT ? 0x800 : 0x1000;
    Push(c, after);
    Go(c, S_PARAMLIT);
}

bool IsLiteral(uint32_t t) { return t == T_LIT || t == T_LITA; }

// An action that ran out of memory left the event set; the step repeats.
bool Failed(VHkrn_parserContext* c) { return c->event == VHkrn_evNeedMemory; }

// Ends a public text whose end token was read: the level is left and the
// entity end is handled (event 21) with the state "next" to follow.
void EndPublicText(VHkrn_parserContext* c, int next) {
    Go(c, next);
    VHkrn_HandleEntityEndInMarkup(c);
}

// A number token of the form digits, '-', digits read as a character range.
bool NumberTokenRange(VHkrn_parserContext* c) {
    unsigned char* start = c->input->tokenStart;
    unsigned char* end = c->input->scan;
    unsigned char* dash = start;
    while (dash < end && *dash >= '0' && *dash <= '9') ++dash;
    if (dash == start || dash + 1 >= end || *dash != '-') return false;
    for (unsigned char* p = dash + 1; p < end; ++p)
        if (*p < '0' || *p > '9') return false;
    unsigned char* scan = c->input->scan;
    c->input->scan = dash;
    VHsdc_RangeFirst(c);
    c->input->tokenStart = dash + 1;
    c->input->scan = scan;
    if (c->event == 0) VHsdc_RangeEnd(c);
    c->input->tokenStart = start;
    return true;
}

// ---------------------------------------------------------------------------

void Step(VHkrn_parserContext* c, int row) {
    VHsdc_work* w = W(c);
    uint32_t t = 0;
    switch (row) {
    // --- entry ---------------------------------------------------------
    case S_DECL:
        t = VHkrn_ReadToken(c, 0x10);
        if (t != T_MDO) {
            VHkrn_RaiseInternalError(c);
            return;
        }
        Go(c, S_KEYWORD);
        if (!VHsdc_BeginSgmlDeclaration(c)) return;
        return;
    case S_KEYWORD:
        t = VHkrn_ReadToken(c, kParams);
        if (t == T_MORE) {
            c->event = VHkrn_evNeedInputInConstruct;
            return;
        }
        if (!Is(t, "SGML")) {
            VHkrn_RaiseInternalError(c);
            return;
        }
        Go(c, S_VERSION);
        return;
    case S_VERSION:
        if (!(t = Param(c, row))) return;
        if (IsLiteral(t))
            StartMinimumLiteral(c, t, S_CHECKVERSION);
        else
            Other(c);
        return;
    case S_CHECKVERSION:
        Consume(c);
        Go(c, CH_1);
        if (!VHsdc_TextEquals(c->text.start, c->text.length, "ISO 8879:1986"))
            VHkrn_RaiseError(c, VHkrn_msgSgmlVersionLiteral);
        return;

    case S_COMMENT:
    case S_TEXTCOMMENT:
        t = VHkrn_ReadToken(c, kCommentMode);
        switch (t) {
        case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
        case T_DATA:
            if (row == S_COMMENT && !InPublicText(c)) c->event = VHkrn_evCommentText;
            return;
        case T_COM:
            VHkrn_PopReturn(c);
            if (row == S_COMMENT && !InPublicText(c) && c->event == 0)
                c->event = VHkrn_evCommentEnd;
            return;
        case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
        case T_END_SUBSET:
        case T_END_ENTITY:
        case T_END_DOCUMENT: Abandon(c, VHkrn_msgEntityEndsInSgmlDeclaration); return;
        default:
            if (IsSeparator(t)) {
                if (row == S_COMMENT && !InPublicText(c)) c->event = VHkrn_evCommentText;
                return;
            }
            VHkrn_RaiseInternalError(c);
            return;
        }

    case S_PEREF:
        t = VHkrn_ReadToken(c, kRefClose);
        if (t == T_MORE) {
            c->event = VHkrn_evNeedInputInConstruct;
            return;
        }
        if (t != T_NAME && t != T_NUMBER && t != T_NAMETOKEN && t != T_NUMBERTOKEN) {
            VHkrn_RaiseInternalError(c);
            return;
        }
        VHkrn_RaiseError(c, VHkrn_msgParameterEntityInSgmlDeclaration);
        Go(c, S_REFC);
        return;
    case S_REFC:
        t = VHkrn_ReadToken(c, kRefClose);
        if (t == T_MORE) {
            c->event = VHkrn_evNeedInputInConstruct;
            return;
        }
        if (t != T_RE && t != T_REFC) VHkrn_UnreadToken(c);
        VHkrn_PopReturn(c);
        return;

    case S_MINLIT: {
        uint32_t mode = kMinLiteral | (c->level->openCount == 0 ? c->literalMode : 0);
        t = VHkrn_ReadToken(c, mode);
        size_t limit = c->currentSyntax->quantities[VHkrn_qLITLEN];
        switch (t) {
        case T_DATA: {
            bool over = false;
            if (c->flagsA & kPendingSpace)
                if (!VHkrn_AppendTextChar(c, c->currentSyntax->space, limit)) over = true;
            if (!VHkrn_AppendTokenText(c, c->input->tokenStart, c->input->scan, limit, 0))
                over = true;
            c->flagsA &= ~kPendingSpace;
            if (over) VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
            return;
        }
        case T_RE:
        case T_SPACE:
            if (c->text.length) c->flagsA |= kPendingSpace;
            return;
        case T_RS: return;
        case T_NONMINIMUM:
        case T_SEPCHAR:
            c->charNumber = c->input->tokenStart < c->input->scan ? *c->input->tokenStart : 0;
            VHkrn_RaiseError(c, VHkrn_msgNonMinimumCharacter);
            return;
        case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
        case T_END_SUBSET:
        case T_END_ENTITY:
        case T_END_DOCUMENT: Abandon(c, VHkrn_msgEntityEndsInSgmlDeclaration); return;
        case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
        case T_LIT:
        case T_LITA:
            c->literalMode = 0;
            VHkrn_PopReturn(c);
            return;
        default: VHkrn_RaiseInternalError(c); return;
        }
    }

    case S_PARAMLIT: {
        uint32_t mode = kParamLiteral | (c->level->openCount == 0 ? c->literalMode : 0);
        t = VHkrn_ReadToken(c, mode);
        switch (t) {
        case T_DATA:
        case T_RE:
        case T_RS:
        case T_SPACE:
        case T_SEPCHAR:
            VHsdc_CheckLiteralCharacters(c);
            if (c->event) {
                Go(c, S_PARAMLIT_APPEND);
                return;
            }
            VHsdc_AppendLiteralText(c);
            return;
        case T_FUNCREF:
        case T_CHARREF:
            if (c->charRefMessage) {
                VHkrn_RaiseError(c, c->charRefMessage);
                Go(c, S_PARAMLIT_REF);
                return;
            }
            VHsdc_AppendReferencedCharacter(c);
            return;
        case T_PERO:
            Push(c, S_PARAMLIT);
            Go(c, S_PEREF);
            return;
        case T_LIT:
        case T_LITA:
            c->literalMode = 0;
            VHkrn_PopReturn(c);
            return;
        case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
        case T_END_SUBSET:
        case T_END_ENTITY:
        case T_END_DOCUMENT: Abandon(c, VHkrn_msgEntityEndsInSgmlDeclaration); return;
        case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
        default: VHkrn_RaiseInternalError(c); return;
        }
    }
    case S_PARAMLIT_APPEND:
        Go(c, S_PARAMLIT);
        VHsdc_AppendLiteralText(c);
        Consume(c);
        return;
    case S_PARAMLIT_REF:
        Go(c, S_PARAMLIT);
        Consume(c);
        if (c->charRefMessage != VHkrn_msgCharacterNumberTooLarge &&
            c->charRefMessage != VHkrn_msgCharacterNameUnknown)
            VHsdc_AppendReferencedCharacter(c);
        return;

    case S_ABANDON:
        // The document ends after an error that abandons the declaration.
        if (c->includedSections || c->ignoredSections)
            VHkrn_RaiseError(c, VHkrn_msgDocumentEndsInMarkedSection);
        c->state = VHkrn_EndOfDocumentState;
        return;

    // --- end of the declaration -------------------------------------------
    case S_DECLEND:
        if (!(t = Param(c, row))) return;
        if (t == T_MDC) {
            Go(c, S_FINISH);
            return;
        }
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        Go(c, S_DECLEND_REREAD);
        return;
    case S_DECLEND_REREAD:
        VHkrn_UnreadToken(c);
        Go(c, S_FINISH);
        return;
    case S_FINISH:
        Consume(c);
        Go(c, S_CHECKPERO);
        VHsdc_CompleteDeclaredSyntax(c);
        return;
    case S_CHECKPERO: {
        Go(c, S_END);
        VHkrn_syntax* s = c->documentSyntax;
        uint32_t namelen = s->quantities[VHkrn_qNAMELEN];
        if (s->peroLength >= namelen) {
            s->peroLength = namelen;
            VHkrn_RaiseWarning(c, VHkrn_msgPeroOverNamelen);
        }
        return;
    }
    case S_END:
        Go(c, S_END);
        if (!VHsdc_ActivateDeclaredSyntax(c)) return;
        c->state = VHkrn_PrologState;
        return;

    // --- CHARSET ----------------------------------------------------------
    case CH_1:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "CHARSET")) return Other(c);
        if (!VHsdc_BeginDocumentCharset(c)) return;
        Go(c, CH_2);
        return;
    case CH_2:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "BASESET")) return Other(c);
        Go(c, CH_3);
        return;
    case CH_3:
        if (!(t = Param(c, row))) return;
        if (!IsLiteral(t)) return Other(c);
        StartMinimumLiteral(c, t, CH_4);
        return;
    case CH_4: {
        Consume(c);
        if (VHsdc_baseSet* b = VHsdc_FindBaseSet(c)) {
            w->current = b;
            Go(c, CH_7);
            return;
        }
        VHkrn_entity* e;
        if (!VHsdc_MakeTextEntity(c, 1, &e)) return;
        Go(c, CH_5);
        return;
    }
    case CH_5:
        Consume(c);
        w->askedKind = 4;
        if (!VHsdc_OpenDeclarationEntity(c, 4)) return;
        Go(c, CH_6);
        return;
    case CH_6:
        Push(c, CH_7);
        Go(c, BS_START);
        return;
    case CH_7:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "DESCSET")) return Other(c);
        Go(c, CH_8);
        return;
    case CH_8:
    case CH_11:
        if (!(t = Param(c, row))) return;
        if (t == T_NUMBER) {
            VHsdc_RangeFirst(c);
            Go(c, CH_9);
            return;
        }
        if (row == CH_11 && Is(t, "BASESET")) {
            Go(c, CH_3);
            VHsdc_EndBaseSetDescription(c);
            if (c->event == VHkrn_evError) Go(c, S_ABANDON);
            return;
        }
        if (row == CH_11 && Is(t, "CAPACITY")) {
            VHkrn_UnreadToken(c);
            Go(c, CH_12);
            VHsdc_EndBaseSetDescription(c);
            if (c->event == VHkrn_evError) Go(c, S_ABANDON);
            return;
        }
        return Other(c);
    case CH_9:
        if (!(t = Param(c, row))) return;
        if (t != T_NUMBER) return Other(c);
        VHsdc_RangeCount(c);
        Go(c, CH_9F);
        return;
    case CH_9F:
        Go(c, CH_10);
        VHsdc_CheckRangeUndescribed(c);
        return;
    case CH_10:
        if (!(t = Param(c, row))) return;
        if (t == T_NUMBER) {
            Go(c, CH_11);
            VHsdc_DescribeRangeFromBaseSet(c);
        } else if (IsLiteral(t)) {
            StartMinimumLiteral(c, t, CH_10L);
        } else if (Is(t, "UNUSED")) {
            Go(c, CH_11);
            VHsdc_DescribeRangeUnused(c);
        } else {
            Other(c);
        }
        return;
    case CH_10L:
        Consume(c);
        if (!VHsdc_DescribeRangeByLiteral(c)) return;
        Go(c, CH_11);
        return;
    case CH_12:
        Consume(c);
        Go(c, CH_13);
        VHsdc_EndDocumentCharset(c);
        if (c->event == VHkrn_evError) Go(c, S_ABANDON);
        return;
    case CH_13:
        t = Read(c, kParams);
        if (!Is(t, "CAPACITY")) {
            VHkrn_RaiseInternalError(c);
            return;
        }
        Go(c, CAP_1);
        return;

    // --- base-set descriptions ---------------------------------------------
    case BS_START:
        Consume(c);
        if (!VHsdc_NewBaseSet(c)) return;
        Go(c, BS_LEVEL);
        return;
    case BS_LEVEL:
        Consume(c);
        if (!VHkrn_PushDeclarationLevel(c)) return;
        Go(c, BS_ENTRY);
        return;
    case BS_ENTRY:
    case BS_COUNT:
    case BS_CLASS:
    case BS_VALUE:
    case BS_PARTNER: {
        t = Read(c, kClassNames);
        if (t == T_MORE) {
            c->event = VHkrn_evNeedInputInConstruct;
            return;
        }
        if (t == T_NONSGML) {
            VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter);
            return;
        }
        if (t == T_COM) {
            Push(c, row);
            Go(c, S_TEXTCOMMENT);
            return;
        }
        if (IsEntityEnd(t) && row == BS_ENTRY && c->input->previous) {
            VHkrn_PopDeclarationLevel(c);
            EndPublicText(c, BS_END);
            return;
        }
        uint32_t v = 0;
        bool number = t == T_NUMBER && VHsdc_TokenNumber(c, &v);
        if (row == BS_ENTRY) {
            if (!number || v > 255) return Abandon(c, VHkrn_msgCharacterSetFormat);
            w->descStart = v;
            w->descCount = 1;
            Go(c, BS_COUNT);
            return;
        }
        if (row == BS_COUNT && number) {
            if (v == 0 || w->descStart + static_cast<uint64_t>(v) > 256)
                return Abandon(c, VHkrn_msgCharacterSetFormat);
            w->descCount = v;
            Go(c, BS_CLASS);
            return;
        }
        if (row == BS_COUNT) {
            VHkrn_UnreadToken(c);
            Go(c, BS_CLASS);
            return;
        }
        if (row == BS_VALUE || row == BS_PARTNER) {
            if (!number) return Abandon(c, VHkrn_msgCharacterSetFormat);
            Go(c, BS_ENTRY);
            if (row == BS_VALUE)
                VHsdc_DescribeDigits(c, v);
            else
                VHsdc_DescribeLowerCaseLetters(c, v);
            if (c->event == VHkrn_evError) Go(c, S_ABANDON);
            return;
        }
        // BS_CLASS
        if (IsLiteral(t)) {
            c->literalMode = t == T_LIT ? 0x800 : 0x1000;
            w->literalCount = 0;
            Go(c, BS_LIT);
            return;
        }
        if (t != T_NAME) return Abandon(c, VHkrn_msgCharacterSetFormat);
        static const char* const kClasses[] = {"B",       "CONTROL", "DIGIT",   "LCLETTER",
                                               "SPECIAL", "TAB",     "UCLETTER"};
        size_t index;
        if (!VHkrn_FindKeyword(c->currentSyntax, c->input->tokenStart,
                               static_cast<size_t>(c->input->scan - c->input->tokenStart), kClasses,
                               7, &index))
            return Abandon(c, VHkrn_msgCharacterSetFormat);
        Go(c, BS_ENTRY);
        switch (index) {
        case 0: VHsdc_DescribeLetterB(c); break;
        case 1: VHsdc_DescribeBaseCharacters(c, 0); break;
        case 2: Go(c, BS_VALUE); break;
        case 3: Go(c, BS_PARTNER); break;
        case 4: VHsdc_DescribeBaseCharacters(c, 1); break;
        case 5: VHsdc_DescribeTab(c); break;
        default: VHsdc_DescribeBaseCharacters(c, 2); break;
        }
        if (c->event == VHkrn_evError) Go(c, S_ABANDON);
        return;
    }
    case BS_LIT:
        t = VHkrn_ReadToken(c, c->literalMode | 0x10000000);
        if (t == T_MORE) {
            c->event = VHkrn_evNeedInputInConstruct;
            return;
        }
        if (t == T_LIT || t == T_LITA) {
            c->literalMode = 0;
            Go(c, BS_ENTRY);
            return;
        }
        if (IsEntityEnd(t)) return Abandon(c, VHkrn_msgCharacterSetFormat);
        for (unsigned char* p = c->input->tokenStart; p < c->input->scan; ++p)
            VHsdc_DescribeGraphic(c, *p);
        return;
    case BS_END:
        Consume(c);
        if (w->current->described) {
            VHkrn_PopReturn(c);
            return;
        }
        Go(c, BS_LEVEL);
        VHsdc_OpenBuiltinDescription(c);
        return;

    // --- CAPACITY and SCOPE ---------------------------------------------------
    case CAP_1:
        if (!(t = Param(c, row))) return;
        if (Is(t, "SGMLREF"))
            Go(c, CAP_3);
        else if (Is(t, "PUBLIC"))
            Go(c, CAP_6);
        else if (Is(t, "NONE")) {
            VHsdc_SetUnlimitedCapacities(c);
            Go(c, CAP_2);
        } else {
            VHkrn_UnreadToken(c);
            VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
            Go(c, CAP_3);
        }
        return;
    case CAP_2:
    case CAP_12:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "SCOPE")) return Other(c);
        Go(c, SC_13);
        return;
    case CAP_3: {
        if (!(t = Param(c, row))) return;
        int index = VHsdc_CapacityIndex(t);
        if (index >= 0) {
            w->keyword = static_cast<uint32_t>(index);
            Go(c, CAP_4);
        } else if (Is(t, "SCOPE")) {
            VHkrn_RaiseError(c, VHkrn_msgCapacitySgmlrefEmpty);
            Go(c, SC_13);
        } else {
            Other(c);
        }
        return;
    }
    case CAP_4:
        if (!(t = Param(c, row))) return;
        Go(c, CAP_5);
        if (t == T_NUMBER) {
            VHsdc_SetCapacityValue(c);
        } else {
            VHkrn_UnreadToken(c);
            VHkrn_RaiseError(c, VHkrn_msgCapacityValueMissing);
        }
        return;
    case CAP_5:
        if (!(t = Param(c, row))) return;
        if (Is(t, "SCOPE")) {
            Go(c, CAP_5T);
            return;
        }
        VHkrn_UnreadToken(c);
        Go(c, CAP_3);
        return;
    case CAP_5T:
    case CAP_11:
        Consume(c);
        // One message per step: the check runs again until every capacity fits.
        if (!VHsdc_CheckTotalCapacity(c)) return;
        Go(c, row == CAP_5T ? SC_13 : CAP_12);
        return;
    case CAP_6:
        if (!(t = Param(c, row))) return;
        if (!IsLiteral(t)) return Other(c);
        StartMinimumLiteral(c, t, CAP_7);
        return;
    case CAP_7: {
        Consume(c);
        VHkrn_entity* e;
        if (!VHsdc_MakeTextEntity(c, 0, &e)) return;
        w->capacityEntity = e;
        w->askedKind = 5;
        Go(c, CAP_8);
        return;
    }
    case CAP_8:
        Consume(c);
        c->currentEntity = w->capacityEntity;
        if (!VHsdc_OpenDeclarationEntity(c, 5)) return;
        Go(c, CAP_9);
        return;
    case CAP_9:
    case CAP_10: {
        t = Read(c, kParams);
        if (t == T_MORE) {
            c->event = VHkrn_evNeedInputInConstruct;
            return;
        }
        if (t == T_NONSGML) {
            VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter);
            return;
        }
        if (t == T_COM) {
            Push(c, row);
            Go(c, S_TEXTCOMMENT);
            return;
        }
        if (row == CAP_9) {
            int index = VHsdc_CapacityIndex(t);
            if (index >= 0) {
                w->keyword = static_cast<uint32_t>(index);
                Go(c, CAP_10);
                return;
            }
            if (IsEntityEnd(t)) return EndPublicText(c, CAP_11);
        } else if (t == T_NUMBER) {
            uint32_t v;
            Go(c, CAP_9);
            if (VHsdc_TokenNumber(c, &v))
                c->documentSyntax->capacities[w->keyword] = v;
            else
                VHkrn_RaiseError(c, VHkrn_msgCapacitySetFormat);
            return;
        }
        VHkrn_RaiseError(c, VHkrn_msgCapacitySetFormat);
        Go(c, CAP_9F);
        return;
    }
    case CAP_9F:
        // The rest of the capacity-set text is skipped.
        Go(c, CAP_11);
        if (c->input->previous) VHkrn_HandleEntityEndInMarkup(c);
        return;
    case SC_13:
        if (!(t = Param(c, row))) return;
        if (Is(t, "DOCUMENT")) {
            Go(c, SY_1);
        } else if (Is(t, "INSTANCE")) {
            if (!VHsdc_BeginInstanceScope(c)) return;
            Go(c, SC_14);
        } else {
            Other(c);
        }
        return;
    case SC_14: {
        Consume(c);
        VHkrn_entity* e;
        if (!VHsdc_MakeTextEntity(c, 11, &e)) return;
        w->askedKind = 7;
        w->coreSyntax = true;
        Go(c, SC_15);
        return;
    }
    case SC_15:
        Consume(c);
        if (!VHsdc_OpenDeclarationEntity(c, 7)) return;
        Go(c, SC_16);
        return;
    case SC_16:
        Consume(c);
        if (!VHkrn_PushDeclarationLevel(c)) return;
        Go(c, SC_16F);
        return;
    case SC_16F:
        VHsdc_ResetSyntaxTables(c);
        w->fromPublicText = true;
        Push(c, SC_17);
        Go(c, CORE_23);
        return;
    case SC_17:
        t = VHkrn_ReadToken(c, kParams);
        if (t == T_MORE) {
            c->event = VHkrn_evNeedInputInConstruct;
            return;
        }
        if (!IsEntityEnd(t) || !c->input->previous) return Other(c);
        VHsdc_ExchangeSyntaxes(c);
        w->fromPublicText = false;
        VHkrn_PopDeclarationLevel(c);
        Go(c, SC_17F);
        return;
    case SC_17F: EndPublicText(c, SY_1); return;
    case CORE_23:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "SHUNCHAR")) return Other(c);
        Go(c, CORE_24);
        return;
    case CORE_24:
        if (!(t = Param(c, row))) return;
        if (Is(t, "NONE"))
            Go(c, SY_30);
        else if (Is(t, "CONTROLS"))
            Go(c, CORE_25);
        else if (t == T_NUMBER) {
            VHkrn_UnreadToken(c);
            Go(c, CORE_25);
        } else {
            VHkrn_UnreadToken(c);
            VHkrn_RaiseError(c, VHkrn_msgShuncharParameterMissing);
            Go(c, SY_30);
        }
        return;
    case CORE_25:
        if (!(t = Param(c, row))) return;
        if (t == T_NUMBER) return;
        VHkrn_UnreadToken(c);
        Go(c, SY_30);
        return;

    // --- SYNTAX -------------------------------------------------------------
    case SY_1:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "SYNTAX")) return Other(c);
        Go(c, SY_2);
        return;
    case SY_2:
        if (!(t = Param(c, row))) return;
        if (Is(t, "PUBLIC")) {
            Go(c, SY_4);
            return;
        }
        VHkrn_UnreadToken(c);
        VHsdc_ResetSyntaxTables(c);
        Push(c, SY_3);
        Go(c, SY_20);
        return;
    case SY_3:
        t = VHkrn_ReadToken(c, kParams);
        if (t == T_MORE) {
            c->event = VHkrn_evNeedInputInConstruct;
            return;
        }
        if (Is(t, "FEATURES"))
            Go(c, F_2);
        else if (IsEntityEnd(t))
            Abandon(c, VHkrn_msgEntityEndsInSgmlDeclaration);
        else
            Other(c);
        return;
    case SY_4:
        if (!(t = Param(c, row))) return;
        if (!IsLiteral(t)) return Other(c);
        StartMinimumLiteral(c, t, SY_5);
        return;
    case SY_5: {
        Consume(c);
        VHkrn_entity* e;
        if (!VHsdc_MakeTextEntity(c, 11, &e)) return;
        w->syntaxEntity = e;
        w->askedKind = 6;
        VHsdc_ResetSyntaxTables(c);
        Go(c, SY_6);
        return;
    }
    case SY_6:
        if (!(t = Param(c, row))) return;
        if (Is(t, "SWITCHES")) {
            Go(c, SY_7);
            return;
        }
        VHkrn_UnreadToken(c);
        Go(c, SY_10);
        return;
    case SY_7:
    case SY_8:
    case SY_9:
        if (!(t = Param(c, row))) return;
        if (t == T_NUMBER) {
            if (row == SY_8) {
                VHsdc_SwitchToCharacter(c);
                Go(c, SY_9);
            } else {
                VHsdc_SwitchFromCharacter(c);
                Go(c, SY_8);
            }
            return;
        }
        VHkrn_UnreadToken(c);
        Go(c, SY_10);
        if (row != SY_9) VHkrn_RaiseError(c, VHkrn_msgSwitchesPairsMissing);
        return;
    case SY_10:
        Consume(c);
        c->currentEntity = w->syntaxEntity;
        if (!VHsdc_OpenDeclarationEntity(c, 6)) return;
        Go(c, SY_11);
        return;
    case SY_11:
        Consume(c);
        if (!VHkrn_PushDeclarationLevel(c)) return;
        Go(c, SY_11F);
        return;
    case SY_11F:
        w->fromPublicText = true;
        Push(c, SY_12);
        Go(c, SY_20);
        return;
    case SY_12:
        t = VHkrn_ReadToken(c, kParams);
        if (t == T_MORE) {
            c->event = VHkrn_evNeedInputInConstruct;
            return;
        }
        if (!IsEntityEnd(t) || !c->input->previous) return Other(c);
        w->fromPublicText = false;
        VHkrn_PopDeclarationLevel(c);
        Go(c, SY_12F);
        return;
    case SY_12F: EndPublicText(c, F_1); return;

    case SY_20:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "SHUNCHAR")) return Other(c);
        Go(c, SY_21);
        return;
    case SY_21:
        if (!(t = Param(c, row))) return;
        if (Is(t, "NONE")) {
            VHsdc_ClearShunnedCharacters(c);
            Go(c, SY_30);
        } else if (Is(t, "CONTROLS")) {
            Go(c, SY_22);
        } else if (t == T_NUMBER) {
            VHkrn_UnreadToken(c);
            VHsdc_ClearShunnedCharacters(c);
            Go(c, SY_22);
        } else {
            VHkrn_UnreadToken(c);
            VHsdc_ClearShunnedCharacters(c);
            VHkrn_RaiseError(c, VHkrn_msgShuncharParameterMissing);
            Go(c, SY_30);
        }
        return;
    case SY_22:
        if (!(t = Param(c, row))) return;
        if (t == T_NUMBER) {
            VHsdc_ShunCharacter(c);
            return;
        }
        VHkrn_UnreadToken(c);
        Go(c, SY_30);
        return;
    case SY_30:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "BASESET")) return Other(c);
        Go(c, SY_31);
        return;
    case SY_31:
        if (!(t = Param(c, row))) return;
        if (!IsLiteral(t)) return Other(c);
        StartMinimumLiteral(c, t, SY_32);
        return;
    case SY_32:
        Consume(c);
        Go(c, SY_33);
        VHsdc_SelectSyntaxBaseSet(c);
        return;
    case SY_33:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "DESCSET")) return Other(c);
        Go(c, SY_34);
        return;
    case SY_34:
        if (!(t = Param(c, row))) return;
        if (t != T_NUMBER) return Other(c);
        VHsdc_RangeFirst(c);
        Go(c, SY_35);
        return;
    case SY_35:
        if (!(t = Param(c, row))) return;
        if (t != T_NUMBER) return Other(c);
        VHsdc_RangeCount(c);
        Go(c, SY_35F);
        return;
    case SY_35F:
        Go(c, SY_36);
        VHsdc_CheckSyntaxRangeUndescribed(c);
        return;
    case SY_36:
        if (!(t = Param(c, row))) return;
        if (t == T_NUMBER) {
            Go(c, SY_37);
            VHsdc_ApplySyntaxRangeFromBaseSet(c);
        } else if (IsLiteral(t)) {
            StartMinimumLiteral(c, t, SY_36L);
        } else if (Is(t, "UNUSED")) {
            Go(c, SY_37);
            VHsdc_DescribeSyntaxRangeUnused(c);
        } else {
            Other(c);
        }
        return;
    case SY_36L:
        Consume(c);
        Go(c, SY_37);
        VHsdc_DescribeSyntaxRangeByLiteral(c);
        return;
    case SY_37:
        if (!(t = Param(c, row))) return;
        if (t == T_NUMBER) {
            VHsdc_RangeFirst(c);
            Go(c, SY_35);
        } else if (Is(t, "BASESET")) {
            Go(c, SY_31);
        } else if (Is(t, "FUNCTION")) {
            Go(c, SY_37F);
            if (!VHsdc_CheckSyntaxCharset(c)) Go(c, S_ABANDON);
        } else {
            Other(c);
        }
        return;
    case SY_37F:
        Consume(c);
        VHsdc_BuildSyntaxTranslation(c);
        Go(c, FN_40);
        return;

    // --- FUNCTION -----------------------------------------------------------
    case FN_40:
    case FN_43:
    case FN_46: {
        if (!(t = Param(c, row))) return;
        const char* expected = row == FN_40 ? "RE" : row == FN_43 ? "RS" : "SPACE";
        if (!Is(t, expected)) return Other(c);
        Go(c, row == FN_40 ? FN_41 : row == FN_43 ? FN_44 : FN_47);
        return;
    }
    case FN_41:
    case FN_44:
    case FN_47: {
        if (!(t = Param(c, row))) return;
        int next = row == FN_41 ? FN_43 : row == FN_44 ? FN_46 : FN_50;
        uint32_t kind = row == FN_41 ? SDC_RE : row == FN_44 ? SDC_RS : SDC_SPACE;
        Go(c, next);
        if (t != T_NUMBER) {
            VHkrn_UnreadToken(c);
            VHkrn_RaiseError(c, VHkrn_msgFunctionCharacterNumberMissing);
            return;
        }
        VHsdc_SetFunctionCharacter(c);
        VHsdc_AcceptFunctionCharacter(c, kind);
        return;
    }
    case FN_50:
        if (!(t = Param(c, row))) return;
        if (Is(t, "NAMING")) {
            int r = VHsdc_CheckAddedFunctionName(c);
            Go(c, r == 2 ? FN_52 : FN_51);
            return;
        }
        VHkrn_UnreadToken(c);
        Go(c, FN_53);
        return;
    case FN_51:
    case FN_52:
    case FN_54: {
        if (!(t = Param(c, row))) return;
        if ((row == FN_51 || row == FN_52) && Is(t, "LCNMSTRT")) {
            if (w->msoDefined && !w->msiDefined)
                VHkrn_RaiseError(c, VHkrn_msgMsocharWithoutMsichar);
            VHkrn_ResetText(c);
            w->namingValue = 0;
            Go(c, N_FIRST);
            return;
        }
        if (row != FN_52) {
            static const char* const kClasses[] = {"SEPCHAR", "MSICHAR", "MSOCHAR", "MSSCHAR",
                                                   "FUNCHAR"};
            for (uint32_t i = 0; i < 5; ++i)
                if (Is(t, kClasses[i])) {
                    w->keyword = SDC_SEPCHAR + i;
                    Go(c, FN_55);
                    return;
                }
        }
        return Other(c);
    }
    case FN_53:
        if (!(t = Param(c, row, kPlainNames))) return;
        if (t != T_NAME) return Other(c);
        Go(c, FN_54);
        VHsdc_CheckAddedFunctionName(c);
        return;
    case FN_55:
        if (!(t = Param(c, row))) return;
        if (t != T_NUMBER) {
            VHkrn_UnreadToken(c);
            VHkrn_RaiseError(c, VHkrn_msgFunctionCharacterNumberMissing);
            Go(c, FN_50);
            return;
        }
        VHsdc_SetAddedFunctionCharacter(c);
        Go(c, FN_56);
        return;
    case FN_56:
        Consume(c);
        if (!VHsdc_AddFunction(c)) return;
        Go(c, FN_50);
        return;

    // --- NAMING -------------------------------------------------------------
    case N_FIRST:
    case N_MORE: {
        if (!(t = Param(c, row))) return;
        if (IsLiteral(t)) {
            StartParameterLiteral(c, t, N_MORE);
            return;
        }
        if (t == T_NUMBER) {
            VHsdc_RangeFirst(c);
            Go(c, N_AFTERNUM);
            return;
        }
        if (t == T_NUMBERTOKEN && NumberTokenRange(c)) {
            // A range written without separators ("192-214") is one number token.
            Go(c, N_APPEND);
            return;
        }
        if (row == N_FIRST) return Other(c);
        uint32_t v = w->namingValue;
        struct Next {
            uint32_t value;
            const char* keyword;
            uint32_t nextValue;
        };
        static const Next kNext[] = {{0, "UCNMSTRT", 1}, {1, "NAMESTRT", 2}, {1, "LCNMCHAR", 3},
                                     {2, "LCNMCHAR", 3}, {3, "UCNMCHAR", 4}, {4, "NAMECHAR", 5},
                                     {4, "NAMECASE", 6}, {5, "NAMECASE", 6}};
        for (const Next& n : kNext) {
            if (n.value != v || !Is(t, n.keyword)) continue;
            w->keyword = n.nextValue;
            switch (v) {
            case 0: VHsdc_CheckNamingLiteral(c, 1); break;
            case 1: VHsdc_PairNamingLiterals(c, 1); break;
            case 2: VHsdc_CheckNamingLiteral(c, 1); break;
            case 3: VHsdc_CheckNamingLiteral(c, 0); break;
            case 4: VHsdc_PairNamingLiterals(c, 0); break;
            case 5: VHsdc_CheckNamingLiteral(c, 0); break;
            }
            Go(c, N_FOLLOW);
            if (c->event == 0) Step(c, N_FOLLOW);
            return;
        }
        return Other(c);
    }
    case N_FOLLOW: {
        Consume(c);
        uint32_t v = w->namingValue;
        if (v == 2) {
            // NAMESTRT pairs its characters with themselves: name starts without a case pair.
            VHsdc_PairNamingLiterals(c, 1);
        } else if (v == 5) {
            VHsdc_PairNamingLiterals(c, 0);
        }
        uint32_t next = w->keyword;
        w->namingValue = next;
        if (next == 6) {
            Go(c, N_GENERAL);
            return;
        }
        VHkrn_ResetText(c);
        Go(c, N_FIRST);
        return;
    }
    case N_AFTERNUM:
        if (!(t = Param(c, row))) return;
        if (t == T_MINUS) {
            Go(c, N_RANGEEND);
            return;
        }
        VHkrn_UnreadToken(c);
        Go(c, N_APPEND);
        return;
    case N_RANGEEND:
        if (!(t = Param(c, row))) return;
        if (t != T_NUMBER) return Other(c);
        VHsdc_RangeEnd(c);
        Go(c, N_APPEND);
        return;
    case N_APPEND:
        Consume(c);
        VHsdc_AppendCharacterRange(c);
        Go(c, N_MORE);
        return;
    case N_GENERAL:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "GENERAL")) return Other(c);
        Go(c, N_GCASE);
        return;
    case N_GCASE:
        if (!(t = Param(c, row))) return;
        if (Is(t, "YES"))
            VHsdc_SetNamecaseGeneral(c);
        else if (Is(t, "NO"))
            c->documentSyntax->flags &= ~VHkrn_synNamecaseGeneral;
        else
            return Other(c);
        Go(c, N_ENTITY);
        return;
    case N_ENTITY:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "ENTITY")) return Other(c);
        Go(c, N_ECASE);
        return;
    case N_ECASE:
        if (!(t = Param(c, row))) return;
        if (Is(t, "YES"))
            c->documentSyntax->flags |= VHkrn_synNamecaseEntity;
        else if (Is(t, "NO"))
            c->documentSyntax->flags &= ~VHkrn_synNamecaseEntity;
        else
            return Other(c);
        Go(c, D_1);
        return;

    // --- DELIM --------------------------------------------------------------
    case D_1:
    case D_2:
    case D_3: {
        if (!(t = Param(c, row))) return;
        const char* expected = row == D_1 ? "DELIM" : row == D_2 ? "GENERAL" : "SGMLREF";
        if (!Is(t, expected)) return Other(c);
        Go(c, row == D_1 ? D_2 : row == D_2 ? D_3 : D_4);
        return;
    }
    case D_4: {
        if (!(t = Param(c, row))) return;
        if (Is(t, "SHORTREF")) {
            Go(c, D_4S);
            return;
        }
        uint32_t role = VHsdc_DelimiterRole(t);
        if (!role) return Other(c);
        w->keyword = role;
        Go(c, D_5);
        if (w->roleGiven[role] || (role == T_MSC && w->mscKept))
            VHkrn_RaiseWarning(c, VHkrn_msgGeneralDelimiterRedefined);
        return;
    }
    case D_5:
        if (!(t = Param(c, row))) return;
        if (!IsLiteral(t)) return Other(c);
        VHkrn_ResetText(c);
        StartParameterLiteral(c, t, D_6);
        return;
    case D_6:
        Consume(c);
        // An empty literal (warning VHkrn_msgGeneralDelimiterEmpty) leaves the
        // role its reference string; a string with a warning or an error is
        // still registered.
        Go(c, D_7);
        if (!VHsdc_CheckDeclaredDelimiter(c) && c->message == VHkrn_msgGeneralDelimiterEmpty)
            Go(c, D_4);
        return;
    case D_7:
        Consume(c);
        Go(c, D_8);
        if (!VHsdc_DeclareGeneralDelimiter(c) && Failed(c)) return;
        return;
    case D_8:
        Consume(c);
        // One message per step: the derived delimiters are registered step by step.
        if (!VHsdc_RegisterDerivedDelimiters(c)) return;
        Go(c, D_4);
        return;
    case D_4S:
        Consume(c);
        if (!VHsdc_UseReferenceGeneralDelimiters(c)) return;
        Go(c, D_9);
        return;
    case D_9:
        Consume(c);
        if (!VHsdc_RegisterDerivedDelimiters(c)) return;
        Go(c, D_10);
        return;
    case D_10:
        if (!(t = Param(c, row))) return;
        if (Is(t, "SGMLREF"))
            Go(c, D_10R);
        else if (Is(t, "NONE"))
            Go(c, D_11);
        else
            Other(c);
        return;
    case D_10R:
        Consume(c);
        if (!VHsdc_UseReferenceShortReferences(c)) return;
        Go(c, D_11);
        return;
    case D_11:
        if (!(t = Param(c, row))) return;
        if (IsLiteral(t)) {
            VHkrn_ResetText(c);
            StartParameterLiteral(c, t, D_12);
            return;
        }
        VHkrn_UnreadToken(c);
        Go(c, D_11F);
        return;
    case D_11F:
        Consume(c);
        if (!VHsdc_FinishShortReferences(c)) return;
        Go(c, D_14);
        return;
    case D_12:
        Consume(c);
        Go(c, D_13);
        VHsdc_CheckDeclaredShortReference(c);
        return;
    case D_13:
        Consume(c);
        Go(c, D_11);
        if (!VHsdc_DeclareShortReference(c) && Failed(c)) return;
        return;
    case D_14:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "NAMES")) return Other(c);
        Go(c, D_15);
        return;
    case D_15:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "SGMLREF")) return Other(c);
        Go(c, D_16);
        return;
    case D_16:
        if (!(t = Param(c, row))) return;
        if (VHsdc_IsReplaceableName(t)) {
            w->keyword = t;
            Go(c, D_17);
            if (w->reservedGiven[t - T_RESERVED])
                VHkrn_RaiseWarning(c, VHkrn_msgReservedNameRedefined);
            return;
        }
        VHkrn_UnreadToken(c);
        Go(c, D_16E);
        return;
    case D_16E:
        Consume(c);
        if (!VHsdc_EndReservedNames(c)) return;
        Go(c, D_19);
        return;
    case D_17:
        if (!(t = Param(c, row, kPlainNames))) return;
        if (t != T_NAME) return Other(c);
        Go(c, D_16);
        VHsdc_CheckReplacementName(c);
        return;
    case D_19:
        Consume(c);
        if (!VHsdc_CheckSwitchedCharacters(c)) return;  // runs again for the next one
        Go(c, D_20);
        return;
    case D_20:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "QUANTITY")) return Other(c);
        Go(c, D_21);
        return;
    case D_21:
        if (!(t = Param(c, row))) return;
        if (Is(t, "SGMLREF")) {
            Go(c, D_22);
        } else if (Is(t, "NONE")) {
            VHsdc_SetUnlimitedQuantities(c);
            Go(c, D_24);
        } else {
            Other(c);
        }
        return;
    case D_22: {
        t = Read(c, kParams);
        if (t == T_MORE || t == T_NONSGML || t == T_COM || t == T_PERO) {
            Standard(c, t, row);
            return;
        }
        int index = VHsdc_QuantityIndex(t);
        if (index >= 0) {
            w->keyword = static_cast<uint32_t>(index);
            Go(c, D_23);
            return;
        }
        VHkrn_UnreadToken(c);
        VHkrn_PopReturn(c);
        return;
    }
    case D_23:
        if (!(t = Param(c, row))) return;
        if (t != T_NUMBER) return Other(c);
        Go(c, D_22);
        VHsdc_SetQuantityValue(c);
        return;
    case D_24:
        t = Read(c, kParams);
        if (t == T_MORE || t == T_NONSGML || t == T_COM || t == T_PERO) {
            Standard(c, t, row);
            return;
        }
        VHkrn_UnreadToken(c);
        VHkrn_PopReturn(c);
        return;

    // --- FEATURES and APPINFO -------------------------------------------------
    default: break;
    }

    // The feature rows: a keyword, then YES or NO (some YES with a number).
    struct Feature {
        int row;
        const char* keyword;  // keyword row, or null for a YES/NO row
        int next;
    };
    switch (row) {
    case F_1:
    case F_2:
    case F_3:
    case F_5:
    case F_7:
    case F_9:
    case F_11:
    case F_12:
    case F_15:
    case F_17:
    case F_20:
    case F_21:
    case F_24:
    case F_27:
    case F_29: {
        static const Feature kKeywords[] = {
            {F_1, "FEATURES", F_2},   {F_2, "MINIMIZE", F_3}, {F_3, "DATATAG", F_4},
            {F_5, "OMITTAG", F_6},    {F_7, "RANK", F_8},     {F_9, "SHORTTAG", F_10},
            {F_11, "LINK", F_12},     {F_12, "SIMPLE", F_13}, {F_15, "IMPLICIT", F_16},
            {F_17, "EXPLICIT", F_18}, {F_20, "OTHER", F_21},  {F_21, "CONCUR", F_22},
            {F_24, "SUBDOC", F_25},   {F_27, "FORMAL", F_28}, {F_29, "APPINFO", F_30}};
        if (!(t = Param(c, row))) return;
        for (const Feature& f : kKeywords)
            if (f.row == row) {
                if (!Is(t, f.keyword)) return Other(c);
                Go(c, f.next);
                return;
            }
        return;
    }
    default: break;
    }
    VHkrn_syntax* s = c->documentSyntax;
    switch (row) {
    case F_4:
    case F_6:
    case F_8:
    case F_10:
    case F_13:
    case F_16:
    case F_18:
    case F_22:
    case F_25:
    case F_28: {
        if (!(t = Param(c, row))) return;
        bool yes = Is(t, "YES");
        if (!yes && !Is(t, "NO")) return Other(c);
        switch (row) {
        case F_4:
            Go(c, F_5);
            if (yes) VHkrn_RaiseWarning(c, VHkrn_msgDatatagUnsupported);
            return;
        case F_6:
            Go(c, F_7);
            if (!yes) s->flags &= ~VHkrn_synOmittag;
            return;
        case F_8:
            Go(c, F_9);
            if (!yes) s->flags &= ~VHkrn_synRank;
            return;
        case F_10:
            Go(c, F_11);
            if (yes)
                VHsdc_CheckNetDelimiter(c);
            else
                VHsdc_RemoveShortTagDelimiters(c);
            return;
        case F_13:
            Go(c, yes ? F_14 : F_15);
            if (yes) VHkrn_RaiseWarning(c, VHkrn_msgSimpleUnsupported);
            return;
        case F_16:
            Go(c, F_17);
            if (yes) VHkrn_RaiseWarning(c, VHkrn_msgImplicitUnsupported);
            return;
        case F_18:
            Go(c, yes ? F_19 : F_20);
            if (yes) VHkrn_RaiseWarning(c, VHkrn_msgExplicitUnsupported);
            return;
        case F_22:
            Go(c, yes ? F_23 : F_24);
            if (yes) VHkrn_RaiseWarning(c, VHkrn_msgConcurUnsupported);
            return;
        case F_25:
            Go(c, yes ? F_26 : F_27);
            if (!yes) {
                s->flags &= ~VHkrn_synSubdoc;
                s->subdocLimit = 0;
            }
            return;
        case F_28:
            if (yes) {
                Go(c, F_28C);
            } else {
                s->flags &= ~VHkrn_synFormal;
                Go(c, F_29);
            }
            return;
        }
        return;
    }
    case F_14:
    case F_19:
    case F_23:
        if (!(t = Param(c, row))) return;
        if (t != T_NUMBER) return Other(c);
        Go(c, row == F_14 ? F_15 : row == F_19 ? F_20 : F_24);
        return;
    case F_26: {
        if (!(t = Param(c, row))) return;
        if (t != T_NUMBER) return Other(c);
        Go(c, F_27);
        uint32_t v;
        if (!VHsdc_TokenNumber(c, &v)) {
            s->flags &= ~VHkrn_synSubdoc;
            VHkrn_RaiseError(c, VHkrn_msgSubdocNumberTooLarge);
        } else if (v == 0) {
            s->flags &= ~VHkrn_synSubdoc;
            s->subdocLimit = 0;
            VHkrn_RaiseWarning(c, VHkrn_msgSubdocZero);
        } else {
            s->subdocLimit = v;
        }
        return;
    }
    case F_28C:
        Consume(c);
        // One message per step: the check runs again for the identifiers left.
        if (!VHsdc_CheckFormalPublicIdentifiers(c)) return;
        Go(c, F_29);
        return;
    case F_30:
        if (!(t = Param(c, row))) return;
        if (Is(t, "NONE"))
            Go(c, S_DECLEND);
        else if (IsLiteral(t))
            StartMinimumLiteral(c, t, F_31);
        else
            Other(c);
        return;
    case F_31:
        Consume(c);
        if (!VHsdc_SetApplicationInfo(c)) return;
        Go(c, S_DECLEND);
        return;
    default: VHkrn_RaiseInternalError(c); return;
    }
}

}  // namespace

void VHsdc_SgmlDeclarationState(VHkrn_parserFrame* f) { Step(K(f), S_DECL); }
