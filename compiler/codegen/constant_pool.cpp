// The constant-string pool: pages of VHcgn_poolPageBytes data bytes, texts
// only appended, never moved; offsets run contiguously over the used bytes
// of the pages, so a page may keep unused room at its end.
#include "compiler/codegen/constant_pool.h"

#include <cstring>
#include <memory>
#include <vector>

#include "compiler/codegen/codegen_support.h"

namespace {

struct Page {
    uint32_t firstOffset;
    uint32_t endOffset;
    uint32_t used;
    char data[VHcgn_poolPageBytes];
};

struct Pool {
    std::vector<std::unique_ptr<Page>> pages;
};

Pool* programPool = nullptr;
Pool* namesPool = nullptr;

Page* NewPage(Pool& pool, uint32_t first) {
    auto page = std::make_unique<Page>();
    page->firstOffset = first;
    page->endOffset = first;
    page->used = 0;
    pool.pages.push_back(std::move(page));
    return pool.pages.back().get();
}

Pool& Of(Pool* pool) {
    VHCGN_CHECK(VHcgn_modConstantPool, pool != nullptr);
    return *pool;
}

// Appends a text; false when it would pass the 32-bit offset range or does
// not fit a page at all (the caller reports the limit).
bool Append(Pool& pool, const void* bytes, size_t n, uint32_t* offset, char** address) {
    Page* page = pool.pages.back().get();
    if (n == 0) {
        *offset = 0;
        *address = pool.pages.front()->data;
        return true;
    }
    if (n > VHcgn_poolPageBytes) return false;
    if (n > VHcgn_poolPageBytes - page->used) page = NewPage(pool, page->endOffset);
    uint64_t end = static_cast<uint64_t>(page->endOffset) + n;
    if (end > 0xffffffffu) return false;
    *offset = page->endOffset;
    *address = page->data + page->used;
    std::memcpy(*address, bytes, n);
    page->used += static_cast<uint32_t>(n);
    page->endOffset = static_cast<uint32_t>(end);
    return true;
}

}  // namespace

void VHcgn_InitConstantPools(uint32_t) {
    VHcgn_TermConstantPools();
    programPool = new Pool;
    namesPool = new Pool;
    NewPage(*programPool, 0);
    NewPage(*namesPool, 0);
}

void VHcgn_TermConstantPools() {
    delete programPool;
    delete namesPool;
    programPool = nullptr;
    namesPool = nullptr;
}

const char* VHcgn_AddConstantString(const void* bytes, size_t length, uint32_t* offset) {
    Pool& pool = Of(programPool);
    char* address = nullptr;
    uint32_t at = 0;
    if (!Append(pool, bytes, length, &at, &address)) {
        // A text that cannot be stored is not stored: its offset is that of
        // the empty text, and the program is in error so it never runs.
        VHcgn_ReportCompileError(VHerr_compilerLimitExceeded,
                                 "There are too many constant strings in the program.");
        at = 0;
        address = pool.pages.front()->data;
    }
    if (offset != nullptr) *offset = at;
    return address;
}

char* VHcgn_AddPooledName(const void* bytes, size_t length) {
    Pool& pool = Of(namesPool);
    char* address = nullptr;
    uint32_t at = 0;
    if (!Append(pool, bytes, length, &at, &address)) {
        VHcgn_ReportCompileError(VHerr_compilerLimitExceeded,
                                 "There are too many constant strings in the program.");
        address = pool.pages.front()->data;
    }
    return address;
}

const char* VHcgn_ConstantAddress(uint32_t offset) {
    Pool& pool = Of(programPool);
    if (offset == 0) return pool.pages.front()->data;
    VHCGN_CHECK(VHcgn_modConstantPool, offset < pool.pages.back()->endOffset);
    for (const auto& page : pool.pages)
        if (offset >= page->firstOffset && offset < page->endOffset)
            return page->data + (offset - page->firstOffset);
    VHcgn_InternalError(VHcgn_modConstantPool, __LINE__);
}

uint32_t VHcgn_ConstantPoolSize() { return Of(programPool).pages.back()->endOffset; }

uint32_t VHcgn_ConstantPoolPageCount() {
    return static_cast<uint32_t>(Of(programPool).pages.size());
}

void VHcgn_WriteConstantPool(const VHimg_writer& write) {
    Pool& pool = Of(programPool);
    VHimg_PutSectionHeader(write, VHimg_secConstantPool, static_cast<uint32_t>(pool.pages.size()));
    for (const auto& page : pool.pages) {
        VHimg_PutRecord(write, VHimg_poolPage{page->firstOffset, page->used});
        VHimg_PutCountedBytes(write, page->data, page->used);
    }
}
