// The project file reader: a small hand-written XML reader that accepts the
// one shape of a project file (see project_file.h) and nothing else.
#include "driver/project_file.h"

#include "system/channels.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The records of the files offered so far, newest on top.
VHsup_projectFile* topRecord = nullptr;

// Longest tag text between "<" and ">".
constexpr size_t maxTagLength = 2047;
// Size of the pieces in which the file is read.
constexpr size_t pieceSize = 2048;

// Thrown when the file starts like a project file but breaks the rules.
struct Malformed {};
// Thrown before the root element when the file is not a project file.
struct NotProject {};

class Reader {
  public:
    explicit Reader(VHsys_channel* channel) : channel_(channel) {}
    Reader(const char* text, size_t length) : text_(text), textLength_(length) {}

    // The next byte, or -1 at the end of the input.
    int get() {
        int c;
        if (!pushed_.empty()) {
            c = pushed_.back();
            pushed_.pop_back();
        } else {
            if (piecePos_ == pieceLength_ && !fill()) return -1;
            c = static_cast<unsigned char>(piece_[piecePos_++]);
        }
        if (c == '\n') ++line_;
        return c;
    }

    void unget(int c) {
        if (c < 0) return;
        if (c == '\n') --line_;
        pushed_.push_back(c);
    }

    int line() const { return line_; }

    // Every byte read from the channel so far, in order.
    const std::string& consumed() const { return consumed_; }

  private:
    bool fill() {
        piecePos_ = pieceLength_ = 0;
        if (text_ != nullptr) {
            size_t n = textLength_ - textPos_;
            if (n == 0) return false;
            if (n > pieceSize) n = pieceSize;
            std::memcpy(piece_, text_ + textPos_, n);
            textPos_ += n;
            pieceLength_ = n;
            return true;
        }
        if (channel_ == nullptr || atEnd_) return false;
        size_t got = 0;
        int r = channel_->read(channel_, pieceSize, piece_, &got);
        if (r != 1 || got == 0) atEnd_ = true;
        pieceLength_ = got;
        consumed_.append(piece_, got);
        return got > 0;
    }

    VHsys_channel* channel_ = nullptr;
    const char* text_ = nullptr;
    size_t textLength_ = 0;
    size_t textPos_ = 0;
    bool atEnd_ = false;
    char piece_[pieceSize];
    size_t pieceLength_ = 0;
    size_t piecePos_ = 0;
    std::vector<int> pushed_;
    int line_ = 1;
    std::string consumed_;
};

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n'; }

char* copyText(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p == nullptr) throw Malformed{};
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

class Parser {
  public:
    Parser(Reader& in, VHsup_projectFile* record) : in_(in), record_(record) {}

    void parse() {
        readFirstLine();
        // Before the root element anything unexpected means that this is a
        // plain arguments file.
        if (!skipMarkup(false)) throw NotProject{};
        if (in_.get() != '<') throw NotProject{};
        std::string tag;
        if (!readTag(tag) || tag != "quintrel-project") throw NotProject{};
        record_->projectFlag = 1;
        parseRoot();
        if (!skipMarkup(true) || in_.get() != -1) throw Malformed{};
    }

  private:
    void readFirstLine() {
        int c1 = in_.get();
        if (c1 == '#') {
            int c2 = in_.get();
            if (c2 == '!') {
                std::string line;
                int c;
                while ((c = in_.get()) != -1 && c != '\n') line.push_back(static_cast<char>(c));
                record_->firstLine = copyText(line);
                return;
            }
            in_.unget(c2);
        }
        in_.unget(c1);
    }

    // Reads up to and including the end text of a comment or processing
    // instruction; false at the end of the input.
    bool skipUntil(const char* end) {
        size_t n = std::strlen(end);
        std::string window;
        int c;
        while ((c = in_.get()) != -1) {
            window.push_back(static_cast<char>(c));
            if (window.size() > n) window.erase(0, 1);
            if (window == end) return true;
        }
        return false;
    }

