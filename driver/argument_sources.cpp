// Argument sources: the command line, arguments files, project files,
// library files and the environment block, read through one stack.
#include "driver/argument_sources.h"

#include "driver/driver.h"
#include "driver/options.h"
#include "driver/project_file.h"
#include "system/channels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// A block of argument storage: stored texts never span blocks and are freed
// only with the whole chain at the end of the run.
struct VHsup_storageBlock {
    // Links the blocks oldest first, starting at firstBlock; only the last one, currentBlock,
    // takes new texts.
    VHsup_storageBlock* next;
    // Bytes taken so far, terminators included, so the next text starts at text + used; it never
    // passes size.
    size_t used;
    size_t size;
    char text[1];  // size bytes follow
};

// A text block of the environment block.
struct VHsup_environmentText {
    // Links newest first, the reverse of the storage blocks: a new block goes in front, and only
    // the front block takes texts.
    VHsup_environmentText* next;
    size_t used;
    size_t size;
    char text[1];
};

namespace {

// Least size of a storage block; a longer text gets a block of its own length.
constexpr size_t storageBlockBytes = 8000;
// Deepest stack of argument sources: a file that names itself (directly or
// through others) stops here instead of exhausting memory.
constexpr int maxSourceDepth = 100;
constexpr size_t environmentBlockBytes = 2048;

// The memory is zeroed and callers depend on it: a new source starts with no channel, prefix or
// pushed-back characters, and a new block with used at 0 and no next.
void* allocateOrStop(size_t size) {
    void* p = std::calloc(1, size);
    if (p == nullptr) VHsup_FatalExit(1, 0);
    return p;
}

// Reports a failed read of a file source and stops.
[[noreturn]] void readFailed(const VHsup_argumentSource* source) {
    VHsup_WriteLogText("Error while reading arguments file.\n");
    std::string line = "For file '";
    line += source->fileName != nullptr ? source->fileName : "";
    line += "'.\n";
    VHsup_WriteLogText(line.c_str());
    VHsup_FatalExit(0, 0);
}

// The next character of a file source, or -1 at its end.
int nextCharacter(VHsup_argumentSource* source) {
    // Pushed-back characters come first, the last one pushed leaving first; then a plain file's
    // prefix, then its channel. Any other order would hand out characters out of file order.
    if (source->pushedCount > 0) return source->pushed[--source->pushedCount];
    if (source->projectFlag) {
        int atEnd = 0;
        int c = VHsup_NextProjectCharacter(source->project, &atEnd);
        return atEnd ? -1 : c;
    }
    if (source->prefix != nullptr) {
        if (source->prefixPosition < source->prefix->size())
            return static_cast<unsigned char>((*source->prefix)[source->prefixPosition++]);
        // The pointer is cleared along with the delete because VHsup_PopArgumentSource and
        // VHsup_ReleaseArgumentSources delete the prefix too.
        delete source->prefix;
        source->prefix = nullptr;
    }
    VHsys_channel* channel = source->channel;
    char c;
    size_t got = 0;
    int r = channel->read(channel, 1, &c, &got);
    // A character counts only when both the count and the status agree. The end needs nothing read
    // and the channel's own confirmation; any other outcome is a read error, so a failed read does
    // not pass for a short file.
    if (got == 1 && r == 1) return static_cast<unsigned char>(c);
    if (got == 0 && r != 5 && channel->endOfInput(channel) == 1) return -1;
    readFailed(source);
}

// Works as a small stack. A negative c is ignored, so callers may push back whatever nextCharacter
// returned, even at the end of input.
void pushBack(VHsup_argumentSource* source, int c) {
    if (c >= 0 && source->pushedCount < 4)
        source->pushed[source->pushedCount++] = static_cast<unsigned char>(c);
}

// Hands out one element as one word token. Quotes, comments and escapes in it are not interpreted,
// and the kind is a word even when the element contains blanks. A null element reports the end,
// just as reaching vectorCount does.
int vectorNextArgument(VHsup_argumentSources* sources, VHsup_argumentSource* source) {
    if (source->vectorIndex >= source->vectorCount) return 0;
    const char* element = source->vector[source->vectorIndex++];
    if (element == nullptr) return 0;
    size_t length = std::strlen(element);
    // Checked before the copy, since the argument buffer has room for only VHsup_argumentLimit
    // characters and a terminator.
    if (length >= VHsup_argumentLimit) {
        VHsup_ReportLongArgument(element);
        VHsup_ExitAfterInternalError(0, 0);
    }
    std::memcpy(sources->argument, element, length + 1);
    sources->argumentLength = length;
    sources->tokenKind = VHsup_tokenWord;
    return 1;
}

// The tokenizer of arguments files, project option texts and library files.
int fileNextArgument(VHsup_argumentSources* sources, VHsup_argumentSource* source) {
    // Characters go straight into the shared argument buffer, so each call overwrites the token
    // before it; callers copy what they keep. The text "ab" _ 'cd' x gives the string abcd: the
    // closing quote makes the kind a string, the joiner lets the next quote reopen it, and x is
    // pushed back to become the next token.
    char* out = sources->argument;
    size_t length = 0;
    int kind = VHsup_tokenWord;
    // Holds the quote character that is open, or 0. Only the same character closes it, so ' inside
    // "..." is plain text. While it is set, the kind is a word.
    int quote = 0;
    bool escape = false;
    bool comment = false;
    bool joiner = false;

    auto add = [&](int c) {
        // Tested before the store, which keeps the last byte of the buffer free for the terminator
        // that finish writes.
        if (length == VHsup_argumentLimit) {
            out[length] = '\0';
            VHsup_ReportLongArgument(out);
            VHsup_ExitAfterInternalError(0, 0);
        }
        out[length++] = static_cast<char>(c);
    };
    auto finish = [&]() {
        out[length] = '\0';
        sources->argumentLength = length;
        sources->tokenKind = kind;
        return 1;
    };

    for (;;) {
        int c = nextCharacter(source);
        if (c < 0) {
            if (quote != 0) {
                VHsup_WriteLogText("Arguments file ended inside a string.\n");
                VHsup_FatalExit(0, 0);
            }
            // The kind is tested as well as the length so that an empty string "" at the end of
            // the file still counts as a token.
            if (length > 0 || kind == VHsup_tokenString) return finish();
            return 0;
        }
        if (comment) {
            // The newline is consumed with the comment. After a closed string the token is still
            // open here, so a joiner and another string may follow on a later line.
            if (c == '\n') comment = false;
            continue;
        }
        if (escape) {
            escape = false;
            // The character after the escape is stored without looking at its class: "a%"b" gives
            // a"b, and %% inside quotes gives one %.
            add(c);
            continue;
        }
        switch (sources->classes[c]) {
        case VHsup_classSeparator:
            // Only a started word ends at a blank. Leading blanks are skipped, and blanks after a
            // closed string are passed over because a joiner may still follow.
            if (quote != 0)
                add(c);
            else if (kind == VHsup_tokenWord && length >= 1)
                return finish();
            break;
        case VHsup_classEscape:
            // The escape works only inside quotes; in a bare word such as 50% the character is
            // kept as it is.
            if (quote != 0) {
                escape = true;
                break;
            }
            if (kind == VHsup_tokenString) {
                pushBack(source, c);
                return finish();
            }
            add(c);
            break;
        case VHsup_classQuote:
            if (quote == 0) {
                // A quote in the middle of a word continues the same token: ab"c d" becomes the
                // string abc d.
                if (kind == VHsup_tokenWord) {
                    quote = c;
                } else if (joiner) {
                    quote = c;
                    // Back to a word until the closing quote, which makes it a string again; the
                    // new piece is appended to the text already in the buffer.
                    kind = VHsup_tokenWord;
                    joiner = false;
                } else {
                    // A second string without a joiner is a token of its own: 'a''b' gives a, then
                    // b on the next call.
                    pushBack(source, c);
                    return finish();
                }
            } else if (c == quote) {
                kind = VHsup_tokenString;
                quote = 0;
            } else {
                add(c);
            }
            break;
        case VHsup_classComment:
            if (quote != 0) {
                add(c);
            } else if (kind == VHsup_tokenWord && length >= 1) {
                // The comment character goes back so that the word ends here and the next call
                // skips the comment. With x;note the first call returns x.
                pushBack(source, c);
                return finish();
            } else {
                comment = true;
            }
            break;
        case VHsup_classJoiner:
            // Joins only after a closed string. In a bare word such as my_file, and inside quotes,
            // where the kind is still a word, the character is text.
            if (kind == VHsup_tokenString)
                joiner = true;
            else
                add(c);
            break;
        default:  // ordinary
            if (kind == VHsup_tokenString) {
                // The character belongs to the next token, so it must be put back before the
                // string is returned.
                pushBack(source, c);
                return finish();
            }
            add(c);
            break;
        }
    }
}

// Reads a "#!" first line of an arguments file; any other first characters
// are put back.
void skipInterpreterLine(VHsup_argumentSource* source) {
    // When the line is not an interpreter line, c2 is pushed back before c1, because the last one
    // pushed is read first; the other order would swap the file's first two characters. In an
    // empty file c1 is -1 and pushBack drops it.
    int c1 = nextCharacter(source);
    if (c1 == '#') {
        int c2 = nextCharacter(source);
        if (c2 == '!') {
            int c;
            while ((c = nextCharacter(source)) >= 0 && c != '\n') {}
            return;
        }
        pushBack(source, c2);
    }
    pushBack(source, c1);
}

void writeForFile(const char* name) {
    std::string line = "For file '";
    line += name;
    line += "'.\n";
    VHsup_WriteLogText(line.c_str());
}

}  // namespace

