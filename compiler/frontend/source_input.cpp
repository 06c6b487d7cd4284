// Program source input and INCLUDE.
#include "compiler/frontend/source_input.h"

#include <cstring>

#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/image_writer.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scanner.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/token_reader.h"
#include "compiler/frontend/tokens.h"
#include "compiler/frontend/top_level.h"
#include "escapes.h"

namespace {

// Feeds the scanner one character at a time from a stack of open files and carries out INCLUDE by
// stacking another file on top. Reads take given-back characters first, then the top frame's
// buffer, and refill from the channel once that is used up. VHcfe_IncludeSource expands the file
// name, opens it, runs the top-level parser inside it, then pops back to the includer, whose frame
// still holds its position and line. A parallel list of names is pushed and popped around the same
// parse. VHcfe_InitSourceInput must run before the first push, because frames come from the block
// it allocates.
constexpr size_t bufferSize = 2048;
constexpr int framesPerBlock = 3;

struct SourceFrame {
    // Borrowed, not copied: the text must outlive the frame. INCLUDE meets this by passing the
    // constant-pool copy.
    const char* name;
    VHsys_channel* channel;
    char buffer[bufferSize];
    size_t position;
    size_t left;
    // Set when no further refill is to be tried; characters may still be waiting in the buffer.
    int atEnd;
    int givenBackCount;
    // Works as a small stack: after giving back b and then a, the next reads return a, then b.
    int givenBack[2];
    uint32_t line;
    int lineEnd;  // the line-end character of the program context
    SourceFrame* below;
};

// Frames are carved three at a time from arena blocks chained both ways and
// kept for reuse; the frame in use is always the last one taken.
struct FrameBlock {
    SourceFrame frames[framesPerBlock];
    FrameBlock* previous;
    FrameBlock* next;
};

struct IncludeStack {
    SourceFrame* top;
    uint32_t depth;
    FrameBlock* block;  // block of the next frame
    // Runs from 0 to framesPerBlock; the value 3 means the block is full and the next take moves
    // on to another.
    int slot;  // slot of the next frame in it
    bool nextIsMain;
    VHcfe_listCell* names;  // source-file names, innermost first
};

IncludeStack stack;

struct PooledName {
    const char* text;
    uint32_t offset;
};

[[noreturn]] void Internal(int line) { VHcfe_InternalError(VHcfe_modSourceInput, line); }

// With slot at 3, the fourth take links or reuses the next block, returns its frame 0 and leaves
// slot at 1. The frame may hold values from an earlier file, so the caller has to set its fields.
SourceFrame* TakeFrame() {
    if (stack.slot == framesPerBlock) {
        if (!stack.block->next) {
            auto* block = static_cast<FrameBlock*>(VHcfe_AllocateCleared(sizeof(FrameBlock)));
            block->previous = stack.block;
            stack.block->next = block;
        }
        stack.block = stack.block->next;
        stack.slot = 0;
    }
    return &stack.block->frames[stack.slot++];
}

// Undoes the latest take, so frames must come back in reverse order. At slot 0 the latest frame is
// the last one of the previous block: slot becomes 3, then 2. The emptied block stays linked for
// the next take.
void GiveFrameBack() {
    if (stack.slot == 0) {
        stack.block = stack.block->previous;
        stack.slot = framesPerBlock;
    }
    --stack.slot;
}

void ResetTextSource(VHcfe_textSource* s) {
    s->available = 1;
    s->position = s->start;
    s->remaining = s->length;
}

void ClearTextSource(VHcfe_textSource* s) { s->available = 0; }

}  // namespace

// The source starts out unavailable, with no position and nothing remaining; only its reset
// operation makes the text readable, by pointing position at start and restoring the full length.
void VHcfe_InitTextSource(VHcfe_textSource* source, size_t length, const char* text) {
    source->reset = ResetTextSource;
    source->clear = ClearTextSource;
    source->position = nullptr;
    source->text = text;
    source->remaining = 0;
    source->available = 0;
    source->length = length;
    source->start = text;
    source->one = 1;
}

