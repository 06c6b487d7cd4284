// The parser frame: creating and ending a context, the event loop, one-shot
// resume states, raising messages, the text accumulation buffer and the small
// services (identification text, decimal numbers, byte comparison).
#include <cstring>
#include <initializer_list>
#include <new>

#include "markup/kernel/allowed_scan.h"
#include "markup/kernel/kernel.h"

namespace {

// Build settings of the identification text.
constexpr const char* kNoticeLine = "Quintrel markup parser";
constexpr const char* kPartNumber = "QT-SGML";

// Copies without the terminating null and returns the position after the last character, so calls
// can be chained; FillIdentification writes the terminator once at the end.
char* AppendCString(const char* text, char* cursor) {
    while (*text) *cursor++ = *text++;
    return cursor;
}

// Digits come out lowest first, are padded with zeros up to minimumDigits and then copied in
// reverse: 197 with a width of 4 gives "0197".
char* FormatDecimal(uint32_t value, int minimumDigits, char* cursor) {
    // A 32-bit value has at most 10 digits, so 12 places are enough as long as minimumDigits is no
    // more than 12.
    char digits[12];
    int n = 0;
    // The body runs before the test so that zero still yields one digit.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < minimumDigits) digits[n++] = '0';
    while (n > 0) *cursor++ = digits[--n];
    return cursor;
}

// No buffer size is passed, so the caller must provide room for the whole text. With the numbers
// and names used here that is 71 bytes, counting the terminating null.
void FillIdentification(const char* head, const uint32_t (&numbers)[7], const int (&widths)[7],
                        char* text) {
    // The template "<head> ~.~ ~-~-~-~-~\n~  ~".
    char* p = AppendCString(head, text);
    *p++ = ' ';
    p = FormatDecimal(numbers[0], widths[0], p);
    *p++ = '.';
    p = FormatDecimal(numbers[1], widths[1], p);
    *p++ = ' ';
    for (int i = 2; i < 7; ++i) {
        p = FormatDecimal(numbers[i], widths[i], p);
        if (i < 6) *p++ = '-';
    }
    *p++ = '\n';
    p = AppendCString(kNoticeLine, p);
    *p++ = ' ';
    *p++ = ' ';
    p = AppendCString(kPartNumber, p);
    *p = '\0';
}

}  // namespace

// Text and version are filled in even when the versions differ, so a refused caller can still see
// what it met. Either pointer may be null.
int VHkrn_GetIdentification(uint32_t callerVersion, uint32_t* version, char* text) {
    static constexpr uint32_t numbers[7] = {4, 10, 197, 0, 2859, 2859, 70};
    static constexpr int widths[7] = {1, 2, 4, 2, 4, 4, 3};
    if (text) FillIdentification("SGML Kernel", numbers, widths, text);
    if (version) *version = VHkrn_kernelInterfaceVersion;
    return callerVersion == VHkrn_kernelInterfaceVersion ? 1 : 0;
}

// The table is not cleared first: an entry that neither this function nor VHkrn_FillKernelReadings
// sets keeps whatever the caller left in it.
void VHkrn_FillKernelInterface(VHkrn_parserInterface* t) {
    t->GiveBackInput = VHkrn_GiveBackInput;
    t->CommitInput = VHkrn_CommitInput;
    t->SetInputBuffer = VHkrn_SetInputBuffer;
    t->MoveInputBuffer = VHkrn_MoveInputBuffer;
    t->GetIdentification = VHkrn_GetIdentification;
    t->AddMemory = VHkrn_AddMemory;
    t->NextEvent = VHkrn_NextEvent;
    t->CreateInstance = VHkrn_CreateInstance;
    t->EndInstance = VHkrn_EndInstance;
    VHkrn_FillKernelReadings(t);
}

// ---------------------------------------------------------------------------
// Context lifecycle

