// Reads a DTD through the SGML kernel (a document of one document type
// declaration, external entities found through SGML catalogs by public
// identifier or beside the file that names them), then runs the ambiguity
// check of every content model and the DTD finalisation again, and prints
// the time of each against the time of the read. Used by dtd_load.py.
//
//   bench_dtd_load [--runs N] [--catalog FILE]... DOCUMENT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "markup/kernel/kernel.h"
#include "markup_parser.h"

namespace {

using Clock = std::chrono::steady_clock;

// Owns all the memory the kernel works in. The parser frame lies at the start of the first block,
// so ctx is valid only while blocks lives. Nothing is released before the Bench itself goes,
// because the DTD is still used after the read.
struct Bench {
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    std::map<std::string, std::string> publicIds;  // public identifier -> path
    // Nodes of a std::map do not move, so the bytes handed to the kernel stay in place while texts
    // of further entities are added.
    std::map<VHkrn_inputEntity*, std::string> texts;
    VHkrn_parserFrame* ctx = nullptr;

    void* Block(size_t n) {
        blocks.emplace_back(new unsigned char[n]);
        return blocks.back().get();
    }
    // Answers a request for memory with sizeNeeded bytes, but at least 64 KiB: a need of 200 gives
    // 65536, a need of 100000 gives 100000. The caller then repeats the call that ran short.
    void AddMemory() {
        size_t n = ctx->sizeNeeded > 65536 ? ctx->sizeNeeded : 65536;
        VHkrn_AddMemory(ctx, n, Block(n));
    }
};

bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

// The part before the last slash: "dtd/a.dtd" gives "dtd", "a.dtd" gives "." and "/a.dtd" gives an
// empty string, so that callers can add "/" and a name in all three cases.
std::string Directory(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// PUBLIC "id" "file" entries of a catalog; nothing else is needed here.
void LoadCatalog(Bench& b, const std::string& file) {
    std::string text;
    if (!ReadFile(file, &text)) return;
    std::vector<std::string> tokens;
    for (size_t i = 0; i < text.size();) {
        char ch = text[i];
        if (isspace(static_cast<unsigned char>(ch))) {
            ++i;
            continue;
        }
        // A comment runs from one "--" to the next. The search starts two characters on, so the
        // opening pair is not taken for the closing one; an unclosed comment takes the rest of the
        // text.
        if (ch == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            size_t end = text.find("--", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
            continue;
        }
        if (ch == '"' || ch == '\'') {
            size_t end = text.find(ch, i + 1);
            // An unclosed literal runs to the end of the text; i then lands one past the size,
            // which ends the loop.
            if (end == std::string::npos) end = text.size();
            tokens.push_back(text.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        size_t j = i;
        while (j < text.size() && !isspace(static_cast<unsigned char>(text[j]))) ++j;
        tokens.push_back(text.substr(i, j - i));
        i = j;
    }
    for (size_t k = 0; k + 2 < tokens.size(); ++k)
        if (tokens[k] == "PUBLIC") {
            const std::string& p = tokens[k + 2];
            // emplace keeps an existing entry, so the first file given for an identifier wins,
            // also across catalogs in command-line order. A relative file is taken from the
            // catalog's directory: "x.ent" in "dtd/catalog" becomes "dtd/x.ent".
            b.publicIds.emplace(tokens[k + 1], p[0] == '/' ? p : Directory(file) + "/" + p);
        }
}

// Supplies the text of an external entity that the kernel has just opened. The catalogs come
// first; the system identifier is used only when they give no path, and a relative one starts from
// the directory of from.
void Open(Bench& b, const std::string& from) {
    VHkrn_entity* e = VHkrn_CurrentEntity(b.ctx);
    VHkrn_inputEntity* in = b.ctx->input;
    // Input that belongs to another entity, or to one that is not external, must keep the buffer
    // it has.
    if (!e || in->entity != e || !VHkrn_IsExternalEntityType(e->type)) return;
    std::string path;
    if (e->publicId) {
        auto it = b.publicIds.find(
            std::string(reinterpret_cast<const char*>(e->publicId), e->publicIdLength));
        if (it != b.publicIds.end()) path = it->second;
    }
    if (path.empty() && e->systemId) {
        std::string sys(reinterpret_cast<const char*>(e->systemId), e->systemIdLength);
        path = sys[0] == '/' ? sys : Directory(from) + "/" + sys;
    }
    std::string& text = b.texts[in];
    if (!ReadFile(path, &text)) std::fprintf(stderr, "dtd_load: cannot read %s\n", path.c_str());
    auto* data = reinterpret_cast<unsigned char*>(text.data());
    VHkrn_SetInputBuffer(b.ctx, data, text.size(), text.size(), 1);
}

// Reads the document up to the end of its DTD; the seconds it took.
double Read(Bench& b, const std::string& file, std::string* doc, int* errors) {
    size_t need;
    void* first = b.Block(1 << 16);
    VHkrn_CreateInstance(first, 1 << 16, &need);
    b.ctx = static_cast<VHkrn_parserFrame*>(first);
    uint32_t quantities[VHkrn_quantityCount];
    // The fill must come first, as the lines after it overwrite single entries.
    for (uint32_t& q : quantities) q = 0xFFFFFFFFu;
    quantities[VHkrn_qBSEQLEN] = quantities[VHkrn_qLITLEN] = quantities[VHkrn_qNAMELEN] = 32768;
    quantities[VHkrn_qNORMSEP] = 0;
    uint32_t capacities[VHkrn_capacityCount];
    for (uint32_t& c : capacities) c = 35000;
    VHkrn_syntaxParameters params{capacities, quantities, 0xFFFFFFFFu, 0, nullptr, 31};
    while (!VHkrn_CreateSyntax(b.ctx, &params)) b.AddMemory();
    // The kernel reads the caller's string in place, so doc must stay unchanged while the instance
    // is in use.
    VHkrn_SetInputBuffer(b.ctx, reinterpret_cast<unsigned char*>(doc->data()), doc->size(),
                         doc->size(), 1);
    // The clock starts after the instance and syntax are made and the document is loaded, but it
    // does cover loading the external entities from disk.
    auto start = Clock::now();
    // Each text is handed over whole, so a request for input is answered with zero bytes and the
    // end mark. Errors are counted without stopping the read, and other events are passed over.
    // The end of the document also ends the loop, for a document whose DTD never completes.
    for (;;) {
        uint32_t code = VHkrn_NextEvent(b.ctx);
        if (code == VHkrn_evNeedMemory)
            b.AddMemory();
        else if (code == VHkrn_evNeedInput || code == VHkrn_evNeedInputInConstruct)
            VHkrn_CommitInput(b.ctx, 0, 1);
        else if (code == VHkrn_evError)
            ++*errors;
        else if (code == VHkrn_evExternalTextEntityOpened || code == VHkrn_evEntityOpened)
            Open(b, file);
        else if (code == VHkrn_evDtdComplete || code == VHkrn_evDocumentEnd)
            break;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    Bench b;
    int runs = 20;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--catalog" && i + 1 < argc)
            LoadCatalog(b, argv[++i]);
        else
            file = a;
    }
    std::string doc;
    // The count of runs is a divisor below, so zero is refused; atoi also gives 0 for text that is
    // no number.
    if (file.empty() || runs < 1 || !ReadFile(file, &doc)) {
        std::fprintf(stderr, "usage: bench_dtd_load [--runs N] [--catalog FILE]... DOCUMENT\n");
        return 2;
    }
    int errors = 0;
    double read = Read(b, file, &doc, &errors);
    auto* c = K(b.ctx);
    VHkrn_dtd* d = c->dtd;
    if (!d) {
        std::fprintf(stderr, "dtd_load: no DTD was read\n");
        return 1;
    }
    size_t models = 0;
    auto start = Clock::now();
    // The read has already built the DTD, so these passes repeat the check on the finished models.
    // Only the time matters here: the subject it reports is not looked at.
    for (int r = 0; r < runs; ++r)
        for (auto* n = VHkrn_NameList(d, TBL_ELEMENT); n; n = n->nextInOrder) {
            auto* e = reinterpret_cast<VHkrn_elementType*>(n);
            if (!e->model || e->modelRing != e) continue;  // shared models are checked once
            VHkrn_elementType* subject;
            VHkrn_CheckModelAmbiguity(c, static_cast<VHkrn_modelNode*>(e->model), &subject);
            // Counted in the first pass only, so that the figure does not grow with the number of
            // runs.
            if (r == 0) ++models;
        }
    double check = std::chrono::duration<double>(Clock::now() - start).count() / runs;
    double finish = 0;
    for (int r = 0; r < runs; ++r) {
        // Each run is timed by itself and includes any memory added and the repeated calls that
        // follow.
        auto t = Clock::now();
        while (!VHkrn_FinishDtdElements(c)) b.AddMemory();
        finish += std::chrono::duration<double>(Clock::now() - t).count();
    }
    finish /= runs;
    // Check and finish are averages for one run, while read is a single measurement. With a read
    // of 10 ms, a check of 2 ms and a finalisation of 1 ms the ratio is 0.30.
    std::printf(
        "dtd_load: %s: %u element types, %zu models, %d errors; read %.2f ms; "
        "ambiguity check %.2f ms, finalisation %.2f ms: %.2fx of the read\n",
        file.c_str(), d->counts[TBL_ELEMENT], models, errors, read * 1e3, check * 1e3, finish * 1e3,
        (check + finish) / read);
    return 0;
}
