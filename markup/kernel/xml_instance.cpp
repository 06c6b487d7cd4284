// The XML instance parser's context, memory pool, input-buffer operations and
// event loop: the parser's own copies of the frame services, so that it calls
// nothing of the SGML kernel.
#include <cstring>

#include "markup/kernel/xml_context.h"

namespace {

// Runs an XML parser instance entirely in memory and input buffers that the caller supplies.
// Blocks the caller adds wait on a free list; arenas are chains of blocks taken from that list and
// later given back to it whole. Creation lays the context at the start of the caller's block with
// an empty input and the document start state, after which the event loop runs state functions
// until one raises an event. Between events the buffer operations extend, shift, replace or
// relocate the input, adjusting one shared set of pointers. The interface table offers all this to
// the caller, and ending the instance returns its blocks as one chain.
constexpr size_t kMinimumBlock = sizeof(VHkrn_memoryBlock) + 8;

size_t ContextSize() { return VHkrn_XmlRoundUp(sizeof(VHkrn_xmlContext)); }

void AppendText(const char* text, char** cursor) {
    while (*text) *(*cursor)++ = *text++;
}

// Digits are collected lowest first, padded with zeros and then written in reverse, so 10 with a
// minimum of 3 gives 010. The do loop makes 0 yield one digit. A uint32_t needs at most 10 of the
// 12 places, and minimumDigits must not exceed 12.
void AppendDecimal(uint32_t value, int minimumDigits, char** cursor) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < minimumDigits) digits[n++] = '0';
    while (n > 0) *(*cursor)++ = digits[--n];
}

// Build settings of the identification text.
constexpr const char* kNoticeLine = "Quintrel markup parsers";
constexpr const char* kPartNumber = "QT-XIP-1";

}  // namespace

size_t VHkrn_XmlContextSize() { return ContextSize(); }

// ---------------------------------------------------------------------------
// Memory

int VHkrn_XmlAddMemory(VHkrn_parserFrame* ctx, size_t size, void* block) {
    // sizeNeeded is what VHkrn_XmlAllocateBlock last failed to find, so a smaller block is
    // refused: it could not satisfy the request that is waiting.
    if (block == nullptr || size < kMinimumBlock || size < ctx->sizeNeeded) return 0;
    auto* b = static_cast<VHkrn_memoryBlock*>(block);
    b->next = ctx->freeList;
    b->size = size;
    // The header lies in the block itself, so both size and used count it.
    b->used = sizeof(VHkrn_memoryBlock);
    ctx->freeList = b;
    return 1;
}

// Takes the first free block that is large enough, whole: it is never split, and the unused rest
// serves later arena allocations. On failure the full size, header included, is left in sizeNeeded
// for VHkrn_XmlAddMemory to check against.
int VHkrn_XmlAllocateBlock(VHkrn_parserFrame* ctx, size_t size, VHkrn_memoryBlock** block) {
    size_t needed = sizeof(VHkrn_memoryBlock) + VHkrn_XmlRoundUp(size);
    // link is the address of the pointer that leads to b, so the head of the list and an inner
    // block are unlinked the same way.
    VHkrn_memoryBlock** link = &ctx->freeList;
    for (VHkrn_memoryBlock* b = *link; b != nullptr; link = &b->next, b = b->next) {
        if (b->size >= needed) {
            *link = b->next;
            b->next = nullptr;
            // The requested bytes count as used at once; the caller finds them right behind the
            // header.
            b->used = needed;
            *block = b;
            return 1;
        }
    }
    *block = nullptr;
    ctx->sizeNeeded = needed;
    return 0;
}

int VHkrn_XmlArenaAllocate(VHkrn_parserFrame* ctx, size_t size, VHkrn_memoryBlock* first,
                           void** address) {
    // Only the first block and the newest one (which stands next to it) are
    // tried, so that an allocation does not walk the whole chain; `used` is
    // rounded up and may pass the end of an unaligned block.
    VHkrn_memoryBlock* tries[2] = {first, first->next};
    for (VHkrn_memoryBlock* b : tries) {
        // The first comparison must come before the subtraction: with size 100 and used 104 the
        // unsigned difference would wrap to a huge number and the block would seem to have room.
        if (b != nullptr && b->used <= b->size && b->size - b->used >= size) {
            *address = reinterpret_cast<unsigned char*>(b) + b->used;
            b->used = VHkrn_XmlRoundUp(b->used + size);
            return 1;
        }
    }
    VHkrn_memoryBlock* fresh;
    if (!VHkrn_XmlAllocateBlock(ctx, size, &fresh)) {
        *address = nullptr;
        return 0;
    }
    // The new block goes in behind the first, not in front of it, so the owner's pointer to the
    // head stays valid and the next call finds this block as first->next. The block that stood
    // there moves one place back and is no longer tried.
    fresh->next = first->next;
    first->next = fresh;
    *address = reinterpret_cast<unsigned char*>(fresh) + sizeof(VHkrn_memoryBlock);
    return 1;
}

