// markup-events: runs a markup parser over a file through the nine-operation
// interface and prints its events, as a test program of the parsers.
//
//   markup-events [--kind sgml|xml-kernel|xml] [--esis | --trace] [--dump-dtd] [--catalog FILE]...
//                 [--dir DIR] [--decl FILE] [--chunk N] [--block N] FILE
//
// External entities and the external DTD subset are resolved through SGML
// catalog files (--catalog and SGML_CATALOG_FILES) or relative to the file
// that refers to them, and are read only from the document's directory and
// the --dir directories. Messages go to standard error; the exit status is 0
// when the document raised no error message, 1 otherwise, 2 on a usage or
// driver failure. Under --kind sgml (the default) a file that begins with an
// XML declaration is not parsed: the message names the kind that reads it.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "markup/kernel/element_stack.h"
#include "markup/kernel/dtd_dump.h"
#include "markup/kernel/kernel.h"
#include "markup/kernel/xml_mode.h"
#include "markup/kernel/xml_parser.h"
#include "markup_parser.h"
#include "system/message_texts.h"

namespace {

constexpr size_t kInputBufferSize = 16484;  // as the markup run time uses
constexpr size_t kGiveBackThreshold = 16384;
constexpr size_t kFirstBlock = 8192;
constexpr uint64_t kMaxEntityOpenings = 100000;
constexpr uint64_t kMaxReplacementBytes = 64ull << 20;
constexpr uint64_t kMaxSteps = 200000000;

struct Options {
    std::string kind = "sgml";
    bool esis = false;
    bool trace = false;
    bool dumpDtd = false;  // --dump-dtd: the whole DTD when it is complete
    std::vector<std::string> catalogs;
    std::vector<std::string> dirs;
    std::string decl;
    size_t chunk = 0;  // 0: the whole input at once
    size_t block = kFirstBlock;
    std::string file;
};

// One input the driver feeds: the document or an external entity.
struct Feed {
    std::string path;
    std::string data;
    size_t fed = 0;  // bytes handed to the parser so far
    size_t windowBase = 0;  // file offset of the parser buffer's first byte
    // --decl: the declaration file's text stands before the document's.
    std::string prefixPath;
    size_t prefixLength = 0;
    std::vector<unsigned char> buffer;
    // Where the line count of the last message stopped.
    size_t countedFrom = 0;
    size_t countedTo = 0;
    long countedLines = 1;
    // A document read from its file as the parser goes (data stays empty):
    // the bytes read but not yet fed, the line feeds of what the parser gave
    // back, and a line feed held until it is known whether anything follows.
    std::FILE* stream = nullptr;
    bool records = false;
    bool streamDone = false;
    bool pendingLineFeed = false;
    std::vector<unsigned char> raw;
    size_t rawPos = 0;
    size_t rawLength = 0;
    long linesGivenBack = 0;
    ~Feed() {
        if (stream) std::fclose(stream);
    }
};

struct CatalogEntry {
    std::string kind;  // PUBLIC, SYSTEM, DOCTYPE, ENTITY
    std::string key;
    std::string path;  // resolved against the catalog's directory
};

std::string Directory(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return std::string();
    return buf;
}

bool ReadFile(const std::string& path, std::string* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out->reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::string NormalisePublic(const std::string& s) {
    std::string out;
    bool space = false;
    for (char ch : s) {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += ch;
    }
    return out;
}

// Reads the entries of an SGML Open catalog (PUBLIC, SYSTEM, DOCTYPE, ENTITY,
// CATALOG); the other keywords are read past with their arguments.
void LoadCatalog(const std::string& file, std::vector<CatalogEntry>* entries, int depth) {
    std::string text;
    if (depth > 8 || !ReadFile(file, &text)) return;
    std::string base = Directory(file);
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size()) {
        char ch = text[i];
        if (isspace(static_cast<unsigned char>(ch))) {
            ++i;
            continue;
        }
        if (ch == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            size_t end = text.find("--", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
            continue;
        }
        if (ch == '"' || ch == '\'') {
            size_t end = text.find(ch, i + 1);
            if (end == std::string::npos) end = text.size();
            tokens.push_back("\x01" + text.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        size_t j = i;
        while (j < text.size() && !isspace(static_cast<unsigned char>(text[j]))) ++j;
        tokens.push_back(text.substr(i, j - i));
        i = j;
    }
    auto arg = [](const std::string& t) { return t.size() && t[0] == '\x01' ? t.substr(1) : t; };
    auto resolve = [&](const std::string& p) {
        return p.size() && p[0] == '/' ? p : base + "/" + p;
    };
    static const std::map<std::string, int> argc = {
        {"PUBLIC", 2},   {"SYSTEM", 2},   {"DOCTYPE", 2},  {"ENTITY", 2},   {"CATALOG", 1},
        {"OVERRIDE", 1}, {"BASE", 1},     {"SGMLDECL", 1}, {"DOCUMENT", 1}, {"DTDDECL", 2},
        {"DELEGATE", 2}, {"LINKTYPE", 2}, {"NOTATION", 2}};
    for (size_t k = 0; k < tokens.size();) {
        std::string kw = tokens[k];
        for (char& ch : kw) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        auto it = argc.find(kw);
        if (it == argc.end()) {
            ++k;
            continue;
        }
        if (k + static_cast<size_t>(it->second) >= tokens.size()) break;
        const std::string a = arg(tokens[k + 1]);
        if (kw == "CATALOG") {
            LoadCatalog(resolve(a), entries, depth + 1);
        } else if (kw == "PUBLIC") {
            entries->push_back({kw, NormalisePublic(a), resolve(arg(tokens[k + 2]))});
        } else if (kw == "SYSTEM" || kw == "DOCTYPE" || kw == "ENTITY") {
            entries->push_back({kw, a, resolve(arg(tokens[k + 2]))});
        }
        k += 1 + static_cast<size_t>(it->second);
    }
}

std::string Escape(const unsigned char* p, size_t n) {
    std::string out;
    char buf[8];
    for (size_t i = 0; i < n; ++i) {
        unsigned char ch = p[i];
        switch (ch) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (ch < 32 || ch == 127) {
                std::snprintf(buf, sizeof buf, "\\x%02x", ch);
                out += buf;
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    return out;
}

// ESIS text: a record end is "\n", a backslash "\\", other control
// characters in octal ("\011" for a TAB), as onsgmls writes them.
std::string EsisEscape(const unsigned char* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char ch = p[i];
        if (ch == 13)
            out += "\\n";
        else if (ch == '\\')
            out += "\\\\";
        else if (ch < 32) {
            const char octal[] = {'\\', '0', static_cast<char>('0' + ch / 8),
                                  static_cast<char>('0' + ch % 8), 0};
            out += octal;
        } else
            out += static_cast<char>(ch);
    }
    return out;
}

// Each line of an SGML entity is a record: a record end (13) before each line
// feed, which is the record start (10) of the next line, as onsgmls's entity
// manager sees it; the line feed that ends the entity starts no record.
// An XML entity's line ends are read as XML's entity handling gives them:
// a carriage return with or without a line feed after it is one line feed.
void NormalizeXmlLineEnds(std::string* text) {
    if (text->find('\r') == std::string::npos) return;
    std::string out;
    out.reserve(text->size());
    for (size_t i = 0; i < text->size(); ++i) {
        char ch = (*text)[i];
        if (ch != '\r') {
            out += ch;
            continue;
        }
        out += '\n';
        if (i + 1 < text->size() && (*text)[i + 1] == '\n') ++i;
    }
    *text = std::move(out);
}

void MakeRecords(std::string* text) {
    std::string out;
    out.reserve(text->size() + text->size() / 32);
    for (size_t i = 0; i < text->size(); ++i) {
        char ch = (*text)[i];
        if (ch != '\n') {
            out += ch;
            continue;
        }
        // A line feed ends its record; it starts another one only when
        // something follows it.
        out += '\r';
        if (i + 1 < text->size()) out += ch;
    }
    *text = std::move(out);
}

class Driver {
  public:
    explicit Driver(const Options& o) : opt_(o) {}
    int Run();

  private:
    bool Allowed(const std::string& path) const;
    std::string Resolve(const VHkrn_entity* e, const std::string& fromDir, std::string* why);
    bool Supply();
    void OpenEntity();
    void SupplyPublicText(VHkrn_entity* e, VHkrn_inputEntity* in);
    void Message(uint32_t code);
    void DriverError(const std::string& text);
    Feed* FeedFor(VHkrn_inputEntity* in);
    bool SupplyStream(Feed* f, VHkrn_inputEntity* in);
    bool GrowBuffer(Feed* f, VHkrn_inputEntity* in);
    Feed* NearestFeed(long* line);
    const std::string* nearestPath_ = nullptr;
    void Print(uint32_t code);
    std::string XmlDetail(uint32_t code, const std::string& detail) const;
    int CreateXmlInstance();
    void FlushText();
    void DumpDtd();
    void PrintAttributes(const VHkrn_attributeDefinition* a);

    const Options& opt_;
    VHkrn_parserInterface api_{};
    VHkrn_parserFrame* ctx_ = nullptr;
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    std::vector<std::string> roots_;
    std::vector<CatalogEntry> catalog_;
    std::map<VHkrn_inputEntity*, std::unique_ptr<Feed>> feeds_;
    uint64_t openings_ = 0;
    uint64_t replacementBytes_ = 0;
    int errors_ = 0;
    bool stopped_ = false;
    uint32_t pendingCode_ = 0;
    std::string pendingText_;
    std::string piText_;
    std::string esisData_;
    // The values of the attributes specified in the start tag being read.
    std::map<const VHkrn_attributeDefinition*, std::string> esisGiven_;
    std::string esisValue_;
    uint32_t esisTokens_ = 0;
    void EsisEvent(uint32_t code);
    void EsisFlush();
    void EsisStart(bool empty);
};

bool Driver::Allowed(const std::string& path) const {
    std::string real = RealPath(path);
    if (real.empty()) return false;
    for (const std::string& root : roots_) {
        if (real == root) return true;
        if (real.compare(0, root.size(), root) == 0 && (root == "/" || real[root.size()] == '/'))
            return true;
    }
    return false;
}

std::string Driver::Resolve(const VHkrn_entity* e, const std::string& fromDir, std::string* why) {
    std::vector<std::string> candidates;
    if (e->publicId && e->publicIdLength) {
        std::string pub = NormalisePublic(
            std::string(reinterpret_cast<const char*>(e->publicId), e->publicIdLength));
        for (const CatalogEntry& c : catalog_)
            if (c.kind == "PUBLIC" && c.key == pub) {
                candidates.push_back(c.path);
                break;
            }
    }
    if (e->systemId && e->systemIdLength) {
        std::string sys(reinterpret_cast<const char*>(e->systemId), e->systemIdLength);
        for (const CatalogEntry& c : catalog_)
            if (c.kind == "SYSTEM" && c.key == sys) {
                candidates.push_back(c.path);
                break;
            }
        if (sys.find("://") == std::string::npos)
            candidates.push_back(sys[0] == '/' ? sys : fromDir + "/" + sys);
    }
    if (candidates.empty() && e->name) {
        std::string name(reinterpret_cast<const char*>(e->name), e->nameLength);
        for (const CatalogEntry& c : catalog_)
            if ((c.kind == "DOCTYPE" || c.kind == "ENTITY") && c.key == name) {
                candidates.push_back(c.path);
                break;
            }
    }
    for (const std::string& p : candidates) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!Allowed(p)) {
            *why = "outside the permitted directories: " + p;
            continue;
        }
        return p;
    }
    if (why->empty()) *why = "no file found";
    return std::string();
}

Feed* Driver::FeedFor(VHkrn_inputEntity* in) {
    auto it = feeds_.find(in);
    return it == feeds_.end() ? nullptr : it->second.get();
}

Feed* Driver::NearestFeed(long* line) {
    for (VHkrn_inputEntity* in = ctx_->input; in; in = in->previous) {
        Feed* f = FeedFor(in);
        if (!f) continue;
        if (f->stream) {
            long n = 1 + f->linesGivenBack +
                     std::count(in->bufferStart, in->scan, static_cast<unsigned char>('\n'));
            nearestPath_ = &f->path;
            *line = n;
            return f;
        }
        size_t off = f->windowBase + static_cast<size_t>(in->scan - in->bufferStart);
        if (off > f->data.size()) off = f->data.size();
        size_t from = 0;
        nearestPath_ = &f->path;
        if (f->prefixLength) {
            if (off < f->prefixLength)
                nearestPath_ = &f->prefixPath;
            else
                from = f->prefixLength;
        }
        // Lines are counted on from the last message's place when it lay
        // before this one, so that many messages cost one pass.
        size_t start = from;
        long n = 1;
        if (f->countedFrom == from && f->countedTo <= off) {
            start = f->countedTo;
            n = f->countedLines;
        }
        for (size_t i = start; i < off; ++i)
            if (f->data[i] == '\n') ++n;
        f->countedFrom = from;
        f->countedTo = off;
        f->countedLines = n;
        *line = n;
        return f;
    }
    *line = 0;
    return nullptr;
}

void Driver::DriverError(const std::string& text) {
    FlushText();
    long line;
    Feed* f = NearestFeed(&line);
    std::fprintf(stderr, "markup-events:%s:%ld: %s\n",
                 f ? nearestPath_->c_str() : opt_.file.c_str(), line, text.c_str());
    ++errors_;
}

void Driver::Message(uint32_t code) {
    FlushText();
    long line;
    Feed* f = NearestFeed(&line);
    uint32_t n = ctx_->message;
    const char* text = "";
    if (VHkrn_messageTextBase + n < VHsys_messageTotal &&
        VHsys_messageTexts[VHkrn_messageTextBase + n])
        text = VHsys_messageTexts[VHkrn_messageTextBase + n];
    std::fprintf(stderr, "markup-events:%s:%ld: %u %s%s\n",
                 f ? nearestPath_->c_str() : opt_.file.c_str(), line, n,
                 code == VHkrn_evWarning ? "warning: " : "", text);
    if (code == VHkrn_evError) ++errors_;
}

void Driver::FlushText() {
    if (pendingCode_ && opt_.trace)
        std::printf(
            "%u %s\n", pendingCode_,
            Escape(reinterpret_cast<const unsigned char*>(pendingText_.data()), pendingText_.size())
                .c_str());
    pendingCode_ = 0;
    pendingText_.clear();
}

void Driver::Print(uint32_t code) {
    if (!opt_.esis && !opt_.trace && !opt_.dumpDtd) return;  // messages only
    VHkrn_inputEntity* in = ctx_->input;
    const unsigned char* span = in->tokenStart;
    size_t spanLength = static_cast<size_t>(in->scan - in->tokenStart);
    bool textEvent = code == VHkrn_evCommentText || code == VHkrn_evData ||
                     code == VHkrn_evIgnoredSectionText || code == VHkrn_evPiText ||
                     code == VHkrn_evIgnoredText;
    if (code == VHkrn_evPiText) piText_.append(reinterpret_cast<const char*>(span), spanLength);
    if (code == VHkrn_evPiStart) piText_.clear();
    if (opt_.esis && opt_.kind != "xml") EsisEvent(code);
    if (code == VHkrn_evPiEnd && opt_.esis) {
        if (opt_.kind == "sgml") {
            // Records: the record start (line feed) is not part of the text.
            std::string text;
            for (char ch : piText_)
                if (ch != '\n') text += ch;
            std::printf("?%s\n",
                        EsisEscape(reinterpret_cast<const unsigned char*>(text.data()), text.size())
                            .c_str());
        } else if (opt_.kind == "xml-kernel") {
            // XML has no records: a line feed is part of the text, escaped as in data.
            std::printf("?%s\n", EsisEscape(reinterpret_cast<const unsigned char*>(piText_.data()),
                                            piText_.size())
                                     .c_str());
        } else {
            std::printf("?%s\n", Escape(reinterpret_cast<const unsigned char*>(piText_.data()),
                                        piText_.size())
                                     .c_str());
        }
    }
    if (opt_.dumpDtd && (code == VHkrn_evDtdComplete || code == VHkrn_evDtdCompleteKept)) {
        FlushText();
        if (opt_.trace) std::printf("%u\n", code);
        std::fputs(VHkrn_DumpDtd(VHkrn_CurrentDtd(ctx_)).c_str(), stdout);
        return;
    }
    if (!opt_.trace) return;
    // Requests for input and memory depend on how the input is fed, not on the
    // document, and are left out of the trace.
    if (code == VHkrn_evNeedInputInConstruct || code == VHkrn_evNeedInput ||
        code == VHkrn_evNeedMemory)
        return;
    if (textEvent) {
        // Runs of text are cut wherever an input buffer ends; one line per run
        // keeps the trace the same however the input is fed.
        if (pendingCode_ != code) FlushText();
        pendingCode_ = code;
        pendingText_.append(reinterpret_cast<const char*>(span), spanLength);
        return;
    }
    FlushText();
    std::string detail;
    switch (code) {
    case VHkrn_evError:
    case VHkrn_evWarning: detail = std::to_string(ctx_->message); break;
    case VHkrn_evDoctypeName: detail = Escape(ctx_->text.start, ctx_->text.length); break;
    case VHkrn_evExternalTextEntityOpened:
    case VHkrn_evEntityOpened:
    case VHkrn_evEntityReferenceAccepted: {
        const VHkrn_entity* e = VHkrn_CurrentEntity(ctx_);
        if (e && e->name)
            detail = Escape(e->name, e->nameLength);
        else if (e && e->publicId)
            detail = "\"" + Escape(e->publicId, e->publicIdLength) + "\"";
        break;
    }
    case VHkrn_evExternalEntityEnd:
    case VHkrn_evInternalEntityEnd: {
        const VHkrn_entity* e = in->entity;
        if (e && e->name) detail = Escape(e->name, e->nameLength);
        break;
    }
    case VHkrn_evCharacterNumber: detail = std::to_string(ctx_->charNumber); break;
    case VHkrn_evCharacterUtf8:
        if (opt_.kind == "xml-kernel") detail = Escape(ctx_->text.start, ctx_->text.length);
        break;
    case VHkrn_evAttributeListStart:
    case VHkrn_evAttributeComplete:
        if (opt_.kind != "xml") {
            const VHkrn_attributeDefinition* a = VHkrn_EventAttribute(ctx_);
            if (a) detail = Escape(a->name, a->nameLength);
        }
        break;
    case VHkrn_evAttributeValueCdata:
    case VHkrn_evAttributeValueTyped:
        // A piece of a CDATA value or a token; the text of an SDATA entity is
        // marked with the entity's name.
        if (opt_.kind != "xml") {
            detail = Escape(ctx_->text.start, ctx_->text.length);
            const VHkrn_entity* e = VHkrn_AttributePieceEntity(ctx_);
            if (e) detail = "[" + Escape(e->name, e->nameLength) + "] " + detail;
            if (uint32_t ch = VHkrn_AttributePieceCharacter(ctx_))
                detail = "&#" + std::to_string(ch) + ";";
        }
        break;
    default: break;
    }
    if (opt_.kind == "xml") detail = XmlDetail(code, detail);
    if (detail.empty())
        std::printf("%u\n", code);
    else
        std::printf("%u %s\n", code, detail.c_str());
    if (code == VHkrn_evDtdComplete || code == VHkrn_evDtdCompleteKept) DumpDtd();
}

// After the DTD is complete the trace lists what the declarations defined:
// the entities (parameter entities first, each table in name order), the
// element types with their minimization, content and exceptions, and the
// notations, with their types, identifiers and replacement texts.
void Driver::DumpDtd() {
    const VHkrn_dtd* d = VHkrn_CurrentDtd(ctx_);
    if (!d) return;
    static const char* const types[] = {
        "TEXT",  "EXTERNAL",       "STARTTAG", "ENDTAG",         "MD",    "MS",    "PI",
        "CDATA", "EXTERNAL-CDATA", "SDATA",    "EXTERNAL-SDATA", "NDATA", "SUBDOC"};
    auto ids = [](const unsigned char* pub, size_t pubLength, const unsigned char* sys,
                  size_t sysLength, bool hasPub, bool hasSys) {
        std::string out;
        if (hasPub) out += " PUBLIC \"" + Escape(pub, pubLength) + "\"";
        if (hasSys) out += " SYSTEM \"" + Escape(sys, sysLength) + "\"";
        return out;
    };
    auto entity = [&](const VHkrn_entity* e, const std::string& name) {
        std::string line = "  ENTITY " + name + " " + (e->type < 13 ? types[e->type] : "?");
        if (VHkrn_IsExternalEntityType(e->type)) {
            line += ids(e->publicId, e->publicIdLength, e->systemId, e->systemIdLength,
                        e->flags & VHkrn_entHasPublicId, e->flags & VHkrn_entHasSystemId);
            if (e->flags & VHkrn_entHasPublicId)
                line += " class " + std::to_string(e->publicTextClass);
            if (e->notation)
                line += " NOTATION " + Escape(e->notation->name, e->notation->nameLength);
        } else {
            line += " \"";
            for (const VHkrn_textPiece* p = e->text; p; p = p->next) {
                if (p->kind == 1)
                    line += "&#" + std::to_string(p->length) + ";";
                else
                    line += Escape(p->text, p->length);
            }
            line += "\"";
        }
        std::printf("%s\n", line.c_str());
    };
    for (const VHkrn_nameRecord* r = VHkrn_NameList(d, TBL_PARAMETER); r; r = r->nextInOrder) {
        auto* e = reinterpret_cast<const VHkrn_entity*>(r);
        if (e->flags & VHkrn_entDeclared) entity(e, "%" + Escape(r->name, r->nameLength));
    }
    for (const VHkrn_nameRecord* r = VHkrn_NameList(d, TBL_GENERAL); r; r = r->nextInOrder) {
        auto* e = reinterpret_cast<const VHkrn_entity*>(r);
        if (e->flags & VHkrn_entDeclared) entity(e, Escape(r->name, r->nameLength));
    }
    if (d->defaultEntity->flags & VHkrn_entDeclared) entity(d->defaultEntity, "#DEFAULT");
    static const char* const contents[] = {"(model)", "(mixed)", "ANY", "EMPTY", "CDATA", "RCDATA"};
    auto names = [](const void* list) {
        std::string out;
        for (auto* n = static_cast<const VHkrn_elementTypeNode*>(list); n; n = n->next)
            out += (out.empty() ? "" : " ") + Escape(n->type->name, n->type->nameLength);
        return out;
    };
    for (const VHkrn_nameRecord* r = VHkrn_NameList(d, TBL_ELEMENT); r; r = r->nextInOrder) {
        auto* e = reinterpret_cast<const VHkrn_elementType*>(r);
        std::string line = "  ELEMENT " + Escape(r->name, r->nameLength);
        if (!(e->flags & ET_DECLARED)) {
            line += " undeclared";
        } else {
            line += (e->flags & ET_START_OMISSIBLE) ? " O" : " -";
            line += (e->flags & ET_END_OMISSIBLE) ? " O " : " - ";
            line += e->contentKind < 6 ? contents[e->contentKind] : "?";
            if (e->exclusions) line += " -(" + names(e->exclusions) + ")";
            if (e->inclusions) line += " +(" + names(e->inclusions) + ")";
        }
        std::printf("%s\n", line.c_str());
        PrintAttributes(e->attributes);
    }
    for (const VHkrn_nameRecord* r = VHkrn_NameList(d, TBL_NOTATION); r; r = r->nextInOrder) {
        auto* n = reinterpret_cast<const VHkrn_notation*>(r);
        std::printf("  NOTATION %s%s\n", Escape(r->name, r->nameLength).c_str(),
                    ids(n->publicId, n->publicIdLength, n->systemId, n->systemIdLength,
                        n->flags & 4, n->flags & 2)
                        .c_str());
        PrintAttributes(n->attributes);
    }
}

void Driver::PrintAttributes(const VHkrn_attributeDefinition* a) {
    static const char* const values[] = {
        "CDATA",   "ENTITY",   "ENTITIES", "ID",      "IDREF",   "IDREFS",   "NAME",     "NAMES",
        "NMTOKEN", "NMTOKENS", "NUMBER",   "NUMBERS", "NUTOKEN", "NUTOKENS", "NOTATION", "GROUP"};
    static const char* const defaults[] = {"#FIXED",   "",        "#REQUIRED",
                                           "#CURRENT", "#CONREF", "#IMPLIED"};
    for (; a; a = a->next) {
        std::string line = "    ATTRIBUTE " + Escape(a->name, a->nameLength) + " " +
                           (a->declaredValue < 16 ? values[a->declaredValue] : "?");
        if (a->allowed) {
            line += " (";
            for (const VHkrn_attributeValueToken* v = a->allowed; v; v = v->next)
                line += Escape(v->text, v->length) + (v->next ? "|" : "");
            line += ")";
        }
        if (a->defaultKind < 6 && defaults[a->defaultKind][0])
            line += std::string(" ") + defaults[a->defaultKind];
        if (a->defaultValue) {
            line += " \"";
            for (const VHkrn_attributeValueToken* v = a->defaultValue; v; v = v->next)
                line += Escape(v->text, v->length) + (v->next ? " " : "");
            line += "\"";
        }
        std::printf("%s\n", line.c_str());
    }
}

// A token that fills the whole buffer is read on in one twice the size, as
// the markup run time does: the text and the parser's positions are kept.
bool Driver::GrowBuffer(Feed* f, VHkrn_inputEntity* in) {
    if (in->bufferStart != f->buffer.data()) {
        DriverError("the parser's buffer is not the one the driver gave it");
        return false;
    }
    const size_t fill = static_cast<size_t>(in->dataEnd - in->bufferStart);
    const size_t scan = static_cast<size_t>(in->scan - in->bufferStart);
    std::vector<unsigned char> grown(f->buffer.size() * 2);
    std::memcpy(grown.data(), f->buffer.data(), fill);
    unsigned char* b = grown.data();
    if (!api_.MoveInputBuffer(ctx_, b, b + scan, b + fill, b + grown.size())) {
        DriverError("the parser refused its grown buffer");
        return false;
    }
    f->buffer.swap(grown);
    return true;
}

// Gives the current input more bytes (events 3 and 4).
// The document read from its file as the parser asks: each line feed
// becomes a record end and a record start (MakeRecords) as the bytes go in.
bool Driver::SupplyStream(Feed* f, VHkrn_inputEntity* in) {
    if (f->streamDone) {
        if (in->flags & VHkrn_inLastBuffer) {
            DriverError("the parser asked again for input after the end of " + f->path);
            return false;
        }
        api_.CommitInput(ctx_, 0, 1);
        return true;
    }
    if (static_cast<size_t>(in->scan - in->bufferStart) > kGiveBackThreshold ||
        in->dataEnd == in->capacityEnd) {
        f->linesGivenBack +=
            std::count(in->bufferStart, in->scan, static_cast<unsigned char>('\n'));
        api_.GiveBackInput(ctx_, 0);
    }
    if (in->dataEnd == in->capacityEnd && !GrowBuffer(f, in)) return false;
    size_t room = static_cast<size_t>(in->capacityEnd - in->dataEnd);
    if (opt_.chunk && room > opt_.chunk) room = opt_.chunk;
    unsigned char* out = in->dataEnd;
    size_t made = 0;
    while (made < room) {
        if (f->rawPos == f->rawLength) {
            f->rawLength = std::fread(f->raw.data(), 1, f->raw.size(), f->stream);
            f->rawPos = 0;
            if (f->rawLength == 0) {
                f->streamDone = true;  // a held line feed ended the file: it starts no record
                break;
            }
        }
        if (f->pendingLineFeed) {
            out[made++] = '\n';
            f->pendingLineFeed = false;
            continue;
        }
        // Copy up to the next line feed (or all there is) in one move.
        const unsigned char* from = f->raw.data() + f->rawPos;
        size_t n = f->rawLength - f->rawPos;
        if (n > room - made) n = room - made;
        const void* lf = f->records ? std::memchr(from, '\n', n) : nullptr;
        size_t plain = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - from) : n;
        std::memcpy(out + made, from, plain);
        made += plain;
        f->rawPos += plain;
        if (lf && made < room) {
            out[made++] = '\r';
            f->rawPos++;
            f->pendingLineFeed = true;
        }
    }
    api_.CommitInput(ctx_, made, f->streamDone ? 1 : 0);
    return true;
}

bool Driver::Supply() {
    VHkrn_inputEntity* in = ctx_->input;
    Feed* f = FeedFor(in);
    if (!f) {
        DriverError("the parser asked for input that no file supplies");
        return false;
    }
    if (f->stream) return SupplyStream(f, in);
    if (f->fed >= f->data.size()) {
        if (in->flags & VHkrn_inLastBuffer) {
            DriverError("the parser asked again for input after the end of " + f->path);
            return false;
        }
        api_.CommitInput(ctx_, 0, 1);
        return true;
    }
    if (static_cast<size_t>(in->scan - in->bufferStart) > kGiveBackThreshold ||
        in->dataEnd == in->capacityEnd) {
        size_t off = f->windowBase + static_cast<size_t>(in->scan - in->bufferStart);
        api_.GiveBackInput(ctx_, 0);
        f->windowBase = off - static_cast<size_t>(in->scan - in->bufferStart);
    }
    if (in->dataEnd == in->capacityEnd && !GrowBuffer(f, in)) return false;
    size_t room = static_cast<size_t>(in->capacityEnd - in->dataEnd);
    size_t n = f->data.size() - f->fed;
    if (opt_.chunk && n > opt_.chunk) n = opt_.chunk;
    if (n > room) n = room;
    std::memcpy(in->dataEnd, f->data.data() + f->fed, n);
    f->fed += n;
    api_.CommitInput(ctx_, n, f->fed == f->data.size() ? 1 : 0);
    return true;
}

// Events 34 and 38: an entity was opened. External SGML text is looked up
// and fed like the document; internal text is the parser's own.
void Driver::OpenEntity() {
    VHkrn_entity* e = VHkrn_CurrentEntity(ctx_);
    VHkrn_inputEntity* in = ctx_->input;
    if (!e || in->entity != e) return;
    // The budget is against expansion: an internal entity referenced from the
    // document entity itself is bounded by the document's size (its text still
    // counts below), so only references made inside entities, and external
    // entities, are openings.
    bool counted = VHkrn_IsExternalEntityType(e->type) ||
                   (in->previous && in->previous != &ctx_->documentInput);
    if (counted && ++openings_ > kMaxEntityOpenings) {
        DriverError("stopped: the document opens more than " + std::to_string(kMaxEntityOpenings) +
                    " entities");
        stopped_ = true;
        return;
    }
    if (!VHkrn_IsExternalEntityType(e->type)) {
        for (const VHkrn_textPiece* p = e->text; p; p = p->next)
            if (p->kind != 1) replacementBytes_ += p->length;
        if (replacementBytes_ > kMaxReplacementBytes) {
            DriverError("stopped: entity replacement text exceeds " +
                        std::to_string(kMaxReplacementBytes) + " bytes");
            stopped_ = true;
        }
        return;
    }
    if (in->kind >= 4 && in->kind <= 7) {
        SupplyPublicText(e, in);
        return;
    }
    std::string fromDir = Directory(opt_.file);
    for (VHkrn_inputEntity* p = in->previous; p; p = p->previous)
        if (Feed* f = FeedFor(p)) {
            fromDir = Directory(f->path);
            break;
        }
    std::string why;
    std::string path = Resolve(e, fromDir, &why);
    auto feed = std::make_unique<Feed>();
    bool read = !path.empty() && ReadFile(path, &feed->data);
    if (read && opt_.esis && opt_.kind == "sgml") MakeRecords(&feed->data);
    if (read && opt_.kind == "xml-kernel") NormalizeXmlLineEnds(&feed->data);
    if (!read) {
        std::string name = e->name
                               ? std::string(reinterpret_cast<const char*>(e->name), e->nameLength)
                               : std::string("(external subset)");
        DriverError("cannot open entity " + name + ": " + why);
        feed->data.clear();
    }
    replacementBytes_ += feed->data.size();
    if (replacementBytes_ > kMaxReplacementBytes) {
        DriverError("stopped: entity replacement text exceeds " +
                    std::to_string(kMaxReplacementBytes) + " bytes");
        stopped_ = true;
        return;
    }
    feed->path = path.empty() ? std::string("(unresolved)") : path;
    feed->buffer.resize(kInputBufferSize);
    api_.SetInputBuffer(ctx_, feed->buffer.data(), 0, feed->buffer.size(),
                        feed->data.empty() ? 1 : 0);
    feeds_[in] = std::move(feed);
}

// The public texts the message catalogue holds: the concrete syntaxes of
// ISO 8879 (Reference, Core, Multicode Basic, Multicode Core, each under two
// spellings of the owner) and the reference character set under its names.
int CatalogueText(const VHkrn_entity* e) {
    constexpr int kBaseSetNames = 494, kBaseSetText = 505, kSyntaxNames = 497, kSyntaxTexts = 506;
    if (!e->publicId) return 0;
    std::string pub =
        NormalisePublic(std::string(reinterpret_cast<const char*>(e->publicId), e->publicIdLength));
    for (int i = 0; i < 8; ++i)
        if (pub == VHsys_messageTexts[kSyntaxNames + i]) return kSyntaxTexts + i;
    for (int i = 0; i < 3; ++i)
        if (pub == VHsys_messageTexts[kBaseSetNames + i]) return kBaseSetText;
    return 0;
}

// Event 34 for a public text that an SGML declaration names (input kinds 4
// base character set, 5 capacity set, 6 concrete syntax, 7 the core syntax
// of SCOPE INSTANCE). The core syntax comes from the message catalogue, as
// the markup run time supplies it; the others are looked up in the catalogs
// by public identifier. A text that is not found is empty: the parser then
// uses what it knows itself (the reference character set for a base set).
void Driver::SupplyPublicText(VHkrn_entity* e, VHkrn_inputEntity* in) {
    auto feed = std::make_unique<Feed>();
    if (in->kind == 7) {
        constexpr uint32_t kCoreSyntaxText = 1152;  // class 3, index 51
        feed->path = "(core concrete syntax)";
        feed->data = VHsys_messageTexts[kCoreSyntaxText];
    } else if (int text = CatalogueText(e)) {
        feed->path = "(public text)";
        feed->data = VHsys_messageTexts[text];
    } else {
        std::string why;
        std::string path = Resolve(e, Directory(opt_.file), &why);
        if (!path.empty() && ReadFile(path, &feed->data))
            feed->path = path;
        else
            feed->path = "(no public text)";
    }
    feed->buffer.resize(kInputBufferSize);
    api_.SetInputBuffer(ctx_, feed->buffer.data(), 0, feed->buffer.size(),
                        feed->data.empty() ? 1 : 0);
    feeds_[in] = std::move(feed);
}

// Event data of the XML instance parser: the element of events 58, 13, 30
// and 31, the attribute of events 45 and 15, the text of events 8 and 14.
std::string Driver::XmlDetail(uint32_t code, const std::string& detail) const {
    size_t length;
    const unsigned char* p;
    switch (code) {
    case VHkrn_evElementStart:
    case VHkrn_evEmptyElementEnd:
    case VHkrn_evStartTagComplete:
    case VHkrn_evElementEnd: {
        const VHkrn_elementType* t = code == VHkrn_evElementStart
                                         ? VHkrn_XmlCurrentElementType(ctx_)
                                         : VHkrn_XmlTopElementType(ctx_);
        if (!t) return detail;
        p = VHkrn_XmlElementName(t, &length);
        return Escape(p, length);
    }
    case VHkrn_evAttributeListStart:
    case VHkrn_evAttributeComplete: {
        const VHkrn_attributeDefinition* a = VHkrn_XmlCurrentAttribute(ctx_);
        if (!a) return detail;
        p = VHkrn_XmlAttributeNameText(a, &length);
        return Escape(p, length);
    }
    case VHkrn_evAttributeValueCdata:
    case VHkrn_evCharacterUtf8: p = VHkrn_XmlText(ctx_, &length); return Escape(p, length);
    default: return detail;
    }
}

// The XML instance parser: its context and its syntax object.
int Driver::CreateXmlInstance() {
    VHkrn_FillXmlInterface(&api_);
    size_t first = opt_.block;
    size_t need = 0;
    for (;;) {
        blocks_.emplace_back(new unsigned char[first]);
        if (api_.CreateInstance(blocks_.back().get(), first, &need)) break;
        first = need;
    }
    ctx_ = reinterpret_cast<VHkrn_parserFrame*>(blocks_.back().get());
    while (!VHkrn_XmlCreateSyntax(ctx_)) {
        size_t size = ctx_->sizeNeeded > opt_.block ? ctx_->sizeNeeded : opt_.block;
        blocks_.emplace_back(new unsigned char[size]);
        if (!api_.AddMemory(ctx_, size, blocks_.back().get())) {
            std::fprintf(stderr, "markup-events: memory block refused\n");
            return 0;
        }
    }
    return 1;
}

int Driver::Run() {
    auto doc = std::make_unique<Feed>();
    doc->path = opt_.file;
    if (opt_.kind == "sgml" && opt_.decl.empty()) {
        // An SGML document is read from its file as the parser goes.
        doc->stream = std::fopen(opt_.file.c_str(), "rb");
        if (!doc->stream) {
            std::fprintf(stderr, "markup-events: cannot read %s\n", opt_.file.c_str());
            return 2;
        }
        doc->records = opt_.esis;
        doc->raw.resize(65536);
    } else if (!ReadFile(opt_.file, &doc->data)) {
        std::fprintf(stderr, "markup-events: cannot read %s\n", opt_.file.c_str());
        return 2;
    }
    if (opt_.esis && opt_.kind == "sgml") MakeRecords(&doc->data);
    if (opt_.kind == "xml-kernel") NormalizeXmlLineEnds(&doc->data);
    if (!opt_.decl.empty()) {
        // A declaration given apart is read as if it stood at the document's start.
        std::string decl;
        if (!ReadFile(opt_.decl, &decl)) {
            std::fprintf(stderr, "markup-events: cannot read %s\n", opt_.decl.c_str());
            return 2;
        }
        doc->prefixPath = opt_.decl;
        doc->prefixLength = decl.size();
        doc->data = decl + doc->data;
    }
    roots_.push_back(RealPath(Directory(opt_.file)));
    for (const std::string& d : opt_.dirs) {
        std::string r = RealPath(d);
        if (r.empty()) {
            std::fprintf(stderr, "markup-events: --dir %s: no such directory\n", d.c_str());
            return 2;
        }
        roots_.push_back(r);
    }
    for (const std::string& c : opt_.catalogs) LoadCatalog(c, &catalog_, 0);
    if (const char* env = std::getenv("SGML_CATALOG_FILES")) {
        std::string list = env;
        size_t start = 0;
        while (start <= list.size()) {
            size_t colon = list.find(':', start);
            if (colon == std::string::npos) colon = list.size();
            if (colon > start) LoadCatalog(list.substr(start, colon - start), &catalog_, 0);
            start = colon + 1;
        }
    }

    if (opt_.kind == "xml") {
        if (!CreateXmlInstance()) return 2;
    } else {
        VHkrn_FillKernelInterface(&api_);
        size_t first = opt_.block;
        size_t need = 0;
        for (;;) {
            blocks_.emplace_back(new unsigned char[first]);
            if (api_.CreateInstance(blocks_.back().get(), first, &need)) break;
            first = need;
        }
        ctx_ = reinterpret_cast<VHkrn_parserFrame*>(blocks_.back().get());
        uint32_t quantities[VHkrn_quantityCount];
        for (uint32_t& q : quantities) q = 0xFFFFFFFFu;
        quantities[VHkrn_qBSEQLEN] = quantities[VHkrn_qLITLEN] = quantities[VHkrn_qNAMELEN] = 32768;
        quantities[VHkrn_qNORMSEP] = 0;
        uint32_t capacities[VHkrn_capacityCount];
        for (uint32_t& c : capacities) c = 35000;
        VHkrn_syntaxParameters params{capacities, quantities, 0xFFFFFFFFu, 0, nullptr, 31};
        // XML through the kernel: the XML-mode syntax with case-sensitive names.
        bool xmlKernel = opt_.kind == "xml-kernel";
        while (xmlKernel ? !VHkrn_CreateXmlModeSyntax(ctx_, 32768, 0)
                         : !VHkrn_CreateSyntax(ctx_, &params)) {
            size_t size = ctx_->sizeNeeded > opt_.block ? ctx_->sizeNeeded : opt_.block;
            blocks_.emplace_back(new unsigned char[size]);
            if (!api_.AddMemory(ctx_, size, blocks_.back().get())) {
                std::fprintf(stderr, "markup-events: memory block refused\n");
                return 2;
            }
        }
    }
    doc->buffer.resize(kInputBufferSize);
    api_.SetInputBuffer(ctx_, doc->buffer.data(), 0, doc->buffer.size(),
                        doc->data.empty() && !doc->stream ? 1 : 0);
    feeds_[&ctx_->documentInput] = std::move(doc);

    uint64_t steps = 0;
    // A parser that asks for a DTD again and again at one place of its input
    // is stopped; the place is an offset in the input, so that the count
    // does not depend on how the input was fed.
    int noDtdInARow = 0;
    const Feed* noDtdFeed = nullptr;
    size_t noDtdOffset = 0;
    for (;;) {
        if (++steps > kMaxSteps) {
            DriverError("stopped: the parser made no progress");
            break;
        }
        uint32_t code = api_.NextEvent(ctx_);
        Print(code);
        if (code != VHkrn_evNoDtd && code != VHkrn_evError && code != VHkrn_evNeedInput &&
            code != VHkrn_evNeedInputInConstruct && code != VHkrn_evWarning)
            noDtdInARow = 0;
        switch (code) {
        case VHkrn_evError:
        case VHkrn_evWarning: Message(code); break;
        case VHkrn_evNeedInputInConstruct:
        case VHkrn_evNeedInput:
            if (!Supply()) stopped_ = true;
            break;
        case VHkrn_evNeedMemory: {
            size_t size = ctx_->sizeNeeded > opt_.block ? ctx_->sizeNeeded : opt_.block;
            blocks_.emplace_back(new unsigned char[size]);
            if (!api_.AddMemory(ctx_, size, blocks_.back().get())) {
                DriverError("the parser refused a memory block of " + std::to_string(size) +
                            " bytes");
                stopped_ = true;
            }
            break;
        }
        case VHkrn_evNoDtd: {
            VHkrn_inputEntity* in = ctx_->input;
            const Feed* f = FeedFor(in);
            size_t offset = f ? f->windowBase + static_cast<size_t>(in->scan - in->bufferStart) : 0;
            if (noDtdInARow == 0 || f != noDtdFeed || offset != noDtdOffset) noDtdInARow = 0;
            noDtdFeed = f;
            noDtdOffset = offset;
            if (++noDtdInARow > 3) {
                DriverError("stopped: the parser keeps asking for a DTD");
                stopped_ = true;
            }
            break;
        }
        case VHkrn_evExternalTextEntityOpened:
        case VHkrn_evEntityOpened: OpenEntity(); break;
        case VHkrn_evExternalEntityEnd:
        case VHkrn_evInternalEntityEnd: feeds_.erase(ctx_->input); break;
        default: break;
        }
        if (code == VHkrn_evDocumentEnd || stopped_) break;
    }
    FlushText();
    EsisFlush();
    if (opt_.esis && errors_ == 0) std::printf("C\n");
    VHkrn_memoryBlock* chain;
    api_.EndInstance(ctx_, &chain);
    std::fflush(stdout);
    return errors_ ? 1 : 0;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: markup-events [--kind sgml|xml-kernel|xml] [--esis | --trace] [--dump-dtd] "
        "[--catalog FILE]... [--dir DIR] [--decl FILE] [--chunk N] [--block N] FILE\n");
    return 2;
}

// An SGML parse of an XML document reports error 133 at every tag; a file
// that begins with an XML declaration is refused under --kind sgml with the
// kind that reads it: xml-kernel when it has a document type declaration,
// xml otherwise. Returns true when the file was refused.
bool RefuseXmlForSgml(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;  // the driver reports a file it cannot read
    std::string head(65536, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t at = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < head.size() && blank(head[at])) ++at;
    if (head.compare(at, 5, "<?xml") != 0 || at + 5 >= head.size() || !blank(head[at + 5]))
        return false;
    const bool doctype = head.find("<!DOCTYPE", at) != std::string::npos;
    std::fprintf(stderr,
                 "markup-events:%s: the file begins with an XML declaration: it is an XML "
                 "document, which --kind sgml does not read; use --kind %s%s\n",
                 file.c_str(), doctype ? "xml-kernel" : "xml",
                 doctype ? " (it has a document type declaration)"
                         : " (it has no document type declaration)");
    return true;
}

bool ParseSize(const char* text, size_t* out) {
    char* end;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v == 0 || v > (1ull << 30)) return false;
    *out = static_cast<size_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char** out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        const char* v;
        if (a == "--esis")
            o.esis = true;
        else if (a == "--dump-dtd")
            o.dumpDtd = true;
        else if (a == "--trace")
            o.trace = true;
        else if (a == "--kind" && value(&v))
            o.kind = v;
        else if (a == "--catalog" && value(&v))
            o.catalogs.push_back(v);
        else if (a == "--dir" && value(&v))
            o.dirs.push_back(v);
        else if (a == "--decl" && value(&v))
            o.decl = v;
        else if (a == "--chunk" && value(&v)) {
            if (!ParseSize(v, &o.chunk)) return Usage();
        } else if (a == "--block" && value(&v)) {
            if (!ParseSize(v, &o.block)) return Usage();
        } else if (!a.empty() && a[0] != '-' && o.file.empty())
            o.file = a;
        else
            return Usage();
    }
    if (o.file.empty() || (o.esis && o.trace)) return Usage();
    if (o.kind != "sgml" && o.kind != "xml-kernel" && o.kind != "xml") return Usage();
    if (o.kind == "sgml" && RefuseXmlForSgml(o.file)) return 2;
    Driver d(o);
    return d.Run();
}