// Returns null when memory runs out, unlike the allocations that stop the run. The class table is
// not filled here: VHsup_SetArgumentClasses must run before a file source is read, while vector
// sources do not use the table.
VHsup_argumentSources* VHsup_CreateArgumentSources() {
    auto* sources =
        static_cast<VHsup_argumentSources*>(std::calloc(1, sizeof(VHsup_argumentSources)));
    if (sources == nullptr) return nullptr;
    // One byte more than the limit, for the terminator of a token of full length.
    sources->argument = static_cast<char*>(std::calloc(1, VHsup_argumentLimit + 1));
    sources->keywordBuffer = static_cast<char*>(std::calloc(1, VHsup_argumentLimit + 1));
    if (sources->argument == nullptr || sources->keywordBuffer == nullptr) {
        std::free(sources->argument);
        std::free(sources->keywordBuffer);
        std::free(sources);
        return nullptr;
    }
    sources->tokenKind = VHsup_tokenWord;
    return sources;
}

// Decides how fileNextArgument treats each byte. The ordinary class is filled in first and the
// exceptions set over it, so bytes not named here, including those above 127, are plain text.
void VHsup_SetArgumentClasses(VHsup_argumentSources* sources) {
    std::memset(sources->classes, VHsup_classOrdinary, sizeof sources->classes);
    sources->classes[static_cast<unsigned char>(' ')] = VHsup_classSeparator;
    sources->classes[static_cast<unsigned char>('\t')] = VHsup_classSeparator;
    sources->classes[static_cast<unsigned char>('\n')] = VHsup_classSeparator;
    sources->classes[static_cast<unsigned char>('\r')] = VHsup_classSeparator;
    sources->classes[static_cast<unsigned char>('%')] = VHsup_classEscape;
    sources->classes[static_cast<unsigned char>('"')] = VHsup_classQuote;
    sources->classes[static_cast<unsigned char>('\'')] = VHsup_classQuote;
    sources->classes[static_cast<unsigned char>(';')] = VHsup_classComment;
    sources->classes[static_cast<unsigned char>('_')] = VHsup_classJoiner;
}