// Puts the whole chain in front of the free list, so first must be its head. The used counts are
// left as they are, since VHkrn_XmlAllocateBlock sets them anew when a block is taken.
void VHkrn_XmlReleaseArena(VHkrn_parserFrame* ctx, VHkrn_memoryBlock* first) {
    if (first == nullptr) return;
    VHkrn_memoryBlock* last = first;
    while (last->next != nullptr) last = last->next;
    last->next = ctx->freeList;
    ctx->freeList = first;
}

namespace {

void ReleaseSyntax(VHkrn_parserFrame* ctx, VHkrn_syntax* syntax) {
    if (syntax == nullptr) return;
    // The syntax contains the header of its own arena, so dropping the last reference gives away
    // its storage too, and the pointer must not be followed afterwards.
    if (--syntax->referenceCount == 0) VHkrn_XmlReleaseArena(ctx, &syntax->block);
}

}  // namespace

// Each of the three pointers holds a reference of its own, even where they name the same syntax:
// if all three are equal, its count falls by three. Clearing them makes a second call do nothing.
void VHkrn_XmlReleaseSyntaxReferences(VHkrn_parserFrame* ctx) {
    ReleaseSyntax(ctx, ctx->currentSyntax);
    ReleaseSyntax(ctx, ctx->documentSyntax);
    ReleaseSyntax(ctx, ctx->dtdSyntax);
    ctx->currentSyntax = ctx->documentSyntax = ctx->dtdSyntax = nullptr;
}

// ---------------------------------------------------------------------------
// Input buffer operations

void VHkrn_XmlGiveBackInput(VHkrn_parserFrame* ctx, size_t lookBehind) {
    // Shifts the unread bytes to the start of the buffer to make room at its end, keeping up to
    // lookBehind bytes before the scan position.
    VHkrn_inputEntity* in = ctx->input;
    unsigned char* p = in->scan;
    auto boundary = [](unsigned char c) { return c == 13 || c == 10; };
    if (lookBehind != 0 && p > in->bufferStart && !boundary(p[-1])) {
        size_t kept = 0;
        // The kept bytes never reach back over a line end. With the bytes a, b, LF, c, d before
        // the scan position and a lookBehind of 4, only c and d are kept and the shift is 3.
        while (p > in->bufferStart && kept < lookBehind && !boundary(p[-1])) {
            --p;
            ++kept;
        }
    }
    size_t shift = static_cast<size_t>(p - in->bufferStart);
    // The token start moves with the scan position; a token start before the
    // kept bytes (the span of an event already seen) becomes the first of them.
    unsigned char* tokenStart = in->tokenStart < p ? p : in->tokenStart;
    if (shift != 0) {
        // Source and destination may overlap, which memcpy does not allow.
        std::memmove(in->bufferStart, p, static_cast<size_t>(in->dataEnd - p));
        in->scan -= shift;
        // A look-ahead position before the kept bytes would land in front of the buffer once
        // shifted, so it is set to the start instead.
        in->lookAhead = in->lookAhead >= p ? in->lookAhead - shift : in->bufferStart;
        in->dataEnd -= shift;
    }
    in->tokenStart = tokenStart - shift;
    ctx->lastToken = 0;
}

// The caller has already written count bytes at dataEnd; this only makes them part of the input.
// If they exceed the remaining room, nothing changes and the result is 0. A count of 0 with last
// set just marks the end of the input.
int VHkrn_XmlCommitInput(VHkrn_parserFrame* ctx, size_t count, int last) {
    VHkrn_inputEntity* in = ctx->input;
    if (count > static_cast<size_t>(in->capacityEnd - in->dataEnd)) return 0;
    in->dataEnd += count;
    if (last) in->flags |= VHkrn_inLastBuffer;
    return 1;
}

