// The enumerations of the object wrapper: one for every code of the
// external-function interface, with mapping tables from the interface's codes
// (ZQT_<Name>Table) and display texts (ZQ_<Name>Table), plus three of the
// wrapper's own. The texts stand exactly as the wrapper has always shown
// them, odd word breaks included.
#pragma once

#include <cstdint>

#include "zqxf.h"
#include "libraries/database/api/zqapi_string.h"

// X(name, value, text) lists, one per enumeration.
// clang-format off
#define ZQ_CPP_API_FAILURE_CODES(X)                                              \
    X(Success, 0, "Success")                                                     \
    X(MemoryAllocationError, 1, "Memory Allocation Error")                       \
    X(StringAllocationError, 2, "String Allocation Error")                       \
    X(ZqxTypeMismatch, 3, "Zqx Type Mismatch")                                   \
    X(ZqxHeaderError, 4, "Zqx Header Error")                                     \
    X(ClassInstanceNotInitialized, 5, "Class Instance Not Initialized")          \
    X(ExternalOutputNameLengthNotSet, 6, "External Output Name Length Not Set")  \
    X(ExternalOutputNameNotSet, 7, "External Output Name Not Set")               \
    X(InvalidErrorThrowType, 8, "Invalid Error Throw Type")                      \
    X(UnexpectedExceptionClass, 9, "Unexpected Exception Class")                 \
    X(SignalExternalFunctionException, 10, "Signal External Function Exception") \
    X(NullPointerArgument, 11, "Null Pointer Argument")

// One of the wrapper's own lists: it feeds the enumeration and the text table, but no mapping from
// interface codes. A row such as BigEndian yields both ZQ_bo_BigEndian = 0 and the text "Big
// Endian".
#define ZQ_BINARY_ORDERING_VALUES(X)              \
    X(BigEndian, 0, "Big Endian")                 \
    X(SwapBytesInPairs, 1, "Swap Bytes In Pairs") \
    X(SwapWords, 2, "Swap Words")                 \
    X(LittleEndian, 3, "Little Endian")           \
    X(Default, 4, "Default")

// The row name Default also occurs in the binary ordering list. The enumerations are unscoped, so
// the prefixes keep ZQ_bt_Default (2) and ZQ_bo_Default (4) apart.
#define ZQ_BIN_TEXT_MODES(X) \
    X(Text, 0, "Text")       \
    X(Binary, 1, "Binary")   \
    X(Default, 2, "Default")

// ZQ_Exception_t starts with the ExternalException row, value 2, as its throw type.
#define ZQ_ERROR_THROW_TYPES(X)                   \
    X(None, 0, "None")                            \
    X(ProgramError, 1, "Program Error")           \
    X(ExternalException, 2, "External Exception")

