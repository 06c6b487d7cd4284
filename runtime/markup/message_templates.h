// Detail templates of the parser messages: a text with "^" codes that stand
// for the names, texts and numbers of the parse state a message arose in,
// conditional groups "^{cond:text|cond:text}" and lists joined in English.
// The expander reads the parse state through VHmkp_messageFacts, so that it
// does not depend on which parser reported the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Single texts a code writes.
enum VHmkp_factText : int32_t {
    VHmkp_factAttributeType,  // ^AC: declared-value name
    VHmkp_factAttributeName,  // ^AS
    VHmkp_factAttributeDefault,  // ^AT: default-value name
    VHmkp_factNotationAttribute,  // ^AFN
    VHmkp_factConrefAttribute,  // ^AFC
    VHmkp_factDocumentType,  // ^EB
    VHmkp_factCurrentElement,  // ^EC
    VHmkp_factNamedElement,  // ^ES
    VHmkp_factParentElement,  // ^EP
    VHmkp_factNamedNotation,  // ^NS
    VHmkp_factShortRefMap,  // ^RS
    VHmkp_factInputEntity,  // ^TC
    VHmkp_factDeclaredEntity,  // ^TD
    VHmkp_factInputPublicId,  // ^TPC
    VHmkp_factNamedEntity,  // ^TS
    VHmkp_factBufferedText,  // ^XB
    VHmkp_factTokenText,  // ^XC
};

// Lists a code writes.
enum VHmkp_factList : int32_t {
    VHmkp_listAttributes,  // ^ALE
    VHmkp_listRequiredAttributes,  // ^ALR
    VHmkp_listAllowedValues,  // ^ALM
    VHmkp_listDeclaredElements,  // ^ELD
    VHmkp_listOpenElements,  // ^ELO
    VHmkp_listDeclaredNotations,  // ^NLD
    VHmkp_listCanEnd,  // ^PLE
    VHmkp_listCanStartIncluded,  // ^PLI
    VHmkp_listCanStartProper,  // ^PLS
    VHmkp_listCanStart,  // ^PLT
};

// What a message's template can ask of the parse state. Text and List
// answer false when the data is absent; Condition answers 1, 0, or -1 when
// the condition cannot be decided (a malformed group).
class VHmkp_messageFacts {
  public:
    virtual ~VHmkp_messageFacts() = default;
    virtual bool Text(VHmkp_factText which, std::string_view* text) = 0;
    virtual bool List(VHmkp_factList which, std::vector<std::string_view>* entries) = 0;
    // As List for a text of which only the first bytes are kept: the entries
    // may stop at the first ones whose names, two quotes each beside, come to
    // at least room bytes; *total is the number of entries of the whole list.
    virtual bool ListFirst(VHmkp_factList which, size_t room,
                           std::vector<std::string_view>* entries, size_t* total) {
        (void)room;
        if (!List(which, entries)) return false;
        *total = entries->size();
        return true;
    }
    // The character the message names (^XFV).
    virtual bool Character(uint32_t* number) = 0;
    // A quantity of the concrete syntax by its letter (^Q).
    virtual bool Quantity(char letter, uint64_t* value) = 0;
    // A named condition of a group, in lower case with single spaces.
    virtual int32_t Condition(std::string_view name) = 0;
};

// Failure codes of an expansion.
enum : int32_t {
    VHmkp_templateOk = 0,
    VHmkp_templateTooSmall = 1,
    VHmkp_templateUnknownCode = 2,
    VHmkp_templateUnfinished = 3,
    VHmkp_templateNoData = 4,
    VHmkp_templateBadList = 6,
    VHmkp_templateBadGroup = 8,
    VHmkp_templateUnresolvedPlural = 9,
    VHmkp_templateTwoPlurals = 10,
};

struct VHmkp_templateResult {
    size_t count;  // bytes the whole text needs
    int32_t done;  // 1 when no failure occurred and the output is complete
    int32_t failure;  // the first failure
    size_t positions[3];  // template offset of the failing code, template offset, output count
};

// Expands the template into out (at most capacity bytes; no NUL is added).
// With a limit, the text is the whole text's first limit bytes or more (its
// count too): once that much is written the rest is not made, and a list
// writes only the entries that reach it.
VHmkp_templateResult VHmkp_ExpandMessageTemplate(VHmkp_messageFacts& facts, const char* text,
                                                 size_t length, char* out, size_t capacity,
                                                 size_t limit = SIZE_MAX);

// The declared-value names (attribute types 0 to 15) and default-value names
// (default types 0 to 5) that ^AC and ^AT write.
std::string_view VHmkp_DeclaredValueName(uint32_t type);
std::string_view VHmkp_DefaultValueName(uint32_t type);
