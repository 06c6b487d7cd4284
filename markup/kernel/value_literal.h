// Attribute value literals read inside markup declarations: the default
// values of ATTLIST declarations and the data attributes of ENTITY
// declarations. Both collect the value in the text buffer: record starts are
// dropped, other separators become one space, character references add their
// character, and a general entity reference opens the entity's text. Also
// the tokens shared by the parameter literals (entity texts, SHORTREF
// delimiters, data tag templates).
#pragma once

#include "markup/kernel/kernel.h"

// The token mode of a value literal: the closing delimiter is recognised
// only outside entities opened in the literal.
uint32_t VHkrn_ValueLiteralMode(const VHkrn_parserContext* ctx);
// A character of the value: UTF-8 when the syntax writes UTF-8 and the
// character is above 127; else the byte, and error
// VHkrn_msgCharacterNumberTooLarge above 255. Error VHkrn_msgLiteralOverLitlen
// beyond LITLEN.
void VHkrn_AppendValueCharacter(VHkrn_parserContext* ctx, uint32_t ch);
// The tokens every value literal treats alike (more input, separators,
// character references, data, non-SGML characters, entity ends). 1 when the
// token was handled; 0 for ERO, the document end and LIT or LITA, which the
// literal's own state handles.
int VHkrn_ValueLiteralToken(VHkrn_parserContext* ctx, uint32_t token);
// After ERO: reads the entity name and makes the entity being referenced the
// context's current entity (the default entity, or error
// VHkrn_msgGeneralEntityUndeclared and none), then pops the return stack into
// the state that closes the reference.
void VHkrn_LiteralEntityNameState(VHkrn_parserFrame* ctx);
// After the reference (its REFC or RE taken), with the literal's state in the
// context's saved state: the entity's text becomes part of the literal, read on
// in that state; an entity that has no text to give is error
// VHkrn_msgDataEntityInAttributeValue. Reads no token, so that it can run again
// when the opening must wait.
void VHkrn_LiteralEntityOpenStep(VHkrn_parserFrame* ctx);
// The close of a reference in a declaration: REFC or RE is taken, any other
// token is left to be read again. 0 when more input is needed first (event
// 3 raised).
int VHkrn_TakeReferenceClose(VHkrn_parserContext* ctx);
// Reads the close of the reference, then opens the entity with the state
// popped from the return stack as the literal's state.
void VHkrn_LiteralEntityCloseState(VHkrn_parserFrame* ctx);

// The token mode of a parameter literal, closed only outside entities opened
// in it.
uint32_t VHkrn_ParameterLiteralMode(const VHkrn_parserContext* ctx);
// The tokens every parameter literal treats alike: more input, a parameter
// entity reference, an entity end, a non-SGML character. 1 when handled.
int VHkrn_ParameterLiteralToken(VHkrn_parserContext* ctx, uint32_t token);
