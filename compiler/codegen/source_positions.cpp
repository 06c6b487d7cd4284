// The source-file table and the source-position instruction (five words:
// opcode, file index, line - 1, column - 1, kind 1).
#include "compiler/codegen/source_positions.h"

#include <cstring>
#include <vector>

#include "compiler/codegen/emit.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/frontend/source_input.h"

namespace {

struct SourceFile {
    uint32_t nameOffset;  // pool offset of the name: identifies the file
    uint32_t nameLength;
    uint32_t highestLine;
    std::vector<uint32_t> lines;  // line - 1, in recording order
};

struct Table {
    std::vector<SourceFile> files;  // index = file index, in order of first recording
    size_t current = 0;  // the file last recorded, when files is not empty
    bool emitted = false;  // a last emitted position exists
    size_t lastFile = 0;
    uint32_t lastLine = 0;
};

Table* table = nullptr;

// The index of the current source file's record, made when first needed.
size_t RecordLine(uint32_t line) {
    const uint32_t name = VHcfe_CurrentSourceFileName();
    std::vector<SourceFile>& files = table->files;
    if (files.empty() || files[table->current].nameOffset != name) {
        size_t k = 0;
        while (k < files.size() && files[k].nameOffset != name) ++k;
        if (k == files.size())
            files.push_back(SourceFile{
                name, static_cast<uint32_t>(std::strlen(VHcfe_CurrentSourceFileText())), 0, {}});
        table->current = k;
    }
    SourceFile& file = files[table->current];
    file.lines.push_back(line - 1);
    if (line > file.highestLine) file.highestLine = line;
    return table->current;
}

}  // namespace

void VHcgn_InitSourceFiles() {
    VHcgn_TermSourceFiles();
    table = new Table;
}

void VHcgn_TermSourceFiles() {
    delete table;
    table = nullptr;
}

void VHcgn_EmitSourcePosition(uint32_t line, uint32_t column, int32_t segment) {
    if (table == nullptr || !VHcgn_DebuggingInformation() || line == 0) return;
    const size_t file = RecordLine(line);
    if (table->emitted && table->lastFile == file && table->lastLine == line) return;
    VHcgn_EmitOpcode4(VHop_SourcePosition, static_cast<uint32_t>(file), line - 1,
                      column != 0 ? column - 1 : 0, 1, segment);
    table->emitted = true;
    table->lastFile = file;
    table->lastLine = line;
}

void VHcgn_WriteSourceFiles(const VHimg_writer& write) {
    const uint32_t count = table != nullptr ? static_cast<uint32_t>(table->files.size()) : 0;
    VHimg_PutSectionHeader(write, VHimg_secSourceFiles, count);
    for (uint32_t k = 0; k < count; ++k) {
        const SourceFile& file = table->files[k];
        VHimg_PutWord(write, k);
        VHimg_PutWordPair(write, file.nameLength, file.nameOffset);
        VHimg_PutWord(write, file.highestLine);
        std::vector<uint32_t> bitmap((file.highestLine + 31) / 32, 0);
        for (uint32_t line : file.lines) bitmap[line / 32] |= 1u << (line % 32);
        VHimg_PutWords(write, bitmap.data(), bitmap.size());
    }
}
