// Markup operands and tests of rule code: attribute references and sets,
// element qualifiers (OF PARENT, OF ANCESTOR x ...), the element, content
// and status tests, CHILDREN and OCCURRENCE, and the %v format item. The
// parsers build expression nodes (markup_operands.cpp); the generators turn
// them into the attribute and element instructions of the markup run time
// (compiler/codegen/markup_code.cpp).
//
// Every item reference that generated code pushes is mirrored at compile
// time by a name-bound placeholder entry, so that the depths of the aliases
// bound by USING and REPEAT OVER stay right while a selection is held.
#pragma once

#include <cstdint>

#include "compiler/expressions/nodes.h"
#include "compiler/frontend/keyword_table.h"

struct VHcptt_expressionNode;
struct VHcgn_codeGenContext;
struct VHcex_formatItem;
struct VHcex_formatScanner;
struct VHcfe_markupName;

// Node kinds.
enum : uint32_t {
    VHcex_kindAttribute = VHcex_nodeAttribute,
    VHcex_kindAttributeSet = VHcex_nodeAttributeSet,
    VHcex_kindChildren = VHcex_nodeChildren,
    VHcex_kindDataAttributeSet = VHcex_nodeDataAttributeSet,
    VHcex_kindNameOf = VHcex_nodeNameOf,
    VHcex_kindOccurrence = VHcex_nodeOccurrence,
    VHcex_kindQualifier = VHcex_nodeQualifier,
    VHcex_kindAttributeTest = VHcex_nodeAttributeTest,
    VHcex_kindAttributesHasKey = VHcex_nodeAttributesHasKey,
    VHcex_kindContentTest = VHcex_nodeContentTest,
    VHcex_kindLastTest = VHcex_nodeLastTest,
    VHcex_kindElementTest = VHcex_nodeElementTest,
    VHcex_kindStatusTest = VHcex_nodeStatusTest,
    VHcex_kindUsemapTest = VHcex_nodeUsemapTest,
    VHcex_kindAttributeEntityTest = VHcex_nodeAttributeEntityTest,
    VHcex_kindEntityTest = VHcex_nodeEntityTest,
    VHcex_kindNotationEqual = VHcex_nodeNotationEqual,
    VHcex_kindNotationTest = VHcex_nodeNotationTest,
    VHcex_kindMarkupList = VHcex_nodeMarkupList,
};

// Operand words of the markup nodes by field name, as the node-kind list
// numbers them; read and written with VHcex_Word, VHcex_Child and
// VHcex_SetChild.
enum VHcex_markupField : int {
    // A cell of a list of names (MarkupList): the item (an element number,
    // a pooled name, a content-type code) and the next cell.
    VHcex_fListItem = 1,
    VHcex_fListNext = 2,
    // An element qualifier (Qualifier): its kind (q*), the next qualifier,
    // and the element name entry (CURRENT ELEMENT) or the list of element
    // numbers (ANCESTOR, OPEN ELEMENT, PREPARENT).
    VHcex_fQualifierKind = 1,
    VHcex_fQualifierNext = 2,
    VHcex_fQualifierElements = 3,
    // An attribute reference (Attribute): the attribute-name entry, the
    // element qualifiers, the item indexer, and for a data attribute the
    // flag and the data-attribute qualifier. An attribute set (AttributeSet,
    // DataAttributeSet): the selector (1 all, 2 specified), the element
    // qualifiers, the indexer and the data-attribute qualifier.
    VHcex_fAttributeName = 1,
    VHcex_fSetSelector = 1,
    VHcex_fQualifiers = 2,
    VHcex_fIndexer = 3,
    VHcex_fDataAttribute = 5,
    VHcex_fDataQualifier = 6,
    // The expression of an item or key indexer.
    VHcex_fIndexerValue = 1,
    // The tests: the attribute reference or set they test (AttributeTest,
    // AttributeEntityTest, NotationTest, NotationEqual, AttributesHasKey);
    // the element tests' qualifiers and names (ElementTest, ContentTest,
    // LastTest, UsemapTest; StatusTest has qualifiers only).
    VHcex_fTestSubject = 1,
    VHcex_fTestQualifiers = 2,
    VHcex_fTestNames = 4,
    // AttributeTest: the bits of the specified and of the declared-value
    // tests and the connector keyword.
    VHcex_fSpecifiedBits = 2,
    VHcex_fDeclaredBits = 3,
    VHcex_fAttributeTestConnector = 4,
    // AttributesHasKey: the key.
    VHcex_fHasKeyKey = 2,
    // The entity and notation tests: the entity-type bits, the connector
    // keyword and the external-identifier bits; NotationEqual: the names.
    VHcex_fEntityTypeBits = 2,
    VHcex_fEntityTestConnector = 3,
    VHcex_fExternalIdBits = 4,
    VHcex_fNotationNames = 3,
    // ElementTest: the test keyword. LastTest: the PROPER flag and the form
    // (2 SUBELEMENT, 1 CONTENT with #DATA among the names). StatusTest: the
    // LAST SUBELEMENT flag and PROPER or INCLUSION. UsemapTest: the #NONE
    // flag.
    VHcex_fElementTestKeyword = 3,
    VHcex_fLastProper = 1,
    VHcex_fLastForm = 3,
    VHcex_fStatusLastSubelement = 1,
    VHcex_fStatusKeyword = 3,
    VHcex_fUsemapNone = 1,
    // CHILDREN and OCCURRENCE: the qualifiers.
    VHcex_fCountQualifiers = 1,
    // NAME OF (NameOf): the kind of the object (a qualifier list, a stream
    // reference, 1 for nothing) and the object are VHcex_fObjectKind and
    // VHcex_fObject.
    // CURRENT ELEMENTS and CURRENT SUBDOCUMENTS (Current): which, and the
    // qualifiers.
    VHcex_fLevelsWhat = 2,
    VHcex_fLevelsQualifiers = 3,
    // NUMBER OF, KEY OF and ITEM OF an attribute or set: the attribute or
    // set.
    VHcex_fMarkupObject = 1,
};