    // After a "<": when a comment or processing instruction starts here, skips
    // it and returns 1; when something else starts, puts back what it read and
    // returns 0; -1 when the input ends inside a comment.
    int skipCommentOrPi() {
        int c = in_.get();
        if (c == '?') return skipUntil("?>") ? 1 : -1;
        if (c == '!') {
            int d = in_.get();
            if (d == '-') {
                int e = in_.get();
                if (e == '-') return skipUntil("-->") ? 1 : -1;
                in_.unget(e);
            }
            in_.unget(d);
        }
        in_.unget(c);
        return 0;
    }

    // Skips blanks, comments and processing instructions; stops before the
    // first other character. False when the input ends inside a comment or
    // processing instruction.
    bool skipMarkup(bool) {
        for (;;) {
            int c = in_.get();
            if (isSpace(c)) continue;
            if (c == '<') {
                int r = skipCommentOrPi();
                if (r == 1) continue;
                if (r < 0) return false;
            }
            in_.unget(c);
            return true;
        }
    }

    // Reads the tag text after "<" up to ">"; false at the end of the input
    // or when the tag is too long.
    bool readTag(std::string& tag) {
        tag.clear();
        int c;
        while ((c = in_.get()) != -1 && c != '>') {
            if (tag.size() == maxTagLength) return false;
            tag.push_back(static_cast<char>(c));
        }
        return c == '>';
    }

    // The next tag inside the root: blanks, comments and processing
    // instructions first; anything else but a tag is malformed.
    std::string nextTag() {
        if (!skipMarkup(true) || in_.get() != '<') throw Malformed{};
        std::string tag;
        if (!readTag(tag)) throw Malformed{};
        return tag;
    }

    void expectEndTag(const char* name) {
        if (in_.get() != '<') throw Malformed{};
        std::string tag;
        if (!readTag(tag) || tag.size() < 1 || tag[0] != '/' ||
            tag.compare(1, std::string::npos, name) != 0)
            throw Malformed{};
    }

    // An entity reference after "&": one character of code 0 to 255.
    char readReference() {
        std::string name;
        int c;
        while ((c = in_.get()) != ';') {
            if (c == -1 || name.size() == 5) throw Malformed{};
            name.push_back(static_cast<char>(c));
        }
        if (name == "amp") return '&';
        if (name == "apos") return '\'';
        if (name == "gt") return '>';
        if (name == "lt") return '<';
        if (name == "quot") return '"';
        if (name.size() < 2 || name[0] != '#') throw Malformed{};
        bool hex = name[1] == 'x';
        size_t first = hex ? 2 : 1;
        size_t digits = name.size() - first;
        if (digits == 0 || digits > 3) throw Malformed{};
        int value = 0;
        for (size_t i = first; i < name.size(); ++i) {
            char d = name[i];
            int v;
            if (d >= '0' && d <= '9')
                v = d - '0';
            else if (hex && d >= 'a' && d <= 'f')
                v = d - 'a' + 10;
            else if (hex && d >= 'A' && d <= 'F')
                v = d - 'A' + 10;
            else
                throw Malformed{};
            value = value * (hex ? 16 : 10) + v;
        }
        if (value > 255) throw Malformed{};
        return static_cast<char>(value);
    }

    // Text content up to the next tag, with references replaced and the
    // blanks at both ends removed; stops before the "<" of the tag.
    std::string readText() {
        std::string text;
        size_t keep = 0;  // length without trailing blanks
        int c;
        while (isSpace(c = in_.get())) {}
        for (;; c = in_.get()) {
            if (c == -1) throw Malformed{};
            if (c == '<') {
                int r = skipCommentOrPi();
                if (r < 0) throw Malformed{};
                if (r == 1) continue;
                in_.unget('<');
                break;
            }
            if (c == '&') {
                text.push_back(readReference());
                keep = text.size();
                continue;
            }
            text.push_back(static_cast<char>(c));
            if (!isSpace(c)) keep = text.size();
        }
        text.resize(keep);
        return text;
    }

    void parseRoot() {
        std::string tag = nextTag();
        if (tag != "version") throw Malformed{};
        std::string version = readText();
        expectEndTag("version");
        if (version != "101" && version != "102") throw Malformed{};
        record_->version = version == "101" ? 101 : 102;
        record_->versionText = copyText(version);

        if (nextTag() != "options") throw Malformed{};
        std::string options = readText();
        expectEndTag("options");
        record_->optionText = copyText(options);
        record_->optionLength = options.size();

        tag = nextTag();
        if (tag == "project-settings") {
            parseSettings();
            tag = nextTag();
        }
        if (tag != "/quintrel-project") throw Malformed{};
    }

