// Short-reference maps: the actions of SHORTREF and USEMAP declarations and
// the recognizer states that call them (shortref_states.cpp).
#pragma once

#include "markup/kernel/kernel.h"

// Finds the map named by the current token, or creates it undeclared with one
// empty slot per short reference of the DTD syntax. Null when memory ran out.
VHkrn_shortRefMap* VHkrn_DeclareMap(VHkrn_parserContext* ctx, int* overLimit);
// SHORTREF map name: error VHkrn_msgShortRefMapRedeclared for a second
// declaration (its pairs are then read into nothing), 124 for a name over
// NAMELEN. 0 after event 5.
int VHkrn_DeclareMapName(VHkrn_parserContext* ctx);
// USEMAP map name in the DTD: the map is created, not declared. 0 after event 5.
int VHkrn_DeclareUsedMap(VHkrn_parserContext* ctx);
// The literal of a SHORTREF pair (in the text buffer) names a delimiter of the
// DTD syntax; error VHkrn_msgShortRefDelimiterUnknown when it does not.
void VHkrn_SetShortRefDelimiter(VHkrn_parserContext* ctx);
// Maps the pair's delimiter to the general entity named by the token (error
// 189 when the map already maps it). 0 after event 5.
int VHkrn_MapShortRefEntity(VHkrn_parserContext* ctx);
// USEMAP in the instance: the declared map named by the token, or null with
// error VHkrn_msgInstanceUsemapMapUndeclared.
VHkrn_shortRefMap* VHkrn_UseMapInInstance(VHkrn_parserContext* ctx);
// Index of a delimiter text among the syntax's short references; 0 when none.
int VHkrn_FindShortReferenceDelimiter(const VHkrn_syntax* syntax, const unsigned char* text,
                                      size_t length, uint32_t* index);
VHkrn_shortRefMap* VHkrn_FindShortRefMap(VHkrn_parserContext* ctx, const unsigned char* name,
                                         size_t length);

// First states of the DTD's SHORTREF and USEMAP declarations, entered by the
// subset state after the keyword.
void VHkrn_ShortrefMapNameState(VHkrn_parserFrame* ctx);
void VHkrn_UsemapMapState(VHkrn_parserFrame* ctx);
// The USEMAP declaration of the document instance, entered by the content state
// with the input rewound to its MDO: event 60 as it begins, 63 when the current
// element's map changed, 33 at its end; errors VHkrn_msgDeclarationEndedEarly,
// VHkrn_msgInstanceUsemapMapUndeclared.
void VHkrn_InstanceUsemapState(VHkrn_parserFrame* ctx);
