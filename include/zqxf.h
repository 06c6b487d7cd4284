/* The external-function interface: what a function library and the main
 * program share.
 *
 * A library reaches the running program only through handles. Every handle
 * starts with a VHxf_apiHandle whose first word points at the interface table
 * of its interface; the table has 135 service slots. A library calls slot n
 * of handle h as h->table->Name(h, ...) and then reads the failure indicator
 * the service left behind with h->table->FailureIndicator(h): 0 is success,
 * anything else is one of the ZQXF_fi_ codes below. A slot that fails returns
 * 0 (or a null pointer) and changes nothing.
 *
 * The same slot number means the same service on every interface that offers
 * it. A slot that an interface does not offer, and a slot called with a handle
 * of the wrong kind, answers 0 with failure ZQXF_fi_InvalidFunctionArgument;
 * no slot is a null pointer.
 *
 * Rules for libraries: export only the entry names (external functions,
 * opaque-type creators, the hooks zq_flib_start and zq_flib_end) with C
 * linkage, build everything else with hidden visibility, and never let a C++
 * exception leave an exported function or a subfunction: report trouble
 * through slots 93 (fault), 128 and 134 (throws) instead.
 *
 * This header is C and C++; it declares no variadic function. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Version
 * ------------------------------------------------------------------------ */

/* The interface version a library is written for; slot 0 accepts every
 * version below ZQXF_API_VERSION_LIMIT. */
#define ZQXF_API_VERSION 124
#define ZQXF_API_VERSION_LIMIT 126
/* The text slot 2 returns (36 characters). */
#define ZQXF_API_VERSION_TEXT "Quintrel External Function API v1.24"

/* Hooks a library may export: the start hook runs once, after the library
 * is first loaded; the end hook at shut-down. Both answer 1 for success, 2
 * for a failure the library has reported. */
#define ZQXF_START_HOOK_NAME "zq_flib_start"
#define ZQXF_END_HOOK_NAME "zq_flib_end"

/* ------------------------------------------------------------------------
 * Handles and the fifteen interfaces
 * ------------------------------------------------------------------------ */

typedef struct VHxf_interfaceTable VHxf_interfaceTable;

/* The head of every handle. The object's own fields follow it. */
typedef struct VHxf_apiHandle {
    const VHxf_interfaceTable* table;
    int32_t kind; /* interface number + 1 */
    int32_t failureIndicator; /* ZQXF_FailureIndicator_type of the last slot called */
} VHxf_apiHandle;

/* Interface numbers; a handle's kind is its interface number + 1. */
typedef enum ZQXF_Interface_type {
    ZQXF_if_ArgumentInfo = 0, /* one argument of a call */
    ZQXF_if_Call = 1, /* the call of an external function */
    ZQXF_if_CounterShelf = 2, /* a counter argument */
    ZQXF_if_StreamShelf = 3, /* a stream argument */
    ZQXF_if_SwitchShelf = 4, /* a switch argument */
    ZQXF_if_OptionBlock = 5, /* settings for opening a stream */
    ZQXF_if_Sink = 6, /* a writer into a stream item */
    ZQXF_if_Source = 7, /* a reader of a text */
    ZQXF_if_OpaqueShelf = 8, /* an argument of an opaque type */
    ZQXF_if_SubEnvironment = 9, /* given to subfunctions and opaque-type creators */
    ZQXF_if_ExternalOutput = 10, /* an external output being built */
    ZQXF_if_OutputQuery = 11, /* the stream being opened on an external output */
    ZQXF_if_ExternalSource = 12, /* an external source being built */
    ZQXF_if_SourceQuery = 13, /* the input an external source will feed */
    ZQXF_if_ParseState = 14, /* the markup parse in progress */
    ZQXF_InterfaceCount = 15
} ZQXF_Interface_type;

/* One name per interface for the handles a library holds; all are handles
 * with the common head. */
typedef VHxf_apiHandle ZQXF_ArgumentInfo_type;
typedef VHxf_apiHandle ZQXF_ExternalFunction_type;
typedef VHxf_apiHandle ZQXF_CounterShelf_type;
typedef VHxf_apiHandle ZQXF_StreamShelf_type;
typedef VHxf_apiHandle ZQXF_SwitchShelf_type;
typedef VHxf_apiHandle ZQXF_OptionBlock_type;
typedef VHxf_apiHandle ZQXF_Sink_type;
typedef VHxf_apiHandle ZQXF_Source_type;
typedef VHxf_apiHandle ZQXF_OpaqueShelf_type;
typedef VHxf_apiHandle ZQXF_SubEnvironment_type;
typedef VHxf_apiHandle ZQXF_ExternalOutput_type;
typedef VHxf_apiHandle ZQXF_OutputQuery_type;
typedef VHxf_apiHandle ZQXF_ExternalSource_type;
typedef VHxf_apiHandle ZQXF_SourceQuery_type;
typedef VHxf_apiHandle ZQXF_ParseState_type;

