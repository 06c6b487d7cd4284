// The texts of the message catalogue, in catalogue order, made from the list
// in system/message_catalogue.def.
#include "system/message_texts.h"

#define VHSYS_MESSAGE(cls, index, name, text) text,
#define VHSYS_KEYWORD_NAME(cls, index, text) text,
#define VHSYS_PARSER_TEXT(cls, index, text) text,
#define VHSYS_NO_TEXT(cls, index) "",

const char* const VHsys_messageTexts[VHsys_messageTotal] = {
#include "system/message_catalogue.def"
};

#undef VHSYS_MESSAGE
#undef VHSYS_KEYWORD_NAME
#undef VHSYS_PARSER_TEXT
#undef VHSYS_NO_TEXT

namespace {

// Every entry names its own class and index: the list must run in catalogue
// order, each class starting at its first array position, with no gap.
#define VHSYS_MESSAGE(cls, index, name, text) VHsys_MessageId(cls, index),
#define VHSYS_KEYWORD_NAME(cls, index, text) VHsys_MessageId(cls, index),
#define VHSYS_PARSER_TEXT(cls, index, text) VHsys_MessageId(cls, index),
#define VHSYS_NO_TEXT(cls, index) VHsys_MessageId(cls, index),
constexpr VHsys_messageId listedIds[] = {
#include "system/message_catalogue.def"
};
#undef VHSYS_MESSAGE
#undef VHSYS_KEYWORD_NAME
#undef VHSYS_PARSER_TEXT
#undef VHSYS_NO_TEXT

constexpr bool listedInOrder() {
    for (uint32_t position = 0; position < VHsys_messageTotal; ++position) {
        uint32_t cls = VHsys_MessageClass(listedIds[position]);
        if (cls < 1 || cls > VHsys_messageClassCount) return false;
        uint32_t index = VHsys_MessageIndex(listedIds[position]);
        if (index >= VHsys_messageClassSizes[cls - 1]) return false;
        if (VHsys_messageClassFirst[cls - 1] + index != position) return false;
    }
    return true;
}

static_assert(sizeof listedIds / sizeof listedIds[0] == VHsys_messageTotal);
static_assert(listedInOrder());

}  // namespace