// Pushes a new source on top, so it is read before the ones below, which resume once it is popped.
// The type only selects the tokenizer and is not kept in the source; the caller fills in the rest
// before the first read.
VHsup_argumentSource* VHsup_AllocateCmdLineFile(VHsup_argumentSources* sources, int type) {
    if (type != VHsup_sourceVector && type != VHsup_sourceFile && type != VHsup_sourceIncluded) {
        VHsup_WriteLogText("Bad arg to VHsup_AllocateCmdLineFile");
        VHsup_FatalExit(1, 1);
    }
    auto* source = static_cast<VHsup_argumentSource*>(allocateOrStop(sizeof(VHsup_argumentSource)));
    source->nextArgument = type == VHsup_sourceVector ? vectorNextArgument : fileNextArgument;
    source->below = sources->top;
    sources->top = source;
    return source;
}

// The vector is borrowed and must stay valid while the source is on the stack. The count is an end
// index, not a number of elements from first: count 5 with first 1 reads elements 1 to 4.
void VHsup_PushVectorSource(VHsup_argumentSources* sources, int count, char** vector, int first) {
    VHsup_argumentSource* source = VHsup_AllocateCmdLineFile(sources, VHsup_sourceVector);
    source->vectorCount = count;
    source->vector = vector;
    source->vectorIndex = first;
}

