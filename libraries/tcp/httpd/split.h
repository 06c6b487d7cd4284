// Cutting a line into fields in place.
#pragma once

// Stores the start of each field of text into fields (at most max of them)
// and ends each stored field but the last with a NUL in place of its
// separator. An empty separator set separates at runs of blanks and tabs,
// passing over those at the start and the end; one character separates at
// each occurrence (two in a row make an empty field); two or more separate
// at runs of any of them. With a non-empty set, a separator at the start or
// the end makes an empty first or last field. When the text has more than
// max fields, the last one stored is the rest of the text, uncut, and the
// result still counts every field; otherwise it is the number stored.
int ZQUTL_split(char* text, char** fields, int max, const char* separators);
