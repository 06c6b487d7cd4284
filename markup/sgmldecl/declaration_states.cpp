// The recognizer states of the SGML declaration, from MDO SGML to the closing
// MDC. Every state is one row of the declaration's grammar: it sets the
// recognition mode, reads one token with the syntax in force when the
// document began, and acts. A row is a state function RowState<R>; the rows
// are numbered so that a row can be pushed on the return-state stack. The
// rows that only expect a keyword, only a minimum literal or only run an
// action are the entries of three tables; every other row is stepped by the
// function of its section of the declaration.
#include <array>
#include <cstddef>
#include <utility>

#include "markup/sgmldecl/declaration_rows.h"

namespace {

using Ctx = VHkrn_parserContext;

// Set when white space is met after text has begun and turned into one space by the next data
// token in S_MINLIT. Runs of space thus collapse to one, and space at the end of the literal never
// reaches the text.
constexpr uint32_t kPendingSpace = 1u << 0;  // flag word A: minimum literal

// Declared ahead of its definition because kRows takes the address of every instance, while the
// step functions that the definition calls need kRows themselves through Go and Push.
template <int R>
void RowState(VHkrn_parserFrame* f);

// Expands to RowState<0>, RowState<1> and so on, so that the entry at index i steps row i. The row
// constants must therefore run from 0 to ROW_COUNT - 1.
template <size_t... I>
constexpr std::array<VHkrn_stateFunction, sizeof...(I)> MakeRows(std::index_sequence<I...>) {
    return {RowState<static_cast<int>(I)>...};
}
constexpr auto kRows = MakeRows(std::make_index_sequence<ROW_COUNT>{});

// Only stores the state; the row runs when the state function is next called. A second Go in the
// same step therefore replaces the first, which the rows rely on when they name the normal
// successor and then overrule it with S_ABANDON. The row number is not range-checked.
void Go(Ctx* c, int row) { c->state = kRows[row]; }
// The row pushed here is resumed by VHkrn_PopReturn, called by the comment, reference and literal
// states and by the rows that end a public text or the quantities. Each push needs one such pop on
// the path that follows.
void Push(Ctx* c, int row) { VHkrn_PushReturn(c, kRows[row]); }
// A state that reads no token consumes the last one before it acts.
void Consume(Ctx* c) { VHkrn_Accept(c); }

uint32_t Code(const char* name) { return VHsdc_ReservedCode(name); }
// Keywords are compared as token codes, not as text: the reader returns a reserved name's code as
// the token, and the name is looked up to get the code to compare with.
bool Is(uint32_t t, const char* name) { return t == Code(name); }
bool IsLiteral(uint32_t t) { return t == T_LIT || t == T_LITA; }
// Input kinds 4 to 7, both included, count as public text. Comments met there raise no comment
// events.
bool InPublicText(Ctx* c) { return c->input->kind >= 4 && c->input->kind <= 7; }

// The state is set after the error is raised, so S_ABANDON is what runs next whichever row failed.
// Callers must return at once, since a later Go would bring the declaration back to life.
void Abandon(Ctx* c, VHkrn_messageNumber message) {
    VHkrn_RaiseError(c, message);
    Go(c, S_ABANDON);
}

void Other(Ctx* c) { Abandon(c, VHkrn_msgTokenNotAllowed); }

// Reads a token; T_MORE comes back with event 3 raised.
uint32_t Token(Ctx* c, uint32_t mode) {
    // Unlike Read, this does not skip separators, and it leaves every token but T_MORE to the
    // caller. On T_MORE the caller returns with its state unchanged, so that the same row reads
    // again once input has arrived.
    uint32_t t = VHkrn_ReadToken(c, mode);
    if (t == T_MORE) c->event = VHkrn_evNeedInputInConstruct;
    return t;
}

// Reads a parameter token, skipping separators.
uint32_t Read(Ctx* c, uint32_t mode) {
    // T_MORE is returned without an event being set; Param, TextParam and the quantity rows do
    // that themselves.
    for (;;) {
        uint32_t t = VHkrn_ReadToken(c, mode);
        if (!VHkrn_IsSeparator(t)) return t;
    }
}

// The tokens that every row treats alike: more input, a non-SGML character,
// and the end of an entity, which abandons the declaration. True when the
// token was dealt with and the state must return.
bool Common(Ctx* c, uint32_t t) {
    // For more input and for a non-SGML character the state is left alone, so the same row runs
    // again and reads on. Only the entity end changes the state, through Abandon.
    if (t == T_MORE) {
        c->event = VHkrn_evNeedInputInConstruct;
    } else if (t == T_NONSGML) {
        VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter);
    } else if (VHkrn_IsEntityEnd(t)) {
        Abandon(c, VHkrn_msgEntityEndsInSgmlDeclaration);
    } else {
        return false;
    }
    return true;
}

// The standard handling of a token in the parameter states: the common
// tokens, and a comment or a parameter entity reference read before the row
// runs again. True when the token was dealt with.
bool Standard(Ctx* c, uint32_t t, int row) {
    if (t == T_COM) {
        // The row is pushed first so that the closing COM, which pops the return stack, comes back
        // to the row that was waiting for its parameter.
        Push(c, row);
        if (InPublicText(c)) {
            Go(c, S_TEXTCOMMENT);
        } else {
            Go(c, S_COMMENT);
            c->event = VHkrn_evCommentStart;
        }
        return true;
    }
    // The reference is not expanded: S_PEREF reports it as an error, S_REFC takes its end, and the
    // pop resumes the row as if nothing had stood there.
    if (t == T_PERO) {
        Push(c, row);
        Go(c, S_PEREF);
        return true;
    }
    return Common(c, t);
}

// Reads a token of a parameter row: standard handling done, 0 returned
// when the state must return.
uint32_t Param(Ctx* c, int row, uint32_t mode = MODE_SGMLDECL) {
    // Zero tells the caller to return without touching the state, because Standard has already
    // chosen it: the same row again, a comment or reference state, or S_ABANDON. An entity end
    // never reaches a caller of this function.
    uint32_t t = Read(c, mode);
    if (Standard(c, t, row)) return 0;
    return t;
}