// Pushes the opened file or stops the run, so callers get no failure result. The name is kept by
// pointer for later error messages and must outlive the source. A VHsup_sourceFile goes through
// the project reader, which finds out whether it is a project file; an included file is read
// directly from its channel.
void VHsup_OpenArgumentSource(VHsup_argumentSources* sources, const char* fileName, int type,
                              int isArgumentsFile) {
    if (type != VHsup_sourceFile && type != VHsup_sourceIncluded) {
        VHsup_WriteLogText("Bad type in open-args.\n");
        VHsup_FatalExit(0, 0);
    }
    int depth = 0;
    // Counts the sources already on the stack: with 99 the file becomes the hundredth, with 100 it
    // is refused.
    for (const VHsup_argumentSource* s = sources->top; s != nullptr; s = s->below) ++depth;
    if (depth >= maxSourceDepth) {
        VHsup_WriteLogText("Arguments files are nested too deeply.\n");
        writeForFile(fileName);
        VHsup_FatalExit(0, 0);
    }
    if (type == VHsup_sourceFile) {
        if (!VHsup_OpenProjectFile(fileName)) {
            VHsup_WriteLogFormat("%sFor file '%s'.\n", "Cannot open command line arguments file.\n",
                                 fileName);
            VHsup_FatalExit(0, 0);
        }
        int read = VHsup_ReadProjectFile();
        if (!read) {
            VHsup_CloseProjectFile();
            VHsup_WriteLogFormat("Error parsing options file '%s'\non line %d.\n", fileName,
                                 VHsup_ProjectLine());
            VHsup_FatalExit(0, 0);
        }
        VHsup_projectFile* project = VHsup_TopProjectFile();
        if (project != nullptr && project->projectFlag) {
            VHsup_CloseProjectFile();
            // The channel of this source stays null, as its characters come from the project;
            // popping it therefore has nothing to close.
            VHsup_argumentSource* source = VHsup_AllocateCmdLineFile(sources, type);
            source->fileName = fileName;
            source->projectFlag = 1;
            source->project = project;
            return;
        }
        // A plain arguments file: read on through the open channel, starting
        // with what the project reader already took.
        std::string consumed;
        // The channel now belongs to the new source, and VHsup_PopArgumentSource closes it.
        VHsys_channel* channel = VHsup_TakeProjectChannel(&consumed);
        VHsup_argumentSource* source = VHsup_AllocateCmdLineFile(sources, type);
        source->fileName = fileName;
        source->channel = channel;
        // Without the prefix, the start of the file that the project reader has already consumed
        // would be missing from the arguments.
        if (!consumed.empty()) source->prefix = new std::string(std::move(consumed));
        if (isArgumentsFile) skipInterpreterLine(source);
        return;
    }
    VHsys_channel* channel = nullptr;
    int32_t kind = type == VHsup_sourceFile ? 3 : VHsys_kindIncludePath;
    if (VHsys_OpenChannelByName(fileName, kind, VHsys_modeTextRead, &channel) != 1) {
        VHsup_WriteLogText(type == VHsup_sourceFile
                               ? "Cannot open command line arguments file.\n"
                               : "Error encountered while opening library file.\n");
        writeForFile(fileName);
        VHsup_FatalExit(0, 0);
    }
    VHsup_argumentSource* source = VHsup_AllocateCmdLineFile(sources, type);
    source->fileName = fileName;
    source->channel = channel;
    if (isArgumentsFile) skipInterpreterLine(source);
}

// A result of 0 means the top source is at its end or the stack is empty. The finished source is
// not popped here; the caller does that with VHsup_PopArgumentSource and then reads on from the
// one below.
int VHsup_NextArgument(VHsup_argumentSources* sources) {
    VHsup_argumentSource* source = sources->top;
    if (source == nullptr) return 0;
    return source->nextArgument(sources, source);
}