namespace {

// The context lies at the start of its own first memory block, and self is that block's header.
void InitialiseContext(VHkrn_parserContext* c, size_t blockSize) {
    c->self.next = nullptr;
    c->self.size = blockSize;
    // The context itself counts as used space, rounded up so that whatever follows it in the block
    // starts aligned.
    c->self.used = VHkrn_RoundUp(sizeof(VHkrn_parserContext), VHkrn_alignment);
    c->freeList = nullptr;
    c->sizeNeeded = 0;
    c->state = c->running = VHkrn_DocumentStartState;
    c->saved = nullptr;
    c->event = 0;
    c->message = 0;
    // Top equal to base means an empty return stack; VHkrn_PushReturn and VHkrn_PopReturn test
    // their bounds against the base.
    c->returnBase = c->returnTop = c->returnStack;
    c->tokenMode = 0x10;
    c->maxCharNumber = 0xFFFFFFFFu;
    c->flagsA = VHkrn_flagA_Created;
    c->flagsB = VHkrn_flagB_CheckIds | VHkrn_flagB_Fixed10;
    c->passedOver = 0;
    VHkrn_InitInputEntity(&c->documentInput, nullptr, VHkrn_refDocument, 0);
    VHkrn_SetInputBuffer(c, nullptr, 0, 0, 0);
    c->input = &c->documentInput;
    c->firstLevel = VHkrn_declarationLevel{};
    c->level = &c->firstLevel;
    c->spareEntity = VHkrn_entity{};
    VHkrn_ResetInstanceState(c);
}

}  // namespace

int VHkrn_CreateInstance(void* block, size_t size, size_t* needed) {
    size_t contextSize = VHkrn_RoundUp(sizeof(VHkrn_parserContext), VHkrn_alignment);
    // A null or too small block makes this a size query: nothing is built, and the caller learns
    // the least size to come back with.
    if (block == nullptr || size < contextSize) {
        if (needed) *needed = contextSize;
        return 0;
    }
    if (needed) *needed = 0;
    auto* c = new (block) VHkrn_parserContext{};
    InitialiseContext(c, size);
    return 1;
}

// Pointers are dropped here, not freed. With idTable null, the next recorded ID builds a new
// table, so values of an earlier instance cannot count as duplicates.
void VHkrn_ResetInstanceState(VHkrn_parserContext* c) {
    c->flagsA &= ~((1u << 10) | (1u << 14));
    c->flagsB &= ~((1u << 4) | (1u << 5) | (1u << 6) | (1u << 8) | (1u << 9) | (1u << 13) |
                   (1u << 15) | (1u << 16) | (1u << 19));
    c->includedSections = c->ignoredSections = 0;
    c->piLength = 0;
    c->tagStart = nullptr;
    c->tagMoved = 0;
    // The open-element records of a previous instance are sized for its DTD.
    c->instance = nullptr;
    c->idTable = nullptr;
}

// Gives back syntaxes and DTDs first, then the arena, and last hands over the memory as one chain
// headed by the context's own block. The context object is not destroyed here;
// VHkrn_RestartContext does that itself.
void VHkrn_EndInstance(VHkrn_parserFrame* f, VHkrn_memoryBlock** chain) {
    VHkrn_parserContext* c = K(f);
    VHkrn_ReleaseSyntaxReferences(c);
    VHkrn_DiscardCurrentDtd(c);
    VHkrn_DiscardPriorDtd(c);
    if (c->self.next) {
        VHkrn_memoryBlock* arena = c->self.next;
        c->self.next = nullptr;
        VHkrn_ReleaseArena(c, arena);
    }
    c->self.next = c->freeList;
    c->freeList = nullptr;
    if (chain) *chain = &c->self;
}