// ESIS of the SGML kernel's events: data runs are joined into one "-" line;
// a start tag lists every attribute of its element type, the specified ones
// with their values and the others with their defaults, before "(".
void Driver::EsisFlush() {
    if (esisData_.empty()) return;
    std::printf("-%s\n", esisData_.c_str());
    esisData_.clear();
}

void Driver::EsisStart(bool empty) {
    const VHkrn_elementType* t = VHkrn_TopElementType(ctx_);
    if (!t) return;
    for (const VHkrn_attributeDefinition* a = t->attributes; a; a = a->next) {
        std::string name = Escape(a->name, a->nameLength);
        bool cdata = a->declaredValue == DV_CDATA;
        const char* kind = cdata ? "CDATA"
                           : a->declaredValue == DV_ENTITY || a->declaredValue == DV_ENTITIES
                               ? "ENTITY"
                           : a->declaredValue == DV_NOTATION ? "NOTATION"
                                                             : "TOKEN";
        auto given = esisGiven_.find(a);
        std::string value;
        if (given != esisGiven_.end()) {
            value = given->second;
        } else if ((a->defaultKind == DK_FIXED || a->defaultKind == DK_VALUE ||
                    (a->defaultKind == DK_CURRENT && (a->flags & 2))) &&
                   a->defaultValue) {
            // A default, or the value a CURRENT attribute was last given.
            for (const VHkrn_attributeValueToken* tk = a->defaultValue; tk; tk = tk->next) {
                if (!cdata && !value.empty()) value += ' ';
                if (tk->kind == 1) {
                    unsigned char ch = static_cast<unsigned char>(tk->length);
                    value += EsisEscape(&ch, 1);
                } else if (tk->kind == 4 && cdata) {
                    // An entity referenced in a CDATA default: its text (SDATA between "\|").
                    const auto* e = reinterpret_cast<const VHkrn_entity*>(tk->text);
                    std::string text;
                    for (const VHkrn_textPiece* piece = e->text; piece; piece = piece->next)
                        if (piece->kind == 0 || piece->kind >= 6)
                            text += EsisEscape(piece->text, piece->length);
                    value += e->type == VHkrn_entSdata ? "\\|" + text + "\\|" : text;
                } else if (tk->kind == 4 || tk->kind == 5) {
                    const auto* e = reinterpret_cast<const VHkrn_entity*>(tk->text);
                    value += Escape(e->name, e->nameLength);
                } else {
                    value += EsisEscape(tk->text, tk->length);
                }
            }
        } else if (a->defaultKind == DK_REQUIRED) {
            continue;  // left out after error 259, as onsgmls does
        } else {
            std::printf("A%s IMPLIED\n", name.c_str());
            continue;
        }
        std::printf("A%s %s %s\n", name.c_str(), kind, value.c_str());
    }
    esisGiven_.clear();
    std::string gi = Escape(t->name, t->nameLength);
    std::printf("(%s\n", gi.c_str());
    if (empty) std::printf(")%s\n", gi.c_str());
}