// Returns whether a source is left to read. Stored arguments stay valid, as their texts live in
// the storage blocks and not in the source.
int VHsup_PopArgumentSource(VHsup_argumentSources* sources) {
    VHsup_argumentSource* source = sources->top;
    if (source == nullptr) return 0;
    sources->top = source->below;
    VHsys_channel* channel = source->channel;
    delete source->prefix;
    std::free(source);
    if (channel != nullptr && channel->close(channel) != 1) {
        VHsup_WriteLogText("Error while closing arguments file.\n");
        VHsup_FatalExit(0, 0);
    }
    return sources->top != nullptr;
}

// Works in two stages. With full 0 the sources and token buffers go, but stored arguments and the
// environment block stay valid; no more tokens can be read. With full set everything goes,
// including the structure itself. The cleared pointers let a full release follow a partial one.
void VHsup_ReleaseArgumentSources(VHsup_argumentSources* sources, int full) {
    if (sources == nullptr) return;
    while (sources->top != nullptr) {
        VHsup_argumentSource* source = sources->top;
        sources->top = source->below;
        if (source->channel != nullptr) source->channel->close(source->channel);
        delete source->prefix;
        std::free(source);
    }
    std::free(sources->argument);
    sources->argument = nullptr;
    std::free(sources->keywordBuffer);
    sources->keywordBuffer = nullptr;
    if (!full) return;
    VHsup_ReleaseEnvironmentBlock(sources->environment);
    sources->environment = nullptr;
    for (VHsup_storageBlock* b = sources->firstBlock; b != nullptr;) {
        VHsup_storageBlock* next = b->next;
        std::free(b);
        b = next;
    }
    std::free(sources);
}

// Copies the text into the current block and returns an address that does not move, since blocks
// are not reallocated. Needed for each token that must survive the next VHsup_NextArgument call.
const char* VHsup_StoreArgument(VHsup_argumentSources* sources, const char* text) {
    size_t need = std::strlen(text) + 1;
    VHsup_storageBlock* block = sources->currentBlock;
    // Room left at the end of a block is given up. With 7990 of 8000 bytes used, a text of 20
    // characters needs 21, so a new block is started.
    if (block == nullptr || block->size - block->used < need) {
        size_t size = need > storageBlockBytes ? need : storageBlockBytes;
        auto* fresh =
            static_cast<VHsup_storageBlock*>(allocateOrStop(sizeof(VHsup_storageBlock) + size));
        fresh->size = size;
        if (block == nullptr)
            sources->firstBlock = fresh;
        else
            block->next = fresh;
        sources->currentBlock = block = fresh;
    }
    char* copy = block->text + block->used;
    std::memcpy(copy, text, need);
    block->used += need;
    return copy;
}

// Grows the array by one pointer and stores a copy of the text. The array must be null or come
// from the malloc family, and its address may change with each call. It gets no null at its end,
// so the count is the only limit.
void VHsup_AppendArgument(VHsup_argumentSources* sources, int32_t* count, const char*** array,
                          const char* text) {
    auto* grown = static_cast<const char**>(std::realloc(*array, sizeof(char*) * (*count + 1)));
    if (grown == nullptr) VHsup_FatalExit(0, 0);
    grown[*count] = VHsup_StoreArgument(sources, text);
    *array = grown;
    ++*count;
}

