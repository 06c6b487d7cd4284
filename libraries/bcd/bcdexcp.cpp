// Error texts of the library and their throws.
#include "libraries/bcd/bcdexcp.h"

#include <cstring>

#include "libraries/bcd/bcdmsg.h"

namespace {

// An illegal number text is quoted with at most this many characters.
constexpr int32_t kQuotedTextLimit = 128;

// Empties the message buffer so that no text of an earlier error stays in front of the new one.
// ExceptionQueue fetches the buffer again by itself, so the text has to be complete before it is
// called.
BCD_message* Start() {
    BCD_message* m = BCD_Message();
    MessageReset(m);
    return m;
}

// Throws before + text + after.
int Throw(VHxf_apiHandle* h, const char* identity, const char* before, const char* text = "",
          const char* after = "") {
    BCD_message* m = Start();
    MessageAppend_C_String(m, before);
    MessageAppend_C_String(m, text);
    MessageAppend_C_String(m, after);
    return ExceptionQueue(h, identity);
}

// Appends without resetting, so the caller starts the message and may add a further sentence.
void AppendIllegalString(BCD_message* m, const char* text, int32_t length) {
    MessageAppend_C_String(m, "'");
    MessageAppend_ZQXF_CharArray(m, text, length, kQuotedTextLimit);
    MessageAppend_C_String(m, "' is not a legal bcd number.");
}

// The texts around an argument's position, type and name.
struct ArgumentText {
    // For position 2, type bcd and name x, the pieces of BCD0100 give "Cannot access argument 2:
    // bcd x." and those of BCD0101 "Cannot access value of argument 2 (bcd, x)."
    const char* before;
    const char* afterPosition;
    const char* afterType;
    const char* after;
};

int ArgumentError(VHxf_apiHandle* h, const char* identity, const ArgumentText& text,
                  int32_t position, const char* type, const char* name) {
    BCD_message* m = Start();
    MessageAppend_C_String(m, text.before);
    MessageAppendInteger(m, position);
    MessageAppend_C_String(m, text.afterPosition);
    MessageAppend_C_String(m, type);
    MessageAppend_C_String(m, text.afterType);
    MessageAppend_C_String(m, name);
    MessageAppend_C_String(m, text.after);
    return ExceptionQueue(h, identity);
}

}  // namespace

int ExceptionQueue(VHxf_apiHandle* h, const char* identity) {
    const BCD_message* m = BCD_Message();
    // The identity is preferably passed as a counted string from the host. When none can be had,
    // the plain C string is passed with its measured length, so the error is still thrown under
    // the same identity.
    const ZQXF_CountedString* id = h->table->TemporaryCString(h, identity);
    if (id != nullptr) {
        h->table->ThrowExternalException(h, ZQXF_CountedBytes(id), id->length, m->text, m->length);
    } else {
        h->table->ThrowExternalException(h, identity, int32_t(strlen(identity)), m->text,
                                         m->length);
    }
    return 0;
}

int ExceptionArgumentAccess(VHxf_apiHandle* h, int32_t position, const char* type,
                            const char* name) {
    return ArgumentError(h, "BCD0100", {"Cannot access argument ", ": ", " ", "."}, position, type,
                         name);
}

int ExceptionArgumentAccessValue(VHxf_apiHandle* h, int32_t position, const char* type,
                                 const char* name) {
    return ArgumentError(h, "BCD0101", {"Cannot access value of argument ", " (", ", ", ")."},
                         position, type, name);
}

int ExceptionAssertionFailure(VHxf_apiHandle* h, const char* text) {
    return Throw(h, "BCD0111", "Internal error: Assertion failure -- ", text);
}

int Exception_BCD_InitializationError(VHxf_apiHandle* h) {
    // Shares its identity with the assertion failure; only the text tells the two apart.
    return Throw(h, "BCD0111", "Internal error: Error initializing bcd value.");
}

int ExceptionCorrupted_BCD(VHxf_apiHandle* h) {
    return Throw(h, "BCD0110", "Internal error: bcd value has been corrupted.");
}

// BCD_Divide answers 0 for a zero divisor just as for its other failures, so a caller has to test
// the divisor itself to choose this error.
int ExceptionDivideByZero(VHxf_apiHandle* h) {
    return Throw(h, "BCD0020", "Attempted division by zero.");
}

int ExceptionIllegal_BCD_String(VHxf_apiHandle* h, const char* text, int32_t length) {
    AppendIllegalString(Start(), text, length);
    return ExceptionQueue(h, "BCD0002");
}

int ExceptionIllegal_BCD_StringExponentOverflow(VHxf_apiHandle* h, const char* text,
                                                int32_t length) {
    BCD_message* m = Start();
    AppendIllegalString(m, text, length);
    // The leading space separates this sentence from the one AppendIllegalString ended. The
    // identity is that of any illegal number text, so a handler for BCD0002 gets both cases.
    MessageAppend_C_String(m, " The exponent is too large.");
    return ExceptionQueue(h, "BCD0002");
}

int ExceptionOutOfMemory(VHxf_apiHandle* h) { return Throw(h, "BCD0030", "Out of Memory."); }

int ExceptionReturnValue(VHxf_apiHandle* h, const char* type) {
    return Throw(h, "BCD0102", "Cannot return a ", type, " value.");
}

int ExceptionSinkNotWritable(VHxf_apiHandle* h) {
    return Throw(h, "BCD0103", "Could not write to sink.");
}

int ExceptionRoundingBase(VHxf_apiHandle* h, const char* text) {
    // Here text must end in a zero byte, as no length comes with it, and the quoting limit for
    // illegal numbers is not applied.
    return Throw(h, "BCD0023", "Rounding base '", text, "' is not a power of 10.");
}
