// Name scopes, name levels and list cells.
#include "compiler/frontend/name_levels.h"

#include <cstring>

#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/support.h"

// ---- list cells ----------------------------------------------------------

namespace {

// Cells are carved from whole arena blocks: 8180 usable bytes.
constexpr size_t cellBlockBytes = 8180;

VHcfe_listCell* freeCells;

}  // namespace

VHcfe_listCell* VHcfe_NewListCell() {
    if (!freeCells) {
        // Only whole cells are carved and the rest of the block stays unused: with 16-byte cells,
        // 8180 / 16 gives 511 cells in 8176 bytes.
        size_t n = cellBlockBytes / sizeof(VHcfe_listCell);
        auto* block = static_cast<VHcfe_listCell*>(VHcfe_Allocate(n * sizeof(VHcfe_listCell)));
        for (size_t i = 0; i < n; ++i) {
            block[i].value = 0;
            block[i].next = i + 1 < n ? &block[i + 1] : nullptr;
        }
        freeCells = block;
    }
    VHcfe_listCell* cell = freeCells;
    freeCells = cell->next;
    // A recycled cell still carries its old value and its link into the free list, so both are
    // cleared before the caller gets it.
    cell->value = 0;
    cell->next = nullptr;
    return cell;
}

void VHcfe_FreeListCell(VHcfe_listCell* cell) {
    if (!cell) return;
    cell->next = freeCells;
    freeCells = cell;
}

// Gives back every cell up to the null link, so no other list may still share a tail of the chain.
void VHcfe_FreeList(VHcfe_listCell* chain) {
    while (chain) {
        // The link is read first, because VHcfe_FreeListCell overwrites it with the head of the
        // free list.
        VHcfe_listCell* next = chain->next;
        VHcfe_FreeListCell(chain);
        chain = next;
    }
}

// Relinks the cells in place and allocates nothing: 1, 2, 3 becomes 3, 2, 1, and the caller's old
// head is now the last cell. A null chain gives null.
VHcfe_listCell* VHcfe_ReverseList(VHcfe_listCell* chain) {
    VHcfe_listCell* head = nullptr;
    while (chain) {
        VHcfe_listCell* next = chain->next;
        chain->next = head;
        head = chain;
        chain = next;
    }
    return head;
}

// The free list is just forgotten and no block is released here. The next VHcfe_NewListCell carves
// a new block.
void VHcfe_InitListCells() { freeCells = nullptr; }
void VHcfe_TermListCells() { freeCells = nullptr; }

// ---- name levels ---------------------------------------------------------

struct VHcfe_levelRecord {
    // The lists this record is chained in, so that undoing a log can reach the head it has to
    // restore.
    VHcfe_levelLists* object;
    uint32_t level;
    VHcfe_levelRecord* previous;  // previous record of the object
    // Links the record into the log of its level, and into the free list once it is released.
    VHcfe_levelRecord* nextInLog;
};

namespace {

struct LogCell {
    VHcfe_levelRecord* records;
    // The next outer level while the cell is in a log, the next free cell afterwards.
    LogCell* below;
};

// Each log holds one cell per open level, the current level on top. The level number equals the
// depth of both logs, since opening and closing change all three together.
struct Levels {
    uint32_t level;
    LogCell* useLog;
    LogCell* definitionLog;
    VHcfe_levelRecord* freeRecords;
    LogCell* freeLogCells;
};

Levels levels;

VHcfe_levelRecord* NewRecord() {
    if (!levels.freeRecords) {
        size_t n = cellBlockBytes / sizeof(VHcfe_levelRecord);
        auto* block =
            static_cast<VHcfe_levelRecord*>(VHcfe_Allocate(n * sizeof(VHcfe_levelRecord)));
        for (size_t i = 0; i < n; ++i) block[i].nextInLog = i + 1 < n ? &block[i + 1] : nullptr;
        levels.freeRecords = block;
    }
    VHcfe_levelRecord* r = levels.freeRecords;
    levels.freeRecords = r->nextInLog;
    *r = VHcfe_levelRecord{};
    return r;
}

void FreeRecord(VHcfe_levelRecord* r) {
    r->nextInLog = levels.freeRecords;
    levels.freeRecords = r;
}

LogCell* NewLogCell(LogCell* below) {
    LogCell* c = levels.freeLogCells;
    if (c) {
        levels.freeLogCells = c->below;
    } else {
        c = static_cast<LogCell*>(VHcfe_Allocate(sizeof(LogCell)));
    }
    c->records = nullptr;
    c->below = below;
    return c;
}

void FreeLogCell(LogCell* c) {
    c->below = levels.freeLogCells;
    levels.freeLogCells = c;
}

void Log(LogCell* log, VHcfe_levelRecord* r) {
    r->nextInLog = log->records;
    log->records = r;
}

// Undoes every record of the top log cell; pops the cell.
LogCell* UndoLog(LogCell* log, bool uses) {
    if (!log) return nullptr;
    for (VHcfe_levelRecord* r = log->records; r;) {
        // Read before FreeRecord, which reuses nextInLog for the free list.
        VHcfe_levelRecord* next = r->nextInLog;
        // Puts the object's list back to what it was before this record was added. That works
        // because a level adds at most one record of a kind per object and inner levels are undone
        // first, so the record is at the head of its list.
        if (uses)
            r->object->useLevels = r->previous;
        else
            r->object->definitionLevels = r->previous;
        FreeRecord(r);
        r = next;
    }
    LogCell* below = log->below;
    FreeLogCell(log);
    return below;
}

LogCell* BottomOf(LogCell* log) {
    while (log && log->below) log = log->below;
    return log;
}

}  // namespace

