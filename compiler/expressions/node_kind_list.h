// The node-kind list: every kind of expression node the compiler builds, in
// kind order, with its name and its operand words (numbered from 1, as
// VHcex_Word numbers them; words a kind does not list carry nothing for it).
// The kinds form one numbering for the whole compiler: the expression
// parser's own kinds, the kinds normalisation gives an operator application
// with a built-in signature (the signature's node kind), and the kinds of
// references, tests, actions and patterns.
//
// This file is the one source of the node kinds: node_kinds.h makes the
// VHcex_node names from it. It is included with
// VHCEX_NODE(number, name, words) defined.
#ifndef VHCEX_NODE
#error "define VHCEX_NODE(number, name, words) before including node_kind_list.h"
#endif

// clang-format off
// a node just taken from the pool; the cells of a call's argument list keep
// this kind (1 argument node, 2 next cell)
VHCEX_NODE(1, New, "")
// built-in AND of two switches (becomes And)
VHCEX_NODE(2, AndOperator, "1 left, 2 right")
// built-in comparisons
VHCEX_NODE(3, Equal, "1 left, 2 right")
VHCEX_NODE(4, NotEqual, "1 left, 2 right")
VHCEX_NODE(5, LessThan, "1 left, 2 right")
VHCEX_NODE(6, LessEqual, "1 left, 2 right")
VHCEX_NODE(7, GreaterThan, "1 left, 2 right")
VHCEX_NODE(8, GreaterEqual, "1 left, 2 right")
// the comparisons of strings without regard to letter case (UL)
VHCEX_NODE(9, EqualCaseless, "1 left, 2 right")
VHCEX_NODE(10, NotEqualCaseless, "1 left, 2 right")
VHCEX_NODE(11, LessThanCaseless, "1 left, 2 right")
VHCEX_NODE(12, LessEqualCaseless, "1 left, 2 right")
VHCEX_NODE(13, GreaterThanCaseless, "1 left, 2 right")
VHCEX_NODE(14, GreaterEqualCaseless, "1 left, 2 right")
// counter arithmetic: MINUS
VHCEX_NODE(15, Minus, "1 left, 2 right")
// NEGATE and prefix -
VHCEX_NODE(16, Negate, "1 operand")
// prefix +
VHCEX_NODE(17, UnaryPlus, "1 operand")
// TIMES
VHCEX_NODE(18, Times, "1 left, 2 right")
// built-in OR of two switches (becomes Or)
VHCEX_NODE(20, OrOperator, "1 left, 2 right")
// PLUS
VHCEX_NODE(21, Plus, "1 left, 2 right")
// built-in NOT of a switch (becomes Not)
VHCEX_NODE(22, NotOperator, "1 operand")
// SET switch TO test
VHCEX_NODE(51, SetSwitch, "1 switch target, 2 test, 3 switch-reference kind")
// element attribute
VHCEX_NODE(77, Attribute, "1 attribute-name entry, 2 element qualifiers, 3 item indexer, 5 data-attribute flag, 6 data-attribute qualifier")
// element attributes set
VHCEX_NODE(78, AttributeSet, "1 selector, 2 element qualifiers, 3 indexer, 6 data-attribute qualifier")
// BASE
VHCEX_NODE(79, Base, "1 string, 2 radix")
// BINARY
VHCEX_NODE(80, Binary, "1 string, 2 byte order")
// numeric conversion of a string (COUNTER)
VHCEX_NODE(84, StringToNumber, "1 operand")
// identity conversion
VHCEX_NODE(85, Identity, "1 operand")
// string conversion of a numeric literal (STREAM)
VHCEX_NODE(86, NumberToString, "1 operand")
// CHILDREN [OF qualifiers]
VHCEX_NODE(91, Children, "1 qualifier list")
// COMPLEMENT
VHCEX_NODE(93, Complement, "1 operand")
// numeric literal with its value
VHCEX_NODE(94, NumericLiteral, "1 signed 32-bit value")
// string literal of plain text
VHCEX_NODE(95, StringLiteral, "1 text, 2 length in bytes")
// counter shelf reference
VHCEX_NODE(96, CounterReference, "1 symbol entry, 2 found flag, 3 indexer, 4 shelf type, 5 shelf type")
// CURRENT ELEMENTS, CURRENT SUBDOCUMENTS
VHCEX_NODE(98, Current, "2 ELEMENTS or SUBDOCUMENTS, 3 qualifiers")
// data attribute
VHCEX_NODE(99, DataAttribute, "1 attribute-name entry, 2 data-attribute qualifier, 3 item indexer")
// data attributes set
VHCEX_NODE(100, DataAttributeSet, "1 selector, 3 indexer, 6 data-attribute qualifier")
// DATE format
VHCEX_NODE(101, Date, "1 format string")
// DIFFERENCE
VHCEX_NODE(103, Difference, "1 left, 2 right")
// divide
VHCEX_NODE(104, Divide, "1 left, 2 right")
// string literal with format items
VHCEX_NODE(109, FormattedString, "1 raw text, 2 length, 3 source line")
// entity selector
VHCEX_NODE(112, Entity, "1 object kind, 2 entity or attribute reference")
// reduce marker of the parse stack (never in a finished tree)
VHCEX_NODE(113, ReduceMarker, "1 precedence of the incoming operator")
// EXTERNAL-FUNCTION f and its FUNCTION-LIBRARY OF
VHCEX_NODE(114, ExternalFunctionInfo, "1 which name, 2 the function's ordinal")
// file source (FILE name)
VHCEX_NODE(118, FileSource, "1 mode code, 2 file-name string, 3 buffering code")
// FORMAT before normalisation
VHCEX_NODE(119, Format, "1 format string, 2 value")
// FORMAT of a counter or string under a numeric format, or of a counter under a run-time format
VHCEX_NODE(120, FormatNumber, "1 format string, 2 value")
// FORMAT of a string under a literal g format
VHCEX_NODE(121, FormatString, "1 format string, 2 value")
// FORMAT of a string under a run-time format
VHCEX_NODE(122, FormatStringAsNumber, "1 format string, 2 value")
// function arguments: by value, MODIFIABLE, READ-ONLY, REMAINDER
VHCEX_NODE(123, ValueArgument, "1 value, 2 type keyword, 4 given flag")
VHCEX_NODE(124, ModifiableArgument, "1 shelf reference, 4 given flag")
VHCEX_NODE(125, ReadOnlyArgument, "1 shelf reference, 4 given flag")
VHCEX_NODE(126, RemainderArgument, "1 value, 2 type keyword, 3 the node of the next value")
// function call
VHCEX_NODE(127, FunctionCall, "1 function record, 2 return-type keyword, 3 call-class flag, 4 first argument cell, 5 mode code, 6 buffering code")
// item indexer by number
VHCEX_NODE(131, ItemIndexer, "1 numeric expression")
// ITEM OF object
VHCEX_NODE(132, ItemOf, "1 object kind, 2 object, 3 the object's selector, 4 shelf type, 5 shelf type (of a shelf)")
// item indexer by key
VHCEX_NODE(133, KeyIndexer, "1 string expression")
// KEY OF object
VHCEX_NODE(134, KeyOf, "1 object kind, 2 object, 3 the object's selector, 4 shelf type, 5 shelf type (of a shelf)")
// the last item (LASTMOST)
VHCEX_NODE(135, LastmostIndexer, "")
// LENGTH OF string
VHCEX_NODE(136, LengthOf, "1 string")
// MASK
VHCEX_NODE(138, Mask, "1 left, 2 right")
// MODULO
VHCEX_NODE(139, Modulo, "1 left, 2 right")
// NAME OF object
VHCEX_NODE(140, NameOf, "1 object kind (a qualifier list, a stream reference, 1 nothing), 2 object, 3 indexer")
// NUMBER OF object
VHCEX_NODE(146, NumberOf, "1 object kind, 2 object, 3 the object's selector, 4 shelf type, 5 shelf type (of a shelf)")
// numeric literal as written (not yet converted)
VHCEX_NODE(147, NumericText, "1 saved text, 2 length")
// OCCURRENCE [OF qualifiers]
VHCEX_NODE(148, Occurrence, "1 qualifier list")
// opaque shelf reference; the opaque null value when word 1 is 0
VHCEX_NODE(149, OpaqueReference, "1 symbol entry or 0, 2 found flag, 3 indexer, 4 shelf type, 5 shelf type")
// CREATOR OF opaque type and its FUNCTION-LIBRARY OF
VHCEX_NODE(150, OpaqueTypeInfo, "1 which name, 2 opaque type's number")
// one application of an operator
VHCEX_NODE(153, Operator, "1 left, 2 right, 3 operator definition, 4 signature, 5 context, 6 1 when word 2 is the next link of a comparison chain")
// pattern-variable reference
VHCEX_NODE(156, PatternVariable, "1 capture slot, 2 reference")
// element qualifier
VHCEX_NODE(159, Qualifier, "1 qualifier kind, 2 next qualifier, 3 element name entry or element list")
// REFERENT or SILENT-REFERENT name
VHCEX_NODE(162, Referent, "1 name string, 2 mode")
// REFERENTS item
VHCEX_NODE(164, ReferentsItem, "1 selector, 2 17 by number, 18 by name, 3 what is read (0 value, 1 name, 2 count, 3 item number)")
// SHIFT
VHCEX_NODE(168, Shift, "1 left, 2 right")
// input source
VHCEX_NODE(169, InputSource, "2 source keyword")
// bottom marker of the parse stack (never in a finished tree)
VHCEX_NODE(171, BottomMarker, "")
// stream shelf reference
VHCEX_NODE(172, StreamReference, "1 symbol entry, 2 built-in flag, 3 indexer, 4 shelf type, 5 shelf type")
// string set, one list cell per member
VHCEX_NODE(174, StringSet, "1 member, 2 next cell")
// SYSTEM-CALL string
VHCEX_NODE(177, SystemCall, "1 string")
// switch shelf reference
VHCEX_NODE(179, SwitchReference, "1 symbol entry, 2 found flag, 3 indexer, 4 shelf type, 5 shelf type")
// THIS REFERENT
VHCEX_NODE(181, ThisReferent, "1 referent kind, 2 depth of its item reference, 3 what is read (as ReferentsItem)")
// UNION
VHCEX_NODE(182, Union, "1 left, 2 right")
// a typed value
VHCEX_NODE(184, Value, "1 type, 2 subtype, 3 expression, 4 parenthesised, 5 normalised")
// JOIN
VHCEX_NODE(185, Join, "1 first operand, 2 string-set chain")
// REPEATED
VHCEX_NODE(186, Repeated, "1 string, 2 count")
// TAKE
VHCEX_NODE(187, Take, "1 subject, 2 pattern")
// DROP
VHCEX_NODE(188, Drop, "1 subject, 2 pattern")
// ACTIVE of a parenthesised list
VHCEX_NODE(189, ActiveList, "1 list, 3 connector keyword")
// attribute tests
VHCEX_NODE(190, AttributeTest, "1 reference or set, 2 specified-test bits, 3 declared-value-test bits, 4 connector")
// attributes set HAS KEY
VHCEX_NODE(191, AttributesHasKey, "1 set, 2 key string")
// logical AND of two tests
VHCEX_NODE(192, And, "1 first test, 2 second test")
// logical NOT of a test
VHCEX_NODE(193, Not, "1 test")
// logical OR of two tests
VHCEX_NODE(194, Or, "1 first test, 2 second test")
// switch literal
VHCEX_NODE(196, SwitchLiteral, "1 truth value")
// #CURRENT-OUTPUT IS ATTACHED
VHCEX_NODE(197, CurrentOutputAttached, "")
// #CURRENT-INPUT IS ATTACHED
VHCEX_NODE(198, CurrentInputAttached, "")
// DTDS HAS KEY
VHCEX_NODE(199, DtdsHasKey, "1 key string, 2 family")
// CONTENT IS
VHCEX_NODE(200, ContentTest, "2 qualifiers, 4 names")
// LAST and PREVIOUS
VHCEX_NODE(201, LastTest, "1 proper flag, 2 qualifiers, 3 form (2 SUBELEMENT, 1 CONTENT with #DATA among the names), 4 names")
// element test
VHCEX_NODE(202, ElementTest, "2 qualifiers, 3 test keyword, 4 names")
// STATUS IS
VHCEX_NODE(203, StatusTest, "1 last-subelement flag, 2 qualifiers, 3 keyword")
// USEMAP IS
VHCEX_NODE(204, UsemapTest, "1 #NONE flag, 2 qualifiers, 4 names")
// attribute IS entity tests
VHCEX_NODE(205, AttributeEntityTest, "1 reference or set, 2 entity-type bits, 3 connector, 4 external-identifier bits")
// ENTITY IS entity tests
VHCEX_NODE(206, EntityTest, "2 entity-type bits, 3 connector, 4 external-identifier bits")
// file test
VHCEX_NODE(207, FileTest, "1 file-name string, 2 test bits")
// shelf IS SPECIFIED
VHCEX_NODE(208, ShelfSpecified, "1 symbol entry, 2 shelf-reference kind")
// NOTATION = names
VHCEX_NODE(209, NotationEqual, "1 attribute reference or set (0 for the entity), 3 names")
// NOTATION IS tests
VHCEX_NODE(210, NotationTest, "1 attribute reference or set (0 for the entity), 2 entity-type bits, 3 connector, 4 external-identifier bits")
// pattern variable IS SPECIFIED
VHCEX_NODE(212, PatternSpecified, "1 pattern-variable reference")
// referent IS ATTACHED
VHCEX_NODE(213, ReferentAttached, "1 referent node")
// REFERENTS HAS KEY
VHCEX_NODE(214, ReferentsHasKey, "1 key string")
// shelf HAS KEY
VHCEX_NODE(215, ShelfHasKey, "1 shelf-reference kind, 2 symbol entry, 3 key string, 4 type, 5 subtype")
// shelf IS KEYED
VHCEX_NODE(216, ShelfKeyed, "1 shelf-reference kind, 2 symbol entry, 3 selector, 4 type, 5 subtype")
// stream HAS NAME
VHCEX_NODE(217, StreamHasName, "1 stream reference")
// stream-type test
VHCEX_NODE(218, StreamTest, "1 stream reference, 2 test bits, 3 connector")
// MATCHES
VHCEX_NODE(220, Matches, "1 subject, 2 pattern, 3 unanchored flag")
// MATCHES UNANCHORED (becomes Matches)
VHCEX_NODE(221, MatchesUnanchored, "1 subject, 2 pattern")
// catch test
VHCEX_NODE(222, CatchTest, "1 catch number, 2 CATCHABLE or THROWN")
// pattern kinds
VHCEX_NODE(225, PatternSequence, "1 first item, 2 rest")
VHCEX_NODE(226, PatternRunTimeText, "1 string expression (pattern parser), 2 string expression (normalisation's wrapper)")
VHCEX_NODE(227, PatternCondition, "1 test")
VHCEX_NODE(228, PatternExactCount, "1 operand, 2 count, 3 upper count")
VHCEX_NODE(230, PatternLookahead, "1 operand")
VHCEX_NODE(231, PatternLookaheadNot, "1 operand")
VHCEX_NODE(233, PatternCharClass, "1 table, 2 mask")
VHCEX_NODE(234, PatternAtLeastCount, "1 operand, 2 count")
VHCEX_NODE(235, PatternNamedValued, "1 NAMED pattern, 2 capture slots used inside it, 3 1 when NAMED came first, 4 VALUED pattern, 5 text-type code, 6 first capture slot")
VHCEX_NODE(236, PatternOptional, "1 operand")
VHCEX_NODE(237, PatternCaptureOptional, "1 operand, 2 slot, 3 variable reference")
VHCEX_NODE(238, PatternAlternation, "1 first alternative, 2 rest")
VHCEX_NODE(239, PatternSwitchFunction, "1 switch value of the call (pattern parser), 2 call (normalisation's wrapper)")
VHCEX_NODE(240, PatternOneOrMore, "1 operand")
VHCEX_NODE(241, PatternCaptureOneOrMore, "1 operand, 2 slot, 3 variable reference")
VHCEX_NODE(242, PatternPositional, "1 matcher opcode, 2 positional code")
VHCEX_NODE(243, PatternCountRange, "1 operand, 2 lower, 3 upper")
VHCEX_NODE(244, PatternCapture, "1 operand, 2 slot, 3 variable reference")
VHCEX_NODE(245, PatternZeroOrMore, "1 operand")
VHCEX_NODE(246, PatternCaptureZeroOrMore, "1 operand, 2 slot, 3 variable reference")
VHCEX_NODE(247, PatternTextType, "1 operand, 2 text-type code")
VHCEX_NODE(248, PatternCaseless, "1 operand")
// a cell of a list of names in a markup test or qualifier
VHCEX_NODE(249, MarkupList, "1 item (element number, pooled name, content-type code), 2 next cell")
// clang-format on
