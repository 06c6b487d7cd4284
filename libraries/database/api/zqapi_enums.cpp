/*
 * Builds the lookup tables of the wrapper's enumerations from the X lists in the header, and the
 * functions that search them. Each list is expanded once into text rows, and those with a
 * counterpart in the interface a second time into mapping rows. The ZQ_<Name>Text functions go
 * through Find and the ZQT_<Name> functions through Map, so a row added to a list reaches the
 * enumeration and its tables together.
 */
#include "libraries/database/api/zqapi_enums.h"

namespace {

// A value that no row holds is shown by this text.
constexpr const char* kUnknownText = "Unknown";

// Each expansion ends in a comma, so a whole list forms an array initializer: the first failure
// indicator becomes {0, "Success"}.
#define ZQ_TEXT_ROW(name, value, text) {value, text},
// Code and value come from the same number, so the wrapper's enumerators keep the interface's
// numbering.
#define ZQ_MAP_ROW(name, value, text) {value, value},

constexpr ZQ_TextRow cfTexts[] = {ZQ_CPP_API_FAILURE_CODES(ZQ_TEXT_ROW)};
constexpr ZQ_TextRow boTexts[] = {ZQ_BINARY_ORDERING_VALUES(ZQ_TEXT_ROW)};
constexpr ZQ_TextRow btTexts[] = {ZQ_BIN_TEXT_MODES(ZQ_TEXT_ROW)};
constexpr ZQ_TextRow etTexts[] = {ZQ_ERROR_THROW_TYPES(ZQ_TEXT_ROW)};
constexpr ZQ_TextRow fiTexts[] = {ZQ_FAILURE_INDICATORS(ZQ_TEXT_ROW)};
constexpr ZQ_TextRow ssTexts[] = {ZQ_STREAM_STATES(ZQ_TEXT_ROW)};
constexpr ZQ_TextRow saTexts[] = {ZQ_STREAM_ATTACHMENT_TYPES(ZQ_TEXT_ROW)};
constexpr ZQ_TextRow rvTexts[] = {ZQ_RETURN_VALUE_TYPES(ZQ_TEXT_ROW)};
constexpr ZQ_TextRow rsTexts[] = {ZQ_FUNCTION_RETURN_STATUSES(ZQ_TEXT_ROW)};
constexpr ZQ_TextRow svTexts[] = {ZQ_SWITCH_VALUES(ZQ_TEXT_ROW)};
constexpr ZQ_TextRow fmTexts[] = {ZQ_OPTION_BLOCK_FORMAT_MODIFIERS(ZQ_TEXT_ROW)};
constexpr ZQ_TextRow acTexts[] = {ZQ_ARGUMENT_CLASSES(ZQ_TEXT_ROW)};
constexpr ZQ_TextRow aoTexts[] = {ZQ_ARGUMENT_OBJECT_TYPES(ZQ_TEXT_ROW)};
constexpr ZQ_TextRow apTexts[] = {ZQ_ACTIVE_PARSING_TYPES(ZQ_TEXT_ROW)};

// The first three lists have text rows but no mapping rows, as they have no ZQT_ function.
constexpr ZQ_MappingRow etMap[] = {ZQ_ERROR_THROW_TYPES(ZQ_MAP_ROW)};
constexpr ZQ_MappingRow fiMap[] = {ZQ_FAILURE_INDICATORS(ZQ_MAP_ROW)};
constexpr ZQ_MappingRow ssMap[] = {ZQ_STREAM_STATES(ZQ_MAP_ROW)};
constexpr ZQ_MappingRow saMap[] = {ZQ_STREAM_ATTACHMENT_TYPES(ZQ_MAP_ROW)};
constexpr ZQ_MappingRow rvMap[] = {ZQ_RETURN_VALUE_TYPES(ZQ_MAP_ROW)};
constexpr ZQ_MappingRow rsMap[] = {ZQ_FUNCTION_RETURN_STATUSES(ZQ_MAP_ROW)};
constexpr ZQ_MappingRow svMap[] = {ZQ_SWITCH_VALUES(ZQ_MAP_ROW)};
constexpr ZQ_MappingRow fmMap[] = {ZQ_OPTION_BLOCK_FORMAT_MODIFIERS(ZQ_MAP_ROW)};
constexpr ZQ_MappingRow acMap[] = {ZQ_ARGUMENT_CLASSES(ZQ_MAP_ROW)};
constexpr ZQ_MappingRow aoMap[] = {ZQ_ARGUMENT_OBJECT_TYPES(ZQ_MAP_ROW)};
constexpr ZQ_MappingRow apMap[] = {ZQ_ACTIVE_PARSING_TYPES(ZQ_MAP_ROW)};

// Compares values row by row and does not index, because the lists have gaps: failure indicator 9
// has no row and gives "Unknown", while 10 is found although it is not at position 10.
template <size_t N>
const char* Find(const ZQ_TextRow (&rows)[N], int32_t value) {
    for (const ZQ_TextRow& row : rows)
        if (row.value == value) return row.text;
    return kUnknownText;
}

template <size_t N>
int32_t Map(const ZQ_MappingRow (&rows)[N], int32_t code) {
    for (const ZQ_MappingRow& row : rows)
        if (row.code == code) return row.value;
    // An unlisted code survives unchanged, so its number is not lost; the enumerations have
    // int32_t as their fixed underlying type, which makes the later cast of such a number well
    // defined.
    return code;
}

}  // namespace