/* ------------------------------------------------------------------------
 * Values exchanged through the slots
 * ------------------------------------------------------------------------ */

/* A counted string: a 32-bit length directly followed by that many bytes
 * (no terminating zero is needed). Keys, argument names and file names are
 * passed this way; slots 3, 4, 6 and 7 make them. */
typedef struct ZQXF_CountedString {
    int32_t length;
    /* length bytes follow */
} ZQXF_CountedString;

static inline const char* ZQXF_CountedBytes(const ZQXF_CountedString* s) {
    return (const char*)(s + 1);
}

typedef struct ZQ_ZqxHeader_t ZQ_ZqxHeader_t;

/* The entry of an external function: it receives its call handle only. */
typedef void ZQXF_EntryFunction_type(ZQXF_ExternalFunction_type* call);
/* A library's start and end hooks. */
typedef int ZQXF_LibraryHook_type(void);
/* An opaque-type creator: a new value of the type, or null. */
typedef ZQ_ZqxHeader_t* ZQXF_CreatorFunction_type(ZQXF_SubEnvironment_type* environment);

/* The subfunctions of an external (opaque) value. Copy returns the header the
 * new reference is to use (the same one when the library counts uses);
 * release drops one use; display writes a readable form through the sink. */
typedef ZQ_ZqxHeader_t* ZQXF_CopyFunction_type(ZQXF_SubEnvironment_type* environment,
                                               ZQ_ZqxHeader_t* value);
typedef void ZQXF_ReleaseFunction_type(ZQXF_SubEnvironment_type* environment,
                                       ZQ_ZqxHeader_t* value);
typedef void ZQXF_DisplayFunction_type(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* value,
                                       ZQXF_Sink_type* sink);

/* The header at the start of every external value a library makes, in the
 * library's memory. Filled through slot 98. The display field exists only
 * for versions above 123. */
struct ZQ_ZqxHeader_t {
    int32_t version;
    ZQXF_CopyFunction_type* copy;
    ZQXF_ReleaseFunction_type* release;
    ZQXF_DisplayFunction_type* display;
};

/* Subfunctions of an external output, each called with the environment
 * handle and the user data given by slot 69. Connect, Disconnect, Reconnect,
 * Terminate and Flush take nothing else. */
typedef void ZQXF_OutputNoticeFunction_type(ZQXF_SubEnvironment_type* environment, void* userData);
typedef void ZQXF_OutputWriteFunction_type(ZQXF_SubEnvironment_type* environment, void* userData,
                                           const char* bytes, int32_t length);
typedef void ZQXF_OutputHasNameFunction_type(ZQXF_SubEnvironment_type* environment, void* userData,
                                             int32_t* hasName);
typedef void ZQXF_OutputNameLengthFunction_type(ZQXF_SubEnvironment_type* environment,
                                                void* userData, int32_t* length);
typedef void ZQXF_OutputNameFunction_type(ZQXF_SubEnvironment_type* environment, void* userData,
                                          char* buffer, int32_t size, int32_t* length);
/* Subfunctions of an external source: Read stores the number of bytes it
 * put into the buffer (0 at the end of the input). */
typedef void ZQXF_SourceReadFunction_type(ZQXF_SubEnvironment_type* environment, void* userData,
                                          int32_t size, char* buffer, int32_t* count);
typedef void ZQXF_SourceTerminateFunction_type(ZQXF_SubEnvironment_type* environment,
                                               void* userData);

/* ------------------------------------------------------------------------
 * Enumerations the slots take or return
 * ------------------------------------------------------------------------ */

typedef enum ZQXF_SwitchValue_type {
    ZQXF_sv_Failure = 0,
    ZQXF_sv_True = 1,
    ZQXF_sv_False = 2
} ZQXF_SwitchValue_type;

typedef enum ZQXF_ReturnValueType_type {
    ZQXF_rv_Failure = 0,
    ZQXF_rv_NoReturnValue = 1,
    ZQXF_rv_Counter = 2,
    ZQXF_rv_Switch = 3,
    ZQXF_rv_Stream = 4,
    ZQXF_rv_Opaque = 5,
    ZQXF_rv_ExternalOutput = 6,
    ZQXF_rv_ExternalSource = 7
} ZQXF_ReturnValueType_type;

typedef enum ZQXF_ArgumentClass_type {
    ZQXF_ac_None = 0,
    ZQXF_ac_Value = 1,
    ZQXF_ac_Modifiable = 2,
    ZQXF_ac_ReadOnly = 3,
    ZQXF_ac_Remainder = 4
} ZQXF_ArgumentClass_type;

typedef enum ZQXF_ArgumentObjectType_type {
    ZQXF_ao_None = 0,
    ZQXF_ao_CounterShelf = 1,
    ZQXF_ao_SwitchShelf = 2,
    ZQXF_ao_StreamShelf = 3,
    ZQXF_ao_OpaqueShelf = 4
} ZQXF_ArgumentObjectType_type;