void VHcfe_InitSourceInput() {
    stack = IncludeStack{};
    stack.block = static_cast<FrameBlock*>(VHcfe_AllocateCleared(sizeof(FrameBlock)));
}

void VHcfe_TermSourceInput() {
    while (stack.top) {
        SourceFrame* frame = stack.top;
        VHcfe_CloseChannel(frame->channel);
        stack.top = frame->below;
    }
    // Only the pointers are dropped, since the blocks belong to the compiler arena. This leaves no
    // block, so VHcfe_InitSourceInput is needed before another push.
    stack = IncludeStack{};
}

int32_t VHcfe_PushSourceFile(const char* name, int32_t kind) {
    // With 99 files open one more is accepted; with 100 the push is refused before any frame is
    // taken.
    if (stack.depth + 1 > VHcfe_maxOpenSources) return VHcfe_pushTooMany;
    SourceFrame* frame = TakeFrame();
    frame->below = stack.top;
    stack.top = frame;
    ++stack.depth;
    int32_t result = VHcfe_OpenReadChannel(name, std::strlen(name), kind, &frame->channel);
    // The frame was linked before the open, so a failure must unlink it, lower the depth and
    // return the slot, leaving the stack as it was.
    if (result != 1) {
        stack.top = frame->below;
        --stack.depth;
        GiveFrameBack();
        return VHcfe_pushNotOpened;
    }
    frame->name = name;
    frame->position = 0;
    frame->left = 0;
    frame->atEnd = 0;
    frame->givenBackCount = 0;
    frame->line = 1;
    frame->lineEnd = VHcfe_LineEndCharacter();
    return VHcfe_pushOpened;
}

const char* VHcfe_PopSourceFile() {
    if (!stack.top) Internal(__LINE__);
    SourceFrame* frame = stack.top;
    // The close comes before the unlinking, while the frame's channel and name are still at hand
    // for the failure report.
    if (VHcfe_CloseChannel(frame->channel) != 1) VHcgn_FailCloseFile(frame->name);
    stack.top = frame->below;
    --stack.depth;
    GiveFrameBack();
    return stack.top ? stack.top->name : nullptr;
}

namespace {

// A character given back, or the next one after refilling the buffer.
[[gnu::noinline]] int ReadSourceCharSlowly(int* atEnd) {
    SourceFrame* frame = stack.top;
    if (!frame) Internal(__LINE__);
    *atEnd = 0;
    int lineEnd = frame->lineEnd;
    // Given-back characters precede the buffer. A line end counts again here because giving it
    // back lowered the line, and a given-back 0 restores the end state that giving it back had
    // cleared.
    if (frame->givenBackCount > 0) {
        int c = frame->givenBack[--frame->givenBackCount];
        if (c == lineEnd) ++frame->line;
        if (c == 0) {
            frame->atEnd = 1;
            *atEnd = 1;
        }
        return c;
    }
    if (frame->left == 0) {
        if (frame->atEnd) {
            *atEnd = 1;
            return 0;
        }
        size_t count = 0;
        if (VHcfe_ReadChannel(frame->channel, frame->buffer, bufferSize, &count) != 1)
            VHcgn_FailReadFile(frame->channel, 2, VHcfe_modSourceInput, __LINE__);
        // A short read at the channel's end spares another call. A file of exactly 2048 bytes
        // fills the buffer, so its end is found by the next refill, which delivers nothing.
        if (count < bufferSize && VHcfe_ChannelAtEnd(frame->channel)) frame->atEnd = 1;
        if (count == 0) {
            // A channel that delivers nothing and is not at its end would loop
            // forever; take it as the end of the file.
            frame->atEnd = 1;
            *atEnd = 1;
            return 0;
        }
        frame->position = 0;
        frame->left = count;
    }
    // The cast keeps bytes from 128 up positive, so they compare correctly with the line-end
    // character.
    int c = static_cast<unsigned char>(frame->buffer[frame->position++]);
    --frame->left;
    if (c == lineEnd) ++frame->line;
    return c;
}

}  // namespace

