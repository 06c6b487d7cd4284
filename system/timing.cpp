// Phase timing: a tree of nested intervals in whole seconds, opened and
// closed through services slot 9, and the report the driver prints for -stats.
#include "system/timing.h"

#include "system/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Interval {
    Interval* next;  // the following interval at the same level
    Interval* firstChild;  // the first interval opened while this one was open
    int32_t phase;
    uint32_t start;
    uint32_t end;  // 0 while open
};

constexpr int nodesPerPool = 10;

struct NodePool {
    NodePool* next;
    Interval nodes[nodesPerPool];
};

struct TimingRoot {
    uint32_t callTime;
    Interval* first;
    Interval* current;
    Interval* freeNodes;
    NodePool* pools;
};

TimingRoot* root = nullptr;
bool timingRequested = false;
bool timingActive = false;
bool reportEnabled = true;
uint32_t programStart = 0;

uint32_t systemClock() { return static_cast<uint32_t>(std::time(nullptr)); }

uint32_t (*timingClock)() = systemClock;

Interval* takeNode() {
    if (root->freeNodes == nullptr) {
        auto* pool = static_cast<NodePool*>(std::malloc(sizeof(NodePool)));
        if (pool == nullptr) return nullptr;
        pool->next = root->pools;
        root->pools = pool;
        for (auto& node : pool->nodes) {
            node.next = root->freeNodes;
            root->freeNodes = &node;
        }
    }
    Interval* node = root->freeNodes;
    root->freeNodes = node->next;
    *node = Interval{};
    return node;
}

void freeRoot() {
    if (root == nullptr) return;
    while (root->pools != nullptr) {
        NodePool* pool = root->pools;
        root->pools = pool->next;
        std::free(pool);
    }
    std::free(root);
    root = nullptr;
}

int32_t openPhase(int32_t phase) {
    Interval* node = takeNode();
    if (node == nullptr) return 5;
    node->phase = phase;
    node->start = timingClock();
    if (root->current->end != 0)
        root->current->next = node;
    else
        root->current->firstChild = node;
    root->current = node;
    return 1;
}

int32_t closePhase(int32_t phase) {
    uint32_t now = timingClock();
    if (root->current->phase == phase) {
        root->current->end = now;
        return 1;
    }
    Interval* node = root->first;
    while (node != nullptr && node->phase != phase)
        node = node->end == 0 ? node->firstChild : node->next;
    if (node == nullptr) return 1;
    if (node->end != 0) return 5;
    root->current = node;
    for (Interval* walk = node; walk != nullptr;) {
        if (walk->end == 0) {
            walk->end = now;
            walk = walk->firstChild;
        } else {
            walk = walk->next;
        }
    }
    return 1;
}

bool reportWrite(const std::string& text) {
    return VHsys_LogWrite(text.data(), text.size(), 0, "Quintrel", 8, VHsys_logDiagnostic) == 1;
}

std::string seconds(uint32_t from, uint32_t to) {
    char text[32];
    unsigned long span = to >= from ? to - from : 0;
    std::snprintf(text, sizeof text, "%10lu.0", span);
    return text;
}

std::string label(const char* name, size_t depth) {
    std::string text(2 * depth, ' ');
    text += name;
    text += ':';
    char padded[512];
    std::snprintf(padded, sizeof padded, "%-34s", text.c_str());
    return padded;
}

