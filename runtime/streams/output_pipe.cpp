// The upper layer of the output pipe: case conversion and whitespace
// normalisation with newline matching across writes.
#include "runtime/streams/output_pipe.h"

#include <cstring>

#include "runtime/streams/output_sets.h"
#include "runtime/streams/streams.h"
#include "system/arena.h"
#include "system/chartables.h"
#include "vm/program.h"

namespace {

// Carries written text through case mapping, then through whitespace collapsing for markup data,
// and hands the result to the line-breaking layer. VHio_WriteToOutputPipe converts case in pieces
// and calls VHio_WriteUpperLayer, which settles flushes and line starts, then passes the text down
// as it is or runs normalise. What a write leaves undecided, a separator or the beginning of a
// newline sequence, stays in the pipe with its flags until a later write. The tables and work
// areas are shared by all pipes: VHio_InitOutputPipeLayer makes the areas, and the tables are
// built on first need.
constexpr size_t areaSize = VHmpa_blockDataBytes;
constexpr uint32_t lowerCase = VHio_writeLowerCase;
constexpr uint32_t upperCase = VHio_writeUpperCase;
constexpr uint32_t normalisedMarkup =
    VHio_writeNormalise | static_cast<uint32_t>(VHio_writeMarkupData);

// The class of each byte for normalisation, which is also the separator it
// stands for: a later class outranks an earlier one in a run of whitespace.
enum OutputClass : int32_t {
    classText = 0,
    classBlank = 1,  // TAB and SPACE
    classNewlineByte = 2,  // a newline sequence of one byte
    classNewlineStart = 3,  // the first byte of a longer newline sequence
};
unsigned char outputClass[256];
struct SeparatorText {
    const char* text;
    uint32_t length;
} separatorText[4];
// No terminator is written after the sequence, so use it only with newlineLength. Held bytes are a
// prefix of it, which is why a pipe keeps their flags but not the bytes.
char newline[4096];
uint32_t newlineLength = 1;
bool tablesBuilt = false;

char* collectionArea = nullptr;
char* caseArea = nullptr;
VHio_outputPipe* pipePool = nullptr;

void ensureTables() {
    if (!tablesBuilt) VHio_BuildOutputCharacterClasses();
}

void lower(const char* text, size_t length, uint32_t flags, VHio_outputPipe* pipe) {
    VHio_WriteLowerLayer(text, length, flags, &pipe->lineBreak);
}

// The class and state are left as they are: the caller must clear the one and move the other on,
// or the separator would be written again.
void emitSeparator(VHio_outputPipe* pipe) {
    const SeparatorText& s = separatorText[pipe->separatorClass];
    if (s.length != 0) lower(s.text, s.length, pipe->separatorFlags, pipe);
}

void emitHeldBytes(VHio_outputPipe* pipe) {
    for (uint32_t i = 0; i < pipe->heldCount; ++i) lower(newline + i, 1, pipe->heldFlags[i], pipe);
    pipe->heldCount = 0;
}

bool heldFlagsDiffer(const VHio_outputPipe* pipe, uint32_t flags) {
    for (uint32_t i = 0; i < pipe->heldCount; ++i)
        if ((pipe->heldFlags[i] ^ flags) & VHio_writeNoBreak) return true;
    return false;
}

// Bytes of one normalising write, passed on in one piece (or whenever the
// collection area is full).
struct Collector {
    VHio_outputPipe* pipe;
    uint32_t flags;
    size_t used = 0;
    void put(const char* text, size_t length) {
        while (length != 0) {
            if (used == areaSize) flush();
            size_t n = length < areaSize - used ? length : areaSize - used;
            std::memcpy(collectionArea + used, text, n);
            used += n;
            text += n;
            length -= n;
        }
    }
    void put(char c) {
        if (used == areaSize) flush();
        collectionArea[used++] = c;
    }
    void flush() {
        if (used != 0) lower(collectionArea, used, flags, pipe);
        used = 0;
    }
};

void normalise(const char* text, size_t length, uint32_t flags, VHio_outputPipe* pipe) {
    Collector out{pipe, flags};
    // Local copies, stored back at the end. The helpers read the pipe itself, so the class and the
    // held count must stand there before emitSeparator or emitHeldBytes is called.
    int32_t state = pipe->state;
    int32_t cls = pipe->separatorClass;
    uint32_t m = pipe->heldCount;
    const uint32_t atEntry = pipe->heldCount;
    uint32_t keptFromEntry = atEntry;  // held entries whose recorded flags still stand
    size_t i = 0;
    // The flags go with the class: the separator takes those of the write that brought its highest
    // class, so a blank after a newline changes neither.
    auto raise = [&](int32_t c) {
        if (c > cls) {
            cls = c;
            pipe->separatorFlags = flags | VHio_writeMarkupData;
        }
    };
    auto emitSeparatorNow = [&]() {
        pipe->separatorClass = cls;
        emitSeparator(pipe);
        cls = 0;
    };

    // A pending separator written with another no-break setting.
    if (state == VHio_pipeSeparatorPending && m == 0 &&
        ((pipe->separatorFlags ^ flags) & VHio_writeNoBreak)) {
        // The separator needs its own recorded flags, so it is emitted directly and not through
        // the collector. The order holds because the collector is still empty here. If the write
        // is nothing but whitespace, the separator stays pending.
        while (i < length && state == VHio_pipeSeparatorPending) {
            int32_t c = outputClass[static_cast<unsigned char>(text[i])];
            if (c == classText) {
                emitSeparatorNow();
                state = VHio_pipeInText;
                break;
            }
            ++i;
            if (c == classNewlineStart) {
                m = 1;
                keptFromEntry = 0;
                break;
            }
            if (c > cls) {
                cls = c;
                pipe->separatorFlags = VHio_writeMarkupData;
            }
        }
    }
    // Held bytes written with another no-break setting.
    if (atEntry != 0 && heldFlagsDiffer(pipe, flags)) {
        // Continues the match begun by an earlier write. If the input ends first, the bytes stay
        // held; a full match becomes a newline separator; on a mismatch the old bytes go down with
        // their recorded flags and those matched here join the collector.
        for (;;) {
            if (i == length) break;
            if (text[i] == newline[m]) {
                ++i;
                if (++m == newlineLength) {
                    if (cls < classNewlineStart) {
                        cls = classNewlineStart;
                        pipe->separatorFlags = VHio_writeMarkupData;
                    }
                    m = 0;
                    keptFromEntry = 0;
                    state = VHio_pipeSeparatorPending;
                    break;
                }
                continue;
            }
            if (state == VHio_pipeSeparatorPending) {
                emitSeparatorNow();
                state = VHio_pipeInText;
            }
            pipe->heldCount = atEntry;
            emitHeldBytes(pipe);
            out.put(newline + atEntry, m - atEntry);
            m = 0;
            keptFromEntry = 0;
            break;
        }
    }

    // With a newline sequence of CR LF, the text "a", SPACE, CR, LF, SPACE, "b" runs so: the SPACE
    // makes class 1 pending, CR sets m to 1, LF completes the match and lifts the class to 3, the
    // second SPACE is outranked, and "b" writes CR LF and then itself.
    while (i < length) {
        const char b = text[i];
        if (m > 0) {
            if (b == newline[m]) {
                ++i;
                if (++m == newlineLength) {
                    m = 0;
                    keptFromEntry = 0;
                    // At a line start a whole newline sequence is dropped, as other leading
                    // whitespace is.
                    if (state != VHio_pipeDroppingBlanks) {
                        if (cls < classNewlineStart) {
                            cls = classNewlineStart;
                            pipe->separatorFlags = flags | VHio_writeMarkupData;
                        }
                        state = VHio_pipeSeparatorPending;
                    }
                }
                continue;
            }
            // The held bytes proved to be text, so a separator from before them goes out first.
            // The state then stays pending with class 0, whose separator text is empty, so a text
            // byte that follows adds nothing extra.
            if (state == VHio_pipeSeparatorPending) {
                out.put(separatorText[cls].text, separatorText[cls].length);
                cls = 0;
            } else {
                state = VHio_pipeInText;
            }
            out.put(newline, m);
            m = 0;
            keptFromEntry = 0;
            continue;  // the byte is examined again
        }
        const int32_t c = outputClass[static_cast<unsigned char>(b)];
        if (c == classNewlineStart) {
            m = 1;
            keptFromEntry = 0;
            ++i;
            continue;
        }
        switch (state) {
        // At the start, whitespace makes a separator pending just as it does in text; it is
        // dropped only after a line start.
        case VHio_pipeAtStart:
        case VHio_pipeInText:
            if (c == classText) {
                out.put(b);
                state = VHio_pipeInText;
            } else {
                raise(c);
                state = VHio_pipeSeparatorPending;
            }
            break;
        case VHio_pipeDroppingBlanks:
            if (c == classText) {
                state = VHio_pipeInText;
                continue;  // examined again
            }
            break;  // leading whitespace dropped
        default:
            if (c == classText) {
                out.put(separatorText[cls].text, separatorText[cls].length);
                cls = 0;
                out.put(b);
                state = VHio_pipeInText;
            } else {
                raise(c);
            }
            break;
        }
        ++i;
    }
    out.flush();
    // Bytes matched in this write get its flags, while those held since an earlier one keep
    // theirs: with one byte held at entry and one more matched here, only entry 1 is set.
    for (uint32_t k = keptFromEntry; k < m; ++k) pipe->heldFlags[k] = flags;
    pipe->heldCount = m;
    pipe->separatorClass = cls;
    pipe->state = state;
}

}  // namespace