int VHcfe_ReadSourceChar(int* atEnd) {
    SourceFrame* frame = stack.top;
    // Must have the same effect on position, left and line as the tail of the slow path, since
    // callers can't tell which one served them.
    if (frame != nullptr && frame->givenBackCount == 0 && frame->left != 0) {
        // The next character of the buffer, most often.
        *atEnd = 0;
        int c = static_cast<unsigned char>(frame->buffer[frame->position++]);
        --frame->left;
        if (c == frame->lineEnd) ++frame->line;
        return c;
    }
    return ReadSourceCharSlowly(atEnd);
}

const char* VHcfe_SourceRun(size_t* count, int* lineEnd) {
    SourceFrame* frame = stack.top;
    if (frame == nullptr || frame->givenBackCount != 0) {
        *count = 0;
        *lineEnd = -1;
        return nullptr;
    }
    *count = frame->left;
    *lineEnd = frame->lineEnd;
    // Points into the frame's own buffer, so the run holds only until the next refill or pop. The
    // count may be 0 here even though the line end is given.
    return frame->buffer + frame->position;
}

void VHcfe_TakeSourceRun(size_t n) {
    SourceFrame* frame = stack.top;
    // Line ends are not counted here, so a run containing one would leave the line number too low.
    if (!frame || frame->givenBackCount != 0 || n > frame->left) Internal(__LINE__);
    frame->position += n;
    frame->left -= n;
}

void VHcfe_GiveBackSourceChar(int c) {
    SourceFrame* frame = stack.top;
    if (!frame || frame->givenBackCount >= 2) Internal(__LINE__);
    frame->givenBack[frame->givenBackCount++] = c;
    // Reading the character again raises the line again, so a give-back and re-read leave the
    // count unchanged.
    if (c == frame->lineEnd) --frame->line;
    // A 0 stands for the end of input; the end is withdrawn until that 0 is read again.
    if (c == 0) frame->atEnd = 0;
}

uint32_t VHcfe_SourceDepth() { return stack.depth; }

static SourceFrame* FrameAt(uint32_t depth) {
    if (!stack.top) return nullptr;
    if (depth == 0 || depth >= stack.depth) return stack.top;
    SourceFrame* frame = stack.top;
    // From depth 3, asking for depth 1 takes two steps down and arrives at the bottom frame.
    for (uint32_t d = stack.depth; d > depth; --d) frame = frame->below;
    return frame;
}

uint32_t VHcfe_SourceLine(uint32_t depth) {
    SourceFrame* frame = FrameAt(depth);
    return frame ? frame->line : 0;
}

const char* VHcfe_SourceName(uint32_t depth) {
    SourceFrame* frame = FrameAt(depth);
    return frame ? frame->name : "";
}

void VHcfe_MarkNextSourceMain() { stack.nextIsMain = true; }

int32_t VHcfe_OpenSource(const char* name, int32_t kind) {
    int32_t result = VHcfe_PushSourceFile(name, kind);
    if (result == VHcfe_pushOpened) {
        VHcfe_SourceOpened(name);
        // The mark is used up by the first successful open; a failed one leaves it set. Included
        // files therefore keep their first line.
        if (stack.nextIsMain) {
            stack.nextIsMain = false;
            VHcfe_SkipInterpreterLine();
        }
        return 1;
    }
    if (result == VHcfe_pushTooMany) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_forFile),
                         VHcfe_ClippedName(name));
        VHcfe_MarkProgramInError();
        VHcfe_CallHook(1, VHerr_tooManyFiles, nullptr, detail, "", VHcfe_token.sourceName,
                       static_cast<int32_t>(VHcfe_token.reportLine));
        return 0;
    }
    VHcfe_textSource source;
    VHcfe_InitTextSource(&source, std::strlen(name), name);
    VHcfe_MarkProgramInError();
    VHcgn_FailOpenFile(&source, 1);
    return 0;
}