// Success has to stay 0, because Check treats any other indicator as a failure. The numbers are
// those read raw from a handle and cast, so a row must not be renumbered to close a gap such as 9,
// 13 or 16; the lookups search by value and do not need consecutive rows. Some names also occur
// among the wrapper's own failure codes with another number: NullPointerArgument is 15 here and 11
// there.
#define ZQ_FAILURE_INDICATORS(X)                                                                    \
    X(Success, 0, "Success")                                                                        \
    X(DefaultItemNotInShelf, 1, "Default Item Not In Shelf")                                        \
    X(FunctionHasNoReturnValue, 2, "Function Has No Return Value")                                  \
    X(ItemNotInShelf, 3, "Item Not In Shelf")                                                       \
    X(KeyTooLong, 4, "Key Too Long")                                                                \
    X(NegativeLengthArgument, 5, "Negative Length Argument")                                        \
    X(LengthNotAvailable, 6, "Length Not Available")                                                \
    X(CurrentOutputNotAvailable, 7, "Current Output Not Available")                                 \
    X(NoShelfItemWithSpecifiedKey, 8, "No Shelf Item With Specified Key")                           \
    X(NotCounterReturningFunction, 10, "Not Counter Returning Function")                            \
    X(NotStreamReturningFunction, 11, "Not Stream Returning Function")                              \
    X(NotSwitchReturningFunction, 12, "Not Switch Returning Function")                              \
    X(NotQuintrelAllocatedString, 14, "Not Quintrel Allocated String")                              \
    X(NullPointerArgument, 15, "Null Pointer Argument")                                             \
    X(KeyExists, 17, "Key Exists")                                                                  \
    X(NoKey, 18, "No Key")                                                                          \
    X(ReopenNotAllowedOnStream, 19, "Reopen Not Allowed On Stream")                                 \
    X(InUse, 20, "In Use")                                                                          \
    X(NoName, 21, "No Name")                                                                        \
    X(Closed, 22, "Closed")                                                                         \
    X(Open, 23, "Open")                                                                             \
    X(AttachedToOpenReferent, 24, "Attached To Open Referent")                                      \
    X(AttachedToReferentWithNoValue, 26, "Attached To Referent With No Value")                      \
    X(AttachedToNonSourceReturningObject, 27, "Attached To Non Source Returning Object")            \
    X(AttachedToNonLengthReturningObject, 28, "Attached To Non Length Returning Object")            \
    X(Unattached, 30, "Unattached")                                                                 \
    X(NotOwnedByCurrentDomain, 31, "Not Owned By Current Domain")                                   \
    X(FixedSizeShelf, 32, "Fixed Size Shelf")                                                       \
    X(ShelfLockedByRepeatOver, 33, "Shelf Locked By Repeat Over")                                   \
    X(CloseNotAllowedOnStream, 36, "Close Not Allowed On Stream")                                   \
    X(DiscardNotAllowedOnStream, 37, "Discard Not Allowed On Stream")                               \
    X(ValueArgument, 41, "Value Argument")                                                          \
    X(ReadOnlyArgument, 42, "Read Only Argument")                                                   \
    X(OpenNotAllowedOnStream, 43, "Open Not Allowed On Stream")                                     \
    X(KeysNotAllowedOnShelf, 46, "Keys Not Allowed On Shelf")                                       \
    X(UnableToOpenFile, 47, "Unable To Open File")                                                  \
    X(UnknownCounterArgument, 48, "Unknown Counter Argument")                                       \
    X(UnknownStreamArgument, 49, "Unknown Stream Argument")                                         \
    X(UnknownSwitchArgument, 50, "Unknown Switch Argument")                                         \
    X(IllegalSwitchValueArgument, 52, "Illegal Switch Value Argument")                              \
    X(NotExternalOutputFunction, 54, "Not External Output Function")                                \
    X(StreamItemValueNotFullyResolved, 55, "Stream Item Value Not Fully Resolved")                  \
    X(NotExternalSourceFunction, 56, "Not External Source Function")                                \
    X(ArgumentNotOptional, 57, "Argument Not Optional")                                             \
    X(OptionalArgumentNotSpecified, 58, "Optional Argument Not Specified")                          \
    X(MaximumBreakWidthLessThanPreferredWidth, 59, "Maximum Break Width Less Than Preferred Width") \
    X(IllegalBinaryOrderingValue, 60, "Illegal Binary Ordering Value")                              \
    X(IllegalFormatModifiersSpecified, 61, "Illegal Format Modifiers Specified")                    \
    X(IllegalBreakWidthValue, 63, "Illegal Break Width Value")                                      \
    X(NoFormatModifiersSpecified, 64, "No Format Modifiers Specified")                              \
    X(UpperLowerFormatModifiersBothSpecified, 65, "Upper Lower Format Modifiers Both Specified")    \
    X(NotZqxReturningFunction, 66, "Not Zqx Returning Function")                                    \
    X(UnknownZqxArgument, 67, "Unknown Zqx Argument")                                               \
    X(UnknownArgument, 68, "Unknown Argument")                                                      \
    X(NullCopySubFunction, 70, "Null Copy Sub Function")                                            \
    X(NullReleaseSubFunction, 71, "Null Release Sub Function")                                      \
    X(RemainderArgument, 72, "Remainder Argument")                                                  \
    X(WriteToLogMessageFailed, 73, "Write To Log Message Failed")                                   \
    X(InvalidFunctionArgument, 74, "Invalid Function Argument")

// Value 0 is the Failure row here, as in the attachment, return value and switch lists, so a
// caller can tell a failed query from a real state by testing for zero.
#define ZQ_STREAM_STATES(X)        \
    X(Failure, 0, "Failure")       \
    X(Unattached, 1, "Unattached") \
    X(Open, 2, "Open")             \
    X(Closed, 3, "Closed")

// There is no row for 1: as a text it gives "Unknown", and as a code it passes through the mapping
// as 1.
#define ZQ_STREAM_ATTACHMENT_TYPES(X)       \
    X(Failure, 0, "Failure")                \
    X(Buffer, 2, "Buffer")                  \
    X(File, 3, "File")                      \
    X(Referent, 4, "Referent")              \
    X(SgmlParser, 5, "S GM LParser")        \
    X(ExternalOutput, 6, "External Output") \
    X(XmlParser, 7, "X ML Parser")

// NoReturnValue (1) and Failure (0) are different answers: NameOfReturnType returns an empty
// string for the first, but goes on to ask the interface for a name on the second.
#define ZQ_RETURN_VALUE_TYPES(X)            \
    X(Failure, 0, "Failure")                \
    X(NoReturnValue, 1, "No Return Value")  \
    X(Counter, 2, "Counter")                \
    X(Switch, 3, "Switch")                  \
    X(Stream, 4, "Stream")                  \
    X(Zqx, 5, "Zqx")                        \
    X(ExternalOutput, 6, "External Output") \
    X(ExternalSource, 7, "External Source")

