// The opcode list: every instruction of the virtual machine, in opcode order,
// with its name, its length in image words (opcode word included; a counted
// list adds its count) and its operand codes, which say how the loader
// converts each operand word when it threads the code (see opcodes.h). The
// comment above each entry is the instruction's contract: a, b are the entry
// below the top and the top of the counter stack, r and s those of the string
// stack, c, c1, c2 the operand words, t1 and t2 the first and second jump
// target.
//
// This file is the one source of the instruction set: opcodes.h makes the
// VHop_ names, the name and length table and the operand codes from it, the
// compiler emits by those names and the handlers are registered by them. It
// is included with VHVM_OPCODE(number, name, length, operands) defined.
#ifndef VHVM_OPCODE
#error "define VHVM_OPCODE(number, name, length, operands) before including opcode_list.h"
#endif

// clang-format off
// code word 0 of the program; never runs (internal error)
VHVM_OPCODE(0, StartSentinel, 1, "!")
// the switch item := true
VHVM_OPCODE(1, SetSwitchTrue, 3, "I")
// prepares the parse request of a DO SGML-PARSE or DO XML-PARSE
VHVM_OPCODE(2, PrepareParse, 1, "")
// pop b; a := a + b
VHVM_OPCODE(3, Add, 1, "")
// the counter item's value plus c
VHVM_OPCODE(4, AddConstantToItem, 4, "Iw")
// b := b + c
VHVM_OPCODE(5, AddConstant, 2, "w")
// word w of the active-group vector ORed with mask m
VHVM_OPCODE(6, ActivateGroups, 3, "ww")
// pop b; the counter item's value plus b
VHVM_OPCODE(7, AddTopToItem, 3, "I")
// steps the iterating references among the top n; counts the iteration on the top counter
VHVM_OPCODE(8, RepeatStep, 2, "w")
// the scan input reads the enclosing scan input's source (#CURRENT-INPUT)
VHVM_OPCODE(9, ScanCurrentInput, 1, "")
// pops the element name a parse starts its instance at
VHVM_OPCODE(10, PopStartElementName, 1, "")
// pops the key a parse keeps its DTD under
VHVM_OPCODE(11, PopDtdKey, 1, "")
// the scan input reads the source an external function returned
VHVM_OPCODE(12, ScanExternalSource, 1, "")
// the scan input reads the file whose name was written to the intermediate stream
// (c1 the channel kind, c2 the mode, c3 the buffering); when c2 counts more
// files (VHvm_joinedFilesShift), the files of that many streams in turn
VHVM_OPCODE(13, ScanNamedFile, 4, "www")
// the current match context dispatches FIND rules
VHVM_OPCODE(14, SelectFindTables, 1, "")
// the scan input reads #MAIN-INPUT
VHVM_OPCODE(15, ScanMainInput, 1, "")
// adds a target to the current target list
VHVM_OPCODE(16, AddTarget, 3, "S")
// the scan input reads #PROCESS-INPUT
VHVM_OPCODE(17, ScanProcessInput, 1, "")
// the scan input reads the text written to the intermediate stream
VHVM_OPCODE(18, ScanStreamText, 1, "")
// the scan input reads the top string; pops it
VHVM_OPCODE(19, ScanString, 1, "")
// the referent of the operand becomes the open frame's destination
VHVM_OPCODE(20, FrameReferent, 3, "S")
// mode 1: the intermediate-stream shelf; mode 2: the first stream becomes #SGML
VHVM_OPCODE(21, SetSpecialStreamShelf, 4, "Sw[1-2]")
// the four global counter shelves become the built-in shelves of markup processing
VHVM_OPCODE(22, RegisterBuiltinShelves, 9, "S[1]S[1]S[1]S[1]")
// the top string becomes the open frame's file name; pops it
VHVM_OPCODE(23, FrameFileName, 1, "")
// pop b; a := a AND b
VHVM_OPCODE(24, BitAnd, 1, "")
// b := b AND c
VHVM_OPCODE(25, BitAndConstant, 2, "w")
// b := NOT b
VHVM_OPCODE(26, Complement, 1, "")
// pop b; a := a OR b
VHVM_OPCODE(27, BitOr, 1, "")
// b := b OR c
VHVM_OPCODE(28, BitOrConstant, 2, "w")
// pushes a variable frame of N variables and M saved-shelf slots
VHVM_OPCODE(29, PushFrame, 4, "wwR")
// declares local shelf i from the counted values on the stacks (a REMAINDER argument)
VHVM_OPCODE(30, GatherRemainder, 3, "Lw")
// pop b; s := s repeated b times
VHVM_OPCODE(31, RepeatString, 1, "")
// calls the external function whose index is popped from the counter stack
VHVM_OPCODE(32, CallExternalIndexed, 1, "")
// calls the defined function whose index is popped from the counter stack
VHVM_OPCODE(33, CallIndexed, 2, "n")
// calls the external function of the operand
VHVM_OPCODE(34, CallExternal, 2, "F")
// SUBMIT: a scope over the delta list, then the input runs in a child runner (event 11)
VHVM_OPCODE(35, Submit, 2, "n")
// calls the defined function, with a scope over the delta list
VHVM_OPCODE(36, Call, 3, "Pn")
// starts a DO SGML-PARSE or DO XML-PARSE body at the target (event 12)
VHVM_OPCODE(37, StartParseAction, 2, "J")
// SYSTEM-CALL: runs the top string as a shell command; pushes its exit status
VHVM_OPCODE(38, SystemCall, 1, "")
// forgets the kept DTDs of the SGML (1) or XML list
VHVM_OPCODE(39, ClearKeptDtds, 2, "w")
// CLEAR of a whole shelf
VHVM_OPCODE(40, ClearShelf, 3, "S")
// the current activation arms no catch
VHVM_OPCODE(41, Disarm, 1, "")
// closes the innermost referent scope
VHVM_OPCODE(42, CloseReferentScope, 1, "")
// closes the referent scopes opened in the current scope record beyond n
VHVM_OPCODE(43, CloseReferentScopesTo, 2, "w")
// CLOSE of a stream item
VHVM_OPCODE(44, CloseStream, 3, "S")
// compares s with a constant text; pushes 1, 2 or 4; pops s when c3 is 1
VHVM_OPCODE(45, CompareWithConstant, 4, "wDw")
// as 45, folded when the document folds names
VHVM_OPCODE(46, CompareWithConstantNamecase, 5, "wwDw")
// compares r with s; pushes 1, 2 or 4; pops none, s, or both
VHVM_OPCODE(47, CompareStrings, 2, "w")
// as 45, letters folded
VHVM_OPCODE(48, CompareWithConstantFolded, 5, "wwDw")
// as 47, letters folded
VHVM_OPCODE(49, CompareStringsFolded, 3, "ww")
// writes a character of a letter escape (the newline text for a newline)
VHVM_OPCODE(50, WriteEscapeCharacter, 2, "w")
// selects the runner that writes values of event 18, or the markup-error mode
VHVM_OPCODE(51, SetRunnerMode, 2, "w[1-4]")
// terminal of a rule list: one byte passes unmatched (event 2)
VHVM_OPCODE(52, PassUnmatchedByte, 1, "")
// leaves the current function: pops the scope record and resumes below it
VHVM_OPCODE(53, Leave, 1, "")
// pop s; b := s read in base b
VHVM_OPCODE(54, ConvertBase, 1, "")
// pop s; b := the 1 to 4 bytes of s in byte order b
VHVM_OPCODE(55, ConvertBinary, 1, "")
// pop s; pushes the number s holds
VHVM_OPCODE(56, StringToNumber, 1, "")
// COPY (flag 0) or COPY-CLEAR (flag 1) of a whole shelf onto another
VHVM_OPCODE(57, CopyShelf, 6, "wSS")
// pushes a new intermediate stream as the current output set
VHVM_OPCODE(58, PushIntermediateStream, 2, "w")
// t1 when the current scan input reads an attached source
VHVM_OPCODE(59, BranchIfInputAttached, 3, "JJ")
// t2 when the current outputs are the unattached #CURRENT-OUTPUT
VHVM_OPCODE(60, BranchOnUnattachedCurrent, 3, "JJ")
// pops a date template; pushes the date and time it gives
VHVM_OPCODE(61, FormatDate, 1, "")
// the switch item := false
VHVM_OPCODE(62, SetSwitchFalse, 3, "I")
// the parse stops checking ID references
VHVM_OPCODE(63, ClearIdChecking, 1, "")
// the stream's activity drops by one in the operand's domain
VHVM_OPCODE(64, LowerActivity, 4, "Sw")
// b := b - 1
VHVM_OPCODE(65, Decrement, 1, "")
// DISCARD of a stream item
VHVM_OPCODE(66, DiscardStream, 3, "S")
// end of a catch clause: the dispatched frame is done
VHVM_OPCODE(67, EndClause, 1, "")
// pop b; a := a / b
VHVM_OPCODE(68, Divide, 1, "")
// b := c / b
VHVM_OPCODE(69, DivideConstantByTop, 2, "w")
// b := b / c
VHVM_OPCODE(70, DivideByConstant, 2, "w")
// the referenced entity or notation has a public identifier
VHVM_OPCODE(71, TestHasPublicId, 4, "wJJ")
// the referenced entity or notation has a system identifier
VHVM_OPCODE(72, TestHasSystemId, 4, "wJJ")
// goes where the branch table sends the top counter (not popped)
VHVM_OPCODE(73, BranchOnTable, 2, "B")
// raises 4005 for the invalid occurrence range on the stack
VHVM_OPCODE(74, BadRange, 1, "")
// pops a key; t1 when the selected list keeps a DTD under it
VHVM_OPCODE(75, TestKeptDtdKey, 4, "wJJ")
// saves the active-group set
VHVM_OPCODE(76, SaveGroups, 1, "")
// pushes the counter c places below the top
VHVM_OPCODE(77, PickCounter, 2, "w")
// pushes a copy of the opaque value at depth d
VHVM_OPCODE(78, PickOpaque, 2, "w")
// pushes the string c places below the top
VHVM_OPCODE(79, PickString, 2, "w")
// pushes a copy of s
VHVM_OPCODE(80, DupString, 1, "")
// pushes an output set derived from the current one, with extra flags
VHVM_OPCODE(81, PushDerivedOutputSet, 2, "w")
// pushes a copy of b
VHVM_OPCODE(82, DupCounter, 1, "")
// pushes a copy of the item reference at depth n, not iterating
VHVM_OPCODE(83, DuplicateReference, 2, "w")
// REOPEN: the stream goes on where it stopped
VHVM_OPCODE(84, ReopenStream, 3, "S")
// t1 when the current element's type has a short-reference map
VHVM_OPCODE(85, TestHasShortrefMap, 3, "JJ")
// pops the rule context, scope record, activation and scope mark of content processing
VHVM_OPCODE(86, EndContentProcessing, 1, "")
// pop a, b; t1 when a = b
VHVM_OPCODE(87, BranchIfEqual, 3, "JJ")
// jumps to an absolute code address
VHVM_OPCODE(88, JumpAbsolute, 2, "R")
// pushes the number the captured text of slot c1 holds
VHVM_OPCODE(89, PushCapturedNumber, 3, "ww")
// pops the file name written to the intermediate stream; t1 when its file has the mask bits
VHVM_OPCODE(90, FileTest, 4, "wJJ")
// writes the pending unmatched text
VHVM_OPCODE(91, FlushPendingText, 1, "")
// FLUSH of a stream item
VHVM_OPCODE(92, FlushStream, 3, "S")
// flushes an idle #SGML stream; suspends (event 5) when the parser has text to take
VHVM_OPCODE(93, FeedSgmlStream, 3, "S")
// pops b and the format string; writes b formatted
VHVM_OPCODE(94, FormatCounter, 1, "")
// pops a value string and the format string; writes it formatted as a number
VHVM_OPCODE(95, FormatStringAsNumber, 1, "")
// pops a value string and a format string of the g item; writes it
VHVM_OPCODE(96, FormatString, 1, "")
// pops the variable frame
VHVM_OPCODE(97, PopFrame, 1, "")
// ends n local shelves from slot i downward
VHVM_OPCODE(98, EndLocals, 3, "ww")
// ends every local shelf above slot k
VHVM_OPCODE(99, EndLocalsAbove, 2, "w")
// pop a, b; t1 when a > b
VHVM_OPCODE(100, BranchIfGreater, 3, "JJ")
// pop a, b; t1 when a >= b
VHVM_OPCODE(101, BranchIfGreaterOrEqual, 3, "JJ")
// HALT (1) or HALT-EVERYTHING (2) with the status on top of the counter stack
VHVM_OPCODE(102, Halt, 2, "w")
// dispatches the next throw pending at the dispatched activation
VHVM_OPCODE(103, DispatchThrow, 1, "")
// t1 when the referenced attribute's declared value is in the mask
VHVM_OPCODE(104, TestDeclaredValue, 5, "wwJJ")
// t1 when the referenced attribute's default kind is in the mask
VHVM_OPCODE(105, TestDefaultKind, 5, "wwJJ")
// t1 when the referenced attribute's status is in the mask
VHVM_OPCODE(106, TestAttributeStatus, 5, "wwJJ")
// the stream's activity rises by one in the operand's domain
VHVM_OPCODE(107, RaiseActivity, 4, "Sw")
// b := b + 1
VHVM_OPCODE(108, Increment, 1, "")
// end of a protected part: t1 with no throw pending, else t2 and the dispatch starts
VHVM_OPCODE(109, EndProtected, 3, "JJ")
// NEW of an item of a built-in shelf (start-up code); behaves as 111
VHVM_OPCODE(110, NewBuiltinItem, 6, "wSww")
// NEW: inserts an item with its value (kind, item, placement, key flag)
VHVM_OPCODE(111, NewItem, 6, "w[1-4]Sww")
// NEW of a stream item that takes over the open frame's stream
VHVM_OPCODE(112, NewStreamItem, 5, "Sww")
// the input side of the parse is the program's find-rule driver
VHVM_OPCODE(113, FindDriverInput, 1, "")
// the input side of the parse reads its source straight into the parser
VHVM_OPCODE(114, DirectInput, 1, "")
// the input side of the parse is the code body at the address, started at once
VHVM_OPCODE(115, StartCodeInput, 2, "R")
// the input side of the parse is the code body at the address, with its arguments
VHVM_OPCODE(116, PrepareCodeInput, 6, "Rwwww")
// declares local shelf i from its template, with its initial items
VHVM_OPCODE(117, DeclareLocal, 3, "Lw")
// TEST-SYSTEM of the top string
VHVM_OPCODE(118, TestSystem, 1, "")
// t1 when the parse has a current entity of a type in the mask
VHVM_OPCODE(119, TestCurrentEntity, 4, "wJJ")
// t1 when the switch item is true
VHVM_OPCODE(120, TestSwitch, 5, "IJJ")
// t1 when an element from the parent outward has the name
VHVM_OPCODE(121, TestAncestor, 4, "EJJ")
// t1 when the run-argument list is exhausted
VHVM_OPCODE(122, BranchIfArgumentsExhausted, 4, "wJJ")
// t1 when the DTD's document element has the name
VHVM_OPCODE(123, TestDocumentElement, 4, "EJJ")
// t1 when the current element has the name
VHVM_OPCODE(124, TestElement, 4, "EJJ")
// t1 when the current element's declared content is of the kind
VHVM_OPCODE(125, TestContentKind, 4, "wJJ")
// t1 when the referenced record's class bits match the mask
VHVM_OPCODE(126, TestEntityClass, 5, "wwJJ")
// t1 when the current element's last ended child was not proper, or it is an inclusion
VHVM_OPCODE(127, TestNotProper, 4, "wJJ")
// t1 while a REPEAT SCAN has input left
VHVM_OPCODE(128, BranchIfMoreInput, 3, "JJ")
// t1 when an element from the current one outward has the name
VHVM_OPCODE(129, TestOpenElement, 4, "EJJ")
// t1 when the current element's parent has the name
VHVM_OPCODE(130, TestParent, 4, "EJJ")
// t1 when capture slot c1 is set
VHVM_OPCODE(131, BranchIfCaptured, 5, "wwJJ")
// t1 when an element from the grandparent outward has the name
VHVM_OPCODE(132, TestAboveParent, 4, "EJJ")
// t1 when content followed the current element's last (proper) subelement
VHVM_OPCODE(133, TestContentAfterSubelement, 4, "wJJ")
// t1 when the current element's last (proper) subelement has the name
VHVM_OPCODE(134, TestLastSubelement, 5, "wEJJ")
// t1 when the current element's last ended child was proper, or it is not an inclusion
VHVM_OPCODE(135, TestProper, 4, "wJJ")
// jumps to the target
VHVM_OPCODE(136, Jump, 2, "J")
// jumps to a defined function without a return address
VHVM_OPCODE(137, JumpToFunction, 2, "P")
// pop a, b; t1 when a < b
VHVM_OPCODE(138, BranchIfLess, 3, "JJ")
// pop a, b; t1 when a <= b
VHVM_OPCODE(139, BranchIfLessOrEqual, 3, "JJ")
// writes an explicit insertion point (%/) to the current outputs
VHVM_OPCODE(140, WriteInsertionPoint, 1, "")
// opens the stream item on the parse's APPINFO text and closes it
VHVM_OPCODE(141, OpenOnAppInfo, 3, "S")
// opens an unattached stream item on the DTD's document element name and closes it
VHVM_OPCODE(142, OpenOnDocumentElementName, 3, "S")
// t2 when the run's main destination is not standard output
VHVM_OPCODE(143, BranchOnMainDestination, 3, "JJ")
// marks the whole shelf initialised
VHVM_OPCODE(144, MarkInitialised, 3, "S")
// the counters, strings and external values of a call; does nothing
VHVM_OPCODE(145, CallCounts, 4, "www")
// the reference at depth n is stepped by REPEAT OVER
VHVM_OPCODE(146, MarkIterating, 2, "w")
// matches the text of pattern variable slot c1
VHVM_OPCODE(147, MatchVariableValue, 5, "wwJJ")
// matches one byte
VHVM_OPCODE(148, MatchByte, 4, "wJJ")
// matches a run of one byte, minimum and maximum on the counter stack
VHVM_OPCODE(149, MatchByteRun, 4, "wJJ")
// matches one byte of a class
VHVM_OPCODE(150, MatchClassByte, 5, "KwJJ")
// matches a run of class bytes, minimum and maximum on the counter stack
VHVM_OPCODE(151, MatchClassRun, 5, "KwJJ")
// t1 at the end of the value
VHVM_OPCODE(152, TestValueEnd, 3, "JJ")
// t1 at the start of the value
VHVM_OPCODE(153, TestValueStart, 3, "JJ")
// t1 when a line end follows (nothing consumed)
VHVM_OPCODE(154, TestLineEnd, 3, "JJ")
// t1 at a line start
VHVM_OPCODE(155, TestLineStart, 3, "JJ")
// matches a constant text
VHVM_OPCODE(156, MatchText, 5, "wDJJ")
// matches the top string
VHVM_OPCODE(157, MatchTopString, 3, "JJ")
// ends the scan step (event 14)
VHVM_OPCODE(158, EndOfScan, 1, "")
// matches the top string, letters folded
VHVM_OPCODE(159, MatchTopStringFolded, 4, "wJJ")
// t1 at the end of a word
VHVM_OPCODE(160, TestWordEnd, 3, "JJ")
// t1 at the start of a word
VHVM_OPCODE(161, TestWordStart, 3, "JJ")
// t2 leaves a repetition that consumed nothing twice in a row, else t1
VHVM_OPCODE(162, GuardEmptyIteration, 3, "JJ")
// pops the top mark; jumps
VHVM_OPCODE(163, DropMark, 2, "J")
// commits the newest choice point; jumps
VHVM_OPCODE(164, CommitChoicePoint, 2, "J")
// one more occurrence: b - 1, and a - 1 while a > 0
VHVM_OPCODE(165, CountOccurrence, 1, "")
// pop b; a := a remainder b
VHVM_OPCODE(166, Remainder, 1, "")
// b := c remainder b
VHVM_OPCODE(167, RemainderOfConstantByTop, 2, "w")
// b := b remainder c
VHVM_OPCODE(168, RemainderByConstant, 2, "w")
// t1 with the nearest open element of one of the names made current
VHVM_OPCODE(169, FindOpenElement, 4, "eJJ")
// t1 with the parent made the current element
VHVM_OPCODE(170, MoveToParent, 3, "JJ")
// t1 with the outermost element made current
VHVM_OPCODE(171, MoveToOutermost, 3, "JJ")
// SET STREAM: the stream item takes over the open frame's stream
VHVM_OPCODE(172, SetStream, 3, "S")
// pushes the name of the current segment
VHVM_OPCODE(173, PushSegmentName, 1, "")
// pushes a mark
VHVM_OPCODE(174, PushMark, 1, "")
// pushes a choice point and its mark
VHVM_OPCODE(175, PushChoicePoint, 1, "")
// pushes a mark of a repetition
VHVM_OPCODE(176, PushRepeatMark, 1, "")
// returns to the top mark, which stays
VHVM_OPCODE(177, ReturnToMark, 1, "")
// clears the empty-iteration guard
VHVM_OPCODE(178, ClearEmptyGuard, 1, "")
// clears every capture of the scan input
VHVM_OPCODE(179, ClearAllCaptures, 1, "")
// captures from the top mark to the read position; pops the mark; jumps
VHVM_OPCODE(180, CaptureSinceMark, 4, "wwJ")
// as 182, into the enclosing scan input's slot
VHVM_OPCODE(181, CaptureBetweenMarksOuter, 4, "wwJ")
// captures between the two top marks; pops both; jumps
VHVM_OPCODE(182, CaptureBetweenMarks, 4, "wwJ")
// as 180, copied into the enclosing scan input's slot
VHVM_OPCODE(183, CaptureSinceMarkOuter, 4, "wwJ")
// copies the captured texts out of the input buffer
VHVM_OPCODE(184, SaveCapturedTexts, 1, "")
// captures the name of the current segment
VHVM_OPCODE(185, CaptureSegmentName, 3, "ww")
// pop b; a := a * b
VHVM_OPCODE(186, Multiply, 1, "")
// b := b * c
VHVM_OPCODE(187, MultiplyConstant, 2, "w")
// clears the capture slots of the mask
VHVM_OPCODE(188, ClearCaptures, 2, "w")
// the top mark moves to the read position; jumps
VHVM_OPCODE(189, AdvanceMark, 2, "J")
// returns to the top mark and pops it; jumps
VHVM_OPCODE(190, RestoreAndDropMark, 2, "J")
// returns to the top mark, pops it and captures the empty text; jumps
VHVM_OPCODE(191, RestoreAndCaptureEmpty, 4, "wwJ")
// returns to the top mark and pops it; t2 when a repetition completed
VHVM_OPCODE(192, RestoreAndTestRepeat, 3, "JJ")
// backs up to the oldest choice point; jumps
VHVM_OPCODE(193, BacktrackToChoicePoint, 2, "J")
// b := -b
VHVM_OPCODE(194, Negate, 1, "")
// the active-group set becomes the n mask words
VHVM_OPCODE(195, SetGroups, 2, "G")
// t1 when a = b; nothing popped
VHVM_OPCODE(196, BranchIfEqualKeep, 3, "JJ")
// t1 when a > b; nothing popped
VHVM_OPCODE(197, BranchIfGreaterKeep, 3, "JJ")
// t1 when a < b; nothing popped
VHVM_OPCODE(198, BranchIfLessKeep, 3, "JJ")
// does nothing
VHVM_OPCODE(199, NoOperation, 1, "")
// a place the code generator left for a later instruction; skipped with its operand
VHVM_OPCODE(200, SkipPlaceholder, 2, "H")
// raises 6055: the referenced attribute's value is not an external data entity
VHVM_OPCODE(201, ErrorNotDataEntity, 2, "w")
// raises 6002: the referenced attribute is not of an ENTITY type
VHVM_OPCODE(202, ErrorNotEntityAttribute, 2, "w")
// raises 6002: the referenced attribute is not of an ENTITY or NOTATION type
VHVM_OPCODE(203, ErrorNotEntityOrNotationAttribute, 2, "w")
// raises 6131: a DROP expression did not match its pattern
VHVM_OPCODE(204, ErrorDropFailed, 1, "")
// raises 6028: the referenced external text entity cannot be resolved
VHVM_OPCODE(205, ErrorEntityUnresolved, 2, "w")
// raises external exception 104: the entity's file cannot be found
VHVM_OPCODE(206, ErrorEntityFileMissing, 4, "wS")
// raises 6053: a function ended without returning a value
VHVM_OPCODE(207, ErrorNoReturnValue, 1, "")
// raises 6090 for an attribute selected by item or key
VHVM_OPCODE(208, ErrorAttributeNotDeclared, 4, "Sw")
// raises 6051 for the external text entity #DOCUMENT
VHVM_OPCODE(209, ErrorUnknownDocumentEntity, 3, "S")
// raises 6024 or 6030: the referenced entity or notation has no public identifier
VHVM_OPCODE(210, ErrorNoPublicId, 3, "ww")
// raises 6025 or 6031: the referenced entity or notation has no system identifier
VHVM_OPCODE(211, ErrorNoSystemId, 3, "ww")
// raises 6090 for an attribute selected by name
VHVM_OPCODE(212, ErrorNamedAttributeNotDeclared, 4, "Nww")
// raises 6009: a qualifier sequence that does not exist
VHVM_OPCODE(213, ErrorBadQualifier, 1, "")
// raises 6058: an optional argument that was not given
VHVM_OPCODE(214, ErrorOptionalArgumentMissing, 5, "wDt[2-5]o")
// raises 6049: the current entity used where there is none
VHVM_OPCODE(215, ErrorNoCurrentEntity, 2, "w[0x10000000,0x20000000,0x30000000]")
// raises 6006: a repetition over a sub-pattern that saves a pattern
VHVM_OPCODE(216, ErrorRepeatedPatternSave, 1, "")
// raises 6026 or 6032: the public identifier is not in a LIBRARY declaration
VHVM_OPCODE(217, ErrorPublicIdNotInLibrary, 3, "ww")
// raises 4004: shelves of unequal sizes in a REPEAT OVER
VHVM_OPCODE(218, ErrorUnequalShelfSizes, 1, "")
// raises 6132: a TAKE expression did not match its pattern
VHVM_OPCODE(219, ErrorTakeFailed, 1, "")
// a start sentinel like 0; never runs
VHVM_OPCODE(220, StartSentinel220, 1, "!")
// the input files, or standard input, become the #MAIN-INPUT source
VHVM_OPCODE(221, BindMainInput, 3, "ww")
// standard input, or the #MAIN-INPUT source, becomes #PROCESS-INPUT
VHVM_OPCODE(222, BindProcessInput, 3, "ww")
// opens a referent scope
VHVM_OPCODE(223, OpenReferentScope, 1, "")
// OPEN of the stream item on the open frame's target
VHVM_OPCODE(224, OpenStream, 3, "S")
// attaches the stream files named on the command line
VHVM_OPCODE(225, AttachCommandLineFiles, 2, "w")
// opens the open frame's own stream on its target
VHVM_OPCODE(226, OpenFrameStream, 1, "")
// writes the value referenced at depth n (event 18)
VHVM_OPCODE(227, WriteReference, 5, "wwwn")
// writes the operand's first byte
VHVM_OPCODE(228, WriteCharacter, 2, "w")
// writes the current element's name, formatted
VHVM_OPCODE(229, WriteElementName, 3, "ww")
// copies the rest of the current input to the current outputs
VHVM_OPCODE(230, CopyCurrentInput, 1, "")
// pops the file name written to the intermediate stream; copies that file to the current outputs
VHVM_OPCODE(231, OutputFile, 3, "ww")
// copies the source the last external function returned to the current outputs
VHVM_OPCODE(232, OutputExternalSource, 1, "")
// copies the rest of #MAIN-INPUT to the current outputs
VHVM_OPCODE(233, CopyMainInput, 1, "")
// pops b; writes it in letters
VHVM_OPCODE(234, WriteLetters, 3, "ww")
// pops b; writes it as raw bytes in a byte order
VHVM_OPCODE(235, WriteBinary, 4, "www")
// pops b; writes its low byte
VHVM_OPCODE(236, WriteByte, 1, "")
// pops b; writes it in decimal with modifiers, width and fraction digits
VHVM_OPCODE(237, WriteDecimal, 4, "www")
// pops b; writes it in decimal
VHVM_OPCODE(238, WriteDecimalPlain, 1, "")
// pops b; writes it in a radix
VHVM_OPCODE(239, WriteRadix, 5, "wwww")
// pops b; writes it in roman numerals
VHVM_OPCODE(240, WriteRoman, 3, "ww")
// pops b; writes it as declared symbols
VHVM_OPCODE(241, WriteSymbol, 3, "ww")
// writes the text captured in slot c1, padded to a width
VHVM_OPCODE(242, OutputCapture, 5, "wwww")
// copies the rest of #PROCESS-INPUT to the current outputs
VHVM_OPCODE(243, CopyProcessInput, 1, "")
// writes the referent named by the intermediate stream's text (mode 1), or its silent referent
VHVM_OPCODE(244, WriteReferent, 2, "w")
// writes the referent's value to the current outputs
VHVM_OPCODE(245, OutputReferentValue, 3, "S")
// pops b and s; writes s b times
VHVM_OPCODE(246, WriteRepeated, 1, "")
// writes s with write flags c1 and width c2; pops s
VHVM_OPCODE(247, WriteStringPadded, 3, "ww")
// writes s to the current outputs; pops s
VHVM_OPCODE(248, WriteString, 1, "")
// writes the contents of a closed stream item to the current outputs
VHVM_OPCODE(249, WriteStreamValue, 3, "S")
// writes a constant text
VHVM_OPCODE(250, WriteConstant, 3, "wD")
// pops the intermediate stream's output set; pushes its buffer as a string
VHVM_OPCODE(251, PopIntermediateAsString, 1, "")
// pushes the next entry of a run-argument list
VHVM_OPCODE(252, NextArgument, 2, "w")
// ends the scanning context
VHVM_OPCODE(253, EndScanningContext, 1, "")
// ends the current scan input, clearing its slots with flag 1
VHVM_OPCODE(254, EndScanInput, 2, "w")
// ends the scan inputs opened in the current scope record beyond the offset
VHVM_OPCODE(255, PopScanInputs, 2, "w")
// removes the top cell of the parse request's entity stack
VHVM_OPCODE(256, PopEntityCell, 1, "")
// removes the top external-entity entry of the parse request's entity stack
VHVM_OPCODE(257, PopCurrentEntity, 1, "")
// ends the innermost element at the end of an element rule
VHVM_OPCODE(258, EndElementRule, 1, "")
// restores the newest saved active-group set
VHVM_OPCODE(259, RestoreGroups, 1, "")
// restores the active-group sets saved in the current scope record beyond c
VHVM_OPCODE(260, RestoreScopeGroups, 2, "w")
// ends the current parse request
VHVM_OPCODE(261, EndParse, 1, "")
// ends parse requests down to a depth
VHVM_OPCODE(262, EndParsesToDepth, 2, "w")
// pops the current scope mark, carrying its count outward
VHVM_OPCODE(263, PopScopeMark, 1, "")
// pops c counters
VHVM_OPCODE(264, PopCounters, 2, "w")
// cuts the counter stack back to the current scope record's depth + c
VHVM_OPCODE(265, ReleaseCounters, 2, "w")
// pops and releases n opaque values
VHVM_OPCODE(266, DropOpaqueValues, 2, "w")
// releases the opaque values above the current scope's base + c
VHVM_OPCODE(267, ReleaseOpaqueValues, 2, "w")
// pops c strings
VHVM_OPCODE(268, PopStrings, 2, "w")
// pops open frames down to the current activation's depth + n
VHVM_OPCODE(269, ReleaseOpenFrames, 2, "w")
// drops target lists down to the current scope record's count + c
VHVM_OPCODE(270, ReleaseTargetLists, 2, "w")
// pops the top scope record
VHVM_OPCODE(271, PopScope, 1, "")
// ends the match contexts opened in the current scope record beyond the offset
VHVM_OPCODE(272, PopMatchContexts, 2, "w")
// pops the current output set
VHVM_OPCODE(273, PopOutputSet, 1, "")
// pops output sets down to the current activation's depth + n
VHVM_OPCODE(274, ReleaseOutputSets, 2, "w")
// pops the current output set and closes its streams
VHVM_OPCODE(275, PopAndCloseOutputSet, 1, "")
// pops s; jumps
VHVM_OPCODE(276, PopStringAndJump, 2, "J")
// cuts the string stack back to the current scope record's depth + c
VHVM_OPCODE(277, ReleaseStrings, 2, "w")
// pop s; pushes its length
VHVM_OPCODE(278, StringLength, 1, "")
// pop b; the switch item := b is not 0
VHVM_OPCODE(279, SetSwitchFromTop, 3, "I")
// as 279, without the initialisation check
VHVM_OPCODE(280, SetSwitchFromTopUnchecked, 3, "I")
// pops the top activation
VHVM_OPCODE(281, PopActivation, 1, "")
// ends a segment choice point after a success; jumps
VHVM_OPCODE(282, CommitSegmentChoice, 2, "J")
// ends a segment choice point after a failure; jumps
VHVM_OPCODE(283, AbandonSegmentChoice, 2, "J")
// pop b; the counter item := b
VHVM_OPCODE(284, SetItemFromTop, 3, "I")
// as 284, without the initialisation check
VHVM_OPCODE(285, SetItemFromTopUnchecked, 3, "I")
// moves the top opaque value into the item
VHVM_OPCODE(286, StoreOpaqueItem, 3, "S")
// as 286, with the existence check only
VHVM_OPCODE(287, StoreOpaqueItemExisting, 3, "S")
// pops one counter
VHVM_OPCODE(288, PopCounter, 1, "")
// releases and pops the top n item references
VHVM_OPCODE(289, PopReferences, 2, "w")
// releases the item references above the current activation's base + k
VHVM_OPCODE(290, ReleaseItemReferences, 2, "w")
// pops the open frame
VHVM_OPCODE(291, PopOpenFrame, 1, "")
// makes a new output set of the current target list; drops the list
VHVM_OPCODE(292, MakeNewOutputSet, 1, "")
// the current target list replaces the current output set; drops the list
VHVM_OPCODE(293, ReplaceOutputSet, 1, "")
// pushes a reference to the entity the token at depth n names
VHVM_OPCODE(294, PushTokenEntity, 2, "w")
// pushes the text of the value piece at depth n
VHVM_OPCODE(295, PushPieceText, 2, "w")
// pushes the number of the reference at depth n
VHVM_OPCODE(296, PushReferenceNumber, 2, "w")
// pushes the name of the attribute at depth n
VHVM_OPCODE(297, PushAttributeName, 2, "w")
// pushes c
VHVM_OPCODE(298, PushConstant, 2, "w")
// pushes the counter item's value
VHVM_OPCODE(299, PushItemValue, 3, "I")
// pushes a reference to the parse's current entity
VHVM_OPCODE(300, PushCurrentEntity, 1, "")
// pushes a reference to the current element
VHVM_OPCODE(301, PushCurrentElement, 1, "")
// pushes a reference to the current element's (specified) attributes
VHVM_OPCODE(302, PushElementAttributes, 2, "w")
// pushes a reference to the (specified) data attributes of the entity at depth n
VHVM_OPCODE(303, PushDataAttributes, 3, "ww")
// begins a scanning context without tables or source
VHVM_OPCODE(304, BeginScanningContext, 1, "")
// begins a scan input in the current match context
VHVM_OPCODE(305, BeginScanInput, 2, "w")
// pushes a scope mark
VHVM_OPCODE(306, PushScopeMark, 1, "")
// pushes the name of an external function (EXTERNAL-FUNCTION f)
VHVM_OPCODE(307, PushFunctionName, 2, "F")
// pushes the function-library name of an external function
VHVM_OPCODE(308, PushLibraryName, 2, "F")
// pushes the name or an identifier of the entity or notation at depth n
VHVM_OPCODE(309, PushEntityText, 3, "ww")
// pushes the name of the current element's short-reference map
VHVM_OPCODE(310, PushShortrefMapName, 1, "")
// saves the active-group set, then sets it to the n mask words
VHVM_OPCODE(311, SaveAndSetGroups, 2, "G")
// pushes the replacement text of the internal entity at depth n
VHVM_OPCODE(312, PushInternalEntityText, 2, "w")
// pushes the selected item's number
VHVM_OPCODE(313, PushItemNumber, 3, "S")
// starts a parse request of a parser kind and a request kind
VHVM_OPCODE(314, StartParse, 3, "w[1-3]w[1-13]")
// pushes the length of the value piece at depth n
VHVM_OPCODE(315, PushPieceLength, 2, "w")
// pushes the length of the text captured in slot c1
VHVM_OPCODE(316, PushCapturedLength, 3, "ww")
// pushes the length of a closed stream item's contents
VHVM_OPCODE(317, PushStreamLength, 3, "S")
// pushes c1, then c2
VHVM_OPCODE(318, PushTwoConstants, 3, "ww")
// t1 with a reference to the current element's attribute of the name pushed
VHVM_OPCODE(319, PushNamedAttribute, 4, "NJJ")
// pushes an open frame for a target kind
VHVM_OPCODE(320, PushOpenFrame, 2, "w[1-11]")
// opens a target list
VHVM_OPCODE(321, OpenTargetList, 1, "")
// pushes a reference to the notation of the token or entity at depth n
VHVM_OPCODE(322, PushNotation, 2, "w")
// pushes the number of tokens of the attribute at depth n
VHVM_OPCODE(323, PushTokenCount, 2, "w")
// pushes the first count of the current element record
VHVM_OPCODE(324, PushElementFirstCount, 1, "")
// pushes the number of (specified) attributes of the current element
VHVM_OPCODE(325, PushAttributeCount, 2, "w")
// pushes the number of (specified) data attributes of the entity at depth n
VHVM_OPCODE(326, PushDataAttributeCount, 3, "ww")
// pushes the second count of the current element record
VHVM_OPCODE(327, PushElementSecondCount, 1, "")
// pushes the number of nested subdocument parses
VHVM_OPCODE(328, PushSubdocumentLevels, 1, "")
// pushes the version text
VHVM_OPCODE(329, PushVersionText, 1, "")
// pushes a copy of the opaque item's value
VHVM_OPCODE(330, PushOpaqueItemCopy, 3, "S")
// pushes the creator name of an opaque type (CREATOR OF t)
VHVM_OPCODE(331, PushOpaqueCreatorName, 2, "O")
// pushes the function-library name of an opaque type's creator
VHVM_OPCODE(332, PushOpaqueLibraryName, 2, "O")
// pushes the current element depth
VHVM_OPCODE(333, PushCurrentDepth, 1, "")
// pushes a walk over the open elements, outward (2) or inward (1)
VHVM_OPCODE(334, PushElementWalk, 2, "w")
// pushes the platform name (c must be 1)
VHVM_OPCODE(335, PushPlatformName, 2, "w")
// pushes the referent's item number
VHVM_OPCODE(336, PushReferentItemNumber, 3, "S")
// pushes the referent's name
VHVM_OPCODE(337, PushReferentName, 3, "S")
// pushes an item reference to the referent (REPEAT OVER REFERENTS)
VHVM_OPCODE(338, PushReferentItemReference, 3, "S")
// pushes the referent's value
VHVM_OPCODE(339, PushReferentValue, 3, "S")
// pushes the number of the parser message being reported
VHVM_OPCODE(340, PushMessageNumber, 1, "")
// pushes the item's key
VHVM_OPCODE(341, PushItemKey, 3, "S")
// pushes a reference to the selected shelf item
VHVM_OPCODE(342, PushItemReference, 3, "S")
// pushes the number of referents of the innermost scope
VHVM_OPCODE(343, PushReferentCount, 1, "")
// pushes the number of items of the shelf
VHVM_OPCODE(344, PushItemCount, 3, "S")
// pushes an incomplete scope record over the delta list
VHVM_OPCODE(345, PushScope, 2, "n")
// pushes the name of the stream item's stream
VHVM_OPCODE(346, PushStreamName, 3, "S")
// pushes the stream item as a single-stream output set
VHVM_OPCODE(347, PushStreamOutputSet, 3, "S")
// pushes the contents of a closed stream item
VHVM_OPCODE(348, PushStreamValue, 3, "S")
// pushes the status bits of the stream item
VHVM_OPCODE(349, PushStreamStatus, 3, "S")
// pushes a constant text
VHVM_OPCODE(350, PushText, 3, "wD")
// pushes the switch item's value
VHVM_OPCODE(351, PushSwitch, 3, "I")
// pushes an activation that arms a catch-block set
VHVM_OPCODE(352, PushActivation, 2, "C")
// pushes the undefined opaque value
VHVM_OPCODE(353, PushUndefinedOpaque, 1, "")
// pushes a reference to a token of the attribute at depth n
VHVM_OPCODE(354, PushToken, 3, "S")
// pushes a walk over the tokens of the attribute at depth n
VHVM_OPCODE(355, PushTokenWalk, 2, "w")
// pushes an item reference to nothing
VHVM_OPCODE(356, PushNoReference, 1, "")
// pushes the open frame's stream as a single-stream output set
VHVM_OPCODE(357, PushFrameStream, 1, "")
// pushes carriage return and line feed
VHVM_OPCODE(358, PushCrLf, 1, "")
// reports 7002: several rules selected for #DOCUMENT
VHVM_OPCODE(359, ErrorConflictingRules, 3, "S")
// reports conflicting modifiers of the parse's input
VHVM_OPCODE(360, ReportInputModifierConflict, 2, "w")
// warns 7008: conflicting modifiers of #MAIN-OUTPUT and #PROCESS-OUTPUT
VHVM_OPCODE(361, BuiltinModifierConflict, 2, "w")
// t1 when the referent exists and has a value
VHVM_OPCODE(362, BranchIfReferentHasValue, 5, "SJJ")
// pops a name; t1 when a referent of that name exists
VHVM_OPCODE(363, BranchIfReferentExists, 3, "JJ")
// REMOVE of the selected item
VHVM_OPCODE(364, RemoveItem, 3, "S")
// REMOVE KEY of the selected item
VHVM_OPCODE(365, RemoveKey, 3, "S")
// REOPEN ... AS BUFFER of a stream item
VHVM_OPCODE(366, ReopenAsBuffer, 3, "S")
// a start sentinel like 0; never runs
VHVM_OPCODE(367, StartSentinel367, 1, "!")
// restores the shelves saved in slots s down to s - n + 1
VHVM_OPCODE(368, RestoreSaved, 3, "ww")
// restores every saved shelf from the last slot down to k
VHVM_OPCODE(369, RestoreSavedAbove, 2, "w")
// the body is finished (event 2)
VHVM_OPCODE(370, EndRuleBody, 1, "")
// the rule or pattern failed (event 3)
VHVM_OPCODE(371, FailRule, 1, "")
// quiet target when nothing is in flight in the current scope, else busy target
VHVM_OPCODE(372, BranchOnScopeMark, 3, "RR")
// returns from the defined function
VHVM_OPCODE(373, Return, 1, "")
// the pattern succeeded (event 4)
VHVM_OPCODE(374, SucceedPattern, 1, "")
// SAVE (1) or SAVE-CLEAR (2) of a global shelf into saved slot s
VHVM_OPCODE(375, SaveShelf, 5, "Sww")
// t1 with the attribute at depth n selected by number or by name
VHVM_OPCODE(376, SelectAttribute, 5, "SJJ")
// t1 with the attribute of the name selected at depth n
VHVM_OPCODE(377, SelectNamedAttribute, 5, "wNJJ")
// the stream item (which must exist) is set to the top string
VHVM_OPCODE(378, SetStreamFromString, 3, "S")
// the stream item (created when missing) is set to the top string
VHVM_OPCODE(379, InitStreamFromString, 3, "S")
// the element the walk at depth n designates becomes current
VHVM_OPCODE(380, MakeWalkedElementCurrent, 2, "w")
// the current scope record resumes at the code address
VHVM_OPCODE(381, SetResumePosition, 2, "R")
// pops the new name of an external function (SET EXTERNAL-FUNCTION f TO s)
VHVM_OPCODE(382, SetFunctionName, 2, "F")
// pops the new function-library name of an external function
VHVM_OPCODE(383, SetLibraryName, 2, "F")
// the source mode and buffering of the next external function's source
VHVM_OPCODE(384, PrepareExternalSource, 3, "ww")
// pops the new creator name of an opaque type (SET CREATOR OF t TO s)
VHVM_OPCODE(385, SetOpaqueCreatorName, 2, "O")
// pops the new function-library name of an opaque type's creator
VHVM_OPCODE(386, SetOpaqueLibraryName, 2, "O")
// the current target list includes #CURRENT-OUTPUT
VHVM_OPCODE(387, IncludeCurrentOutputs, 1, "")
// the innermost element becomes current again; jumps
VHVM_OPCODE(388, RestoreCurrentAndJump, 2, "J")
// the innermost element becomes current again
VHVM_OPCODE(389, RestoreCurrent, 1, "")
// SET KEY of the selected item from the popped key
VHVM_OPCODE(390, SetKey, 3, "S")
// as 390, without the initialisation check
VHVM_OPCODE(391, SetKeyUnchecked, 3, "S")
// initialises global shelves of a kind from the command line
VHVM_OPCODE(392, InitialiseFromCommandLine, 3, "w[1,3,4]w")
// sets the stream item's domain bits
VHVM_OPCODE(393, SetStreamDomain, 4, "Sw")
// applies a modifier to the open frame
VHVM_OPCODE(394, OpenModifier, 2, "w[1-16]")
// sets a modifier of the last target from a popped counter
VHVM_OPCODE(395, TargetModifier, 2, "w")
// the parser message of the MARKUP-ERROR rule is reported as well
VHVM_OPCODE(396, ReportMarkupError, 1, "")
// SGML-IN
VHVM_OPCODE(397, SgmlIn, 2, "w")
// SGML-OUT
VHVM_OPCODE(398, SgmlOut, 2, "w")
// pops a key; t1 when the shelf has an item with that key
VHVM_OPCODE(399, BranchIfHasKey, 5, "SJJ")
// t1 when the shelf was set from the command line
VHVM_OPCODE(400, BranchIfSetFromCommandLine, 5, "SJJ")
// t1 when the selected item has a key
VHVM_OPCODE(401, BranchIfItemHasKey, 5, "SJJ")
// pop b; a := a shifted by b
VHVM_OPCODE(402, Shift, 1, "")
// b := c shifted by b
VHVM_OPCODE(403, ShiftConstantByTop, 2, "w")
// drops the c2 - c1 counters under the top c1 + 1
VHVM_OPCODE(404, DropUnderCounters, 3, "ww")
// drops the b - a opaque values under the top a + 1
VHVM_OPCODE(405, SlideOpaqueValues, 3, "ww")
// drops the c2 - c1 strings under the top c1 + 1
VHVM_OPCODE(406, DropUnderStrings, 3, "ww")
// drops the b - a item references under the top a + 1
VHVM_OPCODE(407, DropReferencesBelow, 3, "ww")
// b := b shifted by c
VHVM_OPCODE(408, ShiftByConstant, 2, "w")
// leaves the body; the caller goes on unwinding (event 7)
VHVM_OPCODE(409, LeaveBody, 1, "")
// raises 4005 for the negative count on top
VHVM_OPCODE(410, BadCount, 1, "")
// skips one byte, then bytes of the class: bytes that cannot start a pattern
VHVM_OPCODE(411, SkipClassRun, 5, "KwJJ")
// skips the number of bytes popped from the counter stack
VHVM_OPCODE(412, SkipCount, 3, "JJ")
// processes the rule's content, with a scope over the delta list (event 9 or 10)
VHVM_OPCODE(413, ProcessContent, 2, "n")
// t1 when the segment test of the selector holds
VHVM_OPCODE(414, TestSegment, 4, "wJJ")
// writes the start of hidden text (%[) to the current outputs
VHVM_OPCODE(415, StartHiddenText, 1, "")
// writes the end of hidden text (%]) to the current outputs
VHVM_OPCODE(416, EndHiddenText, 1, "")
// the closed open-frame stream's contents become the referent's value
VHVM_OPCODE(417, SetReferentFromFrame, 3, "S")
// the counter item := c
VHVM_OPCODE(418, SetItemConstant, 4, "Iw")
// t1 when the stream item's contents leave the program (referent, file), else t2
VHVM_OPCODE(419, BranchOnAttachment, 5, "SJJ")
// pop b; a := a - b
VHVM_OPCODE(420, Subtract, 1, "")
// b := b - c
VHVM_OPCODE(421, SubtractConstant, 2, "w")
// b := c - b
VHVM_OPCODE(422, SubtractTopFromConstant, 2, "w")
// swaps a and b
VHVM_OPCODE(423, SwapCounters, 1, "")
// swaps r and s
VHVM_OPCODE(424, SwapStrings, 1, "")
// t1 when a catch of the identifier is armed
VHVM_OPCODE(425, BranchIfCatchable, 4, "wJJ")
// t1 when the catch of the identifier is armed at the current level
VHVM_OPCODE(426, BranchIfThrown, 4, "wJJ")
// ends the dispatch: jumps to the done target when nothing else is in flight
VHVM_OPCODE(427, EndDispatch, 2, "R")
// pop b; t1 when b AND mask is not 0
VHVM_OPCODE(428, BranchOnMask, 4, "wJJ")
// t1 when word w of the active-group vector AND m is not 0
VHVM_OPCODE(429, BranchIfGroupActive, 5, "wwJJ")
// t1 when 0 <= a <= b and b >= 0; nothing popped
VHVM_OPCODE(430, BranchIfValidRange, 3, "JJ")
// t1 when a = 0; nothing popped
VHVM_OPCODE(431, BranchIfZero, 3, "JJ")
// t1 when b = c; nothing popped
VHVM_OPCODE(432, BranchIfEqualConstant, 4, "wJJ")
// t1 when b >= c; nothing popped
VHVM_OPCODE(433, BranchIfAtLeastConstant, 4, "wJJ")
// THROW to the catch of the identifier with its counted arguments
VHVM_OPCODE(434, Throw, 6, "wwwww")
// RETURN with a value, carried like a throw
VHVM_OPCODE(435, ReturnValue, 6, "wwwww")
// raises 6133 with the top string: an ASSERT or NOT-REACHED failed
VHVM_OPCODE(436, AssertFailed, 1, "")
// pops an opaque value; pushes its display text
VHVM_OPCODE(437, DisplayOpaque, 1, "")
// the innermost element has data content (start of DATA-CONTENT rules)
VHVM_OPCODE(438, MarkDataContent, 1, "")
// pop b; a := a XOR b
VHVM_OPCODE(439, BitXor, 1, "")
// b := b XOR c
VHVM_OPCODE(440, BitXorConstant, 2, "w")
// no behaviour: internal error
VHVM_OPCODE(441, Unimplemented441, 1, "")
// no behaviour: internal error
VHVM_OPCODE(442, Unimplemented442, 1, "")
// no behaviour: internal error
VHVM_OPCODE(443, Unimplemented443, 1, "")
// no behaviour: internal error
VHVM_OPCODE(444, Unimplemented444, 3, "ww")
// no behaviour: internal error
VHVM_OPCODE(445, Unimplemented445, 4, "www")
// no behaviour: internal error
VHVM_OPCODE(446, Unimplemented446, 1, "")
// release of the data scopes of a scope; no behaviour: internal error
VHVM_OPCODE(447, ReleaseDataScopes, 2, "w")
// follows a source position of kind 2; no behaviour: internal error
VHVM_OPCODE(448, DebugMark, 1, "")
// no behaviour: internal error
VHVM_OPCODE(449, Unimplemented449, 1, "")
// no behaviour: internal error
VHVM_OPCODE(450, Unimplemented450, 3, "ww")
// no behaviour: internal error
VHVM_OPCODE(451, Unimplemented451, 1, "")
// no behaviour: internal error
VHVM_OPCODE(452, Unimplemented452, 1, "")
// no behaviour: internal error
VHVM_OPCODE(453, Unimplemented453, 1, "")
// no behaviour: internal error
VHVM_OPCODE(454, Unimplemented454, 3, "ww")
// no behaviour: internal error
VHVM_OPCODE(455, Unimplemented455, 1, "")
// no behaviour: internal error
VHVM_OPCODE(456, Unimplemented456, 2, "w")
// no behaviour: internal error
VHVM_OPCODE(457, Unimplemented457, 1, "")
// no behaviour: internal error
VHVM_OPCODE(458, Unimplemented458, 1, "")
// no behaviour: internal error
VHVM_OPCODE(459, Unimplemented459, 1, "")
// no behaviour: internal error
VHVM_OPCODE(460, Unimplemented460, 2, "w")
// no behaviour: internal error
VHVM_OPCODE(461, Unimplemented461, 1, "")
// no behaviour: internal error
VHVM_OPCODE(462, Unimplemented462, 2, "w")
// no behaviour: internal error
VHVM_OPCODE(463, Unimplemented463, 3, "ww")
// no behaviour: internal error
VHVM_OPCODE(464, Unimplemented464, 3, "ww")
// a repetition (number c) whose body failed ends: the boundaries its
// AdvanceMarkOrSkip noted lead to the top mark's position
VHVM_OPCODE(465, EndRepetition, 2, "w")
// no behaviour: internal error
VHVM_OPCODE(466, Unimplemented466, 2, "w")
// no behaviour: internal error
VHVM_OPCODE(467, Unimplemented467, 2, "w")
// no behaviour: internal error
VHVM_OPCODE(468, Unimplemented468, 1, "")
// no behaviour: internal error
VHVM_OPCODE(469, Unimplemented469, 1, "")
// no behaviour: internal error
VHVM_OPCODE(470, Unimplemented470, 1, "")
// no behaviour: internal error
VHVM_OPCODE(471, Unimplemented471, 1, "")
// no behaviour: internal error
VHVM_OPCODE(472, Unimplemented472, 1, "")
// no behaviour: internal error
VHVM_OPCODE(473, Unimplemented473, 1, "")
// AdvanceMark of repetition c (whose body reads only the input), then to t1;
// where an earlier pass of c from the read position is known to end at a
// position, the read position and the top mark go there and on to t2
VHVM_OPCODE(474, AdvanceMarkOrSkip, 4, "wJJ")
// a FIND rule does not apply (event 3) where its pattern's head cannot match
VHVM_OPCODE(475, HeadRunCheck, 7, "KwwwKw")
// no behaviour: internal error
VHVM_OPCODE(476, Unimplemented476, 6, "wwwwD")
// no behaviour: internal error
VHVM_OPCODE(477, Unimplemented477, 3, "ww")
// source file, line, column and kind of the code that follows; no behaviour: internal error
VHVM_OPCODE(478, SourcePosition, 5, "wwww")
// no behaviour: internal error
VHVM_OPCODE(479, Unimplemented479, 1, "")
// no behaviour: internal error
VHVM_OPCODE(480, Unimplemented480, 1, "")
// no behaviour: internal error
VHVM_OPCODE(481, Unimplemented481, 2, "w")
// no behaviour: internal error
VHVM_OPCODE(482, Unimplemented482, 1, "")
// no behaviour: internal error
VHVM_OPCODE(483, Unimplemented483, 1, "")
// no behaviour: internal error
VHVM_OPCODE(484, Unimplemented484, 1, "")
// no behaviour: internal error
VHVM_OPCODE(485, Unimplemented485, 2, "J")
// no behaviour: internal error
VHVM_OPCODE(486, Unimplemented486, 1, "")
// no behaviour: internal error
VHVM_OPCODE(487, Unimplemented487, 1, "")
// no behaviour: internal error
VHVM_OPCODE(488, Unimplemented488, 1, "")
// no behaviour: internal error
VHVM_OPCODE(489, Unimplemented489, 1, "")
// no behaviour: internal error
VHVM_OPCODE(490, Unimplemented490, 1, "")
// release of the IDE scopes of a scope; no behaviour: internal error
VHVM_OPCODE(491, ReleaseIdeScopes, 2, "w")
// no behaviour: internal error
VHVM_OPCODE(492, Unimplemented492, 1, "")
// no behaviour: internal error
VHVM_OPCODE(493, Unimplemented493, 1, "")
// no behaviour: internal error
VHVM_OPCODE(494, Unimplemented494, 1, "")
// no behaviour: internal error
VHVM_OPCODE(495, Unimplemented495, 1, "")
// no behaviour: internal error
VHVM_OPCODE(496, Unimplemented496, 1, "")
// no behaviour: internal error
VHVM_OPCODE(497, Unimplemented497, 1, "")
// no behaviour: internal error
VHVM_OPCODE(498, Unimplemented498, 1, "")
// clang-format on