void VHkrn_XmlSetInputBuffer(VHkrn_parserFrame* ctx, unsigned char* buffer, size_t length,
                             size_t capacity, int last) {
    VHkrn_inputEntity* in = ctx->input;
    if (buffer == nullptr) {
        // The entity's own address stands in for a missing buffer, so pointer comparisons and
        // differences still work. Length and capacity 0 keep it from being read or filled:
        // VHkrn_XmlCommitInput then refuses any count above 0.
        buffer = reinterpret_cast<unsigned char*>(in);
        length = capacity = 0;
    }
    in->bufferStart = in->tokenStart = in->scan = in->lookAhead = buffer;
    in->lookBehind[0] = in->lookBehind[1] = buffer;
    in->dataEnd = buffer + length;
    in->capacityEnd = buffer + capacity;
    // The end marks of the former buffer are cleared before last is looked at, so they do not
    // carry over to the new one.
    in->flags &= ~(VHkrn_inAtEnd | VHkrn_inLastBuffer | VHkrn_inFromEntity);
    if (last) in->flags |= VHkrn_inLastBuffer;
    ctx->lastToken = 0;
}

// Takes over a buffer whose unread bytes the caller has placed elsewhere; unread must point to the
// byte that stood at the scan position. A refused call changes nothing.
int VHkrn_XmlMoveInputBuffer(VHkrn_parserFrame* ctx, unsigned char* start, unsigned char* unread,
                             unsigned char* dataEnd, unsigned char* capacityEnd) {
    VHkrn_inputEntity* in = ctx->input;
    if (!(start <= unread && unread <= dataEnd && dataEnd <= capacityEnd)) return 0;
    // Bytes from the scan position up to lookAhead have been examined already, so the new buffer
    // must hold at least those. With 10 unread bytes of which 6 were examined, 8 are accepted and
    // 5 are refused.
    size_t examined = in->lookAhead > in->scan ? static_cast<size_t>(in->lookAhead - in->scan) : 0;
    size_t available = static_cast<size_t>(dataEnd - unread);
    if (available < examined) return 0;
    // Fewer unread bytes than before means that the tail was left out, so this buffer no longer
    // holds the end of the input. The test needs the old dataEnd and scan and has to precede their
    // replacement.
    if (available < static_cast<size_t>(in->dataEnd - in->scan)) in->flags &= ~VHkrn_inLastBuffer;
    in->lookAhead = unread + examined;
    in->lookBehind[0] = in->lookBehind[1] = start;
    in->bufferStart = start;
    in->tokenStart = in->scan = unread;
    in->dataEnd = dataEnd;
    in->capacityEnd = capacityEnd;
    ctx->lastToken = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Identification, creation, teardown and the event loop

int VHkrn_XmlGetIdentification(uint32_t callerVersion, uint32_t* version, char* text) {
    // No length is passed, so text must have room for the whole result: 81 bytes with the
    // terminator for the present settings. The first line ends in 1.00 0000-00-2984-2984-010.
    char* cursor = text;
    AppendText("XML Instance Parser ", &cursor);
    AppendDecimal(1, 1, &cursor);
    *cursor++ = '.';
    AppendDecimal(0, 2, &cursor);
    *cursor++ = ' ';
    AppendDecimal(0, 4, &cursor);
    *cursor++ = '-';
    AppendDecimal(0, 2, &cursor);
    *cursor++ = '-';
    AppendDecimal(2984, 4, &cursor);
    *cursor++ = '-';
    AppendDecimal(2984, 4, &cursor);
    *cursor++ = '-';
    AppendDecimal(10, 3, &cursor);
    *cursor++ = '\n';
    AppendText(kNoticeLine, &cursor);
    AppendText("  ", &cursor);
    AppendText(kPartNumber, &cursor);
    *cursor = '\0';
    *version = VHkrn_xmlInterfaceVersion;
    // Text and version have been written by now even if the versions differ, so a refused caller
    // can still show them.
    return callerVersion == VHkrn_xmlInterfaceVersion ? 1 : 0;
}

int VHkrn_XmlCreateInstance(void* block, size_t size, size_t* needed) {
    size_t contextSize = ContextSize();
    // A call with a null block serves as a size query: needed receives the smallest block that
    // will do.
    if (block == nullptr || size < contextSize) {
        *needed = contextSize;
        return 0;
    }
    *needed = 0;
    std::memset(block, 0, contextSize);
    auto* x = static_cast<VHkrn_xmlContext*>(block);
    VHkrn_parserFrame* f = &x->frame;
    f->self.next = nullptr;
    f->self.size = size;
    // The caller's block becomes the head of the instance's own arena, with the context counted as
    // used.
    f->self.used = contextSize;
    f->state = f->running = VHkrn_XmlDocumentStartState;
    // These pointers, like input and top below, lead into the context itself, so an instance
    // cannot be moved by copying its bytes.
    f->returnBase = f->returnTop = f->returnStack;
    f->tokenMode = VHkrn_xmContent;
    f->maxCharNumber = 0xFFFFFFFFu;
    f->flagsA = VHkrn_flagA_Created;
    f->flagsB = VHkrn_flagB_CheckIds | VHkrn_flagB_Fixed10;
    f->input = &f->documentInput;
    x->top = &x->base;
    f->documentInput.kind = VHkrn_refDocument;
    // Needs f->input, which is set above. The instance starts with an empty buffer that is not
    // marked as the last.
    VHkrn_XmlSetInputBuffer(f, nullptr, 0, 0, 0);
    return 1;
}

// Everything the instance holds is first gathered on the free list, which is then hung behind the
// context's own block. The caller gets one chain that starts with the block holding the context,
// so it must read the next pointer before freeing that block.
void VHkrn_XmlEndInstance(VHkrn_parserFrame* ctx, VHkrn_memoryBlock** chain) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    VHkrn_XmlReleaseSyntaxReferences(ctx);
    if (x->elements != nullptr) {
        VHkrn_xmlElementTable* table = x->elements;
        x->elements = nullptr;
        // The table lies in the arena released below, so its syntax reference has to be taken out
        // and dropped first.
        VHkrn_syntax* syntax = table->syntax;
        table->syntax = nullptr;
        if (syntax != nullptr && --syntax->referenceCount == 0)
            VHkrn_XmlReleaseArena(ctx, &syntax->block);
        VHkrn_XmlReleaseArena(ctx, &table->block);
    }
    VHkrn_memoryBlock* own = ctx->self.next;
    ctx->self.next = nullptr;
    VHkrn_XmlReleaseArena(ctx, own);
    ctx->self.next = ctx->freeList;
    ctx->freeList = nullptr;
    *chain = &ctx->self;
}