int32_t VHio_lineEndByte = -1;

void VHio_InitOutputPipeLayer() {
    collectionArea = static_cast<char*>(VHmpa_Allocate(areaSize));
    caseArea = static_cast<char*>(VHmpa_Allocate(areaSize));
    pipePool = nullptr;
    tablesBuilt = false;
    VHio_lineEndByte = -1;
}

void VHio_TermOutputPipeLayer() {
    // Frees the pooled pipes only; a pipe still held by a stream has to come back through
    // VHio_FreeOutputPipe before this.
    while (pipePool != nullptr) {
        VHio_outputPipe* next = pipePool->link;
        if (pipePool->heldFlags != nullptr) VHmpa_Free(pipePool->heldFlags);
        VHmpa_Free(pipePool);
        pipePool = next;
    }
    if (collectionArea != nullptr) VHmpa_Free(collectionArea);
    if (caseArea != nullptr) VHmpa_Free(caseArea);
    collectionArea = caseArea = nullptr;
    tablesBuilt = false;
    VHio_lineEndByte = -1;
}

void VHio_BuildOutputCharacterClasses() {
    const std::string& text = VHvm_Program().newlineText;
    // A declared sequence longer than the buffer is cut to 4096 bytes.
    newlineLength =
        text.empty()
            ? 1
            : static_cast<uint32_t>(text.size() < sizeof newline ? text.size() : sizeof newline);
    if (text.empty())
        newline[0] = '\n';
    else
        std::memcpy(newline, text.data(), newlineLength);
    std::memset(outputClass, 0, sizeof outputClass);
    outputClass[9] = outputClass[32] = classBlank;
    // Set after the blanks, so a newline sequence that begins with SPACE or TAB takes that byte
    // over. Only the first byte is classed: with CR LF, an LF alone counts as text.
    outputClass[static_cast<unsigned char>(newline[0])] =
        newlineLength == 1 ? classNewlineByte : classNewlineStart;
    separatorText[classText] = {"", 0};
    separatorText[classBlank] = {" ", 1};
    separatorText[classNewlineByte] =
        newlineLength == 1 ? SeparatorText{newline, 1} : SeparatorText{"", 0};
    separatorText[classNewlineStart] =
        newlineLength > 1 ? SeparatorText{newline, newlineLength} : SeparatorText{"", 0};
    // Stays -1 for a longer sequence, as no single byte then ends a line.
    VHio_lineEndByte = newlineLength == 1 ? static_cast<unsigned char>(newline[0]) : -1;
    tablesBuilt = true;
}