void Driver::EsisEvent(uint32_t code) {
    VHkrn_inputEntity* in = ctx_->input;
    switch (code) {
    case VHkrn_evTagStart: esisGiven_.clear(); return;
    case VHkrn_evAttributeListStart:
        esisValue_.clear();
        esisTokens_ = 0;
        return;
    case VHkrn_evAttributeValueCdata: {
        // The text of SDATA entities referenced in the value stands between "\|".
        std::string piece = EsisEscape(ctx_->text.start, ctx_->text.length);
        if (uint32_t ch = VHkrn_AttributePieceCharacter(ctx_))
            piece = "\\#" + std::to_string(ch) + ";";
        esisValue_ += VHkrn_AttributePieceEntity(ctx_) ? "\\|" + piece + "\\|" : piece;
        return;
    }
    case VHkrn_evAttributeValueTyped:
        if (esisTokens_++) esisValue_ += ' ';
        esisValue_ += EsisEscape(ctx_->text.start, ctx_->text.length);
        return;
    case VHkrn_evAttributeComplete:
        // A later specification of the same attribute takes the place of an
        // earlier one.
        if (const VHkrn_attributeDefinition* a = VHkrn_EventAttribute(ctx_))
            esisGiven_[a] = esisValue_;
        return;
    case VHkrn_evData:
        esisData_ += EsisEscape(in->tokenStart, static_cast<size_t>(in->scan - in->tokenStart));
        return;
    case VHkrn_evRecordEndData: esisData_ += "\\n"; return;
    case VHkrn_evCharacterUtf8:
        esisData_ += EsisEscape(ctx_->text.start, ctx_->text.length);
        return;
    case VHkrn_evCharacterNumber: {
        uint32_t ch = ctx_->charNumber;
        if (ch == 13) {
            esisData_ += "\\n";
        } else if (ch >= 128 && ch < 256 && opt_.kind == "xml-kernel") {
            // XML text is UTF-8: a character 128-255 is written as its two bytes.
            unsigned char b[2] = {static_cast<unsigned char>(0xC0 | (ch >> 6)),
                                  static_cast<unsigned char>(0x80 | (ch & 0x3F))};
            esisData_ += EsisEscape(b, 2);
        } else if (ch < 256) {
            unsigned char b = static_cast<unsigned char>(ch);
            esisData_ += EsisEscape(&b, 1);
        } else {
            esisData_ += "\\#" + std::to_string(ch) + ";";
        }
        return;
    }
    case VHkrn_evStartTagComplete:
    case VHkrn_evEmptyElementEnd:
        EsisFlush();
        EsisStart(code == VHkrn_evEmptyElementEnd);
        return;
    case VHkrn_evElementEnd: {
        EsisFlush();
        const VHkrn_elementType* t = VHkrn_TopElementType(ctx_);
        if (t) std::printf(")%s\n", Escape(t->name, t->nameLength).c_str());
        return;
    }
    case VHkrn_evPiEnd: EsisFlush(); return;
    case VHkrn_evEntityReferenceAccepted: {
        // Internal data entities are data; others are named.
        const VHkrn_entity* e = VHkrn_CurrentEntity(ctx_);
        if (!e) return;
        std::string text;
        for (const VHkrn_textPiece* t = e->text; t; t = t->next)
            if (t->kind == 0 || t->kind >= 6) text += EsisEscape(t->text, t->length);
        if (e->type == VHkrn_entCdata) {
            esisData_ += text;
        } else if (e->type == VHkrn_entSdata) {
            esisData_ += "\\|" + text + "\\|";
        } else if (e->type == VHkrn_entPi) {
            EsisFlush();
            std::printf("?%s\n", text.c_str());
        } else {
            EsisFlush();
            std::printf("&%s\n", Escape(e->name, e->nameLength).c_str());
        }
        return;
    }
    default: return;
    }
}