// Numbering starts at 1 with one bottom cell in each log; level 0 means that no level is open.
void VHcfe_InitNameLevels() {
    levels = Levels{};
    levels.level = 1;
    levels.useLog = NewLogCell(nullptr);
    levels.definitionLog = NewLogCell(nullptr);
}

void VHcfe_TermNameLevels(int ok) {
    // After a good run every opened level must have been closed again, which leaves just the
    // bottom cell.
    if (ok) VHCFE_CHECK(VHcfe_modNameLevels, levels.useLog && !levels.useLog->below);
    levels = Levels{};
}

uint32_t VHcfe_CurrentNameLevel() { return levels.level; }

void VHcfe_OpenNameLevel() {
    levels.useLog = NewLogCell(levels.useLog);
    levels.definitionLog = NewLogCell(levels.definitionLog);
    ++levels.level;
}

// Closing level 1 as well leaves both logs null, after which the marking functions return at once.
void VHcfe_CloseNameLevel() {
    if (levels.level == 0) return;
    levels.useLog = UndoLog(levels.useLog, true);
    levels.definitionLog = UndoLog(levels.definitionLog, false);
    --levels.level;
}

void VHcfe_MarkNameUsedAtLevel(VHcfe_levelLists* object) {
    if (!levels.useLog) return;
    VHcfe_levelRecord* newest = object->useLevels;
    // One record per level is enough, so a second use at the same level adds nothing. This also
    // keeps the levels strictly falling along the list.
    if (newest && newest->level >= levels.level) return;
    if (!newest && levels.level > 1) {
        // Kept in the bottom log, so the object stays marked used once the
        // inner levels have closed.
        VHcfe_levelRecord* bottom = NewRecord();
        bottom->object = object;
        bottom->level = 1;
        bottom->previous = nullptr;
        Log(BottomOf(levels.useLog), bottom);
        object->useLevels = bottom;
    }
    // A first use at level 3 gives the list 3, 1. Closing level 3 leaves 1, so at level 2 the
    // object counts as used at some level but not at the current one.
    VHcfe_levelRecord* r = NewRecord();
    r->object = object;
    r->level = levels.level;
    // The head is read again instead of taking newest, because the bottom record may just have
    // been put there.
    r->previous = object->useLevels;
    object->useLevels = r;
    Log(levels.useLog, r);
}

// Unlike a use, a definition gets no extra record in the bottom log: one made first at level 2 is
// forgotten when level 2 closes.
void VHcfe_MarkNameDefinedAtLevel(VHcfe_levelLists* object) {
    if (!levels.definitionLog) return;
    VHcfe_levelRecord* newest = object->definitionLevels;
    if (newest && newest->level >= levels.level) return;
    VHcfe_levelRecord* r = NewRecord();
    r->object = object;
    r->level = levels.level;
    r->previous = newest;
    object->definitionLevels = r;
    Log(levels.definitionLog, r);
}

// Looking at the head is enough, because the newest record has the highest level.
int VHcfe_IsUsedAtCurrentLevel(const VHcfe_levelLists* object) {
    return object->useLevels && object->useLevels->level == levels.level;
}

int VHcfe_IsUsedAtAnyLevel(const VHcfe_levelLists* object) { return object->useLevels != nullptr; }
int VHcfe_IsDefinedAtAnyLevel(const VHcfe_levelLists* object) {
    return object->definitionLevels != nullptr;
}