// Runs state functions until one sets an event. A state that raises none must make progress or
// choose another state, or the loop does not end.
uint32_t VHkrn_XmlNextEvent(VHkrn_parserFrame* ctx) {
    ctx->event = 0;
    ctx->message = 0;
    do {
        // running keeps the function being executed, so that it can set state for the next round
        // without losing track of which one is at work.
        ctx->running = ctx->state;
        ctx->running(ctx);
    } while (ctx->event == 0);
    return ctx->event;
}

void VHkrn_FillXmlInterface(VHkrn_parserInterface* table) {
    table->GiveBackInput = VHkrn_XmlGiveBackInput;
    table->CommitInput = VHkrn_XmlCommitInput;
    table->SetInputBuffer = VHkrn_XmlSetInputBuffer;
    table->MoveInputBuffer = VHkrn_XmlMoveInputBuffer;
    table->GetIdentification = VHkrn_XmlGetIdentification;
    table->AddMemory = VHkrn_XmlAddMemory;
    table->NextEvent = VHkrn_XmlNextEvent;
    table->CreateInstance = VHkrn_XmlCreateInstance;
    table->EndInstance = VHkrn_XmlEndInstance;
    // What the caller reads beyond the events' data: the parser reads no
    // DTD, keeps no entities and has no records of the kernel's layout for
    // its open elements.
    table->StartedElementType = [](VHkrn_parserFrame* ctx) -> const VHkrn_elementType* {
        return VHkrn_XmlCtx(ctx)->element;
    };
    // n counts outward from the innermost open element, which is 0. With a depth of 5, n = 2 means
    // level 3.
    table->OpenElementType = [](const VHkrn_parserFrame* ctx,
                                uint32_t n) -> const VHkrn_elementType* {
        const VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
        if (n >= x->depth) return nullptr;
        uint32_t level = x->depth - n;
        const VHkrn_xmlOpenElement* o = x->top;
        uint32_t at = x->depth;
        // The walk starts from the record found last time if that lies between the wanted level
        // and the innermost one. At depth 5, asking for n = 1 remembers level 4, and n = 2 then
        // takes a single step to level 3.
        if (x->lookedUp != nullptr && x->lookedUpLevel >= level && x->lookedUpLevel <= at) {
            o = x->lookedUp;
            at = x->lookedUpLevel;
        }
        for (; at > level && o != nullptr && o != &x->base; --at) o = o->outer;
        // The base record stands below the outermost element and is no element itself.
        if (o == nullptr || o == &x->base) return nullptr;
        x->lookedUp = o;
        x->lookedUpLevel = level;
        return o->type;
    };
    table->OpenElement = [](const VHkrn_parserFrame*, uint32_t) -> const VHkrn_openElement* {
        return nullptr;
    };
    table->OpenElementCount = [](const VHkrn_parserFrame* ctx) -> uint32_t {
        return VHkrn_XmlCtx(ctx)->depth;
    };
    // Each level keeps its record, and each record the next deeper one: the
    // outermost elements are read from the root inward.
    table->OuterOpenElementTypes = [](const VHkrn_parserFrame* ctx, uint32_t count,
                                      const VHkrn_elementType** types) -> uint32_t {
        const VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
        // The depth limits the walk, not the end of the kept chain. With depth 5 and count 3,
        // levels 1 to 3 are filled in.
        uint32_t last = count < x->depth ? count : x->depth;
        const VHkrn_xmlOpenElement* o = x->base.kept;
        for (uint32_t i = 0; i < last; ++i, o = o->kept) {
            if (o == nullptr) return 0;
            types[i] = o->type;
        }
        return last;
    };
    table->Dtd = [](VHkrn_parserFrame*) -> VHkrn_dtd* { return nullptr; };
    table->Entity = [](VHkrn_parserFrame*) -> VHkrn_entity* { return nullptr; };
    table->EventAttribute = [](VHkrn_parserFrame* ctx) -> const VHkrn_attributeDefinition* {
        return VHkrn_XmlCtx(ctx)->attribute;
    };
    table->PassOverAttributeName = [](VHkrn_parserFrame* ctx) {
        // Without a current attribute there is nothing to mark.
        if (VHkrn_xmlAttributeName* a = VHkrn_XmlCtx(ctx)->attribute)
            a->flags |= VHkrn_xmlAttributePassedOver;
    };
    table->AttributePiece = [](VHkrn_parserFrame* ctx, const VHkrn_entity** entity,
                               uint32_t* character) -> uint32_t {
        *entity = nullptr;
        *character = 0;
        return VHkrn_XmlValuePieceIsText(ctx) ? VHkrn_pieceInputRun : VHkrn_pieceText;
    };
    table->MessageSubject = [](VHkrn_parserFrame* ctx, int, VHkrn_messageSubject* subject) {
        const VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
        *subject = VHkrn_messageSubject{};
        subject->element = x->element;
        subject->attribute = x->attribute;
    };
    // Text is allowed anywhere, any open element can end, and the document
    // can end once none is open.
    table->ScanAllowedElements = [](VHkrn_parserFrame* ctx) -> uint32_t {
        return AS_TEXT | AS_OPEN_ELEMENTS_END |
               (VHkrn_XmlCtx(ctx)->depth == 0 ? AS_DOCUMENT_CAN_END : 0u);
    };
    table->ClearAllowedMarks = [](VHkrn_parserFrame*) {};
}