typedef enum ZQXF_StreamState_type {
    ZQXF_ss_Failure = 0,
    ZQXF_ss_Unattached = 1,
    ZQXF_ss_Open = 2,
    ZQXF_ss_Closed = 3
} ZQXF_StreamState_type;

typedef enum ZQXF_StreamAttachmentType_type {
    ZQXF_sa_Failure = 0,
    ZQXF_sa_Buffer = 2,
    ZQXF_sa_File = 3,
    ZQXF_sa_Referent = 4,
    ZQXF_sa_SgmlParser = 5,
    ZQXF_sa_ExternalOutput = 6,
    ZQXF_sa_XmlParser = 7
} ZQXF_StreamAttachmentType_type;

typedef enum ZQXF_ErrorThrowType_type {
    ZQXF_et_None = 0,
    ZQXF_et_ProgramError = 1,
    ZQXF_et_ExternalException = 2
} ZQXF_ErrorThrowType_type;

typedef enum ZQXF_ActiveParsingType_type {
    ZQXF_ap_None = 0,
    ZQXF_ap_Xml = 1,
    ZQXF_ap_Sgml = 2
} ZQXF_ActiveParsingType_type;

/* Bit flags; 2 and 8 are a pair of which only one may be set. */
typedef enum ZQXF_OptionBlockFormatModifier_type {
    ZQXF_fm_None = 0,
    ZQXF_fm_1 = 1,
    ZQXF_fm_2 = 2,
    ZQXF_fm_4 = 4,
    ZQXF_fm_8 = 8,
    ZQXF_fm_16 = 16
} ZQXF_OptionBlockFormatModifier_type;

/* A library-side convention; no slot takes it. */
typedef enum ZQXF_FunctionReturnStatus_type {
    ZQXF_rs_Succeed = 1,
    ZQXF_rs_Fail = 2,
    ZQXF_rs_Abort = 3
} ZQXF_FunctionReturnStatus_type;

/* The failure-indicator codes. Numbers not listed are not assigned. */
typedef enum ZQXF_FailureIndicator_type {
    ZQXF_fi_Success = 0,
    ZQXF_fi_DefaultItemNotInShelf = 1,
    ZQXF_fi_FunctionHasNoReturnValue = 2,
    ZQXF_fi_ItemNotInShelf = 3,
    ZQXF_fi_KeyTooLong = 4,
    ZQXF_fi_NegativeLengthArgument = 5,
    ZQXF_fi_LengthNotAvailable = 6,
    ZQXF_fi_CurrentOutputNotAvailable = 7,
    ZQXF_fi_NoShelfItemWithSpecifiedKey = 8,
    ZQXF_fi_NotCounterReturningFunction = 10,
    ZQXF_fi_NotStreamReturningFunction = 11,
    ZQXF_fi_NotSwitchReturningFunction = 12,
    ZQXF_fi_NotQuintrelAllocatedString = 14,
    ZQXF_fi_NullPointerArgument = 15,
    ZQXF_fi_KeyExists = 17,
    ZQXF_fi_NoKey = 18,
    ZQXF_fi_ReopenNotAllowedOnStream = 19,
    ZQXF_fi_InUse = 20,
    ZQXF_fi_NoName = 21,
    ZQXF_fi_Closed = 22,
    ZQXF_fi_Open = 23,
    ZQXF_fi_AttachedToOpenReferent = 24,
    ZQXF_fi_AttachedToReferentWithNoValue = 26,
    ZQXF_fi_AttachedToNonSourceReturningObject = 27,
    ZQXF_fi_AttachedToNonLengthReturningObject = 28,
    ZQXF_fi_Unattached = 30,
    ZQXF_fi_NotOwnedByCurrentDomain = 31,
    ZQXF_fi_FixedSizeShelf = 32,
    ZQXF_fi_ShelfLockedByRepeatOver = 33,
    ZQXF_fi_CloseNotAllowedOnStream = 36,
    ZQXF_fi_DiscardNotAllowedOnStream = 37,
    ZQXF_fi_ValueArgument = 41,
    ZQXF_fi_ReadOnlyArgument = 42,
    ZQXF_fi_OpenNotAllowedOnStream = 43,
    ZQXF_fi_KeysNotAllowedOnShelf = 46,
    ZQXF_fi_UnableToOpenFile = 47,
    ZQXF_fi_UnknownCounterArgument = 48,
    ZQXF_fi_UnknownStreamArgument = 49,
    ZQXF_fi_UnknownSwitchArgument = 50,
    ZQXF_fi_IllegalSwitchValueArgument = 52,
    ZQXF_fi_NotExternalOutputFunction = 54,
    ZQXF_fi_StreamItemValueNotFullyResolved = 55,
    ZQXF_fi_NotExternalSourceFunction = 56,
    ZQXF_fi_ArgumentNotOptional = 57,
    ZQXF_fi_OptionalArgumentNotSpecified = 58,
    ZQXF_fi_MaximumBreakWidthLessThanPreferredWidth = 59,
    ZQXF_fi_IllegalBinaryOrderingValue = 60,
    ZQXF_fi_IllegalFormatModifiersSpecified = 61,
    ZQXF_fi_IllegalBreakWidthValue = 63,
    ZQXF_fi_NoFormatModifiersSpecified = 64,
    ZQXF_fi_UpperLowerFormatModifiersBothSpecified = 65,
    ZQXF_fi_NotZqxReturningFunction = 66,
    ZQXF_fi_UnknownZqxArgument = 67,
    ZQXF_fi_UnknownArgument = 68,
    ZQXF_fi_NullCopySubFunction = 70,
    ZQXF_fi_NullReleaseSubFunction = 71,
    ZQXF_fi_RemainderArgument = 72,
    ZQXF_fi_WriteToLogMessageFailed = 73,
    /* A slot the handle's interface does not offer, or a handle of the wrong
     * kind. */
    ZQXF_fi_InvalidFunctionArgument = 74,
    /* A throw of slot 128 or 134 found no catch; it was recorded. */
    ZQXF_fi_ThrowNotCaught = 75
} ZQXF_FailureIndicator_type;