// Rebuilds the context in its own block. What must survive is held in locals across the
// destruction and put back afterwards; a null documentSyntax means the present one goes on.
void VHkrn_RestartContext(VHkrn_parserFrame* f, VHkrn_syntax* documentSyntax,
                          VHkrn_syntax* dtdSyntax, int keep) {
    VHkrn_parserContext* c = K(f);
    VHkrn_syntax* doc = documentSyntax ? documentSyntax : c->documentSyntax;
    VHkrn_syntax* dtd = doc;
    // A DTD syntax of its own is possible only when keep is set and the document syntax is not in
    // XML mode; otherwise both are the same syntax.
    if (keep && doc && !doc->xmlMode) {
        if (documentSyntax)
            dtd = dtdSyntax ? dtdSyntax : doc;
        else
            dtd = c->dtdSyntax ? c->dtdSyntax : doc;
    }
    // Two references, for currentSyntax and documentSyntax, and one below for dtdSyntax. They are
    // taken before VHkrn_EndInstance releases the old ones, because doc may be the very syntax the
    // context still holds.
    if (doc) doc->referenceCount += 2;
    if (dtd) dtd->referenceCount += 1;
    uint32_t checkIds = c->flagsB & VHkrn_flagB_CheckIds;
    uint32_t maxChar = c->maxCharNumber;
    size_t blockSize = c->self.size;
    // Taken out of the context so that ending the instance does not discard it.
    VHkrn_dtd* keepDtd = c->dtd;
    c->dtd = nullptr;  // the caller attaching a DTD has taken it out already
    VHkrn_memoryBlock* blocks;
    VHkrn_EndInstance(c, &blocks);
    // blocks points at the context's own header, so the rest of the chain must be read before the
    // rebuild overwrites it.
    VHkrn_memoryBlock* kept = blocks->next;
    c->~VHkrn_parserContext();
    c = new (static_cast<void*>(c)) VHkrn_parserContext{};
    InitialiseContext(c, blockSize);
    // InitialiseContext has switched ID checking on again, so the earlier choice replaces that
    // default.
    c->flagsB = (c->flagsB & ~VHkrn_flagB_CheckIds) | checkIds;
    // Going through the setter also restores the byte character flag, which the rebuild cleared.
    VHkrn_SetMaximumCharacterNumber(c, maxChar);
    c->currentSyntax = c->documentSyntax = doc;
    c->dtdSyntax = dtd;
    c->freeList = kept;
    c->dtd = keepDtd;
    VHkrn_stateFunction start =
        (keep || (doc && doc->xmlMode)) ? VHkrn_PrologState : VHkrn_DocumentStartState;
    // The first event step sets up the text buffer and then goes on to start. If memory is short,
    // both fields stay as they are and the step is tried again.
    c->saved = start;
    c->state = VHkrn_RetryAfterMemoryAdded;
}

void VHkrn_SetByteCharacterLimit(VHkrn_parserFrame* f) {
    f->maxCharNumber = 255;
    f->flagsA |= VHkrn_flagA_ByteChars;
}

void VHkrn_SetMaximumCharacterNumber(VHkrn_parserFrame* f, uint32_t number) {
    // The flag and the maximum change together. A maximum of 255 or less always becomes 255 with
    // the flag set: 100 is stored as 255, while 256 is stored as it is and clears the flag.
    if (number > 255) {
        f->maxCharNumber = number;
        f->flagsA &= ~VHkrn_flagA_ByteChars;
    } else {
        VHkrn_SetByteCharacterLimit(f);
    }
}

void VHkrn_DisableIdChecking(VHkrn_parserFrame* f) { f->flagsB &= ~VHkrn_flagB_CheckIds; }

void VHkrn_ClearUsageMaxima(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    for (uint32_t& u : c->usageMaxima) u = 0;
}

VHkrn_dtd* VHkrn_CurrentDtd(VHkrn_parserFrame* f) { return K(f)->dtd; }
VHkrn_entity* VHkrn_CurrentEntity(VHkrn_parserFrame* f) { return K(f)->currentEntity; }

// ---------------------------------------------------------------------------
// Event loop and state conventions

uint32_t VHkrn_NextEvent(VHkrn_parserFrame* f) {
    // Bit n of passedOver drops event n, and parsing goes on to the next one. Events from 64 up
    // have no bit and are always returned; the range test also keeps the shift in bounds.
    do {
        f->event = 0;
        f->message = 0;
        // A state function that leaves event at 0 simply hands over to whatever state is now set;
        // control returns to the caller only once an event is raised.
        while (f->event == 0) {
            // The state is noted before the call because the function may change f->state;
            // VHkrn_NeedMemory goes back to this one.
            f->running = f->state;
            f->running(f);
        }
    } while (f->event < 64 && ((f->passedOver >> f->event) & 1) != 0);
    return f->event;
}

void VHkrn_SetStartState(VHkrn_parserFrame* f, VHkrn_stateFunction state) {
    f->state = state;
    f->saved = nullptr;
    f->returnTop = f->returnBase;
}

// Only records the event. The calling state function runs on until it returns, and a second raise
// in the same step would replace the first.
void VHkrn_RaiseError(VHkrn_parserFrame* f, VHkrn_messageNumber number) {
    f->event = VHkrn_evError;
    f->message = number;
}

void VHkrn_RaiseWarning(VHkrn_parserFrame* f, VHkrn_messageNumber number) {
    f->event = VHkrn_evWarning;
    f->message = number;
}

// The state is left unchanged, so each later call reports the document end again.
void VHkrn_EndWithInternalError(VHkrn_parserFrame* f) { f->event = VHkrn_evDocumentEnd; }

