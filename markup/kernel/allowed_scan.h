// The allowed-element scan: which elements can start or end at the current
// point of an instance, level by level through omissible tags. It borrows the
// parser context and leaves it as it was after every step.
#pragma once

#include "markup/kernel/element_stack.h"

// Result flags of a scan.
enum : uint32_t {
    AS_TEXT = 1u << 0,  // text allowed at some level marked so far
    AS_TEXT_EARLIER = 1u << 1,  // text allowed at a level before the last step
    AS_CAN_END = 1u << 2,  // the level's content can end
    AS_END_OMISSIBLE = 1u << 3,  // the level's end tag can be omitted
    AS_REQUIRED = 1u << 4,  // a required element exists
    AS_REQUIRED_INFERABLE = 1u << 5,  // its start tag can be inferred
    AS_DOCUMENT_CAN_END = 1u << 6,
};

// Allowed-element marks in the element types' flag words.
enum : uint32_t {
    EM_CAN_START = 1u << 24,  // as a proper subelement
    EM_CAN_START_INCLUDED = 1u << 25,
    EM_EARLIER = 1u << 26,  // allowed at an earlier level
    EM_CAN_END = 1u << 27,
    EM_ALL = EM_CAN_START | EM_CAN_START_INCLUDED | EM_EARLIER | EM_CAN_END,
};

struct VHkrn_allowedElementScan {
    uint32_t baseDepth;
    uint32_t levelsUp;
    uint32_t levelsDown;
    VHkrn_elementType* levelType;
    VHkrn_elementType* required;
    uint32_t flags;
};

void VHkrn_StartAllowedElementScan(VHkrn_parserFrame* ctx, uint32_t baseDepth,
                                   VHkrn_allowedElementScan* scan);
int VHkrn_StepAllowedElementScan(VHkrn_parserFrame* ctx, VHkrn_allowedElementScan* scan);