// Pastes Name into both the function and the enumeration name; rows must be the table made from
// that same enumeration's list, which the compiler does not check.
#define ZQ_TEXT_FUNCTION(Name, rows) \
    ZQ_String_t ZQ_##Name##Text(ZQ_##Name##_enum value) { return ZQ_String_t(Find(rows, value)); }
ZQ_TEXT_FUNCTION(CppApiFailureCode, cfTexts)
ZQ_TEXT_FUNCTION(BinaryOrderingValue, boTexts)
ZQ_TEXT_FUNCTION(BinTextMode, btTexts)
ZQ_TEXT_FUNCTION(ErrorThrowType, etTexts)
ZQ_TEXT_FUNCTION(FailureIndicator, fiTexts)
ZQ_TEXT_FUNCTION(StreamState, ssTexts)
ZQ_TEXT_FUNCTION(StreamAttachmentType, saTexts)
ZQ_TEXT_FUNCTION(ReturnValueType, rvTexts)
ZQ_TEXT_FUNCTION(FunctionReturnStatus, rsTexts)
ZQ_TEXT_FUNCTION(SwitchValue, svTexts)
ZQ_TEXT_FUNCTION(OptionBlockFormatModifier, fmTexts)
ZQ_TEXT_FUNCTION(ArgumentClass, acTexts)
ZQ_TEXT_FUNCTION(ArgumentObjectType, aoTexts)
ZQ_TEXT_FUNCTION(ActiveParsingType, apTexts)

#define ZQ_MAP_FUNCTION(Name, rows)                                     \
    ZQ_##Name##_enum ZQT_##Name(ZQXF_##Name##_type code) {              \
        return static_cast<ZQ_##Name##_enum>(Map(rows, int32_t(code))); \
    }
ZQ_MAP_FUNCTION(ErrorThrowType, etMap)
ZQ_MAP_FUNCTION(FailureIndicator, fiMap)
ZQ_MAP_FUNCTION(StreamState, ssMap)
ZQ_MAP_FUNCTION(StreamAttachmentType, saMap)
ZQ_MAP_FUNCTION(ReturnValueType, rvMap)
ZQ_MAP_FUNCTION(FunctionReturnStatus, rsMap)
ZQ_MAP_FUNCTION(SwitchValue, svMap)
ZQ_MAP_FUNCTION(OptionBlockFormatModifier, fmMap)
ZQ_MAP_FUNCTION(ArgumentClass, acMap)
ZQ_MAP_FUNCTION(ArgumentObjectType, aoMap)
ZQ_MAP_FUNCTION(ActiveParsingType, apMap)

int ZQ_FailureIndicatorTableRows() { return int(sizeof fiTexts / sizeof fiTexts[0]); }
// Counts fiMap, which is expanded from the same list as fiTexts, so both functions return 59.
int ZQT_FailureIndicatorTableRows() { return int(sizeof fiMap / sizeof fiMap[0]); }