// ---- argument-name scopes ------------------------------------------------

namespace {

struct ScopeName {
    // Kept as the caller's pointer, not copied, so the characters must stay valid as long as the
    // name is in the scope.
    const char* text;
    size_t length;
    ScopeName* next;
    VHcfe_keywordEntry* keyword;
};

enum NodeKind : uint32_t { scopeNode = 223, barrierNode = 224 };

// Barriers lie on the same stack as scopes. They hold no names, so first and last stay null in
// them.
struct ScopeNode {
    uint32_t kind;
    ScopeNode* below;
    ScopeName* first;
    ScopeName* last;
    uint32_t nestedOrLevels;  // nested flag of a scope, levels of a barrier
    bool arguments;  // the arguments of a function body
    uint32_t revealed;  // of an argument scope: open bracketed expressions
};

// A scope whose names end expressions: the heralds of a call.
bool IsHeraldScope(const ScopeNode* s) { return s && s->kind == scopeNode && !s->arguments; }

ScopeNode* scopeTop;
bool scopesReady;
// Scopes and barriers closed since the compile began, linked through below:
// nothing but the stack refers to a node, so a closed one is made again.
ScopeNode* spareScopes;

ScopeNode* NewScopeNode() {
    ScopeNode* s = spareScopes;
    if (!s) return static_cast<ScopeNode*>(VHcfe_AllocateCleared(sizeof(ScopeNode)));
    spareScopes = s->below;
    *s = ScopeNode{};
    return s;
}

// Takes the top node off the stack and keeps it for reuse.
void PopScopeNode() {
    ScopeNode* s = scopeTop;
    scopeTop = s->below;
    s->below = spareScopes;
    spareScopes = s;
}

// The marks of a keyword form a stack whose top is what VHcfe_TopVisibilityMark returns, so each
// push needs its own pop. A name that matches no keyword passes null and is ignored.
void PushMark(VHcfe_keywordEntry* k, uintptr_t mark) {
    if (!k) return;
    VHcfe_listCell* c = VHcfe_NewListCell();
    c->value = mark;
    c->next = k->marks;
    k->marks = c;
}

void PopMark(VHcfe_keywordEntry* k) {
    if (!k) return;
    VHCFE_CHECK(VHcfe_modNameLevels, k->marks != nullptr);
    VHcfe_listCell* c = k->marks;
    k->marks = c->next;
    VHcfe_FreeListCell(c);
}

bool NameIn(const ScopeNode* scope, const char* text, size_t length) {
    for (const ScopeName* n = scope->first; n; n = n->next)
        if (n->length == length && std::memcmp(n->text, text, length) == 0) return true;
    return false;
}

}  // namespace

int VHcfe_TopVisibilityMark(const VHcfe_keywordEntry* keyword) {
    return keyword->marks ? static_cast<int>(keyword->marks->value) : 0;
}

void VHcfe_InitNameScopes() {
    scopeTop = nullptr;
    spareScopes = nullptr;
    scopesReady = true;
}

void VHcfe_TermNameScopes() {
    scopeTop = nullptr;
    spareScopes = nullptr;
    scopesReady = false;
}

void VHcfe_OpenNameScope() {
    ScopeNode* s = NewScopeNode();
    s->kind = scopeNode;
    s->below = scopeTop;
    scopeTop = s;
}

void VHcfe_OpenArgumentScope() {
    VHcfe_OpenNameScope();
    scopeTop->arguments = true;
}

void VHcfe_SetNameScopeNested(int nested) {
    if (scopeTop && scopeTop->kind == scopeNode) scopeTop->nestedOrLevels = nested ? 1 : 0;
}

// Appends at the end, so that VHcfe_TakeFirstScopeName hands the names out in the order they were
// added.
void VHcfe_AddScopeName(const char* text, size_t length, VHcfe_keywordEntry* keyword) {
    // A name must not be added over a barrier: it would have no mark 2, and popping the barrier
    // would then take away its mark 1.
    VHCFE_CHECK(VHcfe_modNameLevels, scopeTop && scopeTop->kind == scopeNode);
    auto* n = static_cast<ScopeName*>(VHcfe_AllocateCleared(sizeof(ScopeName)));
    n->text = text;
    n->length = length;
    n->keyword = keyword;
    if (scopeTop->last)
        scopeTop->last->next = n;
    else
        scopeTop->first = n;
    scopeTop->last = n;
    if (keyword) PushMark(keyword, 1);
}