const char* VHio_NewlineText() {
    ensureTables();
    return newline;
}

uint32_t VHio_NewlineLength() {
    ensureTables();
    return newlineLength;
}

VHio_outputPipe* VHio_NewOutputPipe() {
    ensureTables();
    VHio_outputPipe* pipe = pipePool;
    if (pipe != nullptr) {
        pipePool = pipe->link;
    } else {
        pipe = static_cast<VHio_outputPipe*>(VHmpa_Allocate(sizeof(VHio_outputPipe)));
        pipe->heldFlags = nullptr;
        pipe->heldCapacity = 0;
    }
    // A pooled pipe may have a buffer sized for a shorter sequence. At most newlineLength - 1
    // bytes are held at a time, so this capacity is enough.
    if (pipe->heldCapacity < newlineLength) {
        if (pipe->heldFlags != nullptr) VHmpa_Free(pipe->heldFlags);
        pipe->heldFlags = static_cast<uint32_t*>(VHmpa_Allocate(sizeof(uint32_t) * newlineLength));
        pipe->heldCapacity = newlineLength;
    }
    pipe->link = nullptr;
    pipe->state = VHio_pipeAtStart;
    pipe->separatorClass = 0;
    pipe->heldCount = 0;
    pipe->separatorFlags = 0;
    VHio_InitLineBreakState(&pipe->lineBreak);
    return pipe;
}

// Nothing is written here: a pending separator or held bytes are lost unless the pipe was flushed
// before.
void VHio_FreeOutputPipe(VHio_outputPipe** holder) {
    VHio_outputPipe* pipe = *holder;
    if (pipe == nullptr) return;
    *holder = nullptr;
    VHio_FreeLineBreakState(&pipe->lineBreak);
    pipe->link = pipePool;
    pipePool = pipe;
}

