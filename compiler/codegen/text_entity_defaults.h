// The default code of external text entities: what a markup translation
// runs for an external text entity, a declaration's public text or the
// document type definition when the program lacks the DEFAULT rules of its
// kind.
#pragma once

// Block A on each missing DEFAULT list (EXTERNAL-TEXT-ENTITY #IMPLIED,
// #CAPACITY, #CHARSET, #SYNTAX and #DTD), starting block B, which finds the
// entity's text through #LIBRARY, #LIBVALUE and #LIBPATH and feeds it to
// #SGML. Nothing when all five lists exist.
void VHcgn_GenerateExternalTextEntityDefaults();