    void parseSettings() {
        bool haveDirectory = false;
        bool haveIgnore = false;
        for (;;) {
            std::string tag = nextTag();
            if (tag == "/project-settings") return;
            if (tag == "current-directory" && !haveDirectory) {
                haveDirectory = true;
                std::string dir = readText();
                expectEndTag("current-directory");
                record_->currentDirectory = copyText(dir);
            } else if (tag == "ignore-global-options" && !haveIgnore && record_->version != 102) {
                haveIgnore = true;
                expectEndTag("ignore-global-options");
                record_->ignoreGlobalOptions = 1;
            } else if (tag == "selected-variable-list" || tag == "/breakpoint-list") {
                // Lists of a development environment: nothing of them is used.
            } else {
                throw Malformed{};
            }
        }
    }

    Reader& in_;
    VHsup_projectFile* record_;
};

void freeRecordTexts(VHsup_projectFile* r) {
    std::free(r->firstLine);
    std::free(r->versionText);
    std::free(r->optionText);
    std::free(r->currentDirectory);
    r->firstLine = r->versionText = r->optionText = r->currentDirectory = nullptr;
}

// Reads one input into the record; 1 project or not, 0 malformed.
int parseInto(Reader& in, VHsup_projectFile* record, int* line) {
    int result = 1;
    try {
        Parser(in, record).parse();
    } catch (const NotProject&) {
        freeRecordTexts(record);
        record->projectFlag = 0;
    } catch (const Malformed&) {
        result = 0;
    }
    if (line != nullptr) *line = in.line();
    return result;
}

VHsys_channel* openChannel = nullptr;
int lineReached = 1;
// What the reader took from a file that turned out to be no project file.
std::string consumedBytes;

}  // namespace

void VHsup_ResetProjectFiles() {
    topRecord = nullptr;
    openChannel = nullptr;
    lineReached = 1;
    consumedBytes.clear();
}

int VHsup_OpenProjectFile(const char* fileName) {
    VHsys_channel* channel = nullptr;
    if (VHsys_OpenChannelByName(fileName, 3, VHsys_modeTextRead, &channel) != 1) return 0;
    auto* record = static_cast<VHsup_projectFile*>(std::calloc(1, sizeof(VHsup_projectFile)));
    if (record == nullptr) {
        channel->close(channel);
        return 0;
    }
    record->below = topRecord;
    topRecord = record;
    openChannel = channel;
    return 1;
}

int VHsup_ReadProjectFile() {
    if (topRecord == nullptr || openChannel == nullptr) return 0;
    Reader in(openChannel);
    int result = parseInto(in, topRecord, &lineReached);
    consumedBytes.clear();
    if (result == 1 && !topRecord->projectFlag) consumedBytes = in.consumed();
    return result;
}

VHsys_channel* VHsup_TakeProjectChannel(std::string* consumed) {
    VHsys_channel* channel = openChannel;
    openChannel = nullptr;
    consumed->swap(consumedBytes);
    consumedBytes.clear();
    return channel;
}

int VHsup_ProjectLine() { return lineReached; }

void VHsup_CloseProjectFile() {
    if (openChannel != nullptr) openChannel->close(openChannel);
    openChannel = nullptr;
}

VHsup_projectFile* VHsup_TopProjectFile() { return topRecord; }

int VHsup_NextProjectCharacter(VHsup_projectFile* project, int* atEnd) {
    if (project == nullptr || project->optionText == nullptr ||
        project->optionPosition >= project->optionLength) {
        *atEnd = 1;
        return 0;
    }
    *atEnd = 0;
    return static_cast<unsigned char>(project->optionText[project->optionPosition++]);
}

void VHsup_ReleaseProjectFiles() {
    while (topRecord != nullptr) {
        VHsup_projectFile* below = topRecord->below;
        freeRecordTexts(topRecord);
        std::free(topRecord);
        topRecord = below;
    }
}

int VHsup_ParseProjectText(const char* text, size_t length, VHsup_projectFile* record, int* line) {
    Reader in(text, length);
    return parseInto(in, record, line);
}