namespace {

// Texts go into blocks that stay in place, so the vector may be reallocated without touching the
// addresses it holds.
void addEnvironmentText(VHsup_environmentBlock* block, const std::string& text) {
    size_t need = text.size() + 1;
    VHsup_environmentText* current = block->blocks;
    if (current == nullptr || current->size - current->used < need) {
        // A text of 2047 characters fills a standard block exactly with its terminator; one of
        // 2048 needs 2049 bytes and gets a block of 4096.
        size_t size = text.size() >= environmentBlockBytes ? text.size() + environmentBlockBytes
                                                           : environmentBlockBytes;
        auto* fresh = static_cast<VHsup_environmentText*>(
            allocateOrStop(sizeof(VHsup_environmentText) + size));
        fresh->size = size;
        fresh->next = current;
        block->blocks = current = fresh;
    }
    char* copy = current->text + current->used;
    std::memcpy(copy, text.c_str(), need);
    current->used += need;
    // Keeps one slot free for the closing null. With capacity 9 and 8 entries, the ninth entry
    // first doubles the vector to 18.
    if (block->count + 1 >= block->capacity) {
        int capacity = block->capacity * 2;
        auto* grown = static_cast<char**>(std::realloc(block->vector, sizeof(char*) * capacity));
        if (grown == nullptr) VHsup_FatalExit(0, 0);
        block->vector = grown;
        block->capacity = capacity;
    }
    block->vector[block->count++] = copy;
    block->vector[block->count] = nullptr;
}

std::string withSlash(const std::string& s) { return !s.empty() && s.back() == '/' ? s : s + "/"; }

// Calls each for every nonempty element of a colon-separated list; a::b: gives a and b. Skipping
// empty elements matters because withSlash would turn one into the root directory.
template <class Each>
void forEachElement(const char* list, Each each) {
    std::string element;
    for (const char* p = list;; ++p) {
        if (*p == ':' || *p == '\0') {
            if (!element.empty()) each(element);
            element.clear();
            if (*p == '\0') return;
        } else {
            element.push_back(*p);
        }
    }
}

}  // namespace

// Turns environment variables into option words followed by their values, as they would stand on a
// command line. The mask selects which variables are read. The result is owned by the caller and
// freed with VHsup_ReleaseEnvironmentBlock.
VHsup_environmentBlock* VHsup_BuildEnvironmentBlock(uint32_t mask) {
    auto* block =
        static_cast<VHsup_environmentBlock*>(allocateOrStop(sizeof(VHsup_environmentBlock)));
    block->capacity = 9;
    block->vector = static_cast<char**>(allocateOrStop(sizeof(char*) * block->capacity));
    // Entry 0 is a marker, so real options start at index 1 and the block has an entry even when
    // no variable is set.
    addEnvironmentText(block, "#environment start#");
    if (mask & VHsup_envInclude) {
        if (const char* v = std::getenv("QUINTREL_INCLUDE")) {
            forEachElement(v, [&](const std::string& e) {
                addEnvironmentText(block, "-include");
                addEnvironmentText(block, withSlash(e));
            });
        }
    }
    if (mask & VHsup_envTempPrefix) {
        // An empty value names no directory: it would put temporary files in "/".
        const char* v = std::getenv("QUINTREL_TEMPPFX");
        if (v != nullptr && *v != '\0') {
            addEnvironmentText(block, "-temppfx");
            addEnvironmentText(block, withSlash(v));
        }
    }
    if (mask & VHsup_envXflPath) {
        if (const char* v = std::getenv("QUINTREL_XFLPATH")) {
            forEachElement(v, [&](const std::string& e) {
                addEnvironmentText(block, "-xflpath");
                // An element that already contains =L is passed on unchanged. Another one, such as
                // lib, yields two options: -xflpath lib/ and -xflpath lib/=L.so.
                if (e.find("=L") != std::string::npos) {
                    addEnvironmentText(block, e);
                } else {
                    addEnvironmentText(block, withSlash(e));
                    addEnvironmentText(block, "-xflpath");
                    addEnvironmentText(block, withSlash(e) + "=L.so");
                }
            });
        }
    }
    return block;
}

// Frees the texts with the vector, so pointers taken from the vector end here too.
void VHsup_ReleaseEnvironmentBlock(VHsup_environmentBlock* block) {
    if (block == nullptr) return;
    for (VHsup_environmentText* t = block->blocks; t != nullptr;) {
        VHsup_environmentText* next = t->next;
        std::free(t);
        t = next;
    }
    std::free(block->vector);
    std::free(block);
}

// Shows at most 25 characters. An argument without a leading dash gets one and contributes up to
// 24 of its own, which keeps both forms the same length.
void VHsup_ReportLongArgument(const char* argument) {
    std::string text = "An argument exceeded maximum size of 2048.\nFor argument : '";
    if (argument[0] == '-') {
        text.append(argument, strnlen(argument, 25));
    } else {
        text += '-';
        text.append(argument, strnlen(argument, 24));
    }
    text += "...'\n";
    VHsup_WriteLogText(text.c_str());
}

