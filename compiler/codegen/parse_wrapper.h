// The generic wrapper of a markup parse's input: the compiler-internal
// function that DO SGML-PARSE and DO XML-PARSE name as the code of their
// parse's input side. It runs there with the action's source values on its
// stacks (the source kind on top of the counters) and writes the source's
// text to #SGML.
#pragma once

// Enters "#internal sgml-parse generic wrapper function", stores its entry
// position in the compiler-wide slot and emits its code into the main code.
void VHcgn_GenerateParseWrapperFunction();
