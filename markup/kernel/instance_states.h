// What the files of the document instance's recognizer states share:
//   instance_states.cpp      the instance start, content, references, the
//                            prolog's end and the document's end;
//   instance_tags.cpp        start and end tags, opening and ending elements,
//                            omitted tags;
//   instance_data.cpp        data, record ends and starts, CDATA and RCDATA
//                            content;
//   instance_sections.cpp    marked sections in content;
//   instance_attributes.cpp  attribute specification lists.
#pragma once

#include "markup/kernel/element_stack.h"

// Flag word B bits of the instance.
inline constexpr uint32_t FB_START_TAG = 1u << 5;  // a start tag is being processed
inline constexpr uint32_t FB_TAG_ERROR = 1u << 6;  // a message has been given for this tag
inline constexpr uint32_t FB_TAG_BIT7 = 1u << 7;

inline VHkrn_instanceData* I(VHkrn_parserContext* c) { return VHkrn_Instance(c); }
// The innermost open element; null outside the document element.
inline VHkrn_openElement* Top(VHkrn_parserContext* c) { return I(c)->top; }
inline bool VHkrn_Omittag(const VHkrn_parserContext* c) {
    return (c->currentSyntax->flags & VHkrn_synOmittag) != 0;
}
inline bool VHkrn_TagError(const VHkrn_parserContext* c) { return (c->flagsB & FB_TAG_ERROR) != 0; }
inline void VHkrn_SetTagError(VHkrn_parserContext* c) { c->flagsB |= FB_TAG_ERROR; }

// ---------------------------------------------------------------------------
// Content (instance_states.cpp)

// Text the top element ignores begins (instance_states.cpp); CDATA and RCDATA
// content (instance_data.cpp).
void VHkrn_IgnoredTextStartState(VHkrn_parserFrame* f);
void VHkrn_CdataContentState(VHkrn_parserFrame* f);
void VHkrn_RcdataContentState(VHkrn_parserFrame* f);
// The state that reads what follows in the top element.
inline VHkrn_stateFunction VHkrn_SelectContentState(VHkrn_parserContext* c) {
    VHkrn_openElement* t = Top(c);
    if (!t) return VHkrn_OutsideElementState;
    if (t->contentState == 3) return VHkrn_IgnoredTextStartState;
    if (t->type->contentKind == 4) return VHkrn_CdataContentState;
    if (t->type->contentKind == 5) return VHkrn_RcdataContentState;
    return VHkrn_ContentState;
}
// A tag begins: its start, its message flag and the top element's inferred
// end are reset.
void VHkrn_TagBegins(VHkrn_parserContext* c);
// After a content item the element reads on in its content state.
void VHkrn_AfterContentItemStep(VHkrn_parserFrame* f);
// The content token read is read again by the content state.
void VHkrn_ContentRetryState(VHkrn_parserFrame* f);
// The document ends inside the document element: the open elements are ended
// (their end tags omitted, or reported) and the end is read again after.
void VHkrn_DocumentEndStep(VHkrn_parserFrame* f);
// Data, or a character reference, in content once the element admits it
// (retry reads the token again after a start tag inferred for it).
void VHkrn_HandleData(VHkrn_parserContext* c, VHkrn_stateFunction retry);
void VHkrn_HandleCharRef(VHkrn_parserContext* c, VHkrn_stateFunction retry);
// The general entity named, or the default entity when the name is not
// declared; null when there is neither.
VHkrn_entity* VHkrn_EntityOrDefault(VHkrn_parserContext* c, const unsigned char* name, size_t n);
// The declared general entity whose name is closest in its spelling to an
// undeclared one, or null.
VHkrn_entity* VHkrn_ClosestGeneralEntity(VHkrn_parserContext* c, const unsigned char* name,
                                         size_t n);
// The name after ERO in a general entity reference: the entity it names, or
// the default entity when the name is not declared; when there is neither,
// the declared entity of the closest spelling
// (VHkrn_msgGeneralEntityNameMisspelled), else none
// (VHkrn_msgGeneralEntityUndeclared); then the close state. Without a name
// the token is read again in back.
void VHkrn_ReferenceNameStep(VHkrn_parserContext* c, VHkrn_stateFunction back,
                             VHkrn_stateFunction close);
// The REFC or RE that closes a reference is consumed, any other token is put
// back; false when more input is needed first (event 3).
bool VHkrn_ReferenceClosed(VHkrn_parserContext* c);
// A null end tag in content ends the innermost element whose start tag
// enabled it; with none open it is data.
void VHkrn_NullEndTag(VHkrn_parserContext* c);

// ---------------------------------------------------------------------------
// Tags and elements (instance_tags.cpp)

// The start tag of x is inferred, with the message its omission deserves
// (mustHaveContent: VHkrn_msgEmptyContentStartTagOmitted when no other applies).
void VHkrn_InferStartTag(VHkrn_parserContext* c, VHkrn_elementType* x, bool mustHaveContent);
// The element that the instance starts with when a tag or data comes first.
bool VHkrn_InferDocumentElement(VHkrn_parserContext* c, uint32_t warning);
void VHkrn_StartTagEventState(VHkrn_parserFrame* f);
void VHkrn_InferredStartEndState(VHkrn_parserFrame* f);
void VHkrn_PopElementState(VHkrn_parserFrame* f);
void VHkrn_EndElementState(VHkrn_parserFrame* f);
void VHkrn_OmittedEndTagState(VHkrn_parserFrame* f);
// Ends the open elements down to target (null: all); the end tag's token was
// just read by the state being run.
void VHkrn_EndElements(VHkrn_parserContext* c, VHkrn_openElement* target, uint32_t warning,
                       VHkrn_stateFunction after);