// The markup keywords' role handlers, or null for another keyword.
VHcfe_roleHandler VHcex_MarkupExpressionHandlerOf(uint32_t keyword);
VHcfe_roleHandler VHcex_MarkupStringHandlerOf(uint32_t keyword);
VHcfe_roleHandler VHcex_MarkupNumericHandlerOf(uint32_t keyword);
// After NUMBER OF: ATTRIBUTES (and its SPECIFIED form) or ATTRIBUTE name;
// null when none of them follows.
VHcptt_expressionNode* VHcex_ParseMarkupCount(VHcgn_codeGenContext* context);

// After KEY OF: ATTRIBUTE name, or an attributes set with the indexer that
// selects one attribute: the attribute's name; null when neither follows.
VHcptt_expressionNode* VHcex_ParseMarkupKey(VHcgn_codeGenContext* context);

// After ITEM OF: ATTRIBUTES, SPECIFIED ATTRIBUTES or NON-IMPLIED ATTRIBUTES
// with the KEY indexer whose attribute's position is asked for; null when no
// such set follows.
VHcptt_expressionNode* VHcex_ParseMarkupItem(VHcgn_codeGenContext* context);

// Generators. A value: 4 when a string was pushed, 2 a counter, 0 when the
// node is not a markup node.
uint32_t VHcgn_GenerateMarkupValue(VHcptt_expressionNode* node, VHcgn_codeGenContext* context);
// The length of an attribute's value (or of an attributes item's) pushed on
// the counter stack without the value itself; false for other nodes.
bool VHcgn_GenerateMarkupLength(VHcptt_expressionNode* node, VHcgn_codeGenContext* context);
// A test: 1 when the node is a markup test and its chains were made.
int VHcgn_GenerateMarkupTest(VHcptt_expressionNode* node, VHcgn_codeGenContext* context,
                             uint32_t* whenTrue, uint32_t* whenFalse);
// %q in entity rules: the entity's name, with the item's modifiers and width.
void VHcgn_EmitEntityNameItem(uint32_t modifiers, int32_t width, int32_t segment);
// %v(name) of a format item.
void VHcgn_CompileAttributeValueItem(char letter, VHcex_formatItem* item,
                                     VHcex_formatScanner* scanner, VHcgn_codeGenContext* context);

// USING ATTRIBUTE name [OF qualifiers]: the attribute is selected and its
// name stands for it in the action; the caller pops the one reference and
// its name-bound entry after the action.
void VHcgn_EmitUsingAttribute(uint32_t keyword, VHcgn_codeGenContext* context);
// USING ATTRIBUTES, SPECIFIED or NON-IMPLIED ATTRIBUTES and [SPECIFIED]
// DATA-ATTRIBUTES with an item number or a key AS an alias, after the
// keyword: the attribute selected, bound to the alias.
void VHcgn_EmitUsingAttributeSet(uint32_t keyword, VHcgn_codeGenContext* context);

// REPEAT OVER: one markup object of the header, when the current keyword
// starts one (ATTRIBUTES, SPECIFIED ATTRIBUTES, CURRENT ELEMENTS ...); the
// count, then the binding once the count has been checked.
struct VHcgn_markupOverObject {
    uint32_t kind;  // VHcex_kindAttributeSet, VHcex_kindAttribute (its tokens) or 98
        // (CURRENT ELEMENTS)
    uint32_t selector;  // set selector, or the walk's direction
    VHcfe_markupName* alias;  // the attribute alias
    const void* element;  // the element alias entry
    VHcptt_expressionNode* qualifiers;
    uint32_t data;  // 1 for the data attributes of the current entity
    VHcptt_expressionNode* reference;  // the attribute whose tokens are repeated over
    VHcgn_codeGenContext* context;  // the header's, for the values its lookups generate
};
int VHcgn_ParseRepeatOverMarkupObject(int reversed, VHcgn_markupOverObject* object,
                                      VHcgn_codeGenContext* context);
void VHcgn_EmitRepeatOverMarkupCount(const VHcgn_markupOverObject& object, int32_t segment);
void VHcgn_EmitRepeatOverMarkupBinding(const VHcgn_markupOverObject& object, int32_t segment);