namespace {

[[noreturn]] void libraryFileError(const char* message, const VHsup_argumentSources* sources) {
    VHsup_WriteLogText(message);
    std::string line = "In file: '";
    // The failing file is still on top, because reaching its end does not pop it.
    const char* name = sources->top != nullptr ? sources->top->fileName : nullptr;
    line += name != nullptr ? name : "";
    line += "'.\n";
    VHsup_WriteLogText(line.c_str());
    VHsup_FatalExit(0, 0);
}

// The next token of the top source that must be a string.
const char* libraryString(VHsup_argumentSources* sources, const char* missing,
                          const char* notString) {
    // Reads from the top source only, so a declaration must be complete within the file where it
    // starts; its strings cannot continue in the including file.
    if (!VHsup_NextArgument(sources)) libraryFileError(missing, sources);
    if (sources->tokenKind != VHsup_tokenString) libraryFileError(notString, sources);
    // Must be copied: the next token overwrites the buffer.
    return VHsup_StoreArgument(sources, sources->argument);
}

}  // namespace

// Adds the pairs of each file to the run's mappings in reading order, after those already there.
// The stack should be empty on entry, since the loop reads until nothing is left on it and would
// take an earlier source for library text.
void VHsup_ReadLibraryFiles(VHsup_argumentSources* sources, VHvm_runRequest* run, int32_t count,
                            const char* const* names) {
    static const char missingPair[] =
        "The LIBRARY declaration is missing one or both of its required string arguments.\n";
    static const char pairNotStrings[] = "The LIBRARY declaration arguments must be strings.\n";
    for (int32_t i = 0; i < count; ++i) {
        VHsup_OpenArgumentSource(sources, names[i], VHsup_sourceFile, 0);
        // Set when the argument buffer already holds the next token, read ahead while looking for
        // a further pair; the next round then uses it instead of reading another.
        bool haveToken = false;
        while (sources->top != nullptr) {
            if (!haveToken && !VHsup_NextArgument(sources)) {
                VHsup_PopArgumentSource(sources);
                continue;
            }
            haveToken = false;
            char* keyword = sources->keywordBuffer;
            // The lower-case copy makes keywords match in either case and leaves the original
            // spelling for the error message.
            std::memcpy(keyword, sources->argument, sources->argumentLength + 1);
            for (char* p = keyword; *p != '\0'; ++p)
                if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
            bool word = sources->tokenKind == VHsup_tokenWord;
            if (word && std::strcmp(keyword, "include") == 0) {
                const char* file = libraryString(
                    sources, "The INCLUDE declaration is missing a string argument.\n",
                    "The INCLUDE declaration must be a string argument.\n");
                // The included file is now on top and is read to its end before the rest of this
                // one, so its mappings come in at the place of the INCLUDE.
                VHsup_OpenArgumentSource(sources, file, VHsup_sourceIncluded, 0);
            } else if (word && std::strcmp(keyword, "library") == 0) {
                // One or more pairs of strings; a word after a complete pair is
                // the next keyword.
                const char* library = libraryString(sources, missingPair, pairNotStrings);
                for (;;) {
                    const char* file = libraryString(sources, missingPair, pairNotStrings);
                    auto* grown = static_cast<VHvm_libraryMapping*>(
                        std::realloc(run->libraryMappings,
                                     sizeof(VHvm_libraryMapping) * (run->libraryMappingCount + 1)));
                    if (grown == nullptr) VHsup_FatalExit(0, 0);
                    // The record refers to texts in argument storage, so that storage must last as
                    // long as the mappings are used.
                    grown[run->libraryMappingCount++] = {library, file};
                    run->libraryMappings = grown;
                    if (!VHsup_NextArgument(sources))
                        break;  // the source is at its end: popped on the next round
                    if (sources->tokenKind != VHsup_tokenString) {
                        // With library "a" "f1" "b" "f2" include "x", two mappings are stored and
                        // the word include is kept for the next round.
                        haveToken = true;
                        break;
                    }
                    // Another string starts a new pair, so its second half is now required: three
                    // strings after LIBRARY end in the missing-argument error.
                    library = VHsup_StoreArgument(sources, sources->argument);
                }
            } else {
                std::string text =
                    "Invalid text in library file. Only LIBRARY and INCLUDE declarations are "
                    "allowed.\nFor text: '";
                text += sources->argument;
                text += "'.\n";
                VHsup_WriteLogText(text.c_str());
                VHsup_ExitAfterInternalError(0, 0);
            }
        }
    }
}