/* ------------------------------------------------------------------------
 * The service slots
 * ------------------------------------------------------------------------ */

/* Interface masks for the slot list: bit i set when interface i offers the
 * slot. */
#define ZQXF_ON(i) (1u << (i))
#define ZQXF_ON_NONE 0u
#define ZQXF_ON_ALL 0x7fffu
#define ZQXF_ON_STRINGS                                                                         \
    (ZQXF_ON(0) | ZQXF_ON(1) | ZQXF_ON(2) | ZQXF_ON(3) | ZQXF_ON(4) | ZQXF_ON(5) | ZQXF_ON(8) | \
     ZQXF_ON(9))
#define ZQXF_ON_SHELVES (ZQXF_ON(2) | ZQXF_ON(3) | ZQXF_ON(4) | ZQXF_ON(8))
#define ZQXF_ON_CALL_ENV (ZQXF_ON(1) | ZQXF_ON(9))
#define ZQXF_ON_QUERIES (ZQXF_ON(11) | ZQXF_ON(13))

/* The slot list: X(number, name, result type, parameters, interfaces).
 * Every slot takes the handle it is called on first. Lengths and counts are
 * int32_t; a negative one fails with ZQXF_fi_NegativeLengthArgument. Every
 * name or text a slot returns is a new source handle (interface 7) that lives
 * until slot 54 closes it or the call ends. Shelf items are numbered from 1.
 * The reserved slots are offered nowhere. */