// The small record comes from the arena and stays there after the pop; only the list cell is
// handed back.
void VHcfe_PushSourceFileName(const char* pooledName, uint32_t poolOffset) {
    auto* name = static_cast<PooledName*>(VHcfe_Allocate(sizeof(PooledName)));
    name->text = pooledName;
    name->offset = poolOffset;
    VHcfe_listCell* cell = VHcfe_NewListCell();
    cell->value = reinterpret_cast<uintptr_t>(name);
    cell->next = stack.names;
    stack.names = cell;
}

void VHcfe_PopSourceFileName() {
    VHcfe_listCell* cell = stack.names;
    if (!cell) Internal(__LINE__);
    stack.names = cell->next;
    VHcfe_FreeListCell(cell);
}

void VHcfe_ClearSourceFileNames() { stack.names = nullptr; }

uint32_t VHcfe_CurrentSourceFileName() {
    if (!stack.names) return 0;
    return reinterpret_cast<PooledName*>(stack.names->value)->offset;
}

const char* VHcfe_CurrentSourceFileText() {
    if (!stack.names) return "";
    return reinterpret_cast<PooledName*>(stack.names->value)->text;
}

void VHcfe_IncludeSource(uint32_t* phase, VHcgn_codeGenContext* context) {
    // A wrong or empty token is reported and left unread, whereas every later path moves past the
    // name.
    if (!(VHcfe_token.kind & VHcfe_tokString) || VHcfe_token.length == 0) {
        VHcfe_ReportExpected(VHmsg_expectConstantFileName);
        return;
    }
    uint32_t tokenLine = VHcfe_token.line;
    VHcex_formatScanner scanner;
    VHcex_InitFormatScanner(&scanner);
    scanner.firstLine = tokenLine;
    scanner.secondLine = VHcfe_token.reportLine;
    char* start = nullptr;
    size_t length = 0;
    int expanded =
        VHcex_ExpandStringEscapes(&start, &length, VHcfe_token.text, VHcfe_token.length, &scanner);
    if (scanner.pendingCode != VHcex_noPendingMessage) {
        // The severity is saved before the scanner is handed on. A pending message of severity 0
        // is reported but the file is still opened; any other severity cancels the INCLUDE.
        bool isError = scanner.pendingSeverity != 0;
        VHcfe_FinishQuotedName(&scanner);
        if (isError) expanded = 0;
    }
    if (expanded) {
        uint32_t offset = 0;
        // The name keeps its NUL in the pool: the channel layer and the
        // messages read it as a C text.
        const char* pooled = VHcgn_AddConstantString(start, length + 1, &offset);
        if (VHcfe_OpenSource(pooled, VHcfe_kindIncludeFile)) {
            // Lines of different files are different lines: the rule of one
            // error per line starts afresh in each file.
            VHcfe_SetLastErrorLine(0);
            VHcfe_ResetScannerErrorLine();
            VHcfe_PushSourceFileName(pooled, offset);
            // The phase goes in by value, so the included file's parse cannot change the
            // includer's variable.
            VHcfe_ParseTopLevel(context, *phase, 0, nullptr);
            // The file is popped before its closing is announced, so the name passed on is the
            // includer's, or empty when nothing lies below.
            const char* below = VHcfe_PopSourceFile();
            VHcfe_SourceClosed(below ? below : "");
            VHcfe_PopSourceFileName();
            VHcfe_SetLastErrorLine(0);
            VHcfe_ResetScannerErrorLine();
        }
    }
    // Read only after the pop, so the token following the file name comes from the includer's
    // text.
    VHcfe_NextToken();
    VHcfe_token.reportLine = VHcfe_token.line;
}