// Reads a token of a row that reads a public text (a base set's description,
// a capacity set): more input, non-SGML characters and comments dealt with,
// 0 returned when the state must return.
uint32_t TextParam(Ctx* c, int row, uint32_t mode) {
    // The entity end is handed back here, where Param would abandon the declaration, because it is
    // the normal end of a public text. A parameter entity reference is handed back too, and the
    // rows then treat it as a format error.
    uint32_t t = Read(c, mode);
    if (t == T_MORE) {
        c->event = VHkrn_evNeedInputInConstruct;
    } else if (t == T_NONSGML) {
        VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter);
    } else if (t == T_COM) {
        Push(c, row);
        Go(c, S_TEXTCOMMENT);
    } else {
        return t;
    }
    return 0;
}

// Clears the text and the pending space so that nothing of an earlier literal leaks into this one.
// The row `after` runs once the closing delimiter has been read and finds the whole literal in
// c->text.
void StartMinimumLiteral(Ctx* c, uint32_t t, int after) {
    VHkrn_ResetText(c);
    c->flagsA &= ~kPendingSpace;
    c->literalMode = VHkrn_LiteralCloseMode(t);
    Push(c, after);
    Go(c, S_MINLIT);
}

// The text is deliberately not reset: in NAMING several literals and character ranges add up to
// one parameter's text. A caller that wants a fresh text, such as D_5 or D_11, must call
// VHkrn_ResetText first.
void StartParameterLiteral(Ctx* c, uint32_t t, int after) {
    c->literalMode = VHkrn_LiteralCloseMode(t);
    Push(c, after);
    Go(c, S_PARAMLIT);
}

// A public text read in place of a part of the declaration (a base set's
// description, a capacity set, a syntax) is read by the part's own rows with
// the text's own declaration level, and the rows return to `end`.
void ReadPublicText(Ctx* c, int rows, int end) {
    // `end` is pushed before the rows are entered, so the same rows can serve several callers.
    // SY_20, for instance, is entered with SY_12 to return to for a public syntax and with SY_3
    // for one written in the declaration.
    W(c)->fromPublicText = true;
    Push(c, end);
    Go(c, rows);
}

// The end of that text: its entity must end here; the level is left and the
// next row ends the entity. The core syntax of SCOPE INSTANCE, read into the
// syntax tables of the document, changes places with the declared syntax.
void LeavePublicText(Ctx* c, int next, bool exchange) {
    // The quantity rows put back the token that stopped them, so it is read a second time here.
    // Only an entity end with an outer input to go back to is accepted; anything else left over in
    // the text abandons the declaration.
    uint32_t t = Token(c, MODE_SGMLDECL);
    if (t == T_MORE) return;
    if (!VHkrn_IsEntityEnd(t) || !c->input->previous) return Other(c);
    // The exchange comes before the level is popped and before the entity itself is ended, which
    // is left to the next row through EndPublicText.
    if (exchange) VHsdc_ExchangeSyntaxes(c);
    W(c)->fromPublicText = false;
    VHkrn_PopDeclarationLevel(c);
    Go(c, next);
}

// Ends a public text whose end token was read: the level is left and the
// entity end is handled (event 21) with the state "next" to follow.
void EndPublicText(Ctx* c, int next) {
    // The state is stored first because handling the entity end raises an event; the row to follow
    // must already be in place when control comes back.
    Go(c, next);
    VHkrn_HandleEntityEndInMarkup(c);
}

// ---------------------------------------------------------------------------
// The rows of the tables

void ExpectKeyword(Ctx* c, const VHsdc_keywordRow& k) {
    // Any token other than the row's keyword abandons the declaration. There is no recovery at
    // this point, so a row whose keyword is optional cannot be an entry of the keyword table.
    uint32_t t = Param(c, k.row);
    if (!t) return;
    if (!Is(t, k.keyword)) return Other(c);
    Go(c, k.next);
}

// l.next does not run on the opening delimiter but after the literal has been read, when S_MINLIT
// pops it.
void ExpectMinimumLiteral(Ctx* c, const VHsdc_literalRow& l) {
    uint32_t t = Param(c, l.row);
    if (!t) return;
    if (!IsLiteral(t)) return Other(c);
    StartMinimumLiteral(c, t, l.next);
}

// When the action returns false, the row's successor is not entered and the state stays as the
// action left it.
void RunAction(Ctx* c, const VHsdc_actionRow& a) {
    Consume(c);
    if (!a.action(c)) return;
    Go(c, a.next);
}

