/*
 * Connects the image library's reader and writer callbacks to byte vectors, and brings the code
 * generator's modules up and down around each test. SetUp starts the front end before the
 * generator, and TearDown makes its closing calls in the reverse order, the front end last. A test
 * that starts over within its body calls TearDown and then SetUp. A handle from reader() or
 * writer() points into the object that gave it, so that object must outlive the handle and stay in
 * place.
 */
#include "codegen_fixture.h"

#include <cstring>

#include "compiler/codegen/internal_functions.h"
#include "compiler/frontend/shelf_declarations.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/code_locations.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/image_writer.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/skeleton.h"
#include "system/diagnostics.h"

namespace {

int WriteBytes(void* context, const void* bytes, size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* b = static_cast<const unsigned char*>(bytes);
    out->insert(out->end(), b, b + length);
    return 1;
}

int ReadBytes(void* context, void* bytes, size_t length) {
    auto* r = static_cast<ByteReader*>(context);
    // A request beyond the end returns 2 and leaves both the buffer and the position as they were.
    if (r->at + length > r->bytes->size()) return 2;
    std::memcpy(bytes, r->bytes->data() + r->at, length);
    r->at += length;
    return 1;
}

}  // namespace

VHimg_reader ByteReader::reader() { return VHimg_reader{ReadBytes, this}; }
VHimg_writer ByteWriter::writer() { return VHimg_writer{WriteBytes, &bytes}; }

void CodegenTest::SetUp() {
    FrontEndTest::SetUp();
    VHcgn_InitProgramWriter();
    VHcgn_InitProgramTables(0);
    VHcgn_InitCodeBuffers();
    VHcgn_InitRelocationList();
    VHcgn_InitProgramSkeleton();
    VHcgn_InitRuleHeaders();
    VHcgn_InitFunctionTable();
    VHcgn_InitInternalFunctions();
    VHcfe_InitShelfDeclarations();
    // The segments are numbered by the order of creation, so the action segment has to come first.
    ASSERT_EQ(VHcgn_NewCodeSegment(), VHcgn_actionSegment);
    ASSERT_EQ(VHcgn_NewCodeSegment(), VHcgn_exitSegment);
}

void CodegenTest::TearDown() {
    VHcfe_TermShelfDeclarations();
    VHcgn_TermFunctionTable();
    VHcgn_TermRelocationList();
    VHcgn_TermCodeBuffers();
    VHcgn_TermProgramTables();
    VHcgn_TermProgramWriter();
    FrontEndTest::TearDown();
}

std::vector<unsigned char> CodegenTest::WriteImage() {
    ByteWriter out;
    VHcgn_WriteImageSections(out.writer());
    return out.bytes;
}