void VHio_WriteToOutputPipe(const char* text, size_t length, uint32_t flags,
                            VHio_outputPipe* pipe) {
    // Plain text in the middle of a line, nothing held back, no line
    // breaking on the stream: both layers would pass it on unchanged.
    VHio_stream* stream = VHio_currentStream;
    if (stream != nullptr && VHio_WriteQuickly(stream, pipe, text, length, flags)) return;
    const uint32_t cased = flags & (lowerCase | upperCase);
    if (cased == 0) {
        VHio_WriteUpperLayer(text, length, flags, pipe);
        return;
    }
    VHVM_REQUIRE(VHio_moduleStreams, cased != (lowerCase | upperCase));
    const VHsys_charSetBlock* tables = VHsys_CharSetBlock();
    const unsigned char* map = cased == lowerCase ? tables->toLower : tables->toUpper;
    size_t done = 0;
    // Runs at least once, so an empty write still brings its flush or line-start flag to the upper
    // layer. Longer text goes in pieces: 2 * areaSize + 1 bytes take three. Newline matching sees
    // the converted bytes.
    do {
        size_t n = length - done < areaSize ? length - done : areaSize;
        for (size_t k = 0; k < n; ++k)
            caseArea[k] = static_cast<char>(map[static_cast<unsigned char>(text[done + k])]);
        VHio_WriteUpperLayer(caseArea, n, flags, pipe);
        done += n;
    } while (done < length);
}

void VHio_WriteUpperLayer(const char* text, size_t length, uint32_t flags, VHio_outputPipe* pipe) {
    // Settles what earlier writes left open before the state changes. The separator goes first, as
    // its whitespace came before the held bytes, and each goes with its recorded flags.
    if (flags & (static_cast<uint32_t>(VHio_writeFlush) | VHio_writeLineStart)) {
        if (pipe->state == VHio_pipeSeparatorPending) emitSeparator(pipe);
        if (pipe->heldCount != 0) emitHeldBytes(pipe);
        pipe->separatorClass = 0;
        if (flags & VHio_writeFlush) {
            pipe->state = VHio_pipeAtStart;
            // The flush flag goes no further from here; VHio_FlushOutputPipe flushes the lower
            // layer itself.
            flags &= ~VHio_writeFlush;
        } else {
            pipe->state = VHio_pipeDroppingBlanks;
        }
    }
    if (length == 0) {
        if (flags & VHio_writeControls) lower(nullptr, 0, flags, pipe);
        return;
    }
    // Normalisation needs both bits. Other text ends a run of whitespace, so the separator and the
    // held bytes are written ahead of it. A pipe at its start stays so, which normalise treats
    // like being in text.
    if ((flags & normalisedMarkup) != normalisedMarkup) {
        if (pipe->state == VHio_pipeSeparatorPending) {
            emitSeparator(pipe);
            pipe->state = VHio_pipeInText;
        } else if (pipe->state == VHio_pipeDroppingBlanks) {
            pipe->state = VHio_pipeInText;
        }
        pipe->separatorClass = 0;
        if (pipe->heldCount != 0) emitHeldBytes(pipe);
        lower(text, length, flags, pipe);
        return;
    }
    normalise(text, length, flags, pipe);
}

// The upper layer must go first: it may still pass a separator or held bytes down, which the flush
// of the lower layer then covers.
void VHio_FlushOutputPipe(VHio_outputPipe* pipe) {
    VHio_WriteUpperLayer(nullptr, 0, VHio_writeFlush, pipe);
    VHio_WriteLowerLayer(nullptr, 0, VHio_writeFlush, &pipe->lineBreak);
}

// Mode 0 always resets at once, so the write happens only for other modes.
void VHio_ResetPipeToLineStart(int32_t mode, uint32_t flags, VHio_outputPipe* pipe) {
    if (!VHio_ResetPipeAtOnce(mode, flags, pipe))
        VHio_WriteUpperLayer(nullptr, 0, flags | VHio_writeLineStart, pipe);
}

void VHio_ResetEveryOutputToLineStart(int32_t mode) {
    // The pipes that have nothing to emit are reset without a write.
    for (VHio_outputSetNode* n = VHio_currentOutputSet; n != nullptr; n = n->next) {
        if (n->stream == nullptr) continue;
        VHio_outputPipe* pipe = VHio_PipeToReset(mode, n->stream);
        if (pipe == nullptr || VHio_ResetPipeAtOnce(mode, n->writeFlags, pipe)) continue;
        // The upper layer is given no stream, so VHio_currentStream is set for the write and then
        // put back.
        VHio_stream* previous = VHio_currentStream;
        VHio_currentStream = n->stream;
        VHio_WriteUpperLayer(nullptr, 0, n->writeFlags | VHio_writeLineStart, n->stream->pipe);
        VHio_currentStream = previous;
    }
}