// Starts at 1, so a zeroed variable matches no row and is shown as "Unknown", not as a success.
#define ZQ_FUNCTION_RETURN_STATUSES(X) \
    X(Succeed, 1, "Succeed")           \
    X(Fail, 2, "Fail")                 \
    X(Abort, 3, "Abort")

// False is 2, not 0. An enumerator used directly as a condition would therefore count ZQ_sv_False
// as true; compare with ZQ_sv_True instead.
#define ZQ_SWITCH_VALUES(X)  \
    X(Failure, 0, "Failure") \
    X(True, 1, "True")       \
    X(False, 2, "False")

// The values are single bits, so several can be joined in one number, but the lookups compare the
// whole number. 1 | 2 gives 3, which has no row: its text is "Unknown" and its mapping is 3 again.
// The five bits share one text, so the text alone does not tell which is set.
#define ZQ_OPTION_BLOCK_FORMAT_MODIFIERS(X) \
    X(None, 0, "No Format Modifiers")       \
    X(M1, 1, "Format Modifier")             \
    X(M2, 2, "Format Modifier")             \
    X(M4, 4, "Format Modifier")             \
    X(M8, 8, "Format Modifier")             \
    X(M16, 16, "Format Modifier")

// The zero row is named None, but its display text is "No Argument Class"; code that looks for the
// text "None" will not find it here.
#define ZQ_ARGUMENT_CLASSES(X)      \
    X(None, 0, "No Argument Class") \
    X(Value, 1, "Value")            \
    X(Modifiable, 2, "Modifiable")  \
    X(ReadOnly, 3, "Read Only")     \
    X(Remainder, 4, "Remainder")

// As with the argument classes, zero has a descriptive text of its own and stands for no type, not
// for a failure.
#define ZQ_ARGUMENT_OBJECT_TYPES(X)       \
    X(None, 0, "No Argument Object Type") \
    X(CounterShelf, 1, "Counter Shelf")   \
    X(SwitchShelf, 2, "Switch Shelf")     \
    X(StreamShelf, 3, "Stream Shelf")     \
    X(ZqxShelf, 4, "Zqx Shelf")

// Here zero does show plain "None". The texts of the other two rows differ from their names, so
// compare values and not texts.
#define ZQ_ACTIVE_PARSING_TYPES(X) \
    X(None, 0, "None")             \
    X(Xml, 1, "X ML")              \
    X(Sgml, 2, "S GML")
// clang-format on

// The enumerations: ZQ_<prefix>_<name> = value.
#define ZQ_DECLARE_ENUM(Name, prefix, LIST)                  \
    enum ZQ_##Name##_enum : int32_t{LIST(ZQ_ENUM_##prefix)}; \
    ZQ_String_t ZQ_##Name##Text(ZQ_##Name##_enum value);

// ZQ_DECLARE_ENUM picks one of these by pasting its prefix argument onto ZQ_ENUM_, then hands it
// to the list as X. Each turns a row into one enumerator and drops the text; the comma after the
// last one is allowed in an enum.
#define ZQ_ENUM_cf(name, value, text) ZQ_cf_##name = value,
// These macros may stand below ZQ_DECLARE_ENUM, since a macro's body is expanded where it is used;
// they must come before the declarations that follow.
#define ZQ_ENUM_bo(name, value, text) ZQ_bo_##name = value,
#define ZQ_ENUM_bt(name, value, text) ZQ_bt_##name = value,
#define ZQ_ENUM_et(name, value, text) ZQ_et_##name = value,
// The row ItemNotInShelf, 3 becomes ZQ_fi_ItemNotInShelf = 3.
#define ZQ_ENUM_fi(name, value, text) ZQ_fi_##name = value,
// Unattached, Open and Closed are also failure indicators, with other numbers: ZQ_ss_Open is 2
// while ZQ_fi_Open is 23.
#define ZQ_ENUM_ss(name, value, text) ZQ_ss_##name = value,
#define ZQ_ENUM_sa(name, value, text) ZQ_sa_##name = value,
#define ZQ_ENUM_rv(name, value, text) ZQ_rv_##name = value,
#define ZQ_ENUM_rs(name, value, text) ZQ_rs_##name = value,
#define ZQ_ENUM_sv(name, value, text) ZQ_sv_##name = value,
// Gives names such as ZQ_fm_M16 = 16. Joining two enumerators with | yields an int, which needs a
// cast to become the enumeration again.
#define ZQ_ENUM_fm(name, value, text) ZQ_fm_##name = value,
#define ZQ_ENUM_ac(name, value, text) ZQ_ac_##name = value,
#define ZQ_ENUM_ao(name, value, text) ZQ_ao_##name = value,
// A further enumeration needs a macro of this kind with its own prefix, besides its list and its
// declaration below.
#define ZQ_ENUM_ap(name, value, text) ZQ_ap_##name = value,