#define ZQXF_SLOTS(X)                                                                              \
    X(0, IsVersionCompatible, int32_t, (VHxf_apiHandle * h, int32_t version), ZQXF_ON_ALL)         \
    X(1, FailureIndicator, int32_t, (VHxf_apiHandle * h), ZQXF_ON_ALL)                             \
    X(2, ApiVersionString, ZQXF_Source_type*, (VHxf_apiHandle * h), ZQXF_ON_ALL)                   \
    X(3, AllocateCString, ZQXF_CountedString*, (VHxf_apiHandle * h, const char* text),             \
      ZQXF_ON_STRINGS)                                                                             \
    X(4, AllocateString, ZQXF_CountedString*,                                                      \
      (VHxf_apiHandle * h, int32_t length, const char* bytes), ZQXF_ON_STRINGS)                    \
    X(5, FreeString, int32_t, (VHxf_apiHandle * h, ZQXF_CountedString * string), ZQXF_ON_STRINGS)  \
    X(6, TemporaryCString, ZQXF_CountedString*, (VHxf_apiHandle * h, const char* text),            \
      ZQXF_ON_STRINGS)                                                                             \
    X(7, TemporaryString, ZQXF_CountedString*,                                                     \
      (VHxf_apiHandle * h, int32_t length, const char* bytes), ZQXF_ON_STRINGS)                    \
    X(8, CounterArgumentByName, ZQXF_CounterShelf_type*,                                           \
      (VHxf_apiHandle * h, const ZQXF_CountedString* name), ZQXF_ON(1))                            \
    X(9, StreamArgumentByName, ZQXF_StreamShelf_type*,                                             \
      (VHxf_apiHandle * h, const ZQXF_CountedString* name), ZQXF_ON(1))                            \
    X(10, SwitchArgumentByName, ZQXF_SwitchShelf_type*,                                            \
      (VHxf_apiHandle * h, const ZQXF_CountedString* name), ZQXF_ON(1))                            \
    X(11, FunctionName, ZQXF_Source_type*, (VHxf_apiHandle * h), ZQXF_ON(1))                       \
    X(12, OutputText, int32_t, (VHxf_apiHandle * h, int32_t length, const char* bytes),            \
      ZQXF_ON(1))                                                                                  \
    X(13, WriteToCurrentOutput, int32_t, (VHxf_apiHandle * h, int32_t length, const char* bytes),  \
      ZQXF_ON(1))                                                                                  \
    X(14, SetSwitchReturnValue, int32_t, (VHxf_apiHandle * h, int32_t value), ZQXF_ON(1))          \
    X(15, Reserved15, int32_t, (VHxf_apiHandle * h), ZQXF_ON_NONE)                                 \
    X(16, SetCounterReturnValue, int32_t, (VHxf_apiHandle * h, int32_t value), ZQXF_ON(1))         \
    X(17, AppendToStreamReturnValue, int32_t,                                                      \
      (VHxf_apiHandle * h, int32_t length, const char* bytes), ZQXF_ON(1))                         \
    X(18, WriteToStreamReturnValue, int32_t,                                                       \
      (VHxf_apiHandle * h, int32_t length, const char* bytes), ZQXF_ON(1))                         \
    X(19, DiscardReturnValue, int32_t, (VHxf_apiHandle * h), ZQXF_ON(1))                           \
    X(20, NumberOf, int32_t, (VHxf_apiHandle * h), ZQXF_ON_SHELVES)                                \
    X(21, ItemNumberOfKey, int32_t, (VHxf_apiHandle * h, const ZQXF_CountedString* key),           \
      ZQXF_ON_SHELVES)                                                                             \
    X(22, Clear, int32_t, (VHxf_apiHandle * h), ZQXF_ON_SHELVES)                                   \
    X(23, Remove, int32_t, (VHxf_apiHandle * h, int32_t item), ZQXF_ON_SHELVES)                    \
    X(24, DefaultItem, int32_t, (VHxf_apiHandle * h), ZQXF_ON_SHELVES)                             \
    X(25, InsertAfter, int32_t, (VHxf_apiHandle * h, int32_t item), ZQXF_ON_SHELVES)               \
    X(26, RemoveKey, int32_t, (VHxf_apiHandle * h, int32_t item), ZQXF_ON_SHELVES)                 \
    X(27, SetKey, int32_t, (VHxf_apiHandle * h, int32_t item, const ZQXF_CountedString* key),      \
      ZQXF_ON_SHELVES)                                                                             \
    X(28, KeyOfItem, ZQXF_Source_type*, (VHxf_apiHandle * h, int32_t item), ZQXF_ON_SHELVES)       \
    X(29, CounterValue, int32_t, (VHxf_apiHandle * h, int32_t item), ZQXF_ON(2))                   \
    X(30, SetCounter, int32_t, (VHxf_apiHandle * h, int32_t item, int32_t value), ZQXF_ON(2))      \
    X(31, CloseStream, int32_t, (VHxf_apiHandle * h, int32_t item), ZQXF_ON(3))                    \
    X(32, DiscardStream, int32_t, (VHxf_apiHandle * h, int32_t item), ZQXF_ON(3))                  \
    X(33, SinkOfStreamItem, ZQXF_Sink_type*, (VHxf_apiHandle * h, int32_t item), ZQXF_ON(3))       \
    X(34, StreamLength, int32_t, (VHxf_apiHandle * h, int32_t item), ZQXF_ON(3))                   \
    X(35, TypeOfAttachment, int32_t, (VHxf_apiHandle * h, int32_t item), ZQXF_ON(3))               \
    X(36, SourceOfStreamItem, ZQXF_Source_type*, (VHxf_apiHandle * h, int32_t item), ZQXF_ON(3))   \
    X(37, StreamState, int32_t, (VHxf_apiHandle * h, int32_t item), ZQXF_ON(3))                    \
    X(38, CreateOptionBlock, ZQXF_OptionBlock_type*, (VHxf_apiHandle * h), ZQXF_ON(3))             \
    X(39, OpenAsBuffer, int32_t,                                                                   \
      (VHxf_apiHandle * h, int32_t item, ZQXF_OptionBlock_type * options), ZQXF_ON(3))             \
    X(40, OpenAsFile, int32_t,                                                                     \
      (VHxf_apiHandle * h, int32_t item, const ZQXF_CountedString* fileName,                       \
       ZQXF_OptionBlock_type* options),                                                            \
      ZQXF_ON(3))                                                                                  \
    X(41, Reopen, int32_t, (VHxf_apiHandle * h, int32_t item, ZQXF_OptionBlock_type * options),    \
      ZQXF_ON(3))                                                                                  \
    X(42, HasName, int32_t, (VHxf_apiHandle * h, int32_t item), ZQXF_ON(3))                        \
    X(43, NameOfStreamItem, ZQXF_Source_type*, (VHxf_apiHandle * h, int32_t item), ZQXF_ON(3))     \
    X(44, ResetOptionBlock, int32_t, (VHxf_apiHandle * h), ZQXF_ON(5))                             \
    X(45, ReleaseOptionBlock, int32_t, (VHxf_apiHandle * h), ZQXF_ON(5))                           \
    X(46, SwitchValue, int32_t, (VHxf_apiHandle * h, int32_t item), ZQXF_ON(4))                    \
    X(47, SetSwitch, int32_t, (VHxf_apiHandle * h, int32_t item, int32_t value), ZQXF_ON(4))       \
    X(48, Reserved48, int32_t, (VHxf_apiHandle * h), ZQXF_ON_NONE)                                 \
    X(49, ToggleSwitch, int32_t, (VHxf_apiHandle * h, int32_t item), ZQXF_ON(4))                   \
    X(50, CloseSink, int32_t, (VHxf_apiHandle * h), ZQXF_ON(6))                                    \
    X(51, SinkWrite, int32_t, (VHxf_apiHandle * h, int32_t length, const char* bytes), ZQXF_ON(6)) \
    X(52, SinkWriteAgain, int32_t, (VHxf_apiHandle * h, int32_t length, const char* bytes),        \
      ZQXF_ON(6))                                                                                  \
    X(53, SourceAtEnd, int32_t, (VHxf_apiHandle * h), ZQXF_ON(7))                                  \
    X(54, CloseSource, int32_t, (VHxf_apiHandle * h), ZQXF_ON(7))                                  \
    X(55, SourceInitialLength, int32_t, (VHxf_apiHandle * h), ZQXF_ON(7))                          \
    X(56, SourceRead, int32_t, (VHxf_apiHandle * h, int32_t size, char* buffer), ZQXF_ON(7))       \
    X(57, CreateExternalOutput, ZQXF_ExternalOutput_type*, (VHxf_apiHandle * h), ZQXF_ON(1))       \
    X(58, OutputQueryHandle, ZQXF_OutputQuery_type*, (VHxf_apiHandle * h), ZQXF_ON(1))             \
    X(59, SetExternalOutputReturnValue, int32_t,                                                   \
      (VHxf_apiHandle * h, ZQXF_ExternalOutput_type * output), ZQXF_ON(1))                         \
    X(60, ReleaseExternalOutput, int32_t, (VHxf_apiHandle * h), ZQXF_ON(10))                       \
    X(61, SetConnectFunction, int32_t,                                                             \
      (VHxf_apiHandle * h, ZQXF_OutputNoticeFunction_type * function), ZQXF_ON(10))                \
    X(62, SetDisconnectFunction, int32_t,                                                          \
      (VHxf_apiHandle * h, ZQXF_OutputNoticeFunction_type * function), ZQXF_ON(10))                \
    X(63, SetReconnectFunction, int32_t,                                                           \
      (VHxf_apiHandle * h, ZQXF_OutputNoticeFunction_type * function), ZQXF_ON(10))                \
    X(64, SetTerminateFunction, int32_t,                                                           \
      (VHxf_apiHandle * h, ZQXF_OutputNoticeFunction_type * function), ZQXF_ON(10))                \
    X(65, SetWriteFunction, int32_t,                                                               \
      (VHxf_apiHandle * h, ZQXF_OutputWriteFunction_type * function), ZQXF_ON(10))                 \
    X(66, SetHasNameFunction, int32_t,                                                             \
      (VHxf_apiHandle * h, ZQXF_OutputHasNameFunction_type * function), ZQXF_ON(10))               \
    X(67, SetNameLengthFunction, int32_t,                                                          \
      (VHxf_apiHandle * h, ZQXF_OutputNameLengthFunction_type * function), ZQXF_ON(10))            \
    X(68, SetNameFunction, int32_t, (VHxf_apiHandle * h, ZQXF_OutputNameFunction_type * function), \
      ZQXF_ON(10))                                                                                 \
    X(69, SetOutputUserInfo, int32_t, (VHxf_apiHandle * h, void* userData), ZQXF_ON(10))           \
    X(70, IsAppending, int32_t, (VHxf_apiHandle * h), ZQXF_ON(11))                                 \
    X(71, BinaryOrdering, int32_t, (VHxf_apiHandle * h), ZQXF_ON(11))                              \
    X(72, CreateExternalSource, ZQXF_ExternalSource_type*, (VHxf_apiHandle * h), ZQXF_ON(1))       \
    X(73, SetExternalSourceReturnValue, int32_t,                                                   \
      (VHxf_apiHandle * h, ZQXF_ExternalSource_type * source), ZQXF_ON(1))                         \
    X(74, ReleaseExternalSource, int32_t, (VHxf_apiHandle * h), ZQXF_ON(12))                       \
    X(75, SetSourceReadFunction, int32_t,                                                          \
      (VHxf_apiHandle * h, ZQXF_SourceReadFunction_type * function), ZQXF_ON(12))                  \
    X(76, SetSourceTerminateFunction, int32_t,                                                     \
      (VHxf_apiHandle * h, ZQXF_SourceTerminateFunction_type * function), ZQXF_ON(12))             \
    X(77, SetSourceUserInfo, int32_t, (VHxf_apiHandle * h, void* userData), ZQXF_ON(12))           \
    X(78, IsSpecified, int32_t, (VHxf_apiHandle * h), ZQXF_ON_SHELVES)                             \
    X(79, SetBinaryOrdering, int32_t, (VHxf_apiHandle * h, int32_t ordering), ZQXF_ON(5))          \
    X(80, DefaultBinaryOrdering, int32_t, (VHxf_apiHandle * h), ZQXF_ON(5))                        \
    X(81, SetPreferredBreakWidth, int32_t, (VHxf_apiHandle * h, int32_t width), ZQXF_ON(5))        \
    X(82, SetMaximumBreakWidth, int32_t, (VHxf_apiHandle * h, int32_t width), ZQXF_ON(5))          \
    X(83, ClearBreakWidth, int32_t, (VHxf_apiHandle * h), ZQXF_ON(5))                              \
    X(84, SetTextMode, int32_t, (VHxf_apiHandle * h), ZQXF_ON(5))                                  \
    X(85, SetBinaryMode, int32_t, (VHxf_apiHandle * h), ZQXF_ON(5))                                \
    X(86, SetDefaultBinTextMode, int32_t, (VHxf_apiHandle * h), ZQXF_ON(5))                        \
    X(87, SetAppending, int32_t, (VHxf_apiHandle * h), ZQXF_ON(5))                                 \
    X(88, ClearAppending, int32_t, (VHxf_apiHandle * h), ZQXF_ON(5))                               \
    X(89, SetDomainFree, int32_t, (VHxf_apiHandle * h), ZQXF_ON(5))                                \
    X(90, ClearDomainFree, int32_t, (VHxf_apiHandle * h), ZQXF_ON(5))                              \
    X(91, SetFormatModifiers, int32_t, (VHxf_apiHandle * h, int32_t modifiers), ZQXF_ON(5))        \
    X(92, ClearFormatModifiers, int32_t, (VHxf_apiHandle * h, int32_t modifiers), ZQXF_ON(5))      \
    X(93, SignalExternalFunctionFault, int32_t, (VHxf_apiHandle * h, const char* text),            \
      ZQXF_ON_CALL_ENV)                                                                            \
    X(94, AlwaysTrue, int32_t, (VHxf_apiHandle * h), ZQXF_ON_ALL)                                  \
    X(95, SetOpaqueItem, int32_t, (VHxf_apiHandle * h, int32_t item, ZQ_ZqxHeader_t * value),      \
      ZQXF_ON(8))                                                                                  \
    X(96, SetOpaqueReturnValue, int32_t, (VHxf_apiHandle * h, ZQ_ZqxHeader_t * value), ZQXF_ON(1)) \
    X(97, Reserved97, int32_t, (VHxf_apiHandle * h), ZQXF_ON_NONE)                                 \
    X(98, InitOpaqueHeader, int32_t,                                                               \
      (VHxf_apiHandle * h, ZQ_ZqxHeader_t * value, int32_t version, ZQXF_CopyFunction_type * copy, \
       ZQXF_ReleaseFunction_type * release, ZQXF_DisplayFunction_type * display),                  \
      ZQXF_ON_CALL_ENV)                                                                            \
    X(99, GetOpaqueItemReference, ZQ_ZqxHeader_t*, (VHxf_apiHandle * h, int32_t item), ZQXF_ON(8)) \
    X(100, CounterArgument, ZQXF_CounterShelf_type*, (VHxf_apiHandle * h, int32_t position),       \
      ZQXF_ON(1))                                                                                  \
    X(101, StreamArgument, ZQXF_StreamShelf_type*, (VHxf_apiHandle * h, int32_t position),         \
      ZQXF_ON(1))                                                                                  \
    X(102, SwitchArgument, ZQXF_SwitchShelf_type*, (VHxf_apiHandle * h, int32_t position),         \
      ZQXF_ON(1))                                                                                  \
    X(103, OpaqueArgument, ZQXF_OpaqueShelf_type*, (VHxf_apiHandle * h, int32_t position),         \
      ZQXF_ON(1))                                                                                  \
    X(104, NumberOfArguments, int32_t, (VHxf_apiHandle * h), ZQXF_ON(1))                           \
    X(105, ArgumentInfo, ZQXF_ArgumentInfo_type*, (VHxf_apiHandle * h, int32_t position),          \
      ZQXF_ON(1))                                                                                  \
    X(106, ArgumentInfoOfShelf, ZQXF_ArgumentInfo_type*, (VHxf_apiHandle * h), ZQXF_ON_SHELVES)    \
    X(107, ArgumentName, ZQXF_Source_type*, (VHxf_apiHandle * h), ZQXF_ON(0))                      \
    X(108, ArgumentClass, int32_t, (VHxf_apiHandle * h), ZQXF_ON(0))                               \
    X(109, ArgumentIsOptional, int32_t, (VHxf_apiHandle * h), ZQXF_ON(0))                          \
    X(110, ArgumentTypeName, ZQXF_Source_type*, (VHxf_apiHandle * h), ZQXF_ON(0))                  \
    X(111, ArgumentObjectType, int32_t, (VHxf_apiHandle * h), ZQXF_ON(0))                          \
    X(112, ArgumentPosition, int32_t, (VHxf_apiHandle * h), ZQXF_ON(0))                            \
    X(113, Reserved113, int32_t, (VHxf_apiHandle * h), ZQXF_ON_NONE)                               \
    X(114, ReturnValueTypeName, ZQXF_Source_type*, (VHxf_apiHandle * h), ZQXF_ON(1))               \
    X(115, TypeOfReturnValue, int32_t, (VHxf_apiHandle * h), ZQXF_ON(1))                           \
    X(116, OpaqueCopyFunction, ZQXF_CopyFunction_type*,                                            \
      (VHxf_apiHandle * h, ZQ_ZqxHeader_t * value), ZQXF_ON_CALL_ENV)                              \
    X(117, OpaqueReleaseFunction, ZQXF_ReleaseFunction_type*,                                      \
      (VHxf_apiHandle * h, ZQ_ZqxHeader_t * value), ZQXF_ON_CALL_ENV)                              \
    X(118, LogMessage, int32_t,                                                                    \
      (VHxf_apiHandle * h, const char* message, int32_t messageLength, int32_t severity,           \
       const char* messageClass, int32_t classLength),                                             \
      ZQXF_ON_CALL_ENV)                                                                            \
    X(119, SetFlushFunction, int32_t,                                                              \
      (VHxf_apiHandle * h, ZQXF_OutputNoticeFunction_type * function), ZQXF_ON(10))                \
    X(120, IsBinaryMode, int32_t, (VHxf_apiHandle * h), ZQXF_ON_QUERIES)                           \
    X(121, IsUnbuffered, int32_t, (VHxf_apiHandle * h), ZQXF_ON_QUERIES)                           \
    X(122, SourceQueryHandle, ZQXF_SourceQuery_type*, (VHxf_apiHandle * h), ZQXF_ON(1))            \
    X(123, Reserved123, int32_t, (VHxf_apiHandle * h), ZQXF_ON_NONE)                               \
    X(124, Reserved124, int32_t, (VHxf_apiHandle * h), ZQXF_ON_NONE)                               \
    X(125, Reserved125, int32_t, (VHxf_apiHandle * h), ZQXF_ON_NONE)                               \
    X(126, IsCatchInScope, int32_t, (VHxf_apiHandle * h, int32_t throwType), ZQXF_ON_CALL_ENV)     \
    X(127, IsCatchActive, int32_t, (VHxf_apiHandle * h, int32_t throwType), ZQXF_ON_CALL_ENV)      \
    X(128, ThrowExternalException, int32_t,                                                        \
      (VHxf_apiHandle * h, const char* identity, int32_t identityLength, const char* message,      \
       int32_t messageLength),                                                                     \
      ZQXF_ON_CALL_ENV)                                                                            \
    X(129, ParseStateHandle, ZQXF_ParseState_type*, (VHxf_apiHandle * h), ZQXF_ON(1))              \
    X(130, ParserContext, void*, (VHxf_apiHandle * h), ZQXF_ON(14))                                \
    X(131, ActiveParsingType, int32_t, (VHxf_apiHandle * h), ZQXF_ON(14))                          \
    X(132, Reserved132, int32_t, (VHxf_apiHandle * h), ZQXF_ON_NONE)                               \
    X(133, OpaqueDisplayFunction, ZQXF_DisplayFunction_type*,                                      \
      (VHxf_apiHandle * h, ZQ_ZqxHeader_t * value), ZQXF_ON_CALL_ENV)                              \
    X(134, ThrowProgramError, int32_t,                                                             \
      (VHxf_apiHandle * h, const char* identity, int32_t identityLength, const char* message,      \
       int32_t messageLength),                                                                     \
      ZQXF_ON_CALL_ENV)

#define ZQXF_SLOT_COUNT 135

/* Slot numbers: ZQXF_slot_CounterArgument is 100. */
typedef enum ZQXF_Slot_type {
#define ZQXF_SLOT_NUMBER(n, name, result, parameters, interfaces) ZQXF_slot_##name = n,
    ZQXF_SLOTS(ZQXF_SLOT_NUMBER)
#undef ZQXF_SLOT_NUMBER
} ZQXF_Slot_type;

/* The type of each slot's function: ZQXF_CounterArgument_slot. */
#define ZQXF_SLOT_TYPE(n, name, result, parameters, interfaces) \
    typedef result ZQXF_##name##_slot parameters;
ZQXF_SLOTS(ZQXF_SLOT_TYPE)
#undef ZQXF_SLOT_TYPE

/* An interface table: slot n is the n-th member. */
struct VHxf_interfaceTable {
#define ZQXF_SLOT_MEMBER(n, name, result, parameters, interfaces) ZQXF_##name##_slot* name;
    ZQXF_SLOTS(ZQXF_SLOT_MEMBER)
#undef ZQXF_SLOT_MEMBER
};

#ifdef __cplusplus
}
#endif