// Takes two events: the error now, and the document end when the next step runs.
void VHkrn_RaiseInternalError(VHkrn_parserFrame* f) {
    VHkrn_RaiseError(f, VHkrn_msgInternalError);
    f->saved = f->state;
    f->state = VHkrn_EndWithInternalError;
}

void VHkrn_PushReturn(VHkrn_parserFrame* f, VHkrn_stateFunction state) {
    // The constructs that push nest only a few levels; a deeper push is a fault
    // of the kernel and ends the parse in order instead of writing past the stack.
    if (f->returnTop >= f->returnBase + VHkrn_returnStackSize) {
        VHkrn_RaiseInternalError(f);
        return;
    }
    *f->returnTop++ = state;
}

void VHkrn_PopReturn(VHkrn_parserFrame* f) {
    if (f->returnTop <= f->returnBase) {
        VHkrn_RaiseInternalError(f);
        return;
    }
    // returnTop points one past the last entry, hence the decrement before the read.
    f->state = *--f->returnTop;
}

// Runs once and raises no event, so the event loop enters the saved state at once, with the token
// given back to be read again.
void VHkrn_ResumeAndRereadState(VHkrn_parserFrame* f) {
    f->state = f->saved;
    f->saved = nullptr;
    VHkrn_UnreadToken(f);
}

void VHkrn_ResumeRereadAndLeaveLevelState(VHkrn_parserFrame* f) {
    VHkrn_ResumeAndRereadState(f);
    VHkrn_PopDeclarationLevel(K(f));
}

void VHkrn_ResumeAndLeaveLevelState(VHkrn_parserFrame* f) {
    f->state = f->saved;
    f->saved = nullptr;
    VHkrn_PopDeclarationLevel(K(f));
}

// Lets a state raise an event about a token and still have next handle that token: the caller gets
// the event first, and the reread happens on the following call. There is one saved slot, so such
// resumes do not nest.
void VHkrn_ResumeReread(VHkrn_parserFrame* f, VHkrn_stateFunction next) {
    f->saved = next;
    f->state = VHkrn_ResumeAndRereadState;
}

void VHkrn_RetryAfterMemoryAdded(VHkrn_parserFrame* f) {
    // On failure state and saved are untouched, so the next call tries the same step again.
    if (!VHkrn_ResetTextBuffer(f)) {
        f->event = VHkrn_evNeedMemory;
        return;
    }
    f->state = f->saved;
    f->saved = nullptr;
}

void VHkrn_NeedMemory(VHkrn_parserFrame* f) {
    // Returns to the state that was running, even if it had already chosen a successor, so the
    // whole step is repeated once memory is there.
    f->state = f->running;
    VHkrn_UnreadToken(f);
    f->event = VHkrn_evNeedMemory;
}

// ---------------------------------------------------------------------------
// Text accumulation

int VHkrn_ResetTextBuffer(VHkrn_parserFrame* f) {
    // The size is the largest of 2048 and each syntax's LITLEN + 1 and NAMELEN + 1, capped at
    // 102400. A LITLEN of 240 leaves 2048; one of 5000 gives 5001.
    size_t size = 2048;
    for (VHkrn_syntax* s : {f->documentSyntax, f->dtdSyntax}) {
        if (!s) continue;
        // The extra byte lets the first character over the limit be stored, which is how
        // VHkrn_AppendTextChar notices the overrun.
        size_t lit = static_cast<size_t>(s->quantities[VHkrn_qLITLEN]) + 1;
        size_t name = static_cast<size_t>(s->quantities[VHkrn_qNAMELEN]) + 1;
        if (lit > size) size = lit;
        if (name > size) size = name;
    }
    if (size > 102400) size = 102400;
    if (size > f->text.capacity) {
        void* p;
        if (!VHkrn_ContextAllocate(f, size, &p)) return 0;
        f->text.start = static_cast<unsigned char*>(p);
        f->text.capacity = size;
        // The second buffer must match the new capacity, so it is requested again. If that request
        // fails, the retry finds the first buffer large enough and asks for the second only.
        f->text.second = nullptr;
    }
    if (f->text.second == nullptr) {
        void* p;
        if (!VHkrn_ContextAllocate(f, f->text.capacity, &p)) return 0;
        f->text.second = static_cast<unsigned char*>(p);
    }
    f->text.length = 0;
    f->flagsB &= ~(VHkrn_flagB_LimitReported | VHkrn_flagB_TextCut);
    return 1;
}