// ---------------------------------------------------------------------------
// Event data

const VHkrn_elementType* VHkrn_XmlCurrentElementType(const VHkrn_parserFrame* ctx) {
    return VHkrn_XmlCtx(ctx)->element;
}

const VHkrn_elementType* VHkrn_XmlTopElementType(const VHkrn_parserFrame* ctx) {
    const VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    // The type comes from the innermost open record, whereas VHkrn_XmlCurrentElementType reads the
    // context's element field; the two are separate.
    return x->top->type;
}

const VHkrn_attributeDefinition* VHkrn_XmlCurrentAttribute(const VHkrn_parserFrame* ctx) {
    return VHkrn_XmlCtx(ctx)->attribute;
}

// Ask before the input is given back, replaced or moved, since each of those resets lastToken.
bool VHkrn_XmlValuePieceIsText(const VHkrn_parserFrame* ctx) {
    return ctx->lastToken == VHkrn_tkData;
}

const unsigned char* VHkrn_XmlElementName(const VHkrn_elementType* type, size_t* length) {
    *length = type->nameLength;
    return type->name;
}

const unsigned char* VHkrn_XmlAttributeNameText(const VHkrn_attributeDefinition* name,
                                                size_t* length) {
    *length = name->nameLength;
    return name->name;
}

uint32_t VHkrn_XmlDepth(const VHkrn_parserFrame* ctx) { return VHkrn_XmlCtx(ctx)->depth; }