// Searches outward for as long as each scope is flagged nested. With scope B opened over A, a name
// of A is found from B only if B is nested. A barrier or an argument scope ends the search.
int VHcfe_IsScopeName(const char* text, size_t length) {
    if (!IsHeraldScope(scopeTop)) return 0;
    for (const ScopeNode* s = scopeTop; IsHeraldScope(s); s = s->below) {
        if (NameIn(s, text, length)) return 1;
        if (!s->nestedOrLevels) break;
    }
    return 0;
}

int VHcfe_TakeFirstScopeName(const char** text, size_t* length) {
    if (!scopeTop || scopeTop->kind != scopeNode || !scopeTop->first) return 0;
    ScopeName* n = scopeTop->first;
    scopeTop->first = n->next;
    // Without this, the next VHcfe_AddScopeName would append to the name just removed and the new
    // one would be lost.
    if (!scopeTop->first) scopeTop->last = nullptr;
    if (n->keyword) PopMark(n->keyword);
    *text = n->text;
    *length = n->length;
    return 1;
}

// The names still in the scope stop hiding their keywords as the scope
// closes: a herald of a call must not stay hidden for the rest of the program.
void VHcfe_CloseNameScope() {
    if (!scopeTop || scopeTop->kind != scopeNode) return;
    for (ScopeName* n = scopeTop->first; n; n = n->next) PopMark(n->keyword);
    PopScopeNode();
}

void VHcfe_PushScopeBarrier() {
    if (!scopeTop) return;
    // Barriers directly on top of each other share one node and a count, so the names below are
    // marked once and unmarked once, with the last pop.
    if (scopeTop->kind == barrierNode) {
        ++scopeTop->nestedOrLevels;
        return;
    }
    // A plain barrier leaves the names of an argument scope hiding their keywords;
    // VHcfe_PushExpressionBarrier is what reveals those.
    if (!scopeTop->arguments)
        for (ScopeName* n = scopeTop->first; n; n = n->next) PushMark(n->keyword, 2);
    ScopeNode* b = NewScopeNode();
    b->kind = barrierNode;
    b->below = scopeTop;
    b->nestedOrLevels = 1;
    scopeTop = b;
}

void VHcfe_PopScopeBarrier() {
    if (!scopeTop || scopeTop->kind != barrierNode) return;
    if (scopeTop->nestedOrLevels > 1) {
        --scopeTop->nestedOrLevels;
        return;
    }
    // The node goes first, so that scopeTop is again the scope the barrier covered, whose names
    // received mark 2.
    PopScopeNode();
    if (IsHeraldScope(scopeTop))
        for (ScopeName* n = scopeTop->first; n; n = n->next) PopMark(n->keyword);
}

namespace {

ScopeNode* InnermostArgumentScope() {
    for (ScopeNode* s = scopeTop; s; s = s->below)
        if (s->kind == scopeNode && s->arguments) return s;
    return nullptr;
}

}  // namespace

void VHcfe_PushExpressionBarrier() {
    VHcfe_PushScopeBarrier();
    ScopeNode* arguments = InnermostArgumentScope();
    // Only the outermost bracket pushes marks. For two nested brackets revealed goes 0, 1, 2 and
    // back to 0, with the marks pushed at the first step and popped at the last.
    if (!arguments || arguments->revealed++ > 0) return;
    for (ScopeName* n = arguments->first; n; n = n->next) PushMark(n->keyword, 2);
}

void VHcfe_PopExpressionBarrier() {
    ScopeNode* arguments = InnermostArgumentScope();
    if (arguments && arguments->revealed > 0 && --arguments->revealed == 0)
        for (ScopeName* n = arguments->first; n; n = n->next) PopMark(n->keyword);
    VHcfe_PopScopeBarrier();
}

void VHcfe_HideOuterScopeNames() {
    // A nested scope leaves the outer names in force, in line with the search of
    // VHcfe_IsScopeName, so nothing is marked for it.
    if (!scopeTop || scopeTop->kind != scopeNode || scopeTop->nestedOrLevels) return;
    ScopeNode* below = scopeTop->below;
    if (!IsHeraldScope(below)) return;
    for (ScopeName* n = below->first; n; n = n->next) PushMark(n->keyword, 2);
}

void VHcfe_UnhideOuterScopeNames() {
    if (!scopeTop || scopeTop->kind != scopeNode) return;
    ScopeNode* below = scopeTop->below;
    if (!IsHeraldScope(below)) return;
    for (ScopeName* n = below->first; n; n = n->next) PopMark(n->keyword);
}