// Starts a new text in the same buffer, so it cannot fail; clearing the flags lets the new text
// report its own overrun.
void VHkrn_ResetText(VHkrn_parserFrame* f) {
    f->text.length = 0;
    f->flagsB &= ~(VHkrn_flagB_LimitReported | VHkrn_flagB_TextCut);
}

// Returns 0 just once per text, at the first overrun, so that the caller raises one message; later
// overruns return 1.
int VHkrn_AppendTokenText(VHkrn_parserFrame* f, const unsigned char* start,
                          const unsigned char* end, size_t limit, int fold) {
    size_t n = static_cast<size_t>(end - start);
    int result = 1;
    // Passing the limit does not shorten the text. With 6 bytes held, 5 more and a limit of 8, the
    // result is 0 but all 11 are kept if the buffer has room.
    if (f->text.length + n > limit && !(f->flagsB & VHkrn_flagB_LimitReported)) {
        f->flagsB |= VHkrn_flagB_LimitReported;
        result = 0;
    }
    size_t room = f->text.capacity - f->text.length;
    if (n > room) {
        // Text beyond the buffer is cut, and the cut is reported as the
        // limit is (as a character that does not fit is): a limit above the
        // buffer's capacity never lets text go silently.
        n = room;
        // Set only when bytes are lost, which tells a cut text from one that is merely over its
        // limit.
        f->flagsB |= VHkrn_flagB_TextCut;
        if (!(f->flagsB & VHkrn_flagB_LimitReported)) {
            f->flagsB |= VHkrn_flagB_LimitReported;
            result = 0;
        }
    }
    if (n)
        f->currentSyntax->copyName(f->currentSyntax, start, n, f->text.start + f->text.length,
                                   fold);
    f->text.length += n;
    return result;
}

int VHkrn_AppendTextChar(VHkrn_parserFrame* f, uint32_t c, size_t limit) {
    if (f->text.length < f->text.capacity) {
        // The character is stored before the test: with a limit of 8 the ninth is kept and returns
        // 0, and the tenth returns 1.
        f->text.start[f->text.length++] = static_cast<unsigned char>(c);
        if (f->text.length > limit && !(f->flagsB & VHkrn_flagB_LimitReported)) {
            f->flagsB |= VHkrn_flagB_LimitReported;
            return 0;
        }
        return 1;
    }
    // The buffer is full, so this character is dropped.
    f->flagsB |= VHkrn_flagB_TextCut;
    if (!(f->flagsB & VHkrn_flagB_LimitReported)) {
        f->flagsB |= VHkrn_flagB_LimitReported;
        return 0;
    }
    return 1;
}

// The copy has no terminating null, so the caller must take text.length before the buffer is
// reset. On failure *out is not written.
int VHkrn_SaveAccumulatedText(VHkrn_parserFrame* f, VHkrn_memoryBlock* arena, unsigned char** out) {
    if (f->text.length == 0) {
        *out = nullptr;
        return 1;
    }
    void* p;
    if (!VHkrn_ArenaAllocate(f, f->text.length, arena, &p)) return 0;
    std::memcpy(p, f->text.start, f->text.length);
    *out = static_cast<unsigned char*>(p);
    return 1;
}

// ---------------------------------------------------------------------------
// Small services

int VHkrn_ParseDecimalNumber(const unsigned char* start, size_t length, uint32_t* value) {
    uint32_t v = 0;
    for (size_t i = 0; i < length; ++i) {
        uint32_t d = static_cast<uint32_t>(start[i] - '0');
        // The largest value is 4294967295, so after 429496729 only a digit up to 5 still fits. On
        // overflow *value stays unwritten; an empty input gives 0. The bytes must already be known
        // to be digits.
        if (v > 429496729u || (v == 429496729u && d >= 6)) return 0;
        v = v * 10 + d;
    }
    *value = v;
    return 1;
}

int VHkrn_TestBytesEqual(const unsigned char* a, size_t na, const unsigned char* b, size_t nb) {
    // Two empty values are equal without their pointers being looked at, so these may be null.
    return na == nb && (na == 0 || std::memcmp(a, b, na) == 0) ? 1 : 0;
}

int VHkrn_CompareBytes(const unsigned char* a, size_t na, const unsigned char* b, size_t nb) {
    size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    // When one value is the beginning of the other, the shorter sorts first: "AB" comes before
    // "ABC".
    return na == nb ? 0 : (na < nb ? -1 : 1);
}