void VHkrn_StartTagAttributesState(VHkrn_parserFrame* f);
void VHkrn_EndTagCloseState(VHkrn_parserFrame* f);
// The tag ends: its length before references are resolved, from behind its
// opening delimiter to the closing token (bytes that compaction moved away
// included), must not exceed TAGLEN (error VHkrn_msgStartTagOverTaglen).
void VHkrn_TagEndStep(VHkrn_parserFrame* f);
// A start tag whose attribute list was read at once ends at its TAGC, just
// put back: what VHkrn_TagEndStep and the steps after it up to the tag's
// complete event (30) do, in one step where none of them has a message to
// give and the element does not end at once; else those steps.
void VHkrn_QuickStartTagEnd(VHkrn_parserContext* c);

// ---------------------------------------------------------------------------
// Data (instance_data.cpp)

// 1 when the data just read is accepted now.
int VHkrn_AdmitData(VHkrn_parserContext* c, VHkrn_stateFunction resume, uint32_t newState,
                    uint32_t message);
// A record end or record start in content; resume reads on after it.
void VHkrn_RecordEnd(VHkrn_parserContext* c, VHkrn_stateFunction resume);
void VHkrn_RecordStart(VHkrn_parserContext* c, VHkrn_stateFunction resume);
// The character of the reference just read is data: event
// VHkrn_evCharacterNumber, or, beyond 255 where output is UTF-8, its UTF-8
// text in the text buffer with event VHkrn_evCharacterUtf8.
void VHkrn_DeliverCharacter(VHkrn_parserContext* c);

// ---------------------------------------------------------------------------
// Marked sections (instance_sections.cpp)

void VHkrn_MarkedSectionNestingStep(VHkrn_parserFrame* f);
// MSC in content: the end of an included marked section.
void VHkrn_MarkedSectionCloseState(VHkrn_parserFrame* f);
// The entity of a reference in replaceable data (an RCDATA element or marked
// section), state being the state that reads on: a text entity is opened, an
// internal CDATA or SDATA entity is data (a record end held before it is data
// first), any other is error VHkrn_msgDataEntityInRcdata.
void VHkrn_ReplaceableDataReference(VHkrn_parserContext* c, VHkrn_stateFunction state);

// ---------------------------------------------------------------------------
// Attribute specification lists (instance_attributes.cpp)

// The position of the start tag's specification of a in attrs, or attrCount
// when it has none.
uint32_t VHkrn_IndexedSpecifiedPosition(const VHkrn_instanceData* in,
                                        const VHkrn_attributeDefinition* a);
inline uint32_t VHkrn_SpecifiedPosition(const VHkrn_instanceData* in,
                                        const VHkrn_attributeDefinition* a) {
    // Where the index stands for the list of the tag's element, it tells.
    const VHkrn_elementType* e = in->attrElement;
    if (e != nullptr && in->attrIndex != nullptr && in->attrIndexElement == e &&
        in->attrIndexList == e->attributes && in->attrIndexCount == e->attributeCount)
        return VHkrn_IndexedSpecifiedPosition(in, a);
    for (uint32_t i = 0; i < in->attrCount; ++i)
        if (in->attrs[i].definition == a) return i;
    return in->attrCount;
}
// The start tag specified a value for a.
inline bool VHkrn_IsAttributeGiven(const VHkrn_instanceData* in,
                                   const VHkrn_attributeDefinition* a) {
    return VHkrn_SpecifiedPosition(in, a) != in->attrCount;
}
void VHkrn_AttributeSpecificationState(VHkrn_parserFrame* f);
// The name just read where a start tag's attribute list goes on begins an
// attribute specification: what putting it back and going on with
// VHkrn_AttributeSpecificationState, which reads it again, would do.
void VHkrn_AttributeSpecificationBegins(VHkrn_parserContext* c, uint32_t t);
// Where a start tag's attribute list goes on with blanks and a name, what
// VHkrn_StartTagAttributesState does with them, read at once; false, nothing
// having changed, for anything else.
bool VHkrn_QuickAttributeBegins(VHkrn_parserContext* c);
// XML mode, outside an entity's text, where StartTagAttributesState begins a
// start tag's attribute list: a list that is wholly in the buffer up to its
// TAGC (with three characters or more left after it), of up to eight
// specifications that the quick readings take (blanks, a declared name, VI
// and a literal of characters that stand for themselves) and whose values
// fit their declarations without a message, is read and checked at once,
// and its events are given from what was read, one per step, the input and
// the records standing at each as the reading specification by
// specification leaves them; the TAGC is then read and the tag ends as
// there. False, nothing having changed, for any other list.
bool VHkrn_QuickAttributeList(VHkrn_parserContext* c);