// Writes the intervals of one level and everything under them; false when
// the report must stop (an open interval or a failed write).
bool reportLevel(Interval* node, std::vector<Interval*>& enclosing) {
    for (; node != nullptr; node = node->next) {
        if (node->start == 0 || node->end == 0) return false;
        if (!reportWrite(label(VHsys_PhaseName(node->phase), enclosing.size()) +
                         seconds(node->start, node->end)))
            return false;
        for (size_t i = 0; i < enclosing.size(); ++i) {
            std::string elapsed = seconds(enclosing[i]->start, node->start);
            if (i + 1 == enclosing.size()) elapsed += "\n";
            if (!reportWrite(elapsed)) return false;
        }
        enclosing.push_back(node);
        bool ok = reportLevel(node->firstChild, enclosing);
        enclosing.pop_back();
        if (!ok) return false;
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const char* VHsys_PhaseName(int32_t phase) {
    switch (phase) {
    case VHsys_phaseMain: return "Main";
    case VHsys_phaseCompile: return "Compile";
    case VHsys_phaseParse: return "Parse Program";
    case VHsys_phaseOutputImage: return "Output CSC";
    case VHsys_phaseInterpreter: return "Interpreter";
    case VHsys_phaseLoadImage: return "Load CSC";
    case VHsys_phaseRun: return "Program Interpretation";
    default: return "Illegal Time Stamp ID";
    }
}

uint32_t VHsys_CurrentTime() { return timingClock(); }

void VHsys_SetTimingClock(uint32_t (*clock)()) { timingClock = clock ? clock : systemClock; }

int32_t VHsys_RequestTiming() {
    timingRequested = true;
    return 1;
}

int32_t VHsys_RecordStartTime() {
    programStart = timingClock();
    if (timingRequested && !timingActive) return VHsys_StartTiming();
    return 1;
}

int32_t VHsys_StartTiming() {
    freeRoot();
    root = static_cast<TimingRoot*>(std::calloc(1, sizeof(TimingRoot)));
    if (root == nullptr) return 0;
    Interval* main = takeNode();
    if (main == nullptr) {
        freeRoot();
        return 0;
    }
    main->phase = VHsys_phaseMain;
    main->start = programStart ? programStart : timingClock();
    root->first = root->current = main;
    timingActive = true;
    return 1;
}

int32_t VHsys_TimeStamp(int32_t phase, int32_t endFlag) {
    if (!timingActive || root == nullptr) return 1;
    return endFlag ? closePhase(phase) : openPhase(phase);
}

void VHsys_StopTiming() {
    freeRoot();
    timingActive = false;
}

int32_t VHsys_EndMainPhase() {
    int32_t result = VHsys_TimeStamp(VHsys_phaseMain, 1);
    timingActive = false;
    return result;
}

int32_t VHsys_PrintTimingReport() {
    if (!reportEnabled || root == nullptr) return 1;
    if (timingActive) return 0;
    Interval* main = root->first;
    if (root->callTime != 0) {
        // The text is formatted once to turn its "%%s" into "%s", then filled.
        char format[64];
        std::snprintf(format, sizeof format, "\nTime needed to load quintrel(sec): %%s \n\n");
        std::string span = seconds(root->callTime, main->start);
        char text[128];
        std::snprintf(text, sizeof text, format, span.c_str());
        if (!reportWrite(text)) return 0;
    }
    if (main->start == 0 || main->end == 0) return 0;
    char head[160];
    std::snprintf(head, sizeof head, "%-37s  %-16s  %-16s\n\n", "TIME INTERVAL ID", "DURATION(sec)",
                  "ELAPSED TIMES(sec)");
    if (!reportWrite(std::string("\n\n") + head + label("Main", 0) +
                     seconds(main->start, main->end) + "\n"))
        return 0;
    std::vector<Interval*> enclosing{main};
    return reportLevel(main->firstChild, enclosing) ? 1 : 0;
}

void VHsys_DisableTimingReport() { reportEnabled = false; }

int32_t VHsys_SetCallTime(const char* text) {
    if (!timingActive || root == nullptr) return 1;
    if (text == nullptr || std::strlen(text) != 8) return 0;
    uint32_t value = 0;
    for (int pair = 0; pair < 4; ++pair) {
        int high = hexDigit(text[2 * pair]);
        int low = hexDigit(text[2 * pair + 1]);
        if (high < 0 || low < 0) return 0;
        // The first pair is the lowest-addressed byte of the stored word.
        value |= static_cast<uint32_t>(high * 16 + low) << (8 * pair);
    }
    root->callTime = value;
    return 1;
}

void VHsys_ReleaseTiming() {
    if (timingRequested) freeRoot();
    timingActive = false;
}

bool VHsys_TimingActive() { return timingActive; }