// A linear search evaluated at compile time by RowState, so its cost does not reach the parser. It
// yields the first entry for the row, or -1 when the table has none.
template <typename Entry, size_t N>
constexpr int RowIndex(const Entry (&table)[N], int row) {
    for (size_t i = 0; i < N; ++i)
        if (table[i].row == row) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// The character-set descriptions

// A character set is described, in CHARSET for the document character set
// and in SYNTAX for the syntax-reference character set, as ranges: the first
// character number and a count (the range is checked then for characters
// described before), and their meaning: a number in the base set, a minimum
// literal, or UNUSED. Another range follows, or what follows the description.
struct Description {
    int first, count, check, meaning, literal, next;  // the rows
    void (*checkUndescribed)(Ctx*);
    void (*fromBaseSet)(Ctx*);
    void (*unused)(Ctx*);
    bool (*follows)(Ctx*, uint32_t t);  // true when t follows the description
};

// The rows form a loop: first, count, check, meaning, next, count and so on. In "0 9 UNUSED 9 2
// 9", 0 is read by `first`, 9 by `count` and UNUSED by `meaning`; the second 9 is read by `next`
// as the start of another range, 2 is its count and the last 9 its number in the base set.
void Describe(Ctx* c, int row, const Description& d) {
    // This row runs before Param because it must not read a token: the meaning is still to come
    // and belongs to the next row.
    if (row == d.check) {
        Go(c, d.meaning);
        d.checkUndescribed(c);
        return;
    }
    uint32_t t = Param(c, row);
    if (!t) return;
    if (row == d.count) {
        if (t != T_NUMBER) return Other(c);
        VHsdc_RangeCount(c);
        Go(c, d.check);
    } else if (row == d.meaning) {
        if (t == T_NUMBER) {
            Go(c, d.next);
            d.fromBaseSet(c);
        } else if (IsLiteral(t)) {
            StartMinimumLiteral(c, t, d.literal);
        } else if (Is(t, "UNUSED")) {
            Go(c, d.next);
            d.unused(c);
        } else {
            Other(c);
        }
    } else if (t == T_NUMBER) {
        VHsdc_RangeFirst(c);
        Go(c, d.count);
    } else if (row != d.next || !d.follows(c, t)) {
        Other(c);
    }
}

// After the document character set's ranges: another base set, or CAPACITY.
bool DocumentCharsetFollows(Ctx* c, uint32_t t) {
    if (Is(t, "BASESET")) {
        Go(c, CH_3);
    } else if (Is(t, "CAPACITY")) {
        // The keyword is put back because the character set is completed by CH_12 first; CH_13
        // then reads CAPACITY again.
        VHkrn_UnreadToken(c);
        Go(c, CH_12);
    } else {
        return false;
    }
    // Done for both keywords, since each of them ends the current base set. The successor is
    // already stored, so an error can replace it with S_ABANDON.
    VHsdc_EndBaseSetDescription(c);
    if (c->event == VHkrn_evError) Go(c, S_ABANDON);
    return true;
}

// After the syntax-reference character set's ranges: another base set, or
// FUNCTION.
bool SyntaxCharsetFollows(Ctx* c, uint32_t t) {
    if (Is(t, "BASESET")) {
        Go(c, SY_31);
    } else if (Is(t, "FUNCTION")) {
        // FUNCTION is used up here and not put back, unlike CAPACITY after the document character
        // set. The whole syntax-reference character set is checked at this point, and a failed
        // check overrules the row just chosen.
        Go(c, SY_37F);
        if (!VHsdc_CheckSyntaxCharset(c)) Go(c, S_ABANDON);
    } else {
        return false;
    }
    return true;
}

// The initializers are positional: six rows, then four functions, in the order of the fields of
// Description. Swapping two rows would still compile and would break the loop in Describe.
constexpr Description kDocumentCharset = {CH_8,
                                          CH_9,
                                          CH_9F,
                                          CH_10,
                                          CH_10L,
                                          CH_11,
                                          VHsdc_CheckRangeUndescribed,
                                          VHsdc_DescribeRangeFromBaseSet,
                                          VHsdc_DescribeRangeUnused,
                                          DocumentCharsetFollows};
constexpr Description kSyntaxCharset = {SY_34,
                                        SY_35,
                                        SY_35F,
                                        SY_36,
                                        SY_36L,
                                        SY_37,
                                        VHsdc_CheckSyntaxRangeUndescribed,
                                        VHsdc_ApplySyntaxRangeFromBaseSet,
                                        VHsdc_DescribeSyntaxRangeUnused,
                                        SyntaxCharsetFollows};

// ---------------------------------------------------------------------------
// Entry, comments, references, literals and the end

void StepEntry(Ctx* c, int row) {
    uint32_t t = 0;
    switch (row) {
    // In this row and the next a wrong token is an internal error and not a fault of the document:
    // the parser is expected to arrive here only when MDO and SGML stand in the input.
    case S_DECL:
        t = VHkrn_ReadToken(c, MODE_PROLOG);
        if (t != T_MDO) {
            VHkrn_RaiseInternalError(c);
            return;
        }
        Go(c, S_KEYWORD);
        VHsdc_BeginSgmlDeclaration(c);
        return;
    case S_KEYWORD:
        if ((t = Token(c, MODE_SGMLDECL)) == T_MORE) return;
        if (!Is(t, "SGML")) {
            VHkrn_RaiseInternalError(c);
            return;
        }
        Go(c, S_VERSION);
        return;
    // A different version literal is reported, but the declaration is still read from CH_1 on;
    // this is not one of the errors that abandon it.
    case S_CHECKVERSION:
        Consume(c);
        Go(c, CH_1);
        if (!VHsdc_TextEquals(c->text.start, c->text.length, "ISO 8879:1986"))
            VHkrn_RaiseError(c, VHkrn_msgSgmlVersionLiteral);
        return;

    case S_COMMENT:
    case S_TEXTCOMMENT: {
        t = VHkrn_ReadToken(c, MODE_COMMENT);
        if (Common(c, t)) return;
        // A comment inside a public text is read without events.
        bool shown = row == S_COMMENT && !InPublicText(c);
        if (t == T_COM) {
            // Pops back to the row that Standard pushed. The end event is raised only if no other
            // event is already waiting, so that it does not overwrite one.
            VHkrn_PopReturn(c);
            if (shown && c->event == 0) c->event = VHkrn_evCommentEnd;
        } else if (t == T_DATA || VHkrn_IsSeparator(t)) {
            if (shown) c->event = VHkrn_evCommentText;
        } else {
            VHkrn_RaiseInternalError(c);
        }
        return;
    }

    case S_PEREF:
        if ((t = Token(c, MODE_REFC)) == T_MORE) return;
        if (t != T_NAME && t != T_NUMBER && t != T_NAMETOKEN && t != T_NUMBERTOKEN) {
            VHkrn_RaiseInternalError(c);
            return;
        }
        // The name is read only to get past it; no entity is looked up. The error is raised for
        // the reference as such, whatever its name.
        VHkrn_RaiseError(c, VHkrn_msgParameterEntityInSgmlDeclaration);
        Go(c, S_REFC);
        return;
    case S_REFC:
        if ((t = Token(c, MODE_REFC)) == T_MORE) return;
        // A record end or REFC belongs to the reference and is used up. Any other token ended the
        // name by itself and is put back for the row that is resumed.
        if (t != T_RE && t != T_REFC) VHkrn_UnreadToken(c);
        VHkrn_PopReturn(c);
        return;

    case S_MINLIT: {
        // The closing delimiter is recognized only while openCount of the current level is 0. The
        // same test guards the parameter literal below.
        uint32_t mode = MODE_MIN_LITERAL | (c->level->openCount == 0 ? c->literalMode : 0);
        t = VHkrn_ReadToken(c, mode);
        if (Common(c, t)) return;
        // The limit comes from the syntax in force for reading, not from the one being declared,
        // whose LITLEN may still change.
        size_t limit = c->currentSyntax->quantities[VHkrn_qLITLEN];
        switch (t) {
        // The space owed from before is written first, then the data, and both count toward
        // LITLEN. With the tokens space, ISO, space, space, 8879, space, the text becomes "ISO
        // 8879": the first space finds an empty text, the middle two give one space, and the last
        // is never written.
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
            // Space before the first data is dropped, because the text is still empty. A record
            // start below is ignored altogether, so a line break inside the literal counts as a
            // single space.
            if (c->text.length) c->flagsA |= kPendingSpace;
            return;
        case T_RS: return;
        case T_NONMINIMUM:
        case T_SEPCHAR:
            // Gives the message the number of the offending character, or 0 when the token is
            // empty. The character is left out of the text and the literal goes on.
            c->charNumber = c->input->tokenStart < c->input->scan ? *c->input->tokenStart : 0;
            VHkrn_RaiseError(c, VHkrn_msgNonMinimumCharacter);
            return;
        case T_LIT:
        case T_LITA:
            c->literalMode = 0;
            VHkrn_PopReturn(c);
            return;
        default: VHkrn_RaiseInternalError(c); return;
        }
    }

    case S_PARAMLIT: {
        uint32_t mode = MODE_PARAM_LITERAL | (c->level->openCount == 0 ? c->literalMode : 0);
        t = VHkrn_ReadToken(c, mode);
        if (Common(c, t)) return;
        if (t == T_DATA || VHkrn_IsSeparator(t)) {
            VHsdc_CheckLiteralCharacters(c);
            // The check may have raised a message, which must be delivered before anything else
            // happens. The append is then put off to S_PARAMLIT_APPEND, which takes the same
            // token, so the reported characters still enter the text.
            if (c->event) {
                Go(c, S_PARAMLIT_APPEND);
                return;
            }
            VHsdc_AppendLiteralText(c);
            return;
        }
        switch (t) {
        case T_FUNCREF:
        case T_CHARREF:
            // The reader has already judged the reference. A message is delivered first, and
            // S_PARAMLIT_REF then decides whether there is a character to append.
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
        default: VHkrn_RaiseInternalError(c); return;
        }
    }
    // Appends before it consumes, against the habit of the other states that read no token,
    // because the text to append is that of the token still current.
    case S_PARAMLIT_APPEND:
        Go(c, S_PARAMLIT);
        VHsdc_AppendLiteralText(c);
        Consume(c);
        return;
    case S_PARAMLIT_REF:
        Go(c, S_PARAMLIT);
        Consume(c);
        // These two messages mean that the reference names no usable character, so nothing is
        // appended. After any other message the character is added all the same.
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

    case S_DECLEND:
        if (!(t = Param(c, row))) return;
        if (t == T_MDC) {
            Go(c, S_FINISH);
            return;
        }
        // A token in place of MDC is reported but does not abandon the declaration. It is put back
        // by the next state for whatever reads on, and the declaration is completed as if it had
        // been closed.
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        Go(c, S_DECLEND_REREAD);
        return;
    case S_DECLEND_REREAD:
        VHkrn_UnreadToken(c);
        Go(c, S_FINISH);
        return;
    // The last three states run in a fixed order: the declared syntax is completed, then the
    // length of PERO is compared with the final NAMELEN, and only then is the syntax activated.
    case S_FINISH:
        Consume(c);
        Go(c, S_CHECKPERO);
        VHsdc_CompleteDeclaredSyntax(c);
        return;
    case S_CHECKPERO: {
        Go(c, S_END);
        VHkrn_syntax* s = c->documentSyntax;
        uint32_t namelen = s->quantities[VHkrn_qNAMELEN];
        // Equality already counts: with a NAMELEN of 8, a PERO length of 7 passes, while 8 or more
        // gives the warning and is stored as 8.
        if (s->peroLength >= namelen) {
            s->peroLength = namelen;
            VHkrn_RaiseWarning(c, VHkrn_msgPeroOverNamelen);
        }
        return;
    }
    case S_END:
        // The row names itself as successor, so an activation that returns false is called again
        // on the next step unless it chose another state. The prolog begins only after it returns
        // true.
        Go(c, S_END);
        if (!VHsdc_ActivateDeclaredSyntax(c)) return;
        c->state = VHkrn_PrologState;
        return;
    default: VHkrn_RaiseInternalError(c); return;
    }
}

// ---------------------------------------------------------------------------
// CHARSET and the base sets' descriptions

// A base set's description: character number, count and class, one entry
// after another, the whole a public text of its own.
void StepBaseSet(Ctx* c, int row) {
    VHsdc_work* w = W(c);
    uint32_t t = TextParam(c, row, MODE_BASESET_TEXT);
    if (!t) return;
    // The text may end only between entries. An end after a character number is put back by
    // BS_COUNT and then rejected by BS_CLASS, so a half-written entry is a format error.
    if (VHkrn_IsEntityEnd(t) && row == BS_ENTRY && c->input->previous) {
        VHkrn_PopDeclarationLevel(c);
        EndPublicText(c, BS_END);
        return;
    }
    uint32_t v = 0;
    // A number token whose value cannot be taken counts as no number at all, so the tests below
    // reject it together with the wrong tokens.
    bool number = t == T_NUMBER && VHsdc_TokenNumber(c, &v);
    if (row == BS_ENTRY) {
        if (!number || v > 255) return Abandon(c, VHkrn_msgCharacterSetFormat);
        w->descStart = v;
        // The count may be left out: in "66 B" the token after 66 is no number, so BS_COUNT puts
        // it back and the entry covers one character.
        w->descCount = 1;
        Go(c, BS_COUNT);
        return;
    }
    if (row == BS_COUNT && number) {
        // The range must end within 256 characters: start 200 with count 56 just fits, 57 does
        // not. The sum is taken in 64 bits, since 200 plus a count near the 32-bit maximum would
        // wrap round to a small number and pass.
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
        // BS_ENTRY is chosen before the characters are described, so that an error raised by the
        // description can still turn the state to S_ABANDON.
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
        c->literalMode = VHkrn_LiteralCloseMode(t);
        w->literalCount = 0;
        Go(c, BS_LIT);
        return;
    }
    if (t != T_NAME) return Abandon(c, VHkrn_msgCharacterSetFormat);
    // The position in this list is the case number in the switch below, and the 7 passed to the
    // search is its length. A new class needs all three changed together.
    static const char* const kClasses[] = {"B",       "CONTROL", "DIGIT",   "LCLETTER",
                                           "SPECIAL", "TAB",     "UCLETTER"};
    size_t index;
    if (!VHkrn_FindKeyword(c->currentSyntax, c->input->tokenStart,
                           static_cast<size_t>(c->input->scan - c->input->tokenStart), kClasses, 7,
                           &index))
        return Abandon(c, VHkrn_msgCharacterSetFormat);
    // Most classes finish the entry, so BS_ENTRY is the default. DIGIT and LCLETTER need one more
    // number and overrule it: "48 10 DIGIT 0" passes through BS_ENTRY, BS_COUNT, BS_CLASS and
    // BS_VALUE before the next entry.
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
}

void StepCharset(Ctx* c, int row) {
    VHsdc_work* w = W(c);
    uint32_t t = 0;
    switch (row) {
    case CH_1:
        if (!(t = Param(c, row))) return;
        if (!Is(t, "CHARSET")) return Other(c);
        if (!VHsdc_BeginDocumentCharset(c)) return;
        Go(c, CH_2);
        return;
    case CH_4: {
        Consume(c);
        // A base set that is found goes straight to its ranges at CH_7; only one that is not found
        // needs its text entity made and opened.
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
    case CH_6:
        // CH_7 is pushed as the row to resume; BS_END pops it once the base set has been
        // described.
        Push(c, CH_7);
        Go(c, BS_START);
        return;
    case CH_8:
    case CH_9:
    case CH_9F:
    case CH_10:
    case CH_11: Describe(c, row, kDocumentCharset); return;
    case CH_12:
        Consume(c);
        Go(c, CH_13);
        VHsdc_EndDocumentCharset(c);
        if (c->event == VHkrn_evError) Go(c, S_ABANDON);
        return;
    // The token was put back by DocumentCharsetFollows after it had been recognized, so anything
    // but CAPACITY here can only be an internal error.
    case CH_13:
        t = Read(c, MODE_SGMLDECL);
        if (!Is(t, "CAPACITY")) {
            VHkrn_RaiseInternalError(c);
            return;
        }
        Go(c, CAP_1);
        return;

    case BS_ENTRY:
    case BS_COUNT:
    case BS_CLASS:
    case BS_VALUE:
    case BS_PARTNER: StepBaseSet(c, row); return;
    // The row stays in place until the closing delimiter, so a literal that arrives as several
    // tokens is described piece by piece. The literal must close within its own text: an entity
    // end abandons the declaration.
    case BS_LIT:
        if ((t = Token(c, c->literalMode | MODE_NODELIM)) == T_MORE) return;
        if (IsLiteral(t)) {
            c->literalMode = 0;
            Go(c, BS_ENTRY);
            return;
        }
        if (VHkrn_IsEntityEnd(t)) return Abandon(c, VHkrn_msgCharacterSetFormat);
        for (unsigned char* p = c->input->tokenStart; p < c->input->scan; ++p)
            VHsdc_DescribeGraphic(c, *p);
        return;
    case BS_END:
        Consume(c);
        // If the text left the base set undescribed, the built-in description is opened in its
        // place and the return row stays on the stack for when that has been read.
        if (w->current->described) {
            VHkrn_PopReturn(c);
            return;
        }
        Go(c, BS_LEVEL);
        VHsdc_OpenBuiltinDescription(c);
        return;
    default: VHkrn_RaiseInternalError(c); return;
    }
}

// ---------------------------------------------------------------------------
// CAPACITY and SCOPE

// SHUNCHAR's parameters: NONE, or CONTROLS and character numbers, or the
// numbers alone (read by the row `numbers`). The core syntax of SCOPE
// INSTANCE reads them without keeping them.
void StepShunchar(Ctx* c, int row, int numbers, bool keep) {
    uint32_t t = Param(c, row);
    if (!t) return;
    if (row == numbers) {
        // The state is not changed, so this row takes numbers until another token arrives, which
        // is put back for SY_30.
        if (t == T_NUMBER) {
            if (keep) VHsdc_ShunCharacter(c);
            return;
        }
        VHkrn_UnreadToken(c);
        Go(c, SY_30);
        return;
    }
    // Handled before the clearing below: CONTROLS keeps the shunned characters already set, while
    // NONE or a bare list of numbers starts from an empty set.
    if (Is(t, "CONTROLS")) {
        Go(c, numbers);
        return;
    }
    if (keep) VHsdc_ClearShunnedCharacters(c);
    if (Is(t, "NONE")) {
        Go(c, SY_30);
        return;
    }
    VHkrn_UnreadToken(c);
    if (t == T_NUMBER) {
        Go(c, numbers);
        return;
    }
    // The token is already put back, so the row SY_30 sees it and the declaration goes on after
    // the message.
    VHkrn_RaiseError(c, VHkrn_msgShuncharParameterMissing);
    Go(c, SY_30);
}

// The capacity set of CAPACITY PUBLIC: capacity names and numbers, the whole
// a public text.
void StepCapacitySet(Ctx* c, int row) {
    VHsdc_work* w = W(c);
    uint32_t t = TextParam(c, row, MODE_SGMLDECL);
    if (!t) return;
    if (row == CAP_9) {
        int index = VHsdc_CapacityIndex(t);
        if (index >= 0) {
            // The index waits in w->keyword until CAP_10 has read the value. The rows of the
            // capacity, function, delimiter and quantity parameters pass their choice on in the
            // same field.
            w->keyword = static_cast<uint32_t>(index);
            Go(c, CAP_10);
            return;
        }
        if (VHkrn_IsEntityEnd(t)) return EndPublicText(c, CAP_11);
    } else if (t == T_NUMBER) {
        uint32_t v;
        // A value too large to take is reported, but the text is read on with the next name. Every
        // other format error falls to the end of the function, where CAP_9F gives up the rest of
        // the text.
        Go(c, CAP_9);
        if (VHsdc_TokenNumber(c, &v))
            c->documentSyntax->capacities[w->keyword] = v;
        else
            VHkrn_RaiseError(c, VHkrn_msgCapacitySetFormat);
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgCapacitySetFormat);
    Go(c, CAP_9F);
}

void StepCapacity(Ctx* c, int row) {
    VHsdc_work* w = W(c);
    uint32_t t = 0;
    switch (row) {
    case CAP_1:
        if (!(t = Param(c, row))) return;
        if (Is(t, "SGMLREF")) {
            Go(c, CAP_3);
        } else if (Is(t, "PUBLIC")) {
            Go(c, CAP_6);
        } else if (Is(t, "NONE")) {
            VHsdc_SetUnlimitedCapacities(c);
            Go(c, CAP_2);
        } else {
            // Recovers as if SGMLREF had been written: the token is put back and read again by
            // CAP_3 as a capacity name.
            VHkrn_UnreadToken(c);
            VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
            Go(c, CAP_3);
        }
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
        // Chosen before the token is tested: a missing number is reported, the token is put back,
        // and CAP_5 sees it as the next name or as SCOPE.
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
    case CAP_9:
    case CAP_10: StepCapacitySet(c, row); return;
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
    case SC_16F:
        // The core syntax is read into the document's own tables, which must be empty of other
        // values first; SC_17 then exchanges them with the declared syntax.
        VHsdc_ResetSyntaxTables(c);
        ReadPublicText(c, CORE_23, SC_17);
        return;
    case SC_17: LeavePublicText(c, SC_17F, true); return;
    case SC_17F: EndPublicText(c, SY_1); return;
    case CORE_24:
    case CORE_25: StepShunchar(c, row, CORE_25, false); return;
    default: VHkrn_RaiseInternalError(c); return;
    }
}

// ---------------------------------------------------------------------------
// SYNTAX: a public syntax with its switches, or the syntax's shunned
// characters and syntax-reference character set, then its functions

void StepSyntax(Ctx* c, int row) {
    uint32_t t = 0;
    switch (row) {
    case SY_2:
        if (!(t = Param(c, row))) return;
        if (Is(t, "PUBLIC")) {
            Go(c, SY_4);
            return;
        }
        // Anything but PUBLIC starts a syntax written out in the declaration. The token belongs to
        // its first row, and SY_3 is pushed to take over when the quantities end.
        VHkrn_UnreadToken(c);
        VHsdc_ResetSyntaxTables(c);
        Push(c, SY_3);
        Go(c, SY_20);
        return;
    // The quantity rows put back the token that ended them, so FEATURES is read here and F_2
    // follows. After a public syntax the path goes through SY_12F to F_1 instead.
    case SY_3:
        if ((t = Token(c, MODE_SGMLDECL)) == T_MORE) return;
        if (Is(t, "FEATURES"))
            Go(c, F_2);
        else if (VHkrn_IsEntityEnd(t))
            Abandon(c, VHkrn_msgEntityEndsInSgmlDeclaration);
        else
            Other(c);
        return;
    case SY_6:
        if (!(t = Param(c, row))) return;
        if (Is(t, "SWITCHES")) {
            Go(c, SY_7);
            return;
        }
        VHkrn_UnreadToken(c);
        Go(c, SY_10);
        return;
    // SY_7 wants the first number of a pair, SY_8 its partner, and SY_9 either another pair or the
    // end. In "SWITCHES 64 36 65 37" the rows run 7, 8, 9, 8 and stop at 9. Stopping at 7 (no
    // pair) or at 8 (half a pair) is an error, though the syntax is still read.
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
    case SY_11F: ReadPublicText(c, SY_20, SY_12); return;
    case SY_12: LeavePublicText(c, SY_12F, false); return;
    case SY_12F: EndPublicText(c, F_1); return;
    case SY_21:
    case SY_22: StepShunchar(c, row, SY_22, true); return;
    case SY_32:
        Consume(c);
        Go(c, SY_33);
        VHsdc_SelectSyntaxBaseSet(c);
        return;
    case SY_34:
    case SY_35:
    case SY_35F:
    case SY_36:
    case SY_37: Describe(c, row, kSyntaxCharset); return;
    default: VHkrn_RaiseInternalError(c); return;
    }
}

// FUNCTION: RE, RS and SPACE with their character numbers, then the added
// functions, each a name, a class and a character number, up to NAMING.
void StepFunctions(Ctx* c, int row) {
    VHsdc_work* w = W(c);
    uint32_t t = 0;
    switch (row) {
    case FN_41:
    case FN_44:
    case FN_47: {
        if (!(t = Param(c, row))) return;
        int next = row == FN_41 ? FN_43 : row == FN_44 ? FN_46 : FN_50;
        uint32_t kind = row == FN_41 ? SDC_RE : row == FN_44 ? SDC_RS : SDC_SPACE;
        // The successor is set before the number is looked at, so a missing number costs only that
        // function: the token is put back and read by the following row.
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
        // NAMING is either the keyword that ends the functions or the name of an added one; the
        // next token decides. "NAMING LCNMSTRT" starts the naming rules, while "NAMING SEPCHAR 9"
        // adds a function. A result of 2 from the name check rules the second reading out, and
        // FN_52 accepts LCNMSTRT alone.
        if (Is(t, "NAMING")) {
            int r = VHsdc_CheckAddedFunctionName(c);
            Go(c, r == 2 ? FN_52 : FN_51);
            return;
        }
        // The token is put back so that FN_53 can read it again in its own mode, which differs
        // from the one used here.
        VHkrn_UnreadToken(c);
        Go(c, FN_53);
        return;
    case FN_51:
    case FN_52:
    case FN_54: {
        if (!(t = Param(c, row))) return;
        if ((row == FN_51 || row == FN_52) && Is(t, "LCNMSTRT")) {
            // Tested here because only LCNMSTRT proves that the list of added functions is
            // complete; MSICHAR may be declared after MSOCHAR.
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
                    // The SDC_ constants from SDC_SEPCHAR on must be consecutive and in the order
                    // of this list; MSSCHAR, for example, is SDC_SEPCHAR + 3.
                    w->keyword = SDC_SEPCHAR + i;
                    Go(c, FN_55);
                    return;
                }
        }
        return Other(c);
    }
    case FN_53:
        if (!(t = Param(c, row, MODE_PARAMS_MINUS))) return;
        if (t != T_NAME) return Other(c);
        Go(c, FN_54);
        VHsdc_CheckAddedFunctionName(c);
        return;
    case FN_55:
        if (!(t = Param(c, row))) return;
        if (t != T_NUMBER) {
            // Without a number the function is dropped, and the token is tried at FN_50 as the
            // next function name or as NAMING.
            VHkrn_UnreadToken(c);
            VHkrn_RaiseError(c, VHkrn_msgFunctionCharacterNumberMissing);
            Go(c, FN_50);
            return;
        }
        VHsdc_SetAddedFunctionCharacter(c);
        Go(c, FN_56);
        return;
    default: VHkrn_RaiseInternalError(c); return;
    }
}

// ---------------------------------------------------------------------------
// NAMING: the name-character literals and ranges, then NAMECASE

void StepNaming(Ctx* c, int row) {
    VHsdc_work* w = W(c);
    uint32_t t = 0;
    switch (row) {
    // Literals, single numbers and ranges all add to one text until a keyword ends the parameter.
    // N_FIRST demands at least one of them; N_MORE also takes the keyword.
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
        if (t == T_NUMBERTOKEN && VHsdc_NumberTokenRange(c)) {
            // A range written without separators ("192-214") is one number token.
            Go(c, N_APPEND);
            return;
        }
        if (row == N_FIRST) return Other(c);
        // The value tells which parameter is being read: 0 LCNMSTRT, 1 UCNMSTRT, 2 NAMESTRT, 3
        // LCNMCHAR, 4 UCNMCHAR, 5 NAMECHAR. NAMECASE ends the list as 6.
        uint32_t v = w->namingValue;
        struct Next {
            uint32_t value;
            const char* keyword;
            uint32_t nextValue;
        };
        // The transitions between parameters. NAMESTRT and NAMECHAR are optional, hence two rows
        // each for 1 and 4: after UCNMSTRT (1), NAMESTRT leads to 2 and LCNMCHAR straight to 3.
        static const Next kNext[] = {{0, "UCNMSTRT", 1}, {1, "NAMESTRT", 2}, {1, "LCNMCHAR", 3},
                                     {2, "LCNMCHAR", 3}, {3, "UCNMCHAR", 4}, {4, "NAMECHAR", 5},
                                     {4, "NAMECASE", 6}, {5, "NAMECASE", 6}};
        for (const Next& n : kNext) {
            if (n.value != v || !Is(t, n.keyword)) continue;
            // The new value is kept aside, because N_FOLLOW still has to know which parameter has
            // just ended.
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
            // With no message waiting, the second half runs at once. Otherwise N_FOLLOW is left as
            // the state and runs after the message has been delivered.
            if (c->event == 0) StepNaming(c, N_FOLLOW);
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
        // Each parameter starts with an empty text. This is the only reset between parameters,
        // since the rows that read literals and ranges just append.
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
        // A number without a minus after it stands alone; the token read to find that out is put
        // back for N_MORE.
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
    case N_GCASE:
    case N_ECASE: {
        if (!(t = Param(c, row))) return;
        bool yes = Is(t, "YES");
        if (!yes && !Is(t, "NO")) return Other(c);
        // ENTITY is written for both answers, so the flag does not depend on what the tables held
        // before. GENERAL leaves YES to a function of its own and only clears the flag for NO.
        if (row == N_ECASE) {
            if (yes)
                c->documentSyntax->flags |= VHkrn_synNamecaseEntity;
            else
                c->documentSyntax->flags &= ~VHkrn_synNamecaseEntity;
            Go(c, D_1);
        } else {
            if (yes)
                VHsdc_SetNamecaseGeneral(c);
            else
                c->documentSyntax->flags &= ~VHkrn_synNamecaseGeneral;
            Go(c, N_ENTITY);
        }
        return;
    }
    default: VHkrn_RaiseInternalError(c); return;
    }
}

// ---------------------------------------------------------------------------
// DELIM, NAMES and QUANTITY

void StepDelimiters(Ctx* c, int row) {
    VHsdc_work* w = W(c);
    uint32_t t = 0;
    switch (row) {
    case D_4: {
        if (!(t = Param(c, row))) return;
        if (Is(t, "SHORTREF")) {
            Go(c, D_4S);
            return;
        }
        uint32_t role = VHsdc_DelimiterRole(t);
        if (!role) return Other(c);
        w->keyword = role;
        // A role given twice only draws a warning; the new string is still read by D_5 and takes
        // its course through D_6 and D_7.
        Go(c, D_5);
        if (w->roleGiven[role] || (role == T_MSC && w->mscKept))
            VHkrn_RaiseWarning(c, VHkrn_msgGeneralDelimiterRedefined);
        return;
    }
    case D_5:
    case D_11:
        if (!(t = Param(c, row))) return;
        // D_5 must have a literal for its role, while D_11 reads a list that may end at any point.
        // The text is reset here because StartParameterLiteral does not do it.
        if (IsLiteral(t)) {
            VHkrn_ResetText(c);
            StartParameterLiteral(c, t, row == D_5 ? D_6 : D_12);
            return;
        }
        if (row == D_5) return Other(c);
        VHkrn_UnreadToken(c);
        Go(c, D_11F);
        return;
    case D_6:
        Consume(c);
        // An empty literal (warning VHkrn_msgGeneralDelimiterEmpty) leaves the
        // role its reference string; a string with a warning or an error is
        // still registered.
        Go(c, D_7);
        // The message is looked at as well as the result, since the check also returns false for
        // strings that must go on to D_7.
        if (!VHsdc_CheckDeclaredDelimiter(c) && c->message == VHkrn_msgGeneralDelimiterEmpty)
            Go(c, D_4);
        return;
    case D_7:
        Consume(c);
        Go(c, D_8);
        VHsdc_DeclareGeneralDelimiter(c);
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
    case D_12:
        Consume(c);
        Go(c, D_13);
        VHsdc_CheckDeclaredShortReference(c);
        return;
    case D_13:
        Consume(c);
        Go(c, D_11);
        VHsdc_DeclareShortReference(c);
        return;
    case D_16:
        if (!(t = Param(c, row))) return;
        // This test must come first: it is what keeps t - T_RESERVED below within the table of
        // reserved names already given.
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
    case D_17:
        if (!(t = Param(c, row, MODE_PARAMS_MINUS))) return;
        if (t != T_NAME) return Other(c);
        Go(c, D_16);
        VHsdc_CheckReplacementName(c);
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
    case D_22:
    case D_24: {
        // The quantities (after SGMLREF only) up to what follows them.
        t = Read(c, MODE_SGMLDECL);
        // Read is used in place of Param because an entity end must not abandon the declaration
        // here: it is the normal end of a public syntax. The four tokens that Standard is to
        // handle are therefore picked out by hand.
        if (t == T_MORE || t == T_NONSGML || t == T_COM || t == T_PERO) {
            Standard(c, t, row);
            return;
        }
        int index = row == D_22 ? VHsdc_QuantityIndex(t) : -1;
        if (index >= 0) {
            w->keyword = static_cast<uint32_t>(index);
            Go(c, D_23);
            return;
        }
        // The row popped depends on who started the syntax: SY_3, SY_12 or SC_17. Each reads the
        // token put back here and decides whether it may stand there.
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
    default: VHkrn_RaiseInternalError(c); return;
    }
}

// ---------------------------------------------------------------------------
// FEATURES and APPINFO

// The features' YES and NO: what each sets or reports, and the row that
// follows (a number follows YES where the feature takes one).
void SetFeature(Ctx* c, int row, bool yes) {
    // For OMITTAG, RANK, SUBDOC and FORMAL only NO touches the flag; YES leaves it as the tables
    // have it. The unsupported features draw a warning on YES, yet their numbers are still read so
    // that the rows after them stay in step.
    VHkrn_syntax* s = c->documentSyntax;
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
        // YES takes a number and goes through F_14, while NO skips it. SetFeature uses the same
        // split for EXPLICIT, CONCUR and SUBDOC.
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
    default:  // F_28
        if (yes) {
            Go(c, F_28C);
        } else {
            s->flags &= ~VHkrn_synFormal;
            Go(c, F_29);
        }
        return;
    }
}

void StepFeatures(Ctx* c, int row) {
    VHkrn_syntax* s = c->documentSyntax;
    uint32_t t = 0;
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
        SetFeature(c, row, yes);
        return;
    }
    // These numbers belong to features that are not supported: they must be present but their
    // values are dropped.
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
        // A number that cannot be taken clears the feature with an error, and 0 acts like NO but
        // with a warning. Any other value becomes the limit, so "SUBDOC YES 3" stores 3.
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
    case F_30:
        if (!(t = Param(c, row))) return;
        if (Is(t, "NONE"))
            Go(c, S_DECLEND);
        else if (IsLiteral(t))
            StartMinimumLiteral(c, t, F_31);
        else
            Other(c);
        return;
    default: VHkrn_RaiseInternalError(c); return;
    }
}

// ---------------------------------------------------------------------------
// The rows

// Each section's rows are stepped by its function.
using Section = void (*)(Ctx*, int);
// The choice rests on the numbering alone: the rows of a section must be contiguous and the
// sections must come in this order. A row added outside its section's range would reach another
// section's function and end in its internal error.
constexpr Section SectionOf(int row) {
    return row < CH_1      ? StepEntry
           : row < CAP_1   ? StepCharset
           : row < SY_1    ? StepCapacity
           : row < FN_40   ? StepSyntax
           : row < N_FIRST ? StepFunctions
           : row < D_1     ? StepNaming
           : row < F_1     ? StepDelimiters
                           : StepFeatures;
}

template <int R>
void RowState(VHkrn_parserFrame* f) {
    // The tables are searched when the template is compiled, so each instance holds just one call.
    // A row listed in a table never reaches its section's function, and a row found in neither
    // place raises an internal error when it is run.
    Ctx* c = K(f);
    if constexpr (constexpr int k = RowIndex(VHsdc_keywordRows, R); k >= 0)
        ExpectKeyword(c, VHsdc_keywordRows[k]);
    else if constexpr (constexpr int l = RowIndex(VHsdc_literalRows, R); l >= 0)
        ExpectMinimumLiteral(c, VHsdc_literalRows[l]);
    else if constexpr (constexpr int a = RowIndex(VHsdc_actionRows, R); a >= 0)
        RunAction(c, VHsdc_actionRows[a]);
    else
        SectionOf(R)(c, R);
}

}  // namespace

// The entry point from outside. It steps S_DECL directly; that row stores S_KEYWORD, and from then
// on the parser runs the functions of kRows.
void VHsdc_SgmlDeclarationState(VHkrn_parserFrame* f) { StepEntry(K(f), S_DECL); }