// Each line declares an enumeration and its text function, here ZQ_CppApiFailureCode_enum and
// ZQ_CppApiFailureCodeText. The functions are defined by a matching list of macro calls in
// zqapi_enums.cpp, so an entry added here needs one there, or its first use fails to link.
ZQ_DECLARE_ENUM(CppApiFailureCode, cf, ZQ_CPP_API_FAILURE_CODES)
ZQ_DECLARE_ENUM(BinaryOrderingValue, bo, ZQ_BINARY_ORDERING_VALUES)
ZQ_DECLARE_ENUM(BinTextMode, bt, ZQ_BIN_TEXT_MODES)
ZQ_DECLARE_ENUM(ErrorThrowType, et, ZQ_ERROR_THROW_TYPES)
ZQ_DECLARE_ENUM(FailureIndicator, fi, ZQ_FAILURE_INDICATORS)
ZQ_DECLARE_ENUM(StreamState, ss, ZQ_STREAM_STATES)
ZQ_DECLARE_ENUM(StreamAttachmentType, sa, ZQ_STREAM_ATTACHMENT_TYPES)
ZQ_DECLARE_ENUM(ReturnValueType, rv, ZQ_RETURN_VALUE_TYPES)
ZQ_DECLARE_ENUM(FunctionReturnStatus, rs, ZQ_FUNCTION_RETURN_STATUSES)
ZQ_DECLARE_ENUM(SwitchValue, sv, ZQ_SWITCH_VALUES)
ZQ_DECLARE_ENUM(OptionBlockFormatModifier, fm, ZQ_OPTION_BLOCK_FORMAT_MODIFIERS)
ZQ_DECLARE_ENUM(ArgumentClass, ac, ZQ_ARGUMENT_CLASSES)
ZQ_DECLARE_ENUM(ArgumentObjectType, ao, ZQ_ARGUMENT_OBJECT_TYPES)
ZQ_DECLARE_ENUM(ActiveParsingType, ap, ZQ_ACTIVE_PARSING_TYPES)

// Rows of the two table families.
struct ZQ_MappingRow {
    // The key that Map searches for, in the interface's numbering.
    int32_t code;
    // What Map returns on a match, before the cast to the wrapper's enumeration.
    int32_t value;
};
// Kept as plain data so that the tables can be constexpr arrays, ready before any code runs; an
// exception text can thus be looked up even during static initialization.
struct ZQ_TextRow {
    int32_t value;
    // Points to a string literal, so no row owns or frees it; the text functions build a
    // ZQ_String_t from it on each call.
    const char* text;
};

// Mappings from the interface's codes; a code that no row holds maps to
// itself (the callers pass only codes the slots return).
ZQ_ErrorThrowType_enum ZQT_ErrorThrowType(ZQXF_ErrorThrowType_type code);
// Used when a failed Check composes its exception: the raw indicator is mapped here, and the
// result supplies both the number in the identity and the text in the message.
ZQ_FailureIndicator_enum ZQT_FailureIndicator(ZQXF_FailureIndicator_type code);
ZQ_StreamState_enum ZQT_StreamState(ZQXF_StreamState_type code);
ZQ_StreamAttachmentType_enum ZQT_StreamAttachmentType(ZQXF_StreamAttachmentType_type code);
// Receives the slot's answer by way of a cast in TypeOfReturnValue, so an unlisted number can
// reach it and comes back unchanged.
ZQ_ReturnValueType_enum ZQT_ReturnValueType(ZQXF_ReturnValueType_type code);
ZQ_FunctionReturnStatus_enum ZQT_FunctionReturnStatus(ZQXF_FunctionReturnStatus_type code);
// Returns an enumeration and not a bool, which keeps Failure (0) distinct from False (2).
ZQ_SwitchValue_enum ZQT_SwitchValue(ZQXF_SwitchValue_type code);
// A combination of modifiers has no row and passes through as the same number, so its bits are
// kept.
ZQ_OptionBlockFormatModifier_enum ZQT_OptionBlockFormatModifier(
    ZQXF_OptionBlockFormatModifier_type code);
ZQ_ArgumentClass_enum ZQT_ArgumentClass(ZQXF_ArgumentClass_type code);
ZQ_ArgumentObjectType_enum ZQT_ArgumentObjectType(ZQXF_ArgumentObjectType_type code);
ZQ_ActiveParsingType_enum ZQT_ActiveParsingType(ZQXF_ActiveParsingType_type code);

// The number of rows of a mapping table (0 for the wrapper's own
// enumerations) and of a text table; for the tests.
int ZQ_FailureIndicatorTableRows();
// Both counts come from one list and change together when a row is added to it.
int ZQT_FailureIndicatorTableRows();
