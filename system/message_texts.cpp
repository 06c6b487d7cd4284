// The texts of the message catalogue, in catalogue order. Generated once
// from the message lists and checked by hand; edit entries in place.
// An empty text marks an index that holds no text the system uses.
#include "system/message_texts.h"

const char* const VHsys_messageTexts[VHsys_messageTotal] = {
    // Class 1 (85 entries): scanner, escapes, format items, library declaration
    /* 1.0 */ "Error message exceeded error buffer size.",
    /* 1.1 */ "An invalid modifier and format item combination was encountered.",
    /* 1.2 */ "scale factor",
    /* 1.3 */ "The modifier '%%.%lus' cannot be used %%s.",
    /* 1.4 */ "\"()\"",
    /* 1.5 */ "')' after a counter, stream, or attribute name",
    /* 1.6 */ "Format string can not be null.",
    /* 1.7 */ "A '%s' was found in the declaration, but is not allowed.",
    /* 1.8 */ "An invalid NEWLINE declaration was encountered.",
    /* 1.9 */ "Invalid character found in a based number.",
    /* 1.10 */ "An invalid character set was encountered in the current pattern.",
    /* 1.11 */
    "Only character values between 0 and 255 in described sequences are allowed, but the value "
    "encountered is '%%%lu.s'.",
    /* 1.12 */ "Invalid string encountered in LETTERS declaration.",
    /* 1.13 */ "The modifier '%s' cannot be used %s.",
    /* 1.14 */ "the name of a counter, stream, or attribute in parentheses",
    /* 1.15 */ "The string '%s' contains characters that are not allowed in a base '%ld' number.",
    /* 1.16 */ "Invalid numeric conversion of a string attempted.",
    /* 1.17 */ "The format item '%n' cannot appear inside the letters rule.",
    /* 1.18 */
    "The format item '%%n' cannot appear inside a character set because the current NEWLINE "
    "sequence contains '%lu' characters.",
    /* 1.19 */ "%n format item",
    /* 1.20 */ "a sequence of base %d digits",
    /* 1.21 */ "space",
    /* 1.22 */ "The string starting with '%s...' is more than %u characters long.",
    /* 1.23 */ "tab character",
    /* 1.24 */ "For file '%s'.",
    /* 1.25 */ "Error detected while reading a file.",
    /* 1.26 */ "...",
    /* 1.27 */ "An invalid character was found.",
    /* 1.28 */ "End of file in the current string encountered.",
    /* 1.29 */ "Syntax Error.",
    /* 1.30 */ "end of the string",
    /* 1.31 */ "A string continuation character ('_') is not followed by another string.",
    /* 1.32 */ "The invalid character's decimal code is '%d'.",
    /* 1.33 */ "The name starting with '%s...' is at least %lu characters long.",
    /* 1.34 */ "The operator starting with '%s...' is at least %lu characters long.",
    /* 1.35 */ "The number starting with '%s...' is at least %lu characters long.",
    /* 1.36 */ "Found character '%c' while continuing the string \"%.25s%s\".",
    /* 1.37 */ "Modifiers '%s' and '%s' cannot appear together %s.",
    /* 1.38 */ "Modifier '%s' cannot appear without modifier '%c' in the current format item.",
    /* 1.39 */ "The %s may be between %lu and %lu, but the value entered is %lu.",
    /* 1.40 */ "An invalid modifier value was encountered.",
    /* 1.41 */ "Missing or invalid format item.",
    /* 1.42 */ "The format string is '%s'.",
    /* 1.43 */ "The program uses the 'y' format item but has no SYMBOL declaration.",
    /* 1.44 */ "SYMBOL declaration missing.",
    /* 1.45 */ "field width",
    /* 1.46 */ "radix",
    /* 1.47 */ "a sequence of digits",
    /* 1.48 */ "anywhere",
    /* 1.49 */ "The sequence '%s%c...' is not a valid number.",
    /* 1.50 */ "Expecting %s, but received %s.",
    /* 1.51 */ "Name is too large.",
    /* 1.52 */ "Number is too large.",
    /* 1.53 */ "An invalid number was encountered.",
    /* 1.54 */ "The string is \"%s%s\".",
    /* 1.55 */ "The current string does not end on the current line.",
    /* 1.56 */ "String is too large.",
    /* 1.57 */ "Reached the end of the current file while continuing the string \"%.25s...\".",
    /* 1.58 */ "The string is '%s...'.",
    /* 1.59 */ "Reached the end of the current file while continuing the string \"%s\".",
    /* 1.60 */
    "An integer between 0 and 255 is expected between the percent sign and the number sign, but "
    "the value encountered is '%ld'.",
    /* 1.61 */ "'%s'",
    /* 1.62 */ "The current set of modifiers is invalid.",
    /* 1.63 */ "The modifier is '%c'.",
    /* 1.64 */ "The modifier is a sequence of digits.",
    /* 1.65 */ "A modifier is specified more than once in the current format item.",
    /* 1.66 */ "the rest of a format item",
    /* 1.67 */ "a format item",
    /* 1.68 */ "An invalid character representation sequence was encountered.",
    /* 1.69 */ "The format item is '%%%c'.",
    /* 1.70 */ "An invalid format item was found in a name.",
    /* 1.71 */ "a system library identifier",
    /* 1.72 */ "a public library identifier",
    /* 1.73 */ "a string for the library rule's public name",
    /* 1.74 */ "a string for the library rule's system name",
    /* 1.75 */ "stdin",
    /* 1.76 */ "stdout",
    /* 1.77 */ "stderr",
    /* 1.78 */ "",
    /* 1.79 */ "Name Group",
    /* 1.80 */ "",
    /* 1.81 */ "",
    /* 1.82 */ "",
    /* 1.83 */ "','",
    /* 1.84 */ "%s%s",
    // Class 2 (1016 entries): keyword names (keyword K at index K-1), compiler vocabulary and messages
    /* 2.0 */ "#ADDITIONAL-INFO",
    /* 2.1 */ "#APPINFO",
    /* 2.2 */ "#ARGS",
    /* 2.3 */ "#CAPACITY",
    /* 2.4 */ "#CHARSET",
    /* 2.5 */ "#CLASS",
    /* 2.6 */ "#CLOSE-BRACE",
    /* 2.7 */ "#CLOSE-PAREN",
    /* 2.8 */ "#CLOSE-SQUARE-BRACKET",
    /* 2.9 */ "#COMMAND-LINE-NAMES",
    /* 2.10 */ "#CONSOLE",
    /* 2.11 */ "#CURRENT-INPUT",
    /* 2.12 */ "#CURRENT-OUTPUT",
    /* 2.13 */ "#DATA",
    /* 2.14 */ "#DOCTYPE",
    /* 2.15 */ "#DOCUMENT",
    /* 2.16 */ "#DTD",
    /* 2.17 */ "#EMPTY",
    /* 2.18 */ "#ERROR",
    /* 2.19 */ "#ERROR-CODE",
    /* 2.20 */ "#EXTERNAL-EXCEPTION",
    /* 2.21 */ "#FILE-NAME",
    /* 2.22 */ "#FIRST",
    /* 2.23 */ "#GROUP",
    /* 2.24 */ "#IMPLIED",
    /* 2.25 */ "#ITEM",
    /* 2.26 */ "#LANGUAGE-VERSION",
    /* 2.27 */ "#LAST",
    /* 2.28 */ "#LIBPATH",
    /* 2.29 */ "#LIBRARY",
    /* 2.30 */ "#LIBVALUE",
    /* 2.31 */ "#LINE-NUMBER",
    /* 2.32 */ "#MAIN-INPUT",
    /* 2.33 */ "#MAIN-OUTPUT",
    /* 2.34 */ "#MARKUP-ERROR-COUNT",
    /* 2.35 */ "#MARKUP-ERROR-TOTAL",
    /* 2.36 */ "#MARKUP-PARSER",
    /* 2.37 */ "#MARKUP-WARNING-COUNT",
    /* 2.38 */ "#MARKUP-WARNING-TOTAL",
    /* 2.39 */ "#MESSAGE",
    /* 2.40 */ "#NONE",
    /* 2.41 */ "#OPEN-BRACE",
    /* 2.42 */ "#OPEN-PAREN",
    /* 2.43 */ "#OPEN-SQUARE-BRACKET",
    /* 2.44 */ "#OUTPUT",
    /* 2.45 */ "#PLATFORM-INFO",
    /* 2.46 */ "#PROCESS-INPUT",
    /* 2.47 */ "#PROCESS-OUTPUT",
    /* 2.48 */ "#PROGRAM-ERROR",
    /* 2.49 */ "#RECOVERY-INFO",
    /* 2.50 */ "#SGML",
    /* 2.51 */ "#SGML-ERROR-COUNT",
    /* 2.52 */ "#SGML-ERROR-TOTAL",
    /* 2.53 */ "#SGML-WARNING-COUNT",
    /* 2.54 */ "#SGML-WARNING-TOTAL",
    /* 2.55 */ "#SUPPRESS",
    /* 2.56 */ "#SYNTAX",
    /* 2.57 */ "ACTIVATE",
    /* 2.58 */ "ACTIVE",
    /* 2.59 */ "AFTER",
    /* 2.60 */ "AGAIN",
    /* 2.61 */ "ALWAYS",
    /* 2.62 */ "ANCESTOR",
    /* 2.63 */ "AND",
    /* 2.64 */ "ANOTHER",
    /* 2.65 */ "ANY",
    /* 2.66 */ "ANY-TEXT",
    /* 2.67 */ "ARG",
    /* 2.68 */ "AS",
    /* 2.69 */ "ASSERT",
    /* 2.70 */ "ATTACHED",
    /* 2.71 */ "ATTRIBUTE",
    /* 2.72 */ "ATTRIBUTES",
    /* 2.73 */ "BASE",
    /* 2.74 */ "BEFORE",
    /* 2.75 */ "BINARY",
    /* 2.76 */ "BINARY-INPUT",
    /* 2.77 */ "BINARY-MODE",
    /* 2.78 */ "BINARY-OUTPUT",
    /* 2.79 */ "BLANK",
    /* 2.80 */ "BREAK-WIDTH",
    /* 2.81 */ "BUFFER",
    /* 2.82 */ "BUFFERED",
    /* 2.83 */ "BY",
    /* 2.84 */ "CASE",
    /* 2.85 */ "CATCH",
    /* 2.86 */ "CATCHABLE",
    /* 2.87 */ "CDATA",
    /* 2.88 */ "CDATA-ENTITY",
    /* 2.89 */ "CHILDREN",
    /* 2.90 */ "CLEAR",
    /* 2.91 */ "CLOSE",
    /* 2.92 */ "CLOSED",
    /* 2.93 */ "COMPILED-DATE",
    /* 2.94 */ "COMPLEMENT",
    /* 2.95 */ "CONREF",
    /* 2.96 */ "CONTENT",
    /* 2.97 */ "CONTENT-END",
    /* 2.98 */ "CONTENT-START",
    /* 2.99 */ "CONTEXT-TRANSLATE",
    /* 2.100 */ "CONVERSION-FUNCTION",
    /* 2.101 */ "COPY",
    /* 2.102 */ "COPY-CLEAR",
    /* 2.103 */ "COUNTER",
    /* 2.104 */ "CREATED",
    /* 2.105 */ "CREATING",
    /* 2.106 */ "CREATOR",
    /* 2.107 */ "CROSS-TRANSLATE",
    /* 2.108 */ "CURRENT",
    /* 2.109 */ "DATA-ATTRIBUTE",
    /* 2.110 */ "DATA-ATTRIBUTES",
    /* 2.111 */ "DATA-CONTENT",
    /* 2.112 */ "DATA-LETTERS",
    /* 2.113 */ "DATE",
    /* 2.114 */ "DEACTIVATE",
    /* 2.115 */ "DECLARE",
    /* 2.116 */ "DECLARED-CONREF",
    /* 2.117 */ "DECLARED-CURRENT",
    /* 2.118 */ "DECLARED-DEFAULTED",
    /* 2.119 */ "DECLARED-FIXED",
    /* 2.120 */ "DECLARED-IMPLIED",
    /* 2.121 */ "DECLARED-REQUIRED",
    /* 2.122 */ "DECREMENT",
    /* 2.123 */ "DEFAULT-ENTITY",
    /* 2.124 */ "DEFAULTED",
    /* 2.125 */ "DEFAULTING",
    /* 2.126 */ "DEFINE",
    /* 2.127 */ "DELIMITER",
    /* 2.128 */ "DIFFERENCE",
    /* 2.129 */ "DIGIT",
    /* 2.130 */ "DIRECTORY",
    /* 2.131 */ "DISCARD",
    /* 2.132 */ "DIVIDE",
    /* 2.133 */ "DO",
    /* 2.134 */ "DOCTYPE",
    /* 2.135 */ "DOCUMENT",
    /* 2.136 */ "DOCUMENT-ELEMENT",
    /* 2.137 */ "DOCUMENT-END",
    /* 2.138 */ "DOCUMENT-START",
    /* 2.139 */ "DOMAIN-FREE",
    /* 2.140 */ "DONE",
    /* 2.141 */ "DOWN-TRANSLATE",
    /* 2.142 */ "DROP",
    /* 2.143 */ "DTD",
    /* 2.144 */ "DTD-END",
    /* 2.145 */ "DTD-START",
    /* 2.146 */ "DTDS",
    /* 2.147 */ "ELEMENT",
    /* 2.148 */ "ELEMENTS",
    /* 2.149 */ "ELSE",
    /* 2.150 */ "ELSEWHERE",
    /* 2.151 */ "EMPTY",
    /* 2.152 */ "ENTITIES",
    /* 2.153 */ "ENTITY",
    /* 2.154 */ "EPILOG-START",
    /* 2.155 */ "EQUAL",
    /* 2.156 */ "ESCAPE",
    /* 2.157 */ "EXCEPT",
    /* 2.158 */ "EXISTS",
    /* 2.159 */ "EXIT",
    /* 2.160 */ "EXTERNAL",
    /* 2.161 */ "EXTERNAL-DATA-ENTITY",
    /* 2.162 */ "EXTERNAL-ENTITY",
    /* 2.163 */ "EXTERNAL-FUNCTION",
    /* 2.164 */ "EXTERNAL-OUTPUT-FUNCTION",
    /* 2.165 */ "EXTERNAL-TEXT-ENTITY",
    /* 2.166 */ "FAIL",
    /* 2.167 */ "FALSE",
    /* 2.168 */ "FILE",
    /* 2.169 */ "FIND",
    /* 2.170 */ "FIND-END",
    /* 2.171 */ "FIND-START",
    /* 2.172 */ "FLUSH",
    /* 2.173 */ "FOR",
    /* 2.174 */ "FORMAT",
    /* 2.175 */ "FROM",
    /* 2.176 */ "FUNCTION",
    /* 2.177 */ "FUNCTION-LIBRARY",
    /* 2.178 */ "GENERAL",
    /* 2.179 */ "GLOBAL",
    /* 2.180 */ "GREATER-EQUAL",
    /* 2.181 */ "GREATER-THAN",
    /* 2.182 */ "GROUP",
    /* 2.183 */ "GROUPS",
    /* 2.184 */ "HALT",
    /* 2.185 */ "HALT-EVERYTHING",
    /* 2.186 */ "HAS",
    /* 2.187 */ "HASNT",
    /* 2.188 */ "HERALDED-NAMES",
    /* 2.189 */ "ID",
    /* 2.190 */ "ID-CHECKING",
    /* 2.191 */ "IDREF",
    /* 2.192 */ "IDREFS",
    /* 2.193 */ "IGNORE",
    /* 2.194 */ "IMPLIED",
    /* 2.195 */ "IN",
    /* 2.196 */ "IN-LIBRARY",
    /* 2.197 */ "INCLUDE",
    /* 2.198 */ "INCLUDE-END",
    /* 2.199 */ "INCLUDE-GUARD",
    /* 2.200 */ "INCLUDE-START",
    /* 2.201 */ "INCLUSION",
    /* 2.202 */ "INCREMENT",
    /* 2.203 */ "INFIX-FUNCTION",
    /* 2.204 */ "INITIAL",
    /* 2.205 */ "INITIAL-SIZE",
    /* 2.206 */ "INPUT",
    /* 2.207 */ "INSERTION-BREAK",
    /* 2.208 */ "INSTANCE",
    /* 2.209 */ "INT32",
    /* 2.210 */ "INTEGER",
    /* 2.211 */ "INTERNAL",
    /* 2.212 */ "INTO",
    /* 2.213 */ "INVALID-DATA",
    /* 2.214 */ "IS",
    /* 2.215 */ "ISNT",
    /* 2.216 */ "ITEM",
    /* 2.217 */ "JOIN",
    /* 2.218 */ "KEY",
    /* 2.219 */ "KEYED",
    /* 2.220 */ "LAST",
    /* 2.221 */ "LASTMOST",
    /* 2.222 */ "LC",
    /* 2.223 */ "LENGTH",
    /* 2.224 */ "LESS-EQUAL",
    /* 2.225 */ "LESS-THAN",
    /* 2.226 */ "LETTER",
    /* 2.227 */ "LETTERS",
    /* 2.228 */ "LIBRARY",
    /* 2.229 */ "LINE-END",
    /* 2.230 */ "LINE-START",
    /* 2.231 */ "LITERAL",
    /* 2.232 */ "LOCAL",
    /* 2.233 */ "LOG",
    /* 2.234 */ "LOOKAHEAD",
    /* 2.235 */ "MACRO",
    /* 2.236 */ "MACRO-END",
    /* 2.237 */ "MARKED-SECTION",
    /* 2.238 */ "MARKUP-COMMENT",
    /* 2.239 */ "MARKUP-ERROR",
    /* 2.240 */ "MARKUP-PARSER",
    /* 2.241 */ "MASK",
    /* 2.242 */ "MATCH",
    /* 2.243 */ "MATCHES",
    /* 2.244 */ "MESSAGE",
    /* 2.245 */ "MINUS",
    /* 2.246 */ "MIXED",
    /* 2.247 */ "MODIFIABLE",
    /* 2.248 */ "MODULO",
    /* 2.249 */ "NAME",
    /* 2.250 */ "NAME-LETTERS",
    /* 2.251 */ "NAMECASE",
    /* 2.252 */ "NAMED",
    /* 2.253 */ "NAMES",
    /* 2.254 */ "NDATA-ENTITY",
    /* 2.255 */ "NEGATE",
    /* 2.256 */ "NESTED-REFERENTS",
    /* 2.257 */ "NEW",
    /* 2.258 */ "NEWLINE",
    /* 2.259 */ "NEXT",
    /* 2.260 */ "NMTOKEN",
    /* 2.261 */ "NMTOKENS",
    /* 2.262 */ "NO",
    /* 2.263 */ "NO-DEFAULT-IO",
    /* 2.264 */ "NON-CDATA",
    /* 2.265 */ "NON-IMPLIED",
    /* 2.266 */ "NON-SDATA",
    /* 2.267 */ "NOT",
    /* 2.268 */ "NOT-REACHED",
    /* 2.269 */ "NOTATION",
    /* 2.270 */ "NUMBER",
    /* 2.271 */ "NUMBER-OF",
    /* 2.272 */ "NUMBERS",
    /* 2.273 */ "NUMERIC-LITERAL",
    /* 2.274 */ "NUTOKEN",
    /* 2.275 */ "NUTOKENS",
    /* 2.276 */ "OCCURRENCE",
    /* 2.277 */ "OF",
    /* 2.278 */ "OPAQUE",
    /* 2.279 */ "OPEN",
    /* 2.280 */ "OPTIONAL",
    /* 2.281 */ "OR",
    /* 2.282 */ "OUTPUT",
    /* 2.283 */ "OUTPUT-TO",
    /* 2.284 */ "OVER",
    /* 2.285 */ "OVERLOADED",
    /* 2.286 */ "PARAMETER",
    /* 2.287 */ "PARENT",
    /* 2.288 */ "PAST",
    /* 2.289 */ "PATTERN",
    /* 2.290 */ "PCDATA",
    /* 2.291 */ "PLUS",
    /* 2.292 */ "PREFIX-FUNCTION",
    /* 2.293 */ "PREPARENT",
    /* 2.294 */ "PREVIOUS",
    /* 2.295 */ "PROCESS",
    /* 2.296 */ "PROCESS-END",
    /* 2.297 */ "PROCESS-START",
    /* 2.298 */ "PROCESSING-INSTRUCTION",
    /* 2.299 */ "PROLOG-END",
    /* 2.300 */ "PROLOG-IN-ERROR",
    /* 2.301 */ "PROPER",
    /* 2.302 */ "PUBLIC",
    /* 2.303 */ "PUT",
    /* 2.304 */ "RCDATA",
    /* 2.305 */ "READ-ONLY",
    /* 2.306 */ "READABLE",
    /* 2.307 */ "REFERENT",
    /* 2.308 */ "REFERENTS",
    /* 2.309 */ "REFERENTS-ALLOWED",
    /* 2.310 */ "REFERENTS-DISPLAYED",
    /* 2.311 */ "REFERENTS-NOT-ALLOWED",
    /* 2.312 */ "REMAINDER",
    /* 2.313 */ "REMOVE",
    /* 2.314 */ "REOPEN",
    /* 2.315 */ "REPEAT",
    /* 2.316 */ "REPEATED",
    /* 2.317 */ "REPLACEMENT-BREAK",
    /* 2.318 */ "RESET",
    /* 2.319 */ "RETHROW",
    /* 2.320 */ "RETURN",
    /* 2.321 */ "REVERSED",
    /* 2.322 */ "SAVE",
    /* 2.323 */ "SAVE-CLEAR",
    /* 2.324 */ "SCAN",
    /* 2.325 */ "SDATA",
    /* 2.326 */ "SDATA-ENTITY",
    /* 2.327 */ "SELECT",
    /* 2.328 */ "SET",
    /* 2.329 */ "SGML",
    /* 2.330 */ "SGML-COMMENT",
    /* 2.331 */ "SGML-DECLARATION-END",
    /* 2.332 */ "SGML-DTD",
    /* 2.333 */ "SGML-DTDS",
    /* 2.334 */ "SGML-ERROR",
    /* 2.335 */ "SGML-IN",
    /* 2.336 */ "SGML-OUT",
    /* 2.337 */ "SGML-PARSE",
    /* 2.338 */ "SGML-PARSER",
    /* 2.339 */ "SHIFT",
    /* 2.340 */ "SILENT-REFERENT",
    /* 2.341 */ "SIZE",
    /* 2.342 */ "SKIP",
    /* 2.343 */ "SOURCE",
    /* 2.344 */ "SPACE",
    /* 2.345 */ "SPECIFIED",
    /* 2.346 */ "STATUS",
    /* 2.347 */ "STREAM",
    /* 2.348 */ "SUBDOC-ENTITY",
    /* 2.349 */ "SUBDOCUMENT",
    /* 2.350 */ "SUBDOCUMENTS",
    /* 2.351 */ "SUBELEMENT",
    /* 2.352 */ "SUBMIT",
    /* 2.353 */ "SUCCEED",
    /* 2.354 */ "SUPPRESS",
    /* 2.355 */ "SWITCH",
    /* 2.356 */ "SYMBOL",
    /* 2.357 */ "SYSTEM",
    /* 2.358 */ "SYSTEM-CALL",
    /* 2.359 */ "TAKE",
    /* 2.360 */ "TEST-SYSTEM",
    /* 2.361 */ "TEXT",
    /* 2.362 */ "TEXT-MODE",
    /* 2.363 */ "THIS",
    /* 2.364 */ "THROW",
    /* 2.365 */ "THROWN",
    /* 2.366 */ "TIMES",
    /* 2.367 */ "TO",
    /* 2.368 */ "TOKEN",
    /* 2.369 */ "TRANSLATE",
    /* 2.370 */ "TRUE",
    /* 2.371 */ "UC",
    /* 2.372 */ "UL",
    /* 2.373 */ "UNANCHORED",
    /* 2.374 */ "UNATTACHED",
    /* 2.375 */ "UNBUFFERED",
    /* 2.376 */ "UNION",
    /* 2.377 */ "UNLESS",
    /* 2.378 */ "UP-TRANSLATE",
    /* 2.379 */ "USEMAP",
    /* 2.380 */ "USING",
    /* 2.381 */ "UTF-8",
    /* 2.382 */ "VALUE",
    /* 2.383 */ "VALUE-END",
    /* 2.384 */ "VALUE-START",
    /* 2.385 */ "VALUED",
    /* 2.386 */ "VARIABLE",
    /* 2.387 */ "WHEN",
    /* 2.388 */ "WHITE-SPACE",
    /* 2.389 */ "WITH",
    /* 2.390 */ "WORD-END",
    /* 2.391 */ "WORD-START",
    /* 2.392 */ "WRITABLE",
    /* 2.393 */ "XML",
    /* 2.394 */ "XML-DTD",
    /* 2.395 */ "XML-DTDS",
    /* 2.396 */ "XML-PARSE",
    /* 2.397 */ "YES",
    /* 2.398 */ "",
    /* 2.399 */ "#SIZE",
    /* 2.400 */ "#EQ",
    /* 2.401 */ "#FILENAME",
    /* 2.402 */ "#FUNCTION-TRACE-BUFFER",
    /* 2.403 */ "#FUNCTION-TRACE-DEPTH",
    /* 2.404 */ "#ETE_DOCUMENT_INFO",
    /* 2.405 */ "DOCUMENT-PROCESSOR",
    /* 2.406 */ "#ANONYMOUS",
    /* 2.407 */ "#PROLOG-IN-ERROR",
    /* 2.408 */ "#UNATTACHED-STREAM",
    /* 2.409 */ "ISO 646-1983//CHARSET International Reference Version (IRV)//ESC 2/5 4/0",
    /* 2.410 */ "ISO 646:1983//CHARSET International Reference Version (IRV)//ESC 2/5 4/0",
    /* 2.411 */
    "ANSI X3.4-1986//CHARSET American Standard Code for Information Interchange (ASCII)//ESC 2/8 "
    "4/2",
    /* 2.412 */ "ISO 8879-1986//SYNTAX Reference//EN",
    /* 2.413 */ "ISO 8879:1986//SYNTAX Reference//EN",
    /* 2.414 */ "ISO 8879-1986//SYNTAX Core//EN",
    /* 2.415 */ "ISO 8879:1986//SYNTAX Core//EN",
    /* 2.416 */ "ISO 8879-1986//SYNTAX Multicode Basic//EN",
    /* 2.417 */ "ISO 8879:1986//SYNTAX Multicode Basic//EN",
    /* 2.418 */ "ISO 8879-1986//SYNTAX Multicode Core//EN",
    /* 2.419 */ "ISO 8879:1986//SYNTAX Multicode Core//EN",
    /* 2.420 */
    "9 tab 32 ' !\"#$%&' 39 \"'()*+,-./0123456789:;<=>?\" 64 \"@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_\" "
    "96 \"`abcdefghijklmnopqrstuvwxyz{|}~\" 0 32 control 39 3 special 43 5 special 48 10 digit 0 "
    "58 special 61 special 63 special 65 26 ucletter 66 b 97 26 lcletter 65 127 control",
    /* 2.421 */
    "SHUNCHAR 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 "
    "31 127 255 BASESET \"ISO 646-1983//CHARSET International Reference Version (IRV)//ESC 2/5 "
    "4/0\" DESCSET 0 128 0 FUNCTION RE 13 RS 10 SPACE 32 TAB SEPCHAR 9 NAMING LCNMSTRT \"\" "
    "UCNMSTRT \"\" LCNMCHAR \"-.\" UCNMCHAR \"-.\" NAMECASE GENERAL YES ENTITY NO DELIM GENERAL "
    "SGMLREF SHORTREF SGMLREF NAMES SGMLREF QUANTITY SGMLREF",
    /* 2.422 */
    "SHUNCHAR 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 "
    "31 127 255 BASESET \"ISO 646:1983//CHARSET International Reference Version (IRV)//ESC 2/5 "
    "4/0\" DESCSET 0 128 0 FUNCTION RE 13 RS 10 SPACE 32 TAB SEPCHAR 9 NAMING LCNMSTRT \"\" "
    "UCNMSTRT \"\" LCNMCHAR \"-.\" UCNMCHAR \"-.\" NAMECASE GENERAL YES ENTITY NO DELIM GENERAL "
    "SGMLREF SHORTREF SGMLREF NAMES SGMLREF QUANTITY SGMLREF",
    /* 2.423 */
    "SHUNCHAR 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 "
    "31 127 255 BASESET \"ISO 646-1983//CHARSET International Reference Version (IRV)//ESC 2/5 "
    "4/0\" DESCSET 0 128 0 FUNCTION RE 13 RS 10 SPACE 32 TAB SEPCHAR 9 NAMING LCNMSTRT \"\" "
    "UCNMSTRT \"\" LCNMCHAR \"-.\" UCNMCHAR \"-.\" NAMECASE GENERAL YES ENTITY NO DELIM GENERAL "
    "SGMLREF SHORTREF NONE NAMES SGMLREF QUANTITY SGMLREF",
    /* 2.424 */
    "SHUNCHAR 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 "
    "31 127 255 BASESET \"ISO 646:1983//CHARSET International Reference Version (IRV)//ESC 2/5 "
    "4/0\" DESCSET 0 128 0 FUNCTION RE 13 RS 10 SPACE 32 TAB SEPCHAR 9 NAMING LCNMSTRT \"\" "
    "UCNMSTRT \"\" LCNMCHAR \"-.\" UCNMCHAR \"-.\" NAMECASE GENERAL YES ENTITY NO DELIM GENERAL "
    "SGMLREF SHORTREF NONE NAMES SGMLREF QUANTITY SGMLREF",
    /* 2.425 */
    "SHUNCHAR 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 "
    "31 127 255 BASESET \"ISO 646-1983//CHARSET International Reference Version (IRV)//ESC 2/5 "
    "4/0\" DESCSET 0 14 0 14 1 \"LS0 in ISO 2022\" 15 1 \"LS1 in ISO 2022\" 16 112 16 142 1 \"SS2 "
    "in ISO 2022\" 143 1 \"SS3 in ISO 2022\" FUNCTION RE 13 RS 10 SPACE 32 TAB SEPCHAR 9 ESC "
    "MSOCHAR 27 LS0 MSICHAR 15 LS1 MSOCHAR 14 SS2 MSSCHAR 142 SS3 MSSCHAR 143 NAMING LCNMSTRT \"\" "
    "UCNMSTRT \"\" LCNMCHAR \"-.\" UCNMCHAR \"-.\" NAMECASE GENERAL YES ENTITY NO DELIM GENERAL "
    "SGMLREF SHORTREF SGMLREF NAMES SGMLREF QUANTITY SGMLREF",
    /* 2.426 */
    "SHUNCHAR 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 "
    "31 127 255 BASESET \"ISO 646:1983//CHARSET International Reference Version (IRV)//ESC 2/5 "
    "4/0\" DESCSET 0 14 0 14 1 \"LS0 in ISO 2022\" 15 1 \"LS1 in ISO 2022\" 16 112 16 142 1 \"SS2 "
    "in ISO 2022\" 143 1 \"SS3 in ISO 2022\" FUNCTION RE 13 RS 10 SPACE 32 TAB SEPCHAR 9 ESC "
    "MSOCHAR 27 LS0 MSICHAR 15 LS1 MSOCHAR 14 SS2 MSSCHAR 142 SS3 MSSCHAR 143 NAMING LCNMSTRT \"\" "
    "UCNMSTRT \"\" LCNMCHAR \"-.\" UCNMCHAR \"-.\" NAMECASE GENERAL YES ENTITY NO DELIM GENERAL "
    "SGMLREF SHORTREF SGMLREF NAMES SGMLREF QUANTITY SGMLREF",
    /* 2.427 */
    "SHUNCHAR 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 "
    "31 127 255 BASESET \"ISO 646-1983//CHARSET International Reference Version (IRV)//ESC 2/5 "
    "4/0\" DESCSET 0 14 0 14 1 \"LS0 in ISO 2022\" 15 1 \"LS1 in ISO 2022\" 16 112 16 142 1 \"SS2 "
    "in ISO 2022\" 143 1 \"SS3 in ISO 2022\" FUNCTION RE 13 RS 10 SPACE 32 TAB SEPCHAR 9 ESC "
    "MSOCHAR 27 LS0 MSICHAR 15 LS1 MSOCHAR 14 SS2 MSSCHAR 142 SS3 MSSCHAR 143 NAMING LCNMSTRT \"\" "
    "UCNMSTRT \"\" LCNMCHAR \"-.\" UCNMCHAR \"-.\" NAMECASE GENERAL YES ENTITY NO DELIM GENERAL "
    "SGMLREF SHORTREF NONE NAMES SGMLREF QUANTITY SGMLREF",
    /* 2.428 */
    "SHUNCHAR 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 "
    "31 127 255 BASESET \"ISO 646:1983//CHARSET International Reference Version (IRV)//ESC 2/5 "
    "4/0\" DESCSET 0 14 0 14 1 \"LS0 in ISO 2022\" 15 1 \"LS1 in ISO 2022\" 16 112 16 142 1 \"SS2 "
    "in ISO 2022\" 143 1 \"SS3 in ISO 2022\" FUNCTION RE 13 RS 10 SPACE 32 TAB SEPCHAR 9 ESC "
    "MSOCHAR 27 LS0 MSICHAR 15 LS1 MSOCHAR 14 SS2 MSSCHAR 142 SS3 MSSCHAR 143 NAMING LCNMSTRT \"\" "
    "UCNMSTRT \"\" LCNMCHAR \"-.\" UCNMCHAR \"-.\" NAMECASE GENERAL YES ENTITY NO DELIM GENERAL "
    "SGMLREF SHORTREF NONE NAMES SGMLREF QUANTITY SGMLREF",
    /* 2.429 */ "SGML-COMMENT #IMPLIED",
    /* 2.430 */ "MARKED-SECTION IGNORE",
    /* 2.431 */ "MARKED-SECTION IGNORE #IMPLIED",
    /* 2.432 */ "MARKED-SECTION CDATA",
    /* 2.433 */ "MARKED-SECTION CDATA #IMPLIED",
    /* 2.434 */ "MARKED-SECTION RCDATA",
    /* 2.435 */ "MARKED-SECTION RCDATA #IMPLIED",
    /* 2.436 */ "MARKED-SECTION INCLUDE-START",
    /* 2.437 */ "MARKED-SECTION INCLUDE-START #IMPLIED",
    /* 2.438 */ "MARKED-SECTION INCLUDE-END",
    /* 2.439 */ "MARKED-SECTION INCLUDE-END #IMPLIED",
    /* 2.440 */ "EXTERNAL-TEXT-ENTITY #IMPLIED",
    /* 2.441 */ "INVALID-DATA #IMPLIED",
    /* 2.442 */ "EXTERNAL-TEXT-ENTITY #IMPLIED (DEFAULT)",
    /* 2.443 */ "EXTERNAL-TEXT-ENTITY #CAPACITY",
    /* 2.444 */ "EXTERNAL-TEXT-ENTITY #CAPACITY (DEFAULT)",
    /* 2.445 */ "EXTERNAL-TEXT-ENTITY #CHARSET",
    /* 2.446 */ "EXTERNAL-TEXT-ENTITY #CHARSET (DEFAULT)",
    /* 2.447 */ "EXTERNAL-TEXT-ENTITY #SYNTAX",
    /* 2.448 */ "EXTERNAL-TEXT-ENTITY #SYNTAX (DEFAULT)",
    /* 2.449 */ "EXTERNAL-TEXT-ENTITY #DTD",
    /* 2.450 */ "EXTERNAL-TEXT-ENTITY #DTD (DEFAULT)",
    /* 2.451 */ "EXTERNAL-TEXT-ENTITY #DOCUMENT",
    /* 2.452 */ "SYSTEM-START",
    /* 2.453 */ "SYSTEM-END",
    /* 2.454 */ "CLASS",
    /* 2.455 */ "MESSAGE",
    /* 2.456 */ "ADDITIONAL",
    /* 2.457 */ "INFO",
    /* 2.458 */ "RECOVERY",
    /* 2.459 */ "FILE",
    /* 2.460 */ "NAME",
    /* 2.461 */ "LINE",
    /* 2.462 */ "NUMBER",
    /* 2.463 */ "A disallowed operation on a default stream was encountered.",
    /* 2.464 */ "A disallowed operation on a default counter was encountered.",
    /* 2.465 */ "A disallowed operation on a non-modifiable opaque shelf was encountered.",
    /* 2.466 */ "A disallowed operation on a non-modifiable stream argument was encountered.",
    /* 2.467 */ "A disallowed operation on a pre-defined shelf was encountered.",
    /* 2.468 */
    "The stream \"%%.%lus\" can be reopened, but cannot be explicitly attached to anything.",
    /* 2.469 */ "A limit has been exceeded in the Quintrel compiler.",
    /* 2.470 */ "The declaration is '%s'.",
    /* 2.471 */ "an action name",
    /* 2.472 */ "rules",
    /* 2.473 */ "Invalid pattern.",
    /* 2.474 */ "Not*Found",
    /* 2.475 */ "beginning",
    /* 2.476 */ "end",
    /* 2.477 */ "follow",
    /* 2.478 */ "precede",
    /* 2.479 */ "a string containing a newline (%%n)",
    /* 2.480 */ "the name of a counter, stream, or attribute in parentheses",
    /* 2.481 */ "<Bad Token>",
    /* 2.482 */ "A declaration that was already entered has been encountered again.",
    /* 2.483 */ "Part of a sub-pattern will never be matched.",
    /* 2.484 */ "The first sub-pattern in an OR group is always true.",
    /* 2.485 */ "The first sub-pattern in an AND group is always false.",
    /* 2.486 */ "Duplicate pattern variable encountered.",
    /* 2.487 */ "Encountered an unexpected value in macro parameter matching.",
    /* 2.488 */ "Encountered end of file in macro parameter.",
    /* 2.489 */ "Only one 'except' is allowed in a character set.",
    /* 2.490 */ "Several consecutive conditions were found.",
    /* 2.491 */ "The preferred-width must be positive, but the entered value is '%ld'.",
    /* 2.492 */ "Macros should not contain incomplete actions.",
    /* 2.493 */ "The maximum-width must be positive, but the entered value is '%ld'.",
    /* 2.494 */
    "The maximum-width may not be less than the preferred-width, but the preferred-width is '%lu' "
    "and the maximum-width is '%lu'.",
    /* 2.495 */ "a macro name (one or more allowed values)",
    /* 2.496 */ "a pattern at the start of the current rule",
    /* 2.497 */ "the name of a macro-parameter in parentheses",
    /* 2.498 */ "the rest of the current macro definition",
    /* 2.499 */ "Generic identifier used but not defined.",
    /* 2.500 */ "'%s', '%s', or %s",
    /* 2.501 */ "'%s', '%s', or '%s'",
    /* 2.502 */ "'%s', '%s', '%s', or '%s'",
    /* 2.503 */ "'%s', '%s', '%s', '%s', or '%s'",
    /* 2.504 */ "start of a pattern-sequence, '%s', a condition, an action, or a new rule",
    /* 2.505 */ "a constant string expression equivalent to a single character",
    /* 2.506 */ "Constructed macro token string starts as = %s...",
    /* 2.507 */ "Stream '%%.%lus' cannot be used in the current translation type.",
    /* 2.508 */ "%s '%%.%lus' cannot be used in the current translation type.",
    /* 2.509 */ "The macro is '%s'; the parameter is %%.%lus.",
    /* 2.510 */ "The macro name is '%s', expected '%%.%lus', received '%%.%lus'.",
    /* 2.511 */ "Encountered end of file while matching a built-in macro.",
    /* 2.512 */ "Expecting a '%c' character.",
    /* 2.513 */ "An invalid byte ordering was encountered.",
    /* 2.514 */ "The byte ordering must be positive, but a value of '%ld' was encountered.",
    /* 2.515 */ "Duplicate binary declaration encountered.",
    /* 2.516 */
    "The %s declaration was previously given with a byte-ordering of %lu, but the current "
    "declaration has a value of %ld.",
    /* 2.517 */
    "The %s declaration was implicitly set to a byte-ordering of %lu when the first rule was "
    "encountered, but the current declaration has a value of %ld.",
    /* 2.518 */ "l or u",
    /* 2.519 */ "The string '%s' contains more than one %%c format item.",
    /* 2.520 */ "The text type '%s' cannot appear within the current text type.",
    /* 2.521 */ "The pattern variable is '%s'.",
    /* 2.522 */ "Expecting a key for the ITEM OF operator.",
    /* 2.523 */ "'%s' or '%s'",
    /* 2.524 */ "'%s', '%s', '%s', or '%s'",
    /* 2.525 */ "'%s', '%s', '%s', '%s', or '%s'",
    /* 2.526 */
    "The generic identifier '%%.%lus' was referenced in the program but was never defined and "
    "there are no #IMPLIED ELEMENT rules.",
    /* 2.527 */ "An invalid BREAK-WIDTH value was encountered.",
    /* 2.528 */ "The maximum allowed preferred-width is 65,535, but the value entered is '%ld'.",
    /* 2.529 */ "The maximum allowed maximum-width is 65,535, but the value entered is '%ld'.",
    /* 2.530 */
    "An unconditional REPLACEMENT-BREAK declaration for '%s' has already been entered, so no such "
    "further declarations are allowed.",
    /* 2.531 */
    "An unconditional INSERTION-BREAK declaration has already been entered, so no further "
    "INSERTION-BREAK declarations are allowed for it.",
    /* 2.532 */ "Declaration condition conflict.",
    /* 2.533 */
    "The current REPLACEMENT-BREAK declaration for '%s' must have a condition since the previous "
    "such declarations also have conditions.",
    /* 2.534 */
    "The current INSERTION-BREAK declaration must have a condition, since the previous "
    "INSERTION-BREAK declarations also have conditions.",
    /* 2.535 */ "Declaration not allowed.",
    /* 2.536 */ "Declaration '%s' is not allowed in %ss.",
    /* 2.537 */ "Rule '%s' is not allowed in %ss.",
    /* 2.538 */ "Rule not allowed.",
    /* 2.539 */ "A declaration was encountered in an invalid position.",
    /* 2.540 */ "at least one rule or declaration in the program",
    /* 2.541 */ "Exceeded maximum action code size.",
    /* 2.542 */ "Exceeded maximum rule code size.",
    /* 2.543 */ "Exceeded maximum allowed number of GIs in a qualifier list.",
    /* 2.544 */
    "Exceeded maximum number of allowed function parameters: %d allowed, encountered %lu.",
    /* 2.545 */
    "Too many opaque types defined; a single program cannot have more than %lu different opaque "
    "types.",
    /* 2.546 */ "a file name",
    /* 2.547 */ "'BUFFER', 'REFERENT', a file name, or an external output function",
    /* 2.548 */ "a rule",
    /* 2.549 */ "%s-%s",
    /* 2.550 */ "\"()\"",
    /* 2.551 */ "')' after a counter, stream, or attribute name",
    /* 2.552 */ "The modifier '%%.%lus' cannot be used %%s.",
    /* 2.553 */ "with the '%d' format item",
    /* 2.554 */ "'%s' tests may appear only at the %s of a compound pattern.",
    /* 2.555 */ "The positional pattern '%s' is not allowed in the current pattern.",
    /* 2.556 */ "Only '%s' positional patterns can directly %s '%s'.",
    /* 2.557 */ "Can't save text inside a LOOKAHEAD, '*', or '+'.",
    /* 2.558 */ "Can't have only LOOKAHEAD inside a '*' or a '+'.",
    /* 2.559 */ "'%s' positional patterns cannot directly follow '%s'.",
    /* 2.560 */ "start of a pattern",
    /* 2.561 */ "a string or a character-class name",
    /* 2.562 */ "actions",
    /* 2.563 */
    "A maximum of 32 pattern variables may be defined in a single pattern, but the pattern '%s' "
    "exceeds that limit.",
    /* 2.564 */ "An undefined pattern variable was encountered.",
    /* 2.565 */ "a pattern",
    /* 2.566 */ "a pattern-save variable name",
    /* 2.567 */ "a subpattern",
    /* 2.568 */
    "Consecutive 'LOOKAHEAD' and 'LOOKAHEAD NOT' subpatterns must be separated by parentheses.  "
    "The last 'LOOKAHEAD' subpattern is followed by '%s'.",
    /* 2.569 */ "%s %s",
    /* 2.570 */ "Token is too large.",
    /* 2.571 */ "A macro can have at most %lu parameters, but this one has %lu parameters.",
    /* 2.572 */ "Too many files have been included without being closed.",
    /* 2.573 */ "a non-empty string or a name after the keyword '%s'",
    /* 2.574 */ "The macro is '%s'.",
    /* 2.575 */ "The macro parameter is '%%.%lus'.",
    /* 2.576 */ "Duplicate macro name encountered.",
    /* 2.577 */
    "A macro parameter that was already defined in the current macro was encountered again.",
    /* 2.578 */ "a macro name or delimiter, 'ARG', 'TOKEN', or 'IS'",
    /* 2.579 */ "macro arguments or 'IS'",
    /* 2.580 */ "at least one macro-token for the 'ARG' parameter",
    /* 2.581 */ "a macro parameter and at least one macro-token for the 'ARG' macro",
    /* 2.582 */ "The parameter is %%.%lus",
    /* 2.583 */ "An undefined macro parameter was encountered in a '%@(...)' format.",
    /* 2.584 */ "a macro parameter for the 'TOKEN' macro",
    /* 2.585 */ "%s%s%s",
    /* 2.586 */ "an action name after a using prefix",
    /* 2.587 */ "EXIT action out of place.",
    /* 2.588 */
    "The current EXIT action is not inside a REPEAT, REPEAT OVER, or REPEAT SCAN action.",
    /* 2.589 */ "Return action out of place.",
    /* 2.590 */ "The current '%s' action is not inside an internal function definition.",
    /* 2.591 */ "The '%s' action is allowed only in %s-returning functions.",
    /* 2.592 */
    "A rule can have either one unconditional %c or SUPPRESS action or many conditional ones.",
    /* 2.593 */ "This rule already has an unconditional one, so no more are allowed.",
    /* 2.594 */
    "The current rule already has a conditional %c format item and/or SUPPRESS action, but an "
    "unconditional one was encountered.",
    /* 2.595 */
    "The current rule already has %lu conditional %%c format items and/or SUPPRESS actions, but an "
    "unconditional one was encountered.",
    /* 2.596 */ "The current rule has too many %c format items and/or SUPPRESS actions.",
    /* 2.597 */
    "All %c format items and SUPPRESS actions inside a REPEAT action must have an associated "
    "condition.",
    /* 2.598 */ "The current rule's such items appear both with and without conditions.",
    /* 2.599 */ "at least one 'MATCH' group",
    /* 2.600 */ "A possibly incorrect REPEAT action was encountered.",
    /* 2.601 */ "An incomplete REPEAT action was encountered.",
    /* 2.602 */ "The current REPEAT action has no EXIT action.",
    /* 2.603 */
    "The #CURRENT-OUTPUT stream may appear at most once in a group of streams, but the current %s "
    "action contains several.",
    /* 2.604 */ "Invalid use of #CURRENT-OUTPUT in current stream group encountered.",
    /* 2.605 */ "The '%s' stream cannot be indexed with %s selection.",
    /* 2.606 */ "Incorrect context for indexing into a shelf.",
    /* 2.607 */ "An invalid ITEM selector value was encountered.",
    /* 2.608 */ "with the '%s' stream",
    /* 2.609 */ "with the '%.40s...' stream",
    /* 2.610 */ "The current action is not allowed in the current rule.",
    /* 2.611 */ "The current action is not allowed in the current translation-type.",
    /* 2.612 */ "The action is '%s', and the translation-type is '%s'.",
    /* 2.613 */ "SGML-OUT actions should not be used in TRANSLATE rules.",
    /* 2.614 */ "The '%%%%g' format item cannot be used on stream '%%.%lus'.",
    /* 2.615 */ "The format item '%%%c' is not valid in %s.",
    /* 2.616 */ "A format item that is currently not allowed was encountered.",
    /* 2.617 */ "'%s' rules",
    /* 2.618 */ "with the format item '%%%c'",
    /* 2.619 */ "with the format item '%%%c' in '%s' rules",
    /* 2.620 */ "with the format item '%%%c' in '%s %s' rules",
    /* 2.621 */ "The current rule has too many %c format items.",
    /* 2.622 */ "The action is %s, and the rule is '%s'.",
    /* 2.623 */ "The '%s' action cannot be applied to %s '%%.%lus'.",
    /* 2.624 */ "a numeric expression",
    /* 2.625 */ "a numeric or string expression",
    /* 2.626 */ "programs",
    /* 2.627 */ "a pattern after the '%s' keyword",
    /* 2.628 */ "at least one 'MATCH' group in the current 'REPEAT SCAN' block",
    /* 2.629 */ "'IS' or 'ISNT' after the 'DOCTYPE' test",
    /* 2.630 */ "a condition name",
    /* 2.631 */ "a content model type",
    /* 2.632 */ "'%s', a string, or a condition name",
    /* 2.633 */ "an 'ELSE' before the next condition in a 'DO' action",
    /* 2.634 */ "a comparer",
    /* 2.635 */ "%s or '%s'",
    /* 2.636 */ "Expecting %s, but received '%s'.",
    /* 2.637 */ "start of a pattern-sequence, 'AND', 'OR', an action, or a new rule",
    /* 2.638 */ "The '%s' keyword is not allowed in '%s' %s.",
    /* 2.639 */ "Encountered a keyword or format item that is not allowed in the current context.",
    /* 2.640 */ "An invalid pattern component for this translation type was encountered.",
    /* 2.641 */ "The '%s' sub-pattern is not allowed in '%s' %s.",
    /* 2.642 */ "an attribute name",
    /* 2.643 */ "a counter name",
    /* 2.644 */ "an element name",
    /* 2.645 */ "a stream name",
    /* 2.646 */ "a switch name",
    /* 2.647 */ "an opaque variable name",
    /* 2.648 */ "an opaque type name",
    /* 2.649 */ "%lu conditions in a row were encountered.",
    /* 2.650 */ "Keyword is in use.",
    /* 2.651 */ "Name is in use.",
    /* 2.652 */
    "Trying to define a function name that has already been used as a keyword (for keyword "
    "\"%s\").",
    /* 2.653 */
    "Trying to define a function name that has already been declared as a variable (for keyword "
    "\"%s\").",
    /* 2.654 */
    "Trying to define a function name that has already been declared as an opaque type (for type "
    "\"%s\").",
    /* 2.655 */
    "Trying to define a variable name that has already been used as a keyword (for keyword "
    "\"%s\").",
    /* 2.656 */
    "Trying to define an opaque type that has already been used as a keyword (for keyword \"%s\").",
    /* 2.657 */
    "Trying to define an opaque type that has already been declared as a function (for keyword "
    "\"%s\").",
    /* 2.658 */
    "Trying to define a variable name that has already been declared as a function (for function "
    "\"%s\").",
    /* 2.659 */
    "Trying to define an opaque type that has already been declared as a function (for variable "
    "\"%s\").",
    /* 2.660 */
    "Trying to define a variable name that has already been declared as an opaque type (for type "
    "\"%s\").",
    /* 2.661 */
    "Trying to define a catch name that has already been used as a keyword (for keyword \"%s\").",
    /* 2.662 */
    "Trying to define a catch name that has already been declared as a function (for function "
    "\"%s\").",
    /* 2.663 */
    "Trying to define a function name that has already been declared as an opaque type (for type "
    "\"%s\").",
    /* 2.664 */
    "Trying to define a variable name that has already been declared as a catch (for catch "
    "\"%s\").",
    /* 2.665 */
    "Trying to define a function name that has already been declared as a catch (for catch "
    "\"%s\").",
    /* 2.666 */
    "Trying to define an opaque type that has already been declared as a catch (for catch \"%s\").",
    /* 2.667 */ "For keyword '%s'.",
    /* 2.668 */ "a qualifier name",
    /* 2.669 */ "a string for the delimiter",
    /* 2.670 */
    "The lower-case string '%s' has %lu character%s, but the upper-case string '%s' has %lu "
    "character%s.",
    /* 2.671 */
    "An unconditional rule for the %s '%%.%lus' has already been entered, so no other rules are "
    "permitted.",
    /* 2.672 */ "Rule header condition conflict.",
    /* 2.673 */
    "An unconditional '%s' rule has already been entered, so no other '%s' rules are permitted.",
    /* 2.674 */
    "Previous rules for the %s '%%.%lus' have conditions, so the current one requires one as well.",
    /* 2.675 */ "Previous '%s' rules have conditions, so the current one requires one as well.",
    /* 2.676 */ "%s rule condition conflict.",
    /* 2.677 */ "An incomplete rule was encountered.",
    /* 2.678 */
    "The '%s' rule must have at least one '%%c' format item or SUPPRESS action, but none were "
    "encountered.",
    /* 2.679 */ "%s selection is not allowed in conjunction with the '%s' keyword.",
    /* 2.680 */ "%s selection is not allowed with the '%s' action.",
    /* 2.681 */ "%s selection is not allowed in conjunction with the '%s' condition.",
    /* 2.682 */ "The %s '%%.%lus' has already been saved in the current local scope.",
    /* 2.683 */ "Duplicate SAVE action encountered.",
    /* 2.684 */ "at least one string for the 'SYMBOL' rule",
    /* 2.685 */ "The %s '%%.%lus' already appears in the current list of USING prefixes.",
    /* 2.686 */ "The %s '%%.%lus' already appears in the current REPEAT OVER header.",
    /* 2.687 */ "Duplicate USING prefix encountered.",
    /* 2.688 */ "The current selector is '%ld', but it must be greater than 0.",
    /* 2.689 */ "The current pattern repeats with a %c, but never fails.",
    /* 2.690 */ "A pattern that cannot be matched by any text was encountered.",
    /* 2.691 */ "A pattern that will cause an infinite loop was detected.",
    /* 2.692 */
    "An invalid combination (such as 'WORD-END \"a\"') was detected in the current pattern.",
    /* 2.693 */ "Possible empty pattern encountered.",
    /* 2.694 */ "This pattern can match zero characters.",
    /* 2.695 */
    "A pattern must match at least one character, match both CONTENT-START and CONTENT-END, or "
    "match another positional pattern.",
    /* 2.696 */ "A sub-pattern in a repetition might repeat without matching any characters.",
    /* 2.697 */ "An invalid replacement character was encountered.",
    /* 2.698 */ "The replacement character may not be the newline.",
    /* 2.699 */ "Invalid use of groups encountered.",
    /* 2.700 */ "The SGML-ERROR rule may not change groups.",
    /* 2.701 */ "An invalid list of groups was encountered.",
    /* 2.702 */ "The #IMPLIED group cannot appear with other groups.",
    /* 2.703 */
    "The #GROUPS designation may appear at most once in a list of groups, but the current action "
    "contains more than one.",
    /* 2.704 */ "a group name",
    /* 2.705 */ "Already saved the groups in the current local scope.",
    /* 2.706 */ "A duplicate comparison modifier was encountered.",
    /* 2.707 */ "The modifier is '%s'.",
    /* 2.708 */ "The modifier is '%s', the stream is '%s'.",
    /* 2.709 */ "The value of '%s %s %ld' is too large to fit into a counter.",
    /* 2.710 */ "Invalid radix encountered.",
    /* 2.711 */ "a value",
    /* 2.712 */
    "The second character, of value %u, is less than the first character, with value %u.",
    /* 2.713 */ "Invalid occurrence count encountered.",
    /* 2.714 */
    "The first number is %ld; the second number is %ld, but must be at least as large as the "
    "first.",
    /* 2.715 */ "a constant string expression",
    /* 2.716 */ "a string expression, 'ANOTHER', or a character set",
    /* 2.717 */
    "A variable initially defined in a rule or match action's main pattern cannot be used in its "
    "main condition.",
    /* 2.718 */ "Duplicate stream modifier encountered.",
    /* 2.719 */ "A related modifier was already given for the current stream.",
    /* 2.720 */ "An invalid stream modifier was encountered.",
    /* 2.721 */ "An invalid combination of tests was encountered in a stream type test.",
    /* 2.722 */ "For stream '%%.%lus', current keyword is '%s'.",
    /* 2.723 */ "Expecting a simple pattern, but received a complex pattern.",
    /* 2.724 */ "The pattern should be put inside parentheses.",
    /* 2.725 */ "The value is %ld.",
    /* 2.726 */ "a modifier",
    /* 2.727 */ "the rest of a stream test",
    /* 2.728 */ "an attribute test",
    /* 2.729 */ "Attribute test %s already appears.",
    /* 2.730 */
    "The current attribute %s test (%s) cannot be made in an 'AND'-group with other %s attribute "
    "tests.",
    /* 2.731 */
    "The 'DECLARED' test may be used only in 'NOTATION NAMED' and 'ENTITY NAMED' tests.",
    /* 2.732 */ "The 'DECLARED' test may occur only at the start of a list of entity types.",
    /* 2.733 */
    "The 'DECLARED' test appears in an 'OR' group, but can only appear in 'AND' groups in entity "
    "and notation tests.",
    /* 2.734 */ "The reserved term \"%s\" must be preceded by '%s' in a macro definition.",
    /* 2.735 */ "Invalid macro definition encountered.",
    /* 2.736 */ "A shelf is possibly not being used as intended.",
    /* 2.737 */ "The %s %s '%%.%lus' is assigned a value that is never used.",
    /* 2.738 */ "The %s %s '%%.%lus' is referenced but never initialized.",
    /* 2.739 */ "The %s %s '%%.%lus' is never initialized or used.",
    /* 2.740 */ "An undeclared shelf was encountered.",
    /* 2.741 */ "Invalid shelf declaration encountered.",
    /* 2.742 */ "The %s '%%.%lus' was used without being declared.",
    /* 2.743 */
    "The local variable %s '%%.%lus' was accessed in an initializer before it was defined.",
    /* 2.744 */ "An invalid shelf size was encountered.",
    /* 2.745 */ "The size is %ld, but must be positive.",
    /* 2.746 */ "Can't refer to %s '%s' outside a repeat over block.",
    /* 2.747 */ "a constant numeric expression",
    /* 2.748 */ "Invalid operation on a fixed-size shelf encountered.",
    /* 2.749 */ "Invalid operation on a variable-size shelf encountered.",
    /* 2.750 */
    "The %s '%%.%lus' is fixed with size %lu, and cannot be copied to %s '%%.%lus', with fixed "
    "size %lu.",
    /* 2.751 */
    "The %s '%%.%lus' has a maximum size of %lu, and cannot be copied to %s '%%.%lus', with fixed "
    "size %lu.",
    /* 2.752 */ "The shelf is %s '%%.%lus', the operation is '%s'.",
    /* 2.753 */ "Invalid repeat-over action encountered.",
    /* 2.754 */ "Only CURRENT ELEMENTS can be repeated over in REVERSED mode.",
    /* 2.755 */ "Some of the fixed shelves have different sizes.",
    /* 2.756 */ "Encountered an invalid shelf index.",
    /* 2.757 */ "The maximum size of %s '%%.%lus' is '%lu', but the given index is '%lu'.",
    /* 2.758 */ "Invalid context for 'KEY OF' operator.",
    /* 2.759 */ "The 'KEY OF' expression may not be used with a keyed shelf.",
    /* 2.760 */
    "Can't refer to 'THIS REFERENT' outside 'REPEAT-OVER-REFERENTS' and 'USING-REFERENTS' actions.",
    /* 2.761 */ "A USING-%s action must have an explicit index.",
    /* 2.762 */ "The current action may not be reachable because of preceding RETURN actions.",
    /* 2.763 */ "Attempting to divide by zero.",
    /* 2.764 */ "Attempting to evaluate the remainder by dividing by zero.",
    /* 2.765 */ "For stream '%%.%lus'.",
    /* 2.766 */ "The sequence '%s' is not a valid integer.",
    /* 2.767 */ "Invalid COPY action encountered.",
    /* 2.768 */ "The %s '%%.%lus' cannot be copied to itself.",
    /* 2.769 */ "The current action is not allowed on a constant parameter.",
    /* 2.770 */ "The function is \"%%.%lus\".",
    /* 2.771 */ "The operator is \"%%.%lus\".",
    /* 2.772 */ "The '%s' keyword cannot be used with the '%s' test.",
    /* 2.773 */ "Invalid qualifier sequence encountered.",
    /* 2.774 */ "The '%s' qualifier may appear only at the beginning of a list of qualifiers.",
    /* 2.775 */ "The '%s' qualifier may not appear with the '%s' condition.",
    /* 2.776 */ "Encountered a function that was never defined.",
    /* 2.777 */ "The shelf is %s \"%%.%lus\".",
    /* 2.778 */ "a string expression, 'ANOTHER', a '(', or a character set after the 'UL'",
    /* 2.779 */ "The SYSTEM-CALL operator is not supported on this platform.",
    /* 2.780 */ "The value to skip past by must be positive.",
    /* 2.781 */ "A group has been used but not defined.",
    /* 2.782 */ "A group has been defined but never used.",
    /* 2.783 */ "The group is '%%.%lus.'",
    /* 2.784 */ "guards on ELEMENT, DATA-CONTENT, MARKED-SECTION, and SGML-COMMENT rules",
    /* 2.785 */ "conditions in ELEMENT, DATA-CONTENT, MARKED-SECTION, and SGML-COMMENT rules",
    /* 2.786 */
    "The proposed ESCAPE character is invalid because it is not a valid string character.",
    /* 2.787 */ "a non-empty constant string expression",
    /* 2.788 */ "Invalid use of the string continuation character ('_').",
    /* 2.789 */ "The string continuation character may only appear after a string.",
    /* 2.790 */ "The %s component for the current %s has already been given.",
    /* 2.791 */
    "The string before the '%s' operator in a character class must define exactly one character, "
    "but the current string has %lu characters.",
    /* 2.792 */
    "The 'NAMED' or 'VALUED' patterns are allowed only in PROCESSING-INSTRUCTION rules and in "
    "TRANSLATE rules immediately after 'CDATA', 'SDATA', or 'ENTITY'.",
    /* 2.793 */ "The currently selected attribute cannot be indexed with an item or key phrase.",
    /* 2.794 */ "'%s' or ['%s'] '%s'",
    /* 2.795 */ "'%s', '%s', ['%s'] '%s', or ['%s'] '%s'",
    /* 2.796 */ "a data-attribute qualifier",
    /* 2.797 */
    "Can't have two item sequences in a row; the data-attribute qualifier should be parenthesized.",
    /* 2.798 */
    "The data-attribute qualifier needs to be in parentheses to separate it from the "
    "data-attribute set indexer.",
    /* 2.799 */
    "The attribute \"%%.%lus\" is currently being used as an element attribute, and can't be used "
    "in a data-attribute qualifier unless it has an element qualifier.",
    /* 2.800 */ "Duplicate test detected.",
    /* 2.801 */ "Entity test %s already appears.",
    /* 2.802 */ "Notation test %s already appears.",
    /* 2.803 */ "Declared type %s has already been specified.",
    /* 2.804 */ "The 'ITEM' keyword isn't allowed on data-attributes in repeat-over headers.",
    /* 2.805 */ "An ITEM phrase is not allowed on attributes in the current context.",
    /* 2.806 */ "Item phrases on attributes and data-attributes can't be used with the %s test.",
    /* 2.807 */ "Can't have a data-attribute of a data-attribute.",
    /* 2.808 */ "Can't have a notation of a data-attribute.",
    /* 2.809 */ "an entity or notation selector",
    /* 2.810 */ "an entity test",
    /* 2.811 */ "Notation tests outside external-data-entity rules must refer to attributes.",
    /* 2.812 */ "Item selections of attributes can't be used with the '%s' test.",
    /* 2.813 */ "an attribute declaration type",
    /* 2.814 */ "The %s test can't be placed in parentheses.",
    /* 2.815 */
    "A qualifier is needed after 'ATTRIBUTES' in E-E rules when referring to an element attribute.",
    /* 2.816 */ "a notation name",
    /* 2.817 */ "a notation test",
    /* 2.818 */ "Can't have a qualifier in a '%s %s' test.",
    /* 2.819 */ "Can't have a further qualifier after '%s'",
    /* 2.820 */ "'%s', '%s', or a USEMAP name",
    /* 2.821 */ "the name of an appropriate Quintrel object for the current action or declaration",
    /* 2.822 */ "*NotReallyAGroup*",
    /* 2.823 */ "Implicit format item modifier added.",
    /* 2.824 */
    "The 'z' modifier is automatically added to the '%v' format item in TRANSLATE rules.",
    /* 2.825 */ "There is no %s %s defined as '%%.%lus'.",
    /* 2.826 */
    "The '%s' rule is currently an undocumented feature, and will be removed from Quintrel in the "
    "future.",
    /* 2.827 */ "Can't have a condition after a %s declaration.",
    /* 2.828 */ "an object or a referent",
    /* 2.829 */ "a stream or an SGML qualifier",
    /* 2.830 */ "The current attribute needs to be indexed with an item phrase.",
    /* 2.831 */ "a multi-valued object",
    /* 2.832 */ "a multi-valued object or set",
    /* 2.833 */ "an alias for the attribute descriptor",
    /* 2.834 */
    "System identifiers in LIBRARY rules must be constant, non-empty strings, encountered \"%s\".",
    /* 2.835 */ "Public identifiers in LIBRARY rules must be constant strings.",
    /* 2.836 */ "the name of a catch",
    /* 2.837 */ "Duplicate catch declaration for catch '%s'.",
    /* 2.838 */ "Multiple catch block for catch '%s' in one local scope.",
    /* 2.839 */ "a function name",
    /* 2.840 */ "no value",
    /* 2.841 */ "Previous type of function '%s' was: %s, current is: %s.",
    /* 2.842 */ "Encountered a redeclared function with an inconsistent return type.",
    /* 2.843 */ "Encountered an inconsistently declared argument in a redeclared function.",
    /* 2.844 */ "Previous declaration of function '%s' had %lu args, current has %lu.",
    /* 2.845 */ "Encountered a duplicate function parameter.",
    /* 2.846 */ "In function '%s', for parameter %s '%s'.",
    /* 2.847 */ "In function '%s', parameter '%s' was already declared as type '%s'.",
    /* 2.848 */ "Encountered a different number of arguments in a redeclared function.",
    /* 2.849 */ "Attempting to access external information about an undeclared function.",
    /* 2.850 */ "Attempting to access external information about an internal function.",
    /* 2.851 */ "External functions are not supported on this platform.",
    /* 2.852 */ "For function '%s'.",
    /* 2.853 */ "For function '%s', for operator '%s'.",
    /* 2.854 */ "For function '%s', for action '%s %s'.",
    /* 2.855 */ "Incorrect number of actual parameters in function call.",
    /* 2.856 */ "For function '%s', defined arg count is '%lu', invocation uses more.",
    /* 2.857 */ "For function '%s', defined arg count is '%lu', invocation uses '%lu'.",
    /* 2.858 */ "Function redeclaration error.",
    /* 2.859 */ "External functions may not be redeclared: for function '%s'.",
    /* 2.860 */ "Arg # %lu in function %s should be a (%s) %s, but encountered %s instead.",
    /* 2.861 */ "Can't pass %s %s as a modifiable parameter (parameter # %lu in function %s)",
    /* 2.862 */ "The current value-returning function never returns.",
    /* 2.863 */ "The current value-returning function can end without returning.",
    /* 2.864 */ "Optional function arguments are ambiguous.",
    /* 2.865 */
    "In function '%s', optional arguments '%s' and '%s' both start with the same herald (%s).",
    /* 2.866 */ "Invalid function definition.",
    /* 2.867 */
    "Unparenthesized functions may not use commas to separate arguments (for function \"%s\").",
    /* 2.868 */ "A name separator is required before the current argument (for function \"%s\").",
    /* 2.869 */
    "A comma or name separator is required before the current argument (for function \"%s\").",
    /* 2.870 */
    "A comma or name separator is required for the remainder argument (for function \"%s\").",
    /* 2.871 */ "A name separator is required for the remainder argument (for function \"%s\").",
    /* 2.872 */ "The external function %s needs a %s specified.",
    /* 2.873 */ "Argument %lu for function %s is of class remainder, but it isn't the last one.",
    /* 2.874 */
    "The argument list of function '%s' doesn't start with a parenthesis, so it can't end with "
    "one.",
    /* 2.875 */
    "The argument list of function '%s' starts with a parenthesis, but it doesn't end with one.",
    /* 2.876 */ "Internal functions may not have return type '%s' (for function \"%s\").",
    /* 2.877 */ "Function already defined.",
    /* 2.878 */ "Argument #%lu for function %s originally had an initial %s.",
    /* 2.879 */ "boolean value of %s, but is now %s",
    /* 2.880 */ "numeric value of %ld, but is now %ld",
    /* 2.881 */ "string value of \"%%.%lus\", but is now \"%%.%lus\"",
    /* 2.882 */
    "Argument %d (%s) for function %s is of class remainder, so it cannot be optional as well.",
    /* 2.883 */
    "The first argument (%s) of function %s can't be optional, because it has no leading herald.",
    /* 2.884 */
    "Function '%s' was previously defined as an unparenthesized function, but this time it has an "
    "open-parenthesis.",
    /* 2.885 */
    "Function '%s' was previously defined as an unparenthesized function, but this time it has a "
    "close-parenthesis.",
    /* 2.886 */
    "Function '%s' was previously defined as a parenthesized function, but this time it has no "
    "parentheses.",
    /* 2.887 */
    "Function '%s' was previously defined as a parenthesized function, but this time it has no "
    "close parenthesis.",
    /* 2.888 */
    "Argument #%lu for function %s originally had an initial value, but doesn't in a subsequent "
    "declaration.",
    /* 2.889 */
    "Argument #%lu for function %s originally had no initial value, but does in a subsequent "
    "declaration.",
    /* 2.890 */ "Attempting to evaluate a referent immediately.",
    /* 2.891 */
    "Function '%s' has been defined as an action function, and therefore can't also be defined as "
    "an %s function.",
    /* 2.892 */
    "Function '%s' has been defined as returning type '%s', and therefore can't also be defined as "
    "an %s function.",
    /* 2.893 */ "Function '%s' cannot be defined as both an %s and a non-%s function.",
    /* 2.894 */ "Referents may only be written to a stream.",
    /* 2.895 */
    "The backquote character (`) must either appear in a string or comment, or start a name.",
    /* 2.896 */
    "The two strings of a %s declaration must have the same length, but the first has %lu "
    "character%s, the second %lu.",
    /* 2.897 */
    "The first string of a %s declaration may contain characters only between %d and %d, but "
    "character '%%%d#%s' was encountered.",
    /* 2.898 */ "Character '%%%d#' occurs more than once in the first string of a %s declaration.",
    /* 2.899 */
    "The second string of a %s declaration may contain only name-characters, but character "
    "'%%%d#%s' was encountered.",
    /* 2.900 */
    "The second string of a %s declaration may not contain lower-case characters, '%c' was "
    "encountered.",
    /* 2.901 */
    "The second string of a %s declaration may not contain a character given in the first string, "
    "'%%%d#%s' was encountered.",
    /* 2.902 */ "The %s test may only be applied to %s function variables (for %s \"%%.%lus\").",
    /* 2.903 */ "Keyword is unavailable.",
    /* 2.904 */ "Keyword '%s' has been overridden by a function definition.",
    /* 2.905 */ "Keyword '%s' has been overridden by an opaque type declaration.",
    /* 2.906 */ "Keyword %s has been overridden by a variable declaration.",
    /* 2.907 */ "Invalid argument for a shelf-modifying action.",
    /* 2.908 */ "The %s action isn't allowed on the non-modifiable variable %s '%s'.",
    /* 2.909 */ "KEY-based indexing cannot be used on the keyless shelf %s \"%%.%lus\".",
    /* 2.910 */ "The %s %s is not pre-defined; it must occur in quotation marks.",
    /* 2.911 */ "The predefined %s \"%s\" may not be redeclared.",
    /* 2.912 */ "The shelf %s \"%%.%lus\" has already been declared as type %s in the same scope.",
    /* 2.913 */ "Local %s \"%%.%lus\" is already declared in the current scope.",
    /* 2.914 */ "System identifiers may not contain dynamic string expressions.",
    /* 2.915 */ "System identifiers must contain at least one character.",
    /* 2.916 */ "Trying to insert an item %s item %ld of %s '%%.%lus'.",
    /* 2.917 */ "Trying to insert an item %s item %ld of %s '%%.%lus', maxiumum size is %lu.",
    /* 2.918 */ "An ambiguous construct was detected.",
    /* 2.919 */
    "In a REOPEN action, the BREAK-WIDTH sequence could be a modifier or a separate declaration.  "
    "%s.  %s.  %s.",
    /* 2.920 */ "If it's a modifier, preceding it with the WITH keyword will prevent this message",
    /* 2.921 */
    "If it's a declaration, it must be moved somewhere else so it doesn't immediately follow a "
    "dynamic repeat action",
    /* 2.922 */ "It is assumed to be a modifier",
    /* 2.923 */ "element content modifiers",
    /* 2.924 */
    "Local declarations actions are allowed only at the start of a local scope (encountered a '%s' "
    "declaration).",
    /* 2.925 */ "A 'KEY' phrase is required in an 'ITEM OF ATTRIBUTES...' expression.",
    /* 2.926 */
    "The previous string expression needs to be parenthesized before being converted to a numeric "
    "value with the %s operator.",
    /* 2.927 */ "Potential inconsistency with previous version of Quintrel detected.",
    /* 2.928 */
    "Changes in the language mean that the current occurrence of %s is not part of the string that "
    "immediately preceded it.  Use parentheses to suppress this warning.",
    /* 2.929 */ "An indexer cannot be used in a%s '%s HAS KEY...' test.",
    /* 2.930 */ "The current %s test needs an indexer.",
    /* 2.931 */ "an indexer",
    /* 2.932 */ "'ENTITY' or an element attribute identifier",
    /* 2.933 */
    "The keyword '%s' wasn't recognized because there is a variable, function, or opaque type with "
    "the same name.",
    /* 2.934 */ "Opaque type already declared.",
    /* 2.935 */ "For opaque type '%s'.",
    /* 2.936 */
    "The '||%s' synonym for %s is not allowed in this context, but the '|' synonym for OR is, and "
    "will be assumed.",
    /* 2.937 */
    "The '!=' synonym for '%s %s' is not allowed in this context, but the '!' synonym for %s is, "
    "and will be assumed.",
    /* 2.938 */ "Encountered an untyped variable in a heralded program.",
    /* 2.939 */ "The keyword '%s' is needed before \"%s\" in the current context.",
    /* 2.940 */
    "Found the backquoted name \"%s\" in a context where only unbackquoted names are allowed.",
    /* 2.941 */
    "A%s %s function is allowed in the current context, but the current encountered function, '%s' "
    "is of type %s.",
    /* 2.942 */ "Expecting a constant %s, got %s \"%%.%lus\".",
    /* 2.943 */ "Invalid multi-value comparison was encountered.",
    /* 2.944 */ "Tests %s and %s cannot be combined in a multi-value numeric sequence.",
    /* 2.945 */
    "At least one '%s %s' comparison was found in a sequence of %lu boolean comparisons.",
    /* 2.946 */
    "Either all the comparisons must have the %s modifier in a multi-value string comparison or "
    "none of them may.  Encountered a mixture.",
    /* 2.947 */
    "A switch-returning function is allowed in the current context, but the current encountered "
    "function, '%s', doesn't.",
    /* 2.948 */
    "A parenthesized list of string-expressions may appear only at the end of a sequence of string "
    "comparisons.",
    /* 2.949 */ "The equality operator is a single '=', not the C-style '=='.",
    /* 2.950 */
    "Encountered a boolean expression that needs to be parenthesized in order to be compared with "
    "another boolean value.",
    /* 2.951 */
    "Alternatives are only allowed with string expressions, but an '%s' was encountered after a "
    "numeric value.",
    /* 2.952 */
    "A value-returning function is allowed in the current context, but the current encountered "
    "function, '%s', returns no value.",
    /* 2.953 */
    "The current comparison uses string comparison, but all the entries could be numeric values.",
    /* 2.954 */ "The macro name %s starts with a backquote character.",
    /* 2.955 */ "The macro boundary keyword '%s' was found while matching a macro name.",
    /* 2.956 */ "The macro boundary keyword '%s' was found while matching a macro template.",
    /* 2.957 */ "The current macro may not have an ending.",
    /* 2.958 */ "The %s and user-defined external text entities cannot appear together.",
    /* 2.959 */
    "The %s and user-defined external text entities (such as \"%s\") cannot appear in the same "
    "rule header.",
    /* 2.960 */ "the name of a predefined or user-defined external text entity",
    /* 2.961 */
    "The %s pre-defined external text entity has already been specified in this rule header.",
    /* 2.962 */ "a name of an external text entity",
    /* 2.963 */
    "The %s shelf %s \"%s\" was declared as fixed, and therefore can't have an %s directive.",
    /* 2.964 */ "The %s shelf %s \"%s\" has an %s of %ld, minimum allowed value is 0.",
    /* 2.965 */ "The %s of %s shelf %s \"%s\" must be between 0 and %ld, but %ld was specified.",
    /* 2.966 */ "Encountered an attempt to save a local shelf or function parameter.",
    /* 2.967 */ "In a %s block, the low value (%ld) is greater than the high value (%ld).",
    /* 2.968 */
    "In a %s block, there are overlapping numeric ranges (previous high = %ld, next low = %ld).",
    /* 2.969 */
    "In a %s block, there are overlapping numeric ranges (current low = %ld, previous high = %ld).",
    /* 2.970 */
    "The numeric part of a REPEATED string expression must be at least 0, but a value of %ld was "
    "encountered.",
    /* 2.971 */
    "A constant string expression has a maximum size of %d, but a string expression requiring at "
    "least %lu characters was encountered.",
    /* 2.972 */ "The 'COMPILED-DATE' operator cannot process dynamic string expressions.",
    /* 2.973 */ "a stream, SGML qualifier, entity selector, or notation selector",
    /* 2.974 */ "'ENTITY', 'NOTATION', or an attribute identifier",
    /* 2.975 */ "an entity name or an attribute identifier",
    /* 2.976 */ "A referent cannot be followed by %s.",
    /* 2.977 */ "The term '%s' already appears in the current list of USING prefixes.",
    /* 2.978 */ "Function call not allowed.",
    /* 2.979 */ "Function calls aren't allowed in the conditions for %s or %s rules.",
    /* 2.980 */ "Need %d '%s's to close argument #%d of function %s.",
    /* 2.981 */
    "No PROCESS-START, PROCESS, or PROCESS-END rules were specified, so no action will be taken.",
    /* 2.982 */ "No %s, %s, or %s rules were specified, so no action will be taken.",
    /* 2.983 */ "Attempting to convert a zero length string into a numeric value.",
    /* 2.984 */ "Can't have both %s %s and %s rules in the same program.",
    /* 2.985 */ "a constant string for the file name",
    /* 2.986 */ "Programs may not contain a %s declaration and also use the %s or %s keywords.",
    /* 2.987 */
    "The argument list of catch '%s' doesn't start with a parenthesis, so it can't end with one.",
    /* 2.988 */ "Invalid catch definition.",
    /* 2.989 */
    "The argument list of catch '%s' starts with a parenthesis, but it doesn't end with one.",
    /* 2.990 */ "In catch '%s', for parameter %s '%s'.",
    /* 2.991 */ "In catch '%s', parameter '%s' was already declared as type '%s'.",
    /* 2.992 */ "Encountered a duplicate catch parameter.",
    /* 2.993 */
    "Unparenthesized catches may not use commas to separate arguments (for catch \"%s\").",
    /* 2.994 */
    "Catch '%s' was previously defined as a parenthesized catch, but this time it has no "
    "parentheses.",
    /* 2.995 */
    "Catch '%s' was previously defined as an unparenthesized catch, but this time it has an "
    "open-parenthesis.",
    /* 2.996 */
    "Catch '%s' was previously defined as an parenthesized catch, but this time it has no "
    "close-parenthesis.",
    /* 2.997 */
    "Catch '%s' was previously defined as an unparenthesized catch, but this time it has a "
    "close-parenthesis.",
    /* 2.998 */ "Previous declaration of catch '%s' had %lu args, current has %lu.",
    /* 2.999 */ "RETHROW action out of place.",
    /* 2.1000 */ "The current RETHROW action is not inside a CATCH block.",
    /* 2.1001 */
    "Source '#CURRENT-INPUT' can not be directly referenced in a pattern or pattern condition.",
    /* 2.1002 */
    "The 'NAMECASE' declaration is deprecated. The namecase is now determined by the namecase of "
    "the document being parsed.",
    /* 2.1003 */ "An obsolete keyword was detected.",
    /* 2.1004 */ "The keyword sequence '%s' is deprecated; use '%s' instead.",
    /* 2.1005 */ "The keyword sequence '%s' is deprecated; use '%s' or '%s' instead.",
    /* 2.1006 */ "The keyword sequence '%s %s' is deprecated; use '%s' instead.",
    /* 2.1007 */ "Obsolete syntax was detected.",
    /* 2.1008 */ "The syntax '%s' is deprecated; use '%s' instead.",
    /* 2.1009 */
    "An ambiguous attribute reference has been encountered in a program that declares 'NAMECASE "
    "GENERAL NO'.",
    /* 2.1010 */
    "The reference to attribute '%s' is ambiguous because of the existence of an attribute alias "
    "with the same name differing by case only. When the program declares 'NAMECASE GENERAL NO' "
    "the reference and alias must match in case exactly.",
    /* 2.1011 */ "The operator '%s' cannot be defined because it is not a valid operator.",
    /* 2.1012 */
    "A circular chain of conversion-functions was detected tring to convert a '%s' to a '%s'.",
    /* 2.1013 */ "Error attmepting value conversion.",
    /* 2.1014 */
    "A conversion-function for converting '%s' to '%s' is required in order to convert '%s' to "
    "'%s', but none has been defined.",
    /* 2.1015 */
    "A conversion-function for converting '%s' to '%s' is required, but none has been defined.",
    // Class 3 (416 entries): run-time vocabulary and messages
    /* 3.0 */ "totalcap",
    /* 3.1 */ "entcap",
    /* 3.2 */ "entchcap",
    /* 3.3 */ "elemcap",
    /* 3.4 */ "grpcap",
    /* 3.5 */ "exgrpcap",
    /* 3.6 */ "exnmcap",
    /* 3.7 */ "attcap",
    /* 3.8 */ "attchcap",
    /* 3.9 */ "avgrpcap",
    /* 3.10 */ "notcap",
    /* 3.11 */ "notchcap",
    /* 3.12 */ "idcap",
    /* 3.13 */ "idrefcap",
    /* 3.14 */ "mapcap",
    /* 3.15 */ "lksetcap",
    /* 3.16 */ "lknmcap",
    /* 3.17 */ "attcnt",
    /* 3.18 */ "attsplen",
    /* 3.19 */ "bseqlen",
    /* 3.20 */ "dtaglen",
    /* 3.21 */ "dtemplen",
    /* 3.22 */ "entlvl",
    /* 3.23 */ "grpcnt",
    /* 3.24 */ "grpgtcnt",
    /* 3.25 */ "grplvl",
    /* 3.26 */ "litlen",
    /* 3.27 */ "namelen",
    /* 3.28 */ "normsep",
    /* 3.29 */ "pilen",
    /* 3.30 */ "taglen",
    /* 3.31 */ "taglvl",
    /* 3.32 */ "January",
    /* 3.33 */ "February",
    /* 3.34 */ "March",
    /* 3.35 */ "April",
    /* 3.36 */ "May",
    /* 3.37 */ "June",
    /* 3.38 */ "July",
    /* 3.39 */ "August",
    /* 3.40 */ "September",
    /* 3.41 */ "October",
    /* 3.42 */ "November",
    /* 3.43 */ "December",
    /* 3.44 */ "Sunday",
    /* 3.45 */ "Monday",
    /* 3.46 */ "Tuesday",
    /* 3.47 */ "Wednesday",
    /* 3.48 */ "Thursday",
    /* 3.49 */ "Friday",
    /* 3.50 */ "Saturday",
    /* 3.51 */
    "SHUNCHAR 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 "
    "31 127 255 BASESET \"ISO 646-1983//CHARSET International Reference Version (IRV)//ESC 2/5 "
    "4/0\" DESCSET 0 128 0 FUNCTION RE 13 RS 10 SPACE 32 TAB SEPCHAR 9 NAMING LCNMSTRT \"\" "
    "UCNMSTRT \"\" LCNMCHAR \"-.\" UCNMCHAR \"-.\" NAMECASE GENERAL YES ENTITY NO DELIM GENERAL "
    "SGMLREF SHORTREF NONE NAMES SGMLREF QUANTITY SGMLREF",
    /* 3.52 */ ", A CDATA attribute, the item selector is '%lu'.",
    /* 3.53 */ "For element '%%.%ds': For attribute '%%.%ds'.",
    /* 3.54 */ "For attribute '%%.%lus'.",
    /* 3.55 */ ": For attribute '%%.%lus'.",
    /* 3.56 */ "ATTRIBUTES ITEM %ld.",
    /* 3.57 */ "For ATTRIBUTES KEY \"%%.%lus\".",
    /* 3.58 */ "No item phrase supplied for list-valued attribute.",
    /* 3.59 */ ", its size is '%lu' and item selector is '%lu'.",
    /* 3.60 */ ", public id is '%%.%lus%s'.",
    /* 3.61 */ "Value = \"%ld\".",
    /* 3.62 */ "Attempting to convert an out-of-range value to roman numerals.",
    /* 3.63 */ "For element '%%.%lus'.",
    /* 3.64 */ "For element '%%.%lus%s'",
    /* 3.65 */ ": For element attribute '%%.%lus' =",
    /* 3.66 */ "For element '%%.%lus': For attribute '%%.%lus'",
    /* 3.67 */ "For element '%%.%lus': For attribute '%%.%lus' = \"%%.%lus\".",
    /* 3.68 */ "For element '%%.%lus%s': for element attribute '%%.%lus%s' = entity \"%%.%lus%s\"",
    /* 3.69 */
    "For element '%%.%lus%s': for element attribute '%%.%lus%s' = entity \"%%.%lus%s\": for "
    "notation '%%.%lus%s'",
    /* 3.70 */ "For element '%%.%lus%s': for element attribute '%%.%lus%s' = notation '%%.%lus%s'",
    /* 3.71 */ "Attempting to process content twice in one rule.",
    /* 3.72 */ "Attribute value is not an external data entity.",
    /* 3.73 */ "Attempting to save a stream which is open.",
    /* 3.74 */ "Attempting to save a stream which is not attached to a buffer.",
    /* 3.75 */ "Attempting to access #IMPLIED attribute value.",
    /* 3.76 */ "Attribute is not declared for the element or entity.",
    /* 3.77 */ "Attempting to use out-of-range attribute item selector.",
    /* 3.78 */ "Attempting to use out-of-range shelf item selector.",
    /* 3.79 */ "No PUBLIC identifier declared for external data entity's notation.",
    /* 3.80 */ ", expected type is '%s' and received type is '%s'.",
    /* 3.81 */ "Attribute type mismatch.",
    /* 3.82 */ "No PUBLIC identifier declared for external entity.",
    /* 3.83 */ "External entity's PUBLIC identifier not given in LIBRARY declaration.",
    /* 3.84 */ "No SYSTEM identifier declared for external data entity.",
    /* 3.85 */ "For external entity '%%.%lus'.",
    /* 3.86 */ "For external entity '%%.%lus%s'",
    /* 3.87 */ ": for notation '%%.%lus%s'",
    /* 3.88 */ "ENTITY/ENTITIES/NOTATION",
    /* 3.89 */ "ENTITY/ENTITIES",
    /* 3.90 */ "entity",
    /* 3.91 */ "parameter entity",
    /* 3.92 */
    "External data entity notation's PUBLIC identifier not given in LIBRARY declaration.",
    /* 3.93 */ "No SYSTEM identifier declared for external data entity's notation.",
    /* 3.94 */ "For %%.%lds '%%.%us', size is %lu and item selector is %ld.",
    /* 3.95 */ "SWITCH",
    /* 3.96 */ "COUNTER",
    /* 3.97 */ "For element '%%.%lus', looking for declaration of type '%s'.",
    /* 3.98 */ "Attempting to select multiple declarations or rules.",
    /* 3.99 */ "INSERTION-BREAK",
    /* 3.100 */ "REPLACEMENT-BREAK",
    /* 3.101 */ "Exceeded maximum number of allowed break declaration.",
    /* 3.102 */ "Attempting to divide by zero.",
    /* 3.103 */ "Attempting to evaluate the remainder by dividing by zero.",
    /* 3.104 */ "Attempting to evaluate a non-numeric string as a number.",
    /* 3.105 */ "Attempting to open a file with zero length name.",
    /* 3.106 */ "ELEMENT",
    /* 3.107 */ "ELEMENT #IMPLIED",
    /* 3.108 */ "DATA-CONTENT",
    /* 3.109 */ "EXTERNAL-ENTITY",
    /* 3.110 */ "For element '%%.%lus', looking for rule of type '%s'.",
    /* 3.111 */ "No matching ELEMENT rules selectable.",
    /* 3.112 */ "For pattern variable '%%.%us' = \"%%.%us\".",
    /* 3.113 */ "For pattern variable '%%.%lus'.",
    /* 3.114 */ "Attempting to use an unspecified pattern variable.",
    /* 3.115 */ "Expected compiled file version '%lu', received compiled file version '%lu'",
    /* 3.116 */ "The supplied CSC file isn't compatible with this version of Quintrel.",
    /* 3.117 */ "Attempting to use current element but none exists.",
    /* 3.118 */ "Content of current rule was not processed.",
    /* 3.119 */ "For switch '%s'.",
    /* 3.120 */
    "Invocation of program tries to activate a switch which was not defined as a global or used in "
    "the program.",
    /* 3.121 */ "Exceeded limit on number of different %s rules.",
    /* 3.122 */ "Exceeded maximum number of single ELEMENT rules. For element '%%.%lus'.",
    /* 3.123 */ "%s %s '%%.%lus'.",
    /* 3.124 */ "Exceeded maximum number of single EXTERNAL-DATA-ENTITY rules.",
    /* 3.125 */ "For external entity",
    /* 3.126 */ "For referent '%%.%ds'.",
    /* 3.127 */ "For stream '%%.%ds', line number is '%lu' and maximum BREAK-WIDTH is '%lu'.",
    /* 3.128 */ "Exceeded maximum line BREAK-WIDTH.",
    /* 3.129 */ "Exceeded maximum referent name size. For referent '%s'...",
    /* 3.130 */ "Attempting to use a referent with zero length name.",
    /* 3.131 */ "Attempting to write a referent to a stream which does not allow referents.",
    /* 3.132 */ " : For referent '%%.%us' which is attached to stream '%%.%us'.",
    /* 3.133 */ "For referent '%%.%us' which is attached to stream '%%.%us'.",
    /* 3.134 */ "%%s %%.%ds.",
    /* 3.135 */ "Cannot output to stream",
    /* 3.136 */ "The stream is currently not open.",
    /* 3.137 */ "Excceded maximum buffer size.",
    /* 3.138 */ "For stream '%%.%lds'.",
    /* 3.139 */ "For an intermediate stream.",
    /* 3.140 */ "Attempting to access the contents of an open stream.",
    /* 3.141 */ "Cannot close/discard an active stream.",
    /* 3.142 */ "Cannot reopen an active stream.",
    /* 3.143 */ "For stream '%s'.",
    /* 3.144 */ ", is owned by domain '%s', the current domain is '%s'.",
    /* 3.145 */ "Attempting to interfere with another domain's stream.",
    /* 3.146 */ "Same stream given more than once in PUT/OUTPUT-TO action.",
    /* 3.147 */ "Exceeded maximum number of open text-hiding format items ('%[') with 32,768.",
    /* 3.148 */ "Encountered a format item to stop hiding text, but text was not being hidden.",
    /* 3.149 */
    "Attempting to use a number base value that is either less than 2 or greater than 36.",
    /* 3.150 */ "The specifed base is '%ld'.",
    /* 3.151 */ "Specified number is too big to be converted.",
    /* 3.152 */ "The number is '%s...'.",
    /* 3.153 */ "Specified binary ordering selector is negative.",
    /* 3.154 */ "The binary selector is '%ld'.",
    /* 3.155 */ "Specified string too large for binary conversion.",
    /* 3.156 */ "The string is '%s...'.",
    /* 3.157 */ "Specified string cannot be converted into a number.",
    /* 3.158 */ "For string \"%s\".",
    /* 3.159 */ "Attempting to convert a zero length string into a numeric value.",
    /* 3.160 */ "Specified stream is not attached to a buffer or referent.",
    /* 3.161 */ "Invalid occurrence count encountered.",
    /* 3.162 */
    "The first value is %ld; the second value is %ld, but must be at least as large as the first.",
    /* 3.163 */ "The minimum occurrence value must be greater or equal to than 0, but is %ld",
    /* 3.164 */ "The maximum value must be greater than or equal to 0, but is %ld",
    /* 3.165 */
    "Attempting to fetch name of either an unattached stream, a stream attached to a buffer or a "
    "stream attached to standard out.",
    /* 3.166 */ "Attempting to reopen an unattached stream.",
    /* 3.167 */ "Attempting to initialize a shelf of fixed size greater than 1.",
    /* 3.168 */ "The action is %s. For %%.%lds '%%.%ds'.",
    /* 3.169 */ "Attempting to modify a fixed size shelf.",
    /* 3.170 */ "Attempting to enlarge a shelf past its maximum size.",
    /* 3.171 */ "ACTIVATE",
    /* 3.172 */ "ATTACH",
    /* 3.173 */ "CLEAR",
    /* 3.174 */ "DEFINE",
    /* 3.175 */ "NEW",
    /* 3.176 */ "REMOVE",
    /* 3.177 */ "STREAM",
    /* 3.178 */ "For %%.%lds '%%.%ds', item %lu, repeat over size of %lu.",
    /* 3.179 */
    "Attempting to remove from a shelf being used in a repeat over, an item which is less than or "
    "equal to the size of the shelf at the start of the repeat over.",
    /* 3.180 */ "For %%.%lds shelf %%.%ds; For key '%%.%ds'.",
    /* 3.181 */ "Attempting to access shelf item with unknown key.",
    /* 3.182 */ "Attempting to define shelf item with a key already associated with the shelf.",
    /* 3.183 */
    "Exceeded maximum associative key name size. For key '%%.%ds...'. Maximum size is %lu, given "
    "size is %lu.",
    /* 3.184 */ "Number of Referents: %lu, For Referent item: %lu.",
    /* 3.185 */ "Attempting to use out-of-range referent item selector.",
    /* 3.186 */ "For %%.%lds shelf: %%.%ds; For item: %lu.",
    /* 3.187 */ "Attempting to use a shelf item's non-existent key.",
    /* 3.188 */ "For Date format operator value: '%s'.",
    /* 3.189 */ "Attempting to use unknown date format operator.",
    /* 3.190 */ "Date format string ends prematurely.",
    /* 3.191 */ "For target %%.%lds '%%.%ds'; For source %%.%lds '%%.%ds'.",
    /* 3.192 */ "Attempting to copy a wrong sized shelf to a fixed sized shelf.",
    /* 3.193 */ "Attempting to copy a shelf too large for the target shelf.",
    /* 3.194 */ "%s: %s",
    /* 3.195 */ "The maximum allowed maximum-width is 65,535, but the value entered is '%ld'.",
    /* 3.196 */ "An invalid BREAK-WIDTH value was encountered.",
    /* 3.197 */
    "The maximum-width may not be less than the preferred-width, but the preferred-width is '%lu' "
    "and the maximum-width is '%ld'.",
    /* 3.198 */ "The maximum allowed preferred-width is 65,535, but the value entered is '%ld'.",
    /* 3.199 */ "The maximum-width must be positive, but the entered value is '%ld'.",
    /* 3.200 */ "The preferred-width must be positive, but the entered value is '%ld'.",
    /* 3.201 */ "Compiled program is targeted for different system.",
    /* 3.202 */ "For value: '%ld'.",
    /* 3.203 */ "Attempting to skip past a negative number of characters.",
    /* 3.204 */ "For %%.%lds '%%.%ds', size %lu. For %s '%%.%ds', size %lu.",
    /* 3.205 */
    "Attempting to copy a smaller sized shelf to a larger sized shelf which is being used in a "
    "repeat over action.",
    /* 3.206 */ "Attempting to load a corrupted compiled program.",
    /* 3.207 */ "An external text entity can't be resolved.",
    /* 3.208 */ "File indicated by an external text entity can't be found.",
    /* 3.209 */
    "Exceeded maximum Processing Instruction pattern size.\nProcessing Instruction is '%.25s...'.",
    /* 3.210 */
    "Invocation of program tries to use a stream which was not defined as a global or used in the "
    "program.",
    /* 3.211 */ "User must specify a value or file name for a stream.",
    /* 3.212 */ "Conflicting rules found on the following lines:",
    /* 3.213 */ " line %ld in file %s",
    /* 3.214 */ "Attempting to copy a stream which is open.",
    /* 3.215 */ "Attempting to copy a stream which is not attached to a buffer.",
    /* 3.216 */ "For %s rule.",
    /* 3.217 */ "For MARKUP-COMMENT rule.",
    /* 3.218 */ "For INVALID-DATA rule.",
    /* 3.219 */ "MARKED-SECTION CDATA",
    /* 3.220 */ "MARKED-SECTION IGNORE",
    /* 3.221 */ "MARKED-SECTION INCLUDE-START",
    /* 3.222 */ "MARKED-SECTION INCLUDE-END",
    /* 3.223 */ "MARKED-SECTION RCDATA",
    /* 3.224 */ "MARKUP COMMENT",
    /* 3.225 */ "INVALID-DATA",
    /* 3.226 */ "For element rule.",
    /* 3.227 */ "For %s.",
    /* 3.228 */ "Exceeded maximum number of single EXTERNAL-TEXT-ENTITY rules.",
    /* 3.229 */ "For external text entity",
    /* 3.230 */ "For external text entity #DOCUMENT.",
    /* 3.231 */ "Unknown external data entity.",
    /* 3.232 */ "Unknown external text entity.",
    /* 3.233 */ "CDATA",
    /* 3.234 */ "ENTITIES",
    /* 3.235 */ "ENTITY",
    /* 3.236 */ "ID",
    /* 3.237 */ "IDREF",
    /* 3.238 */ "IDREFS",
    /* 3.239 */ "NAME",
    /* 3.240 */ "NAMES",
    /* 3.241 */ "NMTOKEN",
    /* 3.242 */ "NMTOKENS",
    /* 3.243 */ "NOTATION",
    /* 3.244 */ "NUMBER",
    /* 3.245 */ "NUMBERS",
    /* 3.246 */ "NUTOKEN",
    /* 3.247 */ "NUTOKENS",
    /* 3.248 */ "ELEMENT",
    /* 3.249 */ "FIND",
    /* 3.250 */ "PUBLIC",
    /* 3.251 */ "SYSTEM",
    /* 3.252 */ "A non-existent qualifier sequence was specified.",
    /* 3.253 */ "Unequal shelf sizes in REPEAT OVER action detected.",
    /* 3.254 */ "Repetition is not allowed over a sub-pattern that contains a pattern-save.",
    /* 3.255 */ "The current pattern contains an invalid occurrence count.",
    /* 3.256 */ "For the %s entity '%%.%lus'.",
    /* 3.257 */ "Trying to access the notation of an external entity which does not have one.",
    /* 3.258 */ "Numeric operand of REPEATED must be greater than or equal to 0.",
    /* 3.259 */ "For %%.%lds '%%.%ds'.",
    /* 3.260 */
    "Attempt to restore a saved shelf which is saved in rules that are not properly nested with "
    "respect to each other.",
    /* 3.261 */ "Expected WCode version '%lu', received compiled WCode version '%lu'",
    /* 3.262 */
    "Invalid attempt to initialize a shelf from the command line (either its initial size > 1 or "
    "it is predefined).",
    /* 3.263 */ "For %%.%lds '%%.%ds', %s item %lu, repeat over size of %lu.",
    /* 3.264 */
    "Attempting to insert into a shelf being used in a repeat over, an item which is less than or "
    "equal to the size of the shelf at the start of the repeat over.",
    /* 3.265 */
    "Invocation of program tries to initialize a counter which was not defined as a global or used "
    "in the program.",
    /* 3.266 */ "For counter '%s'.",
    /* 3.267 */ "Attempting to use \"%c\" where not allowed.",
    /* 3.268 */ "The referent resolution file is corrupted.",
    /* 3.269 */ "This error may be caused by an Operating System operation failure.",
    /* 3.270 */ "Attempting to clear a shelf being used in a repeat over.",
    /* 3.271 */ "GLOBAL",
    /* 3.272 */ "LOCAL",
    /* 3.273 */ "Trying to process content where not permitted.",
    /* 3.274 */ "Outside any element.",
    /* 3.275 */ "RUN-ALL-TESTS",
    /* 3.276 */ "Tells Quintrel to run all the tests registered with TEST-SYSTEM.",
    /* 3.277 */ "LIST-ALL-TESTS",
    /* 3.278 */
    "Tells Quintrel to list all the tests registered with TEST-SYSTEM. Writes the output to the "
    "LOG stream.",
    /* 3.279 */ "TEST-KERNEL-POINTERS",
    /* 3.280 */ "Validate the assumptions Quintrel makes about the Kernel Markup Parser.",
    /* 3.281 */ "WRITE-EXZQEM-LOG",
    /* 3.282 */ "Writes the argument to the exzqem.log file, if memory tracking is supported.",
    /* 3.283 */ "SIMULATE-EXTERNAL-ABORT",
    /* 3.284 */
    "Simulates the error reporting and shutdown behavior of a catastrophic external error",
    /* 3.285 */ "TRIGGER-RESTART",
    /* 3.286 */
    "Causes the program to restart itself. Consider guarding this call to test-system with an "
    "external check of some kind.",
    /* 3.287 */ "GET-SHELF-BY-ITEM",
    /* 3.288 */ "Run 'test-system with \"explain-access-shelf-mechanisms\" for help'",
    /* 3.289 */ "GET-SHELF-BY-KEY",
    /* 3.290 */ "GET-SHELF-BY-LASTMOST",
    /* 3.291 */ "EXPLAIN-ACCESS-SHELF-MECHANISMS",
    /* 3.292 */ "Explains how to use the controller simulator accessors.",
    /* 3.293 */ "Test '%s' isn't registered.",
    /* 3.294 */ "A test name must start with a letter, got %c.",
    /* 3.295 */ "Entered test ('%s...') name is too long, %d characters allowed.",
    /* 3.296 */ "Entered test '%s' argument \"%s\" is too long, %d characters allowed.",
    /* 3.297 */ "The 'LIST-ALL-TESTS' test takes no arguments (called with \"%s\").",
    /* 3.298 */ "The 'RUN-ALL-TESTS' test takes no arguments (called with \"%s\").",
    /* 3.299 */ "A shelf cannot be COPY-CLEARed to itself.",
    /* 3.300 */ "For %%.%lds '%%.%ds'.",
    /* 3.301 */ "%s %%.%lds '%%.%ds%s' is referenced as a function argument in:",
    /* 3.302 */ "\n   function '%%.%lds%s' ",
    /* 3.303 */ "\n   called by '%%.%lds%s' ",
    /* 3.304 */ "\n",
    /* 3.305 */ "(as argument '%%.%lds%s'",
    /* 3.306 */ " and '%%.%lds%s'",
    /* 3.307 */ " and ...",
    /* 3.308 */ ")",
    /* 3.309 */ "Attempting to access an optional function argument that wasn't specified.",
    /* 3.310 */ "A disallowed operation on a default stream was attempted.",
    /* 3.311 */ "The '%s' action cannot be applied to stream '%%.%lus'.",
    /* 3.312 */
    "The stream \"%%.%lus\" can be reopened, but cannot be explicitly attached to anything.",
    /* 3.313 */ "A disallowed operation on a default shelf was attempted.",
    /* 3.314 */ "The '%s' action cannot be applied to %%.%lds '%%.%lus'.",
    /* 3.315 */ "CLOSE",
    /* 3.316 */ "DISCARD",
    /* 3.317 */ "OPEN",
    /* 3.318 */ "SET STREAM ... AS BUFFER",
    /* 3.319 */ "SET STREAM",
    /* 3.320 */ "SET KEY",
    /* 3.321 */ "REMOVE KEY",
    /* 3.322 */ "External function returned failure.",
    /* 3.323 */
    "A user-defined external subfunction returned failure: for the Connect subfunction.",
    /* 3.324 */
    "A user-defined external subfunction returned failure: for the Disconnect subfunction.",
    /* 3.325 */
    "A user-defined external subfunction returned failure: for the HasName subfunction.",
    /* 3.326 */
    "A user-defined external subfunction returned failure: for the NameLength subfunction.",
    /* 3.327 */ "A user-defined external subfunction returned failure: for the NameOf subfunction.",
    /* 3.328 */
    "A user-defined external subfunction returned failure: for the Reconnect subfunction.",
    /* 3.329 */
    "A user-defined external subfunction returned failure: for the Terminate subfunction.",
    /* 3.330 */ "A user-defined external subfunction returned failure: for the Write subfunction.",
    /* 3.331 */ "A user-defined external subfunction returned failure: for the Read subfunction.",
    /* 3.332 */ "Trying to use value of stream which is not fully resolved.",
    /* 3.333 */ "Improper nesting of referent scopes.",
    /* 3.334 */
    "Attempting to copy/save a referents-allowed buffer stream opened in an outer nested-referents "
    "scope.",
    /* 3.335 */ "Attempting to OPEN/REOPEN/OUTPUT a referent which is in use.",
    /* 3.336 */
    "Stream attached to referent must be closed by the end of the associated nested-referents "
    "scope.",
    /* 3.337 */
    "Attempting to use a referent that does not exist in the current nested-referents scope.",
    /* 3.338 */ "Detected a referent loop: referent is directly or indirectly written to itself.",
    /* 3.339 */
    "Attempting to use an existing referent with no defined value in the current nested-referents "
    "scope.",
    /* 3.340 */ "Silent referent is written to a stream having no referent defaults.",
    /* 3.341 */ "Attempting to use a referent value which is not fully resolved.",
    /* 3.342 */
    "Cannot write to this stream referents that are defined in an outer nested-referent scope.",
    /* 3.343 */ "Cannot create a temporary file, check directory and write permissions.",
    /* 3.344 */ "For temporary file '%%.%ds'.",
    /* 3.345 */ "Expecting '%c', '%c', or the end of string, but encountered '%c'.",
    /* 3.346 */ "Invalid argument to the TEST-SYSTEM action encountered.",
    /* 3.347 */ "Sub-action argument for test '%s' ends with escape char '%c'.",
    /* 3.348 */ "Reached the end of the current function without returning a value.",
    /* 3.349 */ "Unqualified external entity accessed outside an '%s' rule.",
    /* 3.350 */ "Attempting to use current entity but none exists.",
    /* 3.351 */ "TestPointers: pointer test failed ('int32u' too small).",
    /* 3.352 */ "TestPointers: kernel version mismatch.",
    /* 3.353 */ "TestPointers: mismatched data types with kernel.",
    /* 3.354 */
    "Trying to REOPEN stream WITH REFERENTS-ALLOWED, but stream does not currently have "
    "REFERENTS-ALLOWED.",
    /* 3.355 */ "Cannot directly reference #MAIN-INPUT in this context.",
    /* 3.356 */ "Cannot directly reference #PROCESS-INPUT in this context.",
    /* 3.357 */ "#DEFAULT",
    /* 3.358 */ "The user-defined opaque copy subfunction returned failure.",
    /* 3.359 */ "The user-defined opaque release subfunction returned failure.",
    /* 3.360 */ "The user-defined opaque type creator function returned failure.",
    /* 3.361 */ "The user-defined opaque copy subfunction is null.",
    /* 3.362 */ "The user-defined opaque release subfunction is null.",
    /* 3.363 */ "The opaque type creator function returned a null pointer.",
    /* 3.364 */ "The opaque copy subfunction returned a null pointer.",
    /* 3.365 */ "Invalid argument info object passed to external function API method.",
    /* 3.366 */ "For opaque type '%%.%ds'.",
    /* 3.367 */ "OPAQUE",
    /* 3.368 */
    "Attempting an SGML-PARSE action in a context that can write to a Markup Parser or handle "
    "Markup Errors.",
    /* 3.369 */
    "Attempting an XML-PARSE action in a context that can write to a Markup Parser or handle "
    "Markup Errors.",
    /* 3.370 */ "Attempting to use submit in a MARKUP-ERROR rule.",
    /* 3.371 */
    "Attempting an SGML-PARSE action using CURRENT SGML-DTD in a context where no SGML DTD is "
    "currently active.",
    /* 3.372 */
    "Attempting an XML-PARSE action using CURRENT XML-DTD in a context where no XML DTD is "
    "currently active.",
    /* 3.373 */
    "Attempting an SGML-PARSE action using SUBDOCUMENT in a context where there is no previous "
    "SGML-PARSE.",
    /* 3.374 */
    "Attempting an SGML-PARSE action specifying an element that is not declared in the current "
    "SGML DTD.",
    /* 3.375 */
    "Attempting an XML-PARSE action specifying an element that is not declared in the current XML "
    "DTD.",
    /* 3.376 */ "For starting element '%%.%lds'.",
    /* 3.377 */ "For DTDS Shelf, size is %ld and item selector is %ld.",
    /* 3.378 */ "",
    /* 3.379 */ "A limit has been exceeded in the Quintrel compiler.",
    /* 3.380 */ "",
    /* 3.381 */ "",
    /* 3.382 */ "For a parse action.",
    /* 3.383 */ "For an EXTERNAL-TEXT-ENTITY rule.",
    /* 3.384 */ "SGML",
    /* 3.385 */ "XML",
    /* 3.386 */ "Attempting to carry out an action that is not allowed in the current context.",
    /* 3.387 */ "%s actions are not allowed in the current domain.",
    /* 3.388 */ "%s actions are allowed only in the element domain.",
    /* 3.389 */ "%s actions are not allowed when there is no active markup parsing state.",
    /* 3.390 */ "%s actions are not allowed when the #SGML stream is not active.",
    /* 3.391 */ "%s actions are not allowed when the #SGML stream isn't active.",
    /* 3.392 */ "Attempting an output operation while #CURRENT-OUTPUT is unattached.",
    /* 3.393 */
    "Attempting to add the unattached #CURRENT-OUTPUT to the current active stream set.",
    /* 3.394 */ "Attempting to flush an unattached stream.",
    /* 3.395 */ "text/binary-mode",
    /* 3.396 */ "buffering",
    /* 3.397 */ "Built-in stream modifier conflict.",
    /* 3.398 */ "Conflicting %s options were used for #PROCESS-OUTPUT and #MAIN-OUTPUT.",
    /* 3.399 */ "Input source modifier conflict.",
    /* 3.400 */ "Conflicting %s options were used for #PROCESS-INPUT and #MAIN-INPUT.",
    /* 3.401 */ "Attempted a non-catchable throw.",
    /* 3.402 */ "For Label %s",
    /* 3.403 */ "Attempting to write to a stream that is no longer in scope.",
    /* 3.404 */
    "Collapsing the scope of a stream shelf variable while it has an item in the current output "
    "stream set.",
    /* 3.405 */ "No catch #external-exception was available for this exception.",
    /* 3.406 */ "Attempted to read/scan unattached #current-input.",
    /* 3.407 */ "Attempted to read a closed input source.",
    /* 3.408 */ "Write to referent resolution temporary file failed.",
    /* 3.409 */ "External function returned with one or more uncaught throws.",
    /* 3.410 */ "External function requires return value, but none was set.",
    /* 3.411 */ "External stream HasName subfunction returned failure.",
    /* 3.412 */ "Attempted to return multiple times from a non-void returning function.",
    /* 3.413 */ "For catch '%%.%lds%s'",
    /* 3.414 */ "\n   in catch '%%.%lds%s' ",
    /* 3.415 */ "Attempting to redefine a dtd shelf item that is currently in use.",
    // Class 4 (281 entries): markup-parser message texts
    /* 4.0 */ "No exception.",
    /* 4.1 */ "An internal error has occurred in the Kernel.",
    /* 4.2 */
    "Two or more added function names that are the same when uppercased must not be used if "
    "NAMECASE GENERAL is YES.",
    /* 4.3 */ "An added function name must not be one of RE, RS or SPACE.",
    /* 4.4 */ "A content model must not be ambiguous.",
    /* 4.5 */ "The number of names and name tokens in an attribute list must not exceed ATTCNT.",
    /* 4.6 */ "An entity that is already opened cannot be referenced.",
    /* 4.7 */
    "The total length of all attributes specified in a start tag after processing must not exceed "
    "ATTSPLEN.",
    /* 4.8 */ "A FIXED attribute value must be the same as its declared value.",
    /* 4.9 */
    "A SPACE or SEPCHAR character must not be adjacent to a B sequence in a short reference "
    "delimiter.",
    /* 4.10 */
    "There is an error in the format of an externally defined capacity set used in the SGML "
    "Declaration.",
    /* 4.11 */
    "A number used in the capacity set parameter of the SGML Declaration cannot exceed the largest "
    "numeric value supported by the system.",
    /* 4.12 */ "A zero value should not be specified for a capacity limit.",
    /* 4.13 */
    "A CDATA or RCDATA element must have a start tag. Therefore, it is inappropriate to specify an "
    "omissible start tag in its declaration.",
    /* 4.14 */
    "A numeric character reference's value must not be larger than is allowed by the system in the "
    "context in which it occurs.",
    /* 4.15 */
    "There is an error in the format of an externally defined character set used in the SGML "
    "Declaration.",
    /* 4.16 */
    "A general delimiter string, together with a following delimiter that causes it to be "
    "recognized, must not be the same as a previously defined one that is allowed in the same "
    "context.",
    /* 4.17 */
    "A general delimiter string must not be the same as a previously defined one that is allowed "
    "in the same context.",
    /* 4.18 */
    "A general delimiter string must not be the same as a reference one that is allowed in the "
    "same context, unless that reference one is itself redefined.",
    /* 4.19 */
    "A reference short reference delimiter string must not be the same as a general delimiter that "
    "is allowed in the same context.",
    /* 4.20 */
    "A short reference delimiter string must not be the same as a previously defined one.",
    /* 4.21 */
    "The \"NET\" delimiter string must not be the same as some other delimiter in the same "
    "context.",
    /* 4.22 */ "An element must not be declared EMPTY and have a CONREF attribute.",
    /* 4.23 */
    "CONCUR YES should not be specified in the SGML Declaration, as it is not supported by the "
    "system.",
    /* 4.24 */
    "DATATAG YES should not be specified in the SGML Declaration, as it is not supported by the "
    "system.",
    /* 4.25 */
    "An undefined general entity has been referenced or used as an attribute value. The DEFAULT "
    "general entity is used for its value.",
    /* 4.26 */
    "An undefined general entity has been used as a default attribute value, and the attribute "
    "value has been allowed to default in a start tag.",
    /* 4.27 */
    "The end of a declaration has been encountered before the declaration has been completed. "
    "Either the delimiter that ends the declaration (MDC) was encountered when something else was "
    "expected, or the ending delimiter was missing and another declaration was encountered.",
    /* 4.28 */
    "Data is not normally allowed at the current point, but will be allowed through error "
    "recovery.",
    /* 4.29 */
    "Data cannot be allowed at the current point, and will be treated as if it were part of an "
    "IGNORE marked section.",
    /* 4.30 */
    "A character reference to a data character cannot be allowed at the current point, and will be "
    "treated (together with any following data) as if it were part of an IGNORE marked section.",
    /* 4.31 */
    "A record end (RE) character cannot be allowed at the current point, and will be treated "
    "(together with any following data) as if it were part of an IGNORE marked section.",
    /* 4.32 */
    "A record start (RS) character cannot be allowed at the current point, and will be treated "
    "(together with any following data) as if it were part of an IGNORE marked section.",
    /* 4.33 */
    "A reference to a SUBDOC or unparsed (CDATA, SDATA, NDATA) entity cannot be allowed at the "
    "current point. The entity's text will not be processed.",
    /* 4.34 */ "This declaration is not allowed in the current context.",
    /* 4.35 */ "Marked section declaration encountered at a point where one isn't allowed.",
    /* 4.36 */ "The declared value of an ID attribute must be either REQUIRED or IMPLIED.",
    /* 4.37 */
    "The declared value of a NOTATION data attribute must not be either CURRENT or CONREF.",
    /* 4.38 */ "A document type definition must not end inside a marked section.",
    /* 4.39 */ "An end tag for an element that is not open is not allowed.",
    /* 4.40 */
    "An end tag has been encountered for some element other than the currently opened one and some "
    "opened element other than the currently opened one must be closed without its content being "
    "fully satisfied or with its inomissible end tag omitted.",
    /* 4.41 */ "The document must not end at this point.",
    /* 4.42 */ "An empty end tag must not be used when there are no opened elements.",
    /* 4.43 */
    "A rank stem must not be used in an end tag when no element is open that has that stem.",
    /* 4.44 */ "A start tag for an excluded element must not be used.",
    /* 4.45 */
    "An entity name used as an attribute value must be a non-SGML data entity or a SUBDOC entity.",
    /* 4.46 */
    "An entity name used as a default attribute value, for an attribute that is not specified in "
    "the attribute's start tag, must be a non-SGML data entity or a SUBDOC entity.",
    /* 4.47 */
    "An entity name declared as a default attribute value should be a non-SGML data entity or a "
    "SUBDOC entity.",
    /* 4.48 */
    "A reference to an external non-SGML data entity, processing instruction entity or SUBDOC "
    "entity must not occur in an attribute value.",
    /* 4.49 */
    "A reference to an external non-SGML data entity, processing instruction entity or SUBDOC "
    "entity must not occur in RCDATA content.",
    /* 4.50 */ "A marked section end must not occur when no marked section has started.",
    /* 4.51 */ "A marked section in a DTD must be IGNORE or INCLUDE.",
    /* 4.52 */
    "A character assigned to LCNMCHAR must not be a LC Letter, UC Letter, Digit, RE, RS, SPACE or "
    "SEPCHAR, nor can it be a LCNMSTRT or UCNMSTRT.",
    /* 4.53 */
    "A character assigned to LCNMSTRT must not be a LC Letter, UC Letter, Digit, RE, RS, SPACE or "
    "SEPCHAR.",
    /* 4.54 */
    "In the declaration of a parameter entity with an external identifier, the entity type must "
    "not be CDATA, SDATA, NDATA or SUBDOC.",
    /* 4.55 */
    "In the declaration of a parameter entity with text, the entity type must not be CDATA or "
    "SDATA.",
    /* 4.56 */
    "A start tag must not be used if the element is neither allowed by the current content model "
    "or by an inclusion.",
    /* 4.57 */
    "A start tag is not allowed at the current point, but will be allowed through error recovery.",
    /* 4.58 */
    "The first in a pair of character numbers in the SWITCHES part of the SGML Declaration must "
    "not be a Digit, UC Letter or LC Letter, and it must be a markup character.",
    /* 4.59 */
    "The second in a pair of character numbers in the SWITCHES part of the SGML Declaration must "
    "not be a Digit, UC Letter or LC Letter.",
    /* 4.60 */
    "A character assigned to UCNMCHAR must not be a LC Letter, UC Letter, Digit, RE, RS, SPACE or "
    "SEPCHAR, nor can it be a LCNMSTRT or UCNMSTRT.",
    /* 4.61 */
    "A character assigned to UCNMSTRT cannot be a LC Letter, UC Letter, Digit, RE, RS, SPACE or "
    "SEPCHAR.",
    /* 4.62 */
    "A markup declaration has been encountered that is not allowed at the current point, but will "
    "be allowed through error recovery.",
    /* 4.63 */
    "There is some significant character that does not appear in any of the base character sets.",
    /* 4.64 */
    "The replacement defined for a reserved name the SGML Declaration must not be the same as a "
    "previous replacement for a reserved name.",
    /* 4.65 */ "A character has been shunned more than once in the SGML Declaration.",
    /* 4.66 */
    "A character number must not be used more than once as the first character number in a pair of "
    "numbers in the character switches in the SGML Declaration.",
    /* 4.67 */
    "The second character number in a pair of numbers in the character switches in the SGML "
    "Declaration must not have already been used a substitute.",
    /* 4.68 */ "An element name should be used in only one USEMAP in a DTD.",
    /* 4.69 */ "An end tag must not occur at the start of document instance.",
    /* 4.70 */ "An entity must not end in an IGNORE marked section.",
    /* 4.71 */
    "An entity that was referenced prior to the start of a CDATA or RCDATA marked section must not "
    "end inside the marked section.",
    /* 4.72 */
    "An entity that was referenced prior to the start of a CDATA or RCDATA element must not end "
    "inside the element's content.",
    /* 4.73 */ "The SGML document entity must not end inside the SGML Declaration.",
    /* 4.74 */ "An entity must not end in a processing instruction.",
    /* 4.75 */ "An entity must not end inside a comment.",
    /* 4.76 */ "The total number of opened entities must not exceed ENTLVL.",
    /* 4.77 */ "The document instance must consist of at least one tag or data character.",
    /* 4.78 */
    "EXPLICIT YES should not be specified in the SGML Declaration, as it is not supported by the "
    "system.",
    /* 4.79 */
    "A general delimiter specified in the SGML Declaration must not contain only function "
    "characters.",
    /* 4.80 */
    "A general delimiter specified in the SGML Declaration should not contain a name start "
    "character, a digit or a function character.",
    /* 4.81 */
    "A general delimiter defined in the SGML Declaration should not have zero characters.",
    /* 4.82 */
    "A general entity should not be declared after it has already been referenced using the "
    "default value.",
    /* 4.83 */
    "The number of names in a name group, name token group or content model must not exceed the "
    "GRPCNT quantity limit.",
    /* 4.84 */ "The number of tokens in a content model must not exceed GRPGTCNT.",
    /* 4.85 */
    "The nesting level in the content model of an ELEMENT declaration must not exceed GRPLVL.",
    /* 4.86 */
    "The number of names in IDREF, IDREFS, ENTITY and ENTITIES attribute values in a start tag, "
    "whether specified or defaulted, must not exceed the GRPCNT quantity limit.",
    /* 4.87 */
    "IMPLICIT YES should not be specified in the SGML Declaration, as it is not supported by the "
    "system.",
    /* 4.88 */
    "An element is not allowed in the document instance because it does not appear in any "
    "accessible content model or it is completely excluded.",
    /* 4.89 */
    "An EMPTY element must have a start tag and must not have an end tag. Therefore, it is "
    "inappropriate to specify an omissible start tag or an inomissible end tag in its declaration.",
    /* 4.90 */
    "The replacement for an entity, referenced in a group, must consist of one or more complete "
    "tokens.",
    /* 4.91 */
    "The minimum literal following the SGML keyword in the SGML Declaration must be \"ISO "
    "8879:1986\".",
    /* 4.92 */
    "The declared value of a notation data attribute must not be ENTITY, ENTITIES, ID, IDREF, "
    "IDREFS, or NOTATION.",
    /* 4.93 */ "A specified attribute value must conform to the declared type of the attribute.",
    /* 4.94 */ "The total length of a literal after processing must not exceed LITLEN.",
    /* 4.95 */
    "The total length of a public identifier after processing must not exceed the reference value "
    "of LITLEN.",
    /* 4.96 */ "LINK declarations are not supported by the system.",
    /* 4.97 */ "The number of nested marked sections must not exceed TAGLVL.",
    /* 4.98 */ "The input file must not end inside a marked section.",
    /* 4.99 */
    "An attribute name in a start tag or entity declaration must be followed by a VI (\"=\") and a "
    "value.",
    /* 4.100 */
    "The keywords CAPACITY SGMLREF in an SGML Declaration must be followed by at least one "
    "capacity specification.",
    /* 4.101 */
    "A capacity keyword in the SGML Declaration must be followed by a capacity value (a number).",
    /* 4.102 */
    "The start tag of an element with CDATA, RCDATA or EMPTY content must not be omitted.",
    /* 4.103 */ "An end tag that has been declared inomissible (\"-\") must not be omitted.",
    /* 4.104 */ "An end tag must not be omitted when OMITTAG is NO.",
    /* 4.105 */
    "The function character names and classes (RE, RS, SPACE, FUNCHAR, SEPCHAR, MSOCHAR, MSICHAR "
    "and MSSCHAR) in the FUNCTION part of the SGML Declaration must each be followed by a "
    "character number.",
    /* 4.106 */
    "The start tag of an element that has one or more required attributes must not be omitted.",
    /* 4.107 */ "A start tag with a start tag minimization of minus (\"-\") must not be omitted.",
    /* 4.108 */
    "The SHUNCHAR keyword in the SGML Declaration must be followed by the keyword NONE, by the "
    "keyword CONTROLS or by at least one character number to be shunned.",
    /* 4.109 */ "A start tag must not be omitted when OMITTAG is NO.",
    /* 4.110 */ "The start tag of an element with no content must not be omitted.",
    /* 4.111 */
    "The SWITCHES keyword in the SGML Declaration must be followed by zero or more pairs of "
    "character numbers to be switched.",
    /* 4.112 */ "A start tag or end tag should end with a TAGC (\">\").",
    /* 4.113 */
    "The element name in a start tag must be one of those declared in the DTD. The name in the tag "
    "has not been declared, but is close in its spelling to a declared element's name. That "
    "element has been used.",
    /* 4.114 */
    "The element name in a end tag must be one of those declared in the DTD. The name in the tag "
    "has not been declared, but is close in its spelling to a declared element's name. That "
    "element has been used.",
    /* 4.115 */
    "The name in a general entity reference must be one of those declared in the DTD if there is "
    "no default general entity. The name in the reference has not been declared, but is close in "
    "its spelling to a declared entity's name. That entity has been used.",
    /* 4.116 */
    "The name in a parameter entity reference must be one of those declared in the DTD. The name "
    "in the reference has not been declared, but is close in its spelling to a declared entity's "
    "name. That entity has been used.",
    /* 4.117 */
    "A group in a content model must only use one kind of connector (\"|\", \",\" or \"&\").",
    /* 4.118 */
    "An element with mixed content should permit data characters (\"#PCDATA\") everywhere.",
    /* 4.119 */
    "A group should not have a mixture of connectors, even though doing so is allowed (for other "
    "than content models).",
    /* 4.120 */ "A second DTD must not be specified in the SGML document.",
    /* 4.121 */
    "A short reference delimiter in the SGML Declaration must not have more than one B sequence.",
    /* 4.122 */ "An ATTLIST must only contain one ID attribute.",
    /* 4.123 */ "An ATTLIST must only contain one NOTATION attribute.",
    /* 4.124 */
    "The number of characters in a name, number, name token or number token must not exceed "
    "NAMELEN.",
    /* 4.125 */
    "The number of characters in the number in a numeric character reference must not exceed "
    "NAMELEN.",
    /* 4.126 */
    "The number of characters in a parameter entity name plus the number of characters in the pero "
    "(\"%\") delimiter must not exceed NAMELEN.",
    /* 4.127 */
    "The number of characters in a reserved name must not exceed NAMELEN in the defined syntax.",
    /* 4.128 */
    "The LCNMCHAR and UCNMCHAR strings in the SGML Declaration must be the same length.",
    /* 4.129 */
    "The LCNMSTRT and UCNMSTRT strings in the SGML Declaration must be the same length.",
    /* 4.130 */
    "An attribute other than a CDATA attribute must not have a null literal (\"\") value or a "
    "value that does not have any name tokens in it.",
    /* 4.131 */ "The DOCTYPE name must be declared in an ELEMENT declaration in the DTD.",
    /* 4.132 */
    "If a rank stem is specified in a start tag, a previous start tag must establish the current "
    "rank for that stem.",
    /* 4.133 */ "The prolog of an SGML document must contain a (valid) DTD.",
    /* 4.134 */
    "If an MSOCHAR is defined in the SGML Declaration, an MSICHAR must also be defined.",
    /* 4.135 */
    "An empty end tag was recognized even though SHORTTAG is NO, because the TAGC delimiter starts "
    "with a name start character.",
    /* 4.136 */
    "An empty start tag was recognized even though SHORTTAG is NO, because the TAGC delimiter "
    "starts with a name start character.",
    /* 4.137 */
    "An attribute must not be specified in a start tag using a name token group or notation value "
    "without a preceding attribute name and VI or without surrounding literal delimiters, if "
    "SHORTTAG is NO.",
    /* 4.138 */ "An element must not have empty content and a NOTATION attribute",
    /* 4.139 */
    "If an element has both NOTATION and CONREF attributes, both of them must not be specified in "
    "a start tag.",
    /* 4.140 */
    "A character which is declared in the current concrete syntax to be non-SGML must not be used "
    "in the document unless entered using a character reference.",
    /* 4.141 */
    "A character other than a minimum data character must not occur in a minimum literal (i.e. in "
    "the SGML Declaration or in a public identifier).",
    /* 4.142 */
    "A shunned character must be identified as a non-SGML character, unless it is a significant "
    "SGML character.",
    /* 4.143 */
    "There must not be an entity reference immediately preceding an occurrence indicator (OPT, "
    "PLUS or REP) in a content model.",
    /* 4.144 */
    "There must not be a space, separator character or line break immediately preceding an "
    "occurrence indicator (SEQ, OR or AND) in a content model.",
    /* 4.145 */ "Minimization must not be omitted in an element declaration when OMITTAG is YES.",
    /* 4.146 */ "A parameter entity must not be referenced in the SGML Declaration.",
    /* 4.147 */
    "The pero delimiter in the variant syntax is longer than or equal in length to NAMELEN. Any "
    "attempt to define a parameter entity will result in NAMELEN being exceeded.",
    /* 4.148 */ "A PI entity must not be referenced in a literal.",
    /* 4.149 */ "A PI entity must not be referenced in a markup declaration.",
    /* 4.150 */ "The number of characters in a processing instruction must not exceed PILEN.",
    /* 4.151 */
    "An element that has been declared with EMPTY content must not later be declared with a CONREF "
    "attribute.",
    /* 4.152 */
    "An element that has been declared with EMPTY content must not later be declared with a "
    "NOTATION attribute.",
    /* 4.153 */
    "A required attribute should not be declared for an element previously declared with an "
    "omissible start tag.",
    /* 4.154 */
    "A notation's ATTLIST must appear prior to the declaration of any external non-text entity "
    "with which that notation is associated if the ATTLIST includes a REQUIRED attribute.",
    /* 4.155 */
    "A notation's ATTLIST must appear prior to the declaration of any external non-text entity "
    "with which that notation is associated if the ATTLIST includes a FIXED or default-valued "
    "attribute and if both SHORTTAG and OMITTAG are NO.",
    /* 4.156 */
    "The text class of a formal public identifier used in a base character set parameter of the "
    "SGML Declaration must be CHARSET if FORMAL YES is specified.",
    /* 4.157 */
    "The text class of a formal public identifier used in the capacity set parameter of the SGML "
    "Declaration must be CAPACITY if FORMAL YES is specified.",
    /* 4.158 */
    "The text class of a formal public identifier used in the concrete syntax parameter of the "
    "SGML Declaration must be SYNTAX if FORMAL YES is specified.",
    /* 4.159 */
    "If a formal public identifier contains a \"public display version\" then the public text "
    "class must not be one of CAPACITY, CHARSET, NOTATION or SYNTAX.",
    /* 4.160 */
    "If a formal public identifier's text class is not CHARSET, it must contain a \"public text "
    "language\" that is a valid name.",
    /* 4.161 */
    "Extra \"//\" sequences must not be present in a formal public identifier, beyond those "
    "allowed.",
    /* 4.162 */
    "The owner identifier in a formal public identifier must conform to one of the allowed types "
    "(ISO, registered or unregistered), and must end with \"//\".",
    /* 4.163 */
    "A formal public identifier must include a public text class which is one of the 13 allowed "
    "values.",
    /* 4.164 */
    "The special form of ISO owner identifier must not be used in a formal public identifier if "
    "the text class is not CHARSET.",
    /* 4.165 */
    "In a notation declaration, the text class of a formal public identifier must be NOTATION.",
    /* 4.166 */
    "The public text description in a formal public identifier must be followed by \"//\".",
    /* 4.167 */
    "If SCOPE INSTANCE is specified in the SGML Declaration, all specified quantities must be at "
    "least as great as the reference quantity set value.",
    /* 4.168 */
    "A number used in the quantity set parameter in the SGML Declaration must not be larger than "
    "is allowed by the system.",
    /* 4.169 */ "A zero value should not be specified for a quantity limit.",
    /* 4.170 */
    "A rank stem in a declaration must not used elsewhere as an element type or vice-versa.",
    /* 4.171 */
    "A rank stem must not be used in a start tag in place of the generic identifier if RANK is NO.",
    /* 4.172 */
    "A rank stem must not be used in an end tag in place of the generic identifier if RANK is NO.",
    /* 4.173 */
    "A function character number must not have already been assigned to another function.",
    /* 4.174 */ "An element must not be required in its own content.",
    /* 4.175 */ "An attribute name must only be defined once in an ATTLIST declaration.",
    /* 4.176 */ "An element or notation must have at most one ATTLIST.",
    /* 4.177 */
    "A CAPACITY limit for which a value has previously been specified in the SGML Declaration has "
    "been respecified.",
    /* 4.178 */
    "A character in the document character set of the SGML Declaration must not be described more "
    "than once.",
    /* 4.179 */
    "An added function name must not have been already assigned to another added function in the "
    "SGML Declaration.",
    /* 4.180 */ "A name must not be used in more than one attribute in an ATTLIST declaration.",
    /* 4.181 */ "The default general entity has been declared more than once.",
    /* 4.182 */ "An element must not be declared more than once.",
    /* 4.183 */ "A name must not be repeated in an exclusion or inclusion group.",
    /* 4.184 */ "A general entity name has been declared more than once.",
    /* 4.185 */ "A general delimiter has been defined more than once in the SGML Declaration.",
    /* 4.186 */
    "A UCNMCHAR should not be assigned a LCNMCHAR that is already a LCNMCHAR or UCNMCHAR.",
    /* 4.187 */
    "A UCNMSTRT should not be assigned a LCNMSTRT that is already a LCNMSTRT or UCNMSTRT.",
    /* 4.188 */ "A SHORTREF map must not be declared more than once.",
    /* 4.189 */ "Multiple use of delimiter string in SHORTREF declaration.",
    /* 4.190 */ "A NOTATION must not be declared more than once.",
    /* 4.191 */ "A parameter entity name has been declared more than once.",
    /* 4.192 */ "A QUANTITY limit value has previously been specified in the SGML Declaration.",
    /* 4.193 */
    "A syntax reference character must not be described more than once in the SGML Declaration.",
    /* 4.194 */ "A reserved name has been defined more than once in the SGML Declaration.",
    /* 4.195 */
    "A UCNMCHAR should not be assigned to a character that is already a LCNMCHAR or UCNMCHAR.",
    /* 4.196 */
    "A UCNMSTRT should not be assigned to a character that is already a LCNMSTRT or UCNMSTRT.",
    /* 4.197 */
    "A reference general delimiter must not be made to contain only function characters by "
    "defining delimiter characters as function characters in the SGML Declaration.",
    /* 4.198 */
    "A reference general delimiter should not contain a name start character, a digit or a "
    "function character, because of the way delimiter characters have been used in the SGML "
    "Declaration.",
    /* 4.199 */
    "All the characters in a reference general delimiter, used because no replacement for it is "
    "specified in the SGML Declaration, must be mapped to unique document characters.",
    /* 4.200 */
    "All the characters in a reference reserved name, used because no replacement for it is "
    "specified in the general delimiters parameter of the SGML Declaration, must be mapped to "
    "unique document characters.",
    /* 4.201 */
    "A reference short reference delimiter, used because SHORTREF SGMLREF is specified in the SGML "
    "Declaration, should not contain one or more name start characters or digits.",
    /* 4.202 */
    "A reference short reference delimiter, used because SHORTREF SGMLREF is specified in the SGML "
    "Declaration, must only contain characters that are mapped to unique document characters.",
    /* 4.203 */
    "A string in the short reference delimiters parameter of the SGML Declaration is the same as a "
    "reference short reference delimiter and SGMLREF is specified.",
    /* 4.204 */
    "A replacement name in the reserved name use parameter of the SGML Declaration has already "
    "been used for the same reserved name.",
    /* 4.205 */
    "An element with a previously defined required attribute should not be declared to have an "
    "omissible start tag.",
    /* 4.206 */
    "The replacement defined for a reserved name in the reserved name use parameter of the SGML "
    "Declaration must not be reference reserved name.",
    /* 4.207 */
    "An attribute must not be specified in a start tag or ENTITY declaration more than once.",
    /* 4.208 */
    "An attribute is specified in a start tag or element declaration using a name token group or "
    "notation value without a preceding attribute name and VI, and a value for that attribute has "
    "already been specified.",
    /* 4.209 */ "An ID attribute must not have the same value as one previously used.",
    /* 4.210 */
    "A name must not be used more than once in the element type list at the start of an element "
    "declaration.",
    /* 4.211 */
    "A name must not occurs more than once in a list of allowed values (name tokens or notation "
    "names) in an attribute definition.",
    /* 4.212 */
    "A name must not be used more than once in the element type list at the start of an attribute "
    "definition list declaration.",
    /* 4.213 */
    "A name must not be used more than once in the associated notation name list at the start of "
    "an attribute definition list declaration.",
    /* 4.214 */
    "A name must not be used more than once in the element type list in a short reference use "
    "(USEMAP) declaration in the DTD.",
    /* 4.215 */
    "A delimiter defined in the short reference delimiters parameter of the SGML Declaration "
    "should not contain one or more name start characters or digits.",
    /* 4.216 */
    "A delimiter defined in the short reference delimiters parameter of the SGML Declaration "
    "should contain one or more characters.",
    /* 4.217 */
    "The meaning of each significant base character must be assigned to one, and only one, "
    "document character in the SGML Declaration.",
    /* 4.218 */
    "The meaning of each significant base character must be assigned to one, and only one, syntax "
    "character in the SGML Declaration.",
    /* 4.219 */
    "A character in a parameter literal in the naming rules, general delimiter or short reference "
    "delimiter parameter of the SGML Declaration must be assigned to a unique character in the "
    "document character set.",
    /* 4.220 */
    "SIMPLE YES should not be specified in the SGML Declaration, as it is not supported by the "
    "system.",
    /* 4.221 */ "The number of nested elements in the document instance must not exceed TAGLVL.",
    /* 4.222 */
    "The number used following SUBDOC YES in the SGML Declaration must not be larger than is "
    "allowed by the system.",
    /* 4.223 */ "If SUBDOC is NO, an entity must not be declared with type SUBDOC.",
    /* 4.224 */ "The number used following SUBDOC YES in the SGML Declaration should not be zero.",
    /* 4.225 */
    "If SCOPE INSTANCE is specified in the SGML Declaration, the syntax-reference character set "
    "must match that in the Reference Concrete Syntax.",
    /* 4.226 */
    "The length of the start tag before resolution of references must not exceed TAGLEN.",
    /* 4.227 */
    "If the type of a non-CDATA attribute only allows one value, it must be specified with only "
    "one value.",
    /* 4.228 */
    "The value of TOTALCAP in the capacity set parameter of the SGML Declaration must equal or "
    "exceed the largest individual capacity.",
    /* 4.229 */
    "A function character must not be assigned to a syntax reference character that is not mapped "
    "to a unique document character.",
    /* 4.230 */
    "An entity end must not end in a literal if it was referenced prior to the start of the "
    "literal.",
    /* 4.231 */
    "An entity that was referenced prior to the start of a group must not end in the group.",
    /* 4.232 */
    "An entity that was referenced prior to the start of a declaration must not end in the "
    "declaration.",
    /* 4.233 */ "The document must not end inside the DTD.",
    /* 4.234 */
    "An entity referenced in a declaration, marked section or a literal must end in that same "
    "declaration, marked section or literal.",
    /* 4.235 */
    "An attribute specification found in a start tag or an entity declaration must have been "
    "declared for the associated element or notation.",
    /* 4.236 */
    "A name specified as an attribute value for a name token group or NOTATION attribute in a "
    "start tag or ENTITY declaration must be one of the attribute's allowed values.",
    /* 4.237 */ "A name specified in an end tag must be declared as an element in the DTD.",
    /* 4.238 */ "A name specified in a start tag must be declared as an element in the DTD.",
    /* 4.239 */
    "An element name specified in a USEMAP declaration, ATTLIST declaration or content model is "
    "not defined by an ELEMENT declaration.",
    /* 4.240 */
    "A general entity name used in SHORTREF declaration must be a declared general entity.",
    /* 4.241 */
    "An ENTITY attribute value must be a declared general entity unless there is a DEFAULT general "
    "entity.",
    /* 4.242 */
    "The default value of an ENTITY attribute must have been defined in the DTD if the default "
    "value is used in a start tag.",
    /* 4.243 */
    "The default value of an entity attribute has not been defined. If there is a default general "
    "entity, its value will be used as that of the named entity. If there is no default general "
    "entity, any attempt to use this default value will result in an error.",
    /* 4.244 */
    "General entity reference must be a declared general entity or there must be DEFAULT entity.",
    /* 4.245 */ "An undeclared SHORTREF map name must not be used in a USEMAP declaration.",
    /* 4.246 */ "A notation for which attributes were declared must be defined.",
    /* 4.247 */ "A notation name used in an ENTITY declaration must be declared.",
    /* 4.248 */ "A notation name used in an attribute value must be declared.",
    /* 4.249 */
    "The default value of a notation attribute used in a start tag must be the name of a declared "
    "notation.",
    /* 4.250 */ "The default value of a notation attribute is not the name of a declared notation.",
    /* 4.251 */
    "A parameter entity reference must contain a name that has been previously declared as a "
    "parameter entity.",
    /* 4.252 */
    "A short reference delimiter string in a SHORTREF declaration must be one of those allowed by "
    "the SGML Declaration.",
    /* 4.253 */
    "For every value specified for an IDREF attribute, there must be an element with the value "
    "specified for its ID attribute.",
    /* 4.254 */
    "The end of the SGML document or SGML subdocument must not occur in the middle of markup.",
    /* 4.255 */
    "A named character reference's name must be one of those defined in the SGML Declaration.",
    /* 4.256 */
    "In the head of a marked section, a keyword must be one of TEMP, INCLUDE, IGNORE, CDATA or "
    "RCDATA.",
    /* 4.257 */ "Recognized a delimiter or data not allowed in the current context.",
    /* 4.258 */ "An element must not end before its content model is completely satisfied.",
    /* 4.259 */
    "In a start tag or ENTITY declaration, every required attribute must be given a value.",
    /* 4.260 */
    "In a start-tag or ENTITY declaration, every CURRENT, FIXED or default valued attribute must "
    "be specified if both SHORTTAG and OMITTAG are NO.",
    /* 4.261 */ "In a start tag, a previously unspecified CURRENT attribute must be given a value.",
    /* 4.262 */
    "A base character set in the concrete syntax part of an SGML Declaration is not used in the "
    "document character set part of the SGML Declaration.",
    /* 4.263 */
    "There is no element with an IDREF or IDREFS attribute value equal to a specified ID value.",
    /* 4.264 */
    "A name specified as a default value for a name token group or NOTATION attribute in ATTLIST "
    "declaration for an element or a notation must be one of the attribute's allowed values.",
    /* 4.265 */ "An undeclared SHORTREF map name must not be used in a USEMAP declaration.",
    /* 4.266 */
    "One of the allowed values of a notation attribute is not the name of a declared notation.",
    /* 4.267 */ "An entity or character reference must end with a \";\".",
    /* 4.268 */ "A start tag must end with \">\" or \"/>\".",
    /* 4.269 */ "An end tag must end with \">\".",
    /* 4.270 */ "An attribute name must be followed by \"=\" and a quoted attribute value.",
    /* 4.271 */ "An attribute must be enclosed in double (\") or single (') quotes.",
    /* 4.272 */ "A marked section in content must start with <![CDATA[ exactly.",
    /* 4.273 */
    "An entity that was referenced prior to the start of a CDATA marked section must not end "
    "inside the marked section.",
    /* 4.274 */ "An end tag of an opened element must not be omitted.",
    /* 4.275 */
    "A character which not allowed by the XML Specification not be used in the document unless "
    "entered using a character reference.",
    /* 4.276 */ "An attribute must not be specified in a start tag more than once.",
    /* 4.277 */ "A name specified in an end tag must be that of an opened element.",
    /* 4.278 */ "The end of the XML document must not occur in the middle of markup.",
    /* 4.279 */
    "A reference's name must be one of those defined in the XML Specification, or of the form "
    "allowed for numeric character values.",
    /* 4.280 */ "In the head of a marked section, a keyword must be CDATA.",
    // Class 5 (281 entries): markup-parser detail templates
    /* 5.0 */ "",
    /* 5.1 */ "",
    /* 5.2 */ "Two or more added function names are \"^XB\" when uppercased.",
    /* 5.3 */ "An added function has been given the name \"^XC\".",
    /* 5.4 */
    "For the declared element^{next is plural:s} ^ELD, ^{element is null :#PCDATA| :the element "
    "\"^ES\"} is ambiguous in the content model.",
    /* 5.5 */
    "In the ATTLIST for ^{defining elements:element ^ELD|:notation ^NLD}, the total number of "
    "attribute names and name tokens is more than ^QA.",
    /* 5.6 */ "The entity being referenced again is \"^{selected parameter entity:%}^TS\".",
    /* 5.7 */
    "In the start tag for element \"^EC\", the processed length of all attributes exceeds ^QS.",
    /* 5.8 */
    "In the ^{in prolog:declaration for entity \"^TD\"|:start tag for element \"^EC\"}, the "
    "specified value of attribute \"^AS\" is not equal to the declared default value (the "
    "difference is in the text \"^XB\").",
    /* 5.9 */ "The invalid short reference string is \"^XB\".",
    /* 5.10 */ "The capacity set is \"^TPC\".",
    /* 5.11 */ "The largest allowed capacity value is ^CXI, but the specified value is ^XC.",
    /* 5.12 */ "",
    /* 5.13 */ "\"O\" is used as the start tag minimization for ^ELD.",
    /* 5.14 */ "The character reference is \"^XC\".",
    /* 5.15 */ "The character set is \"^TPC\".",
    /* 5.16 */ "The delimiter string (with the following delimiter) is \"^XB\".",
    /* 5.17 */ "The general delimiter string is \"^XB\".",
    /* 5.18 */ "The general delimiter string is \"^XB\".",
    /* 5.19 */ "The short reference delimiter string is \"^XB\".",
    /* 5.20 */ "The short reference delimiter string is \"^XB\".",
    /* 5.21 */ "The \"NET\" delimiter string is \"^XB\".",
    /* 5.22 */ "The element is \"^ES\" and the CONREF attribute is \"^AS\".",
    /* 5.23 */ "",
    /* 5.24 */ "",
    /* 5.25 */ "The undefined entity is \"^TS\".",
    /* 5.26 */
    "The default value of attribute \"^AS\" of element \"^ES\" uses the undefined entity \"^TS\".",
    /* 5.27 */ "",
    /* 5.28 */
    "^{current element:The open element^{next is plural:s are|: is} ^ELO.}^{element ends "
    "allowed:^ZNThe following element^{next is plural:s} can end: ^POE.}^{elements allowed:^ZNThe "
    "following element^{next is plural:s} can start: ^POT.}^{document end allowed:^ZNThe SGML "
    "document can end.}",
    /* 5.29 */
    "The open element^{next is plural:s are|: is} ^ELO.^{element ends allowed:^ZNThe following "
    "element^{next is plural:s} can end: ^POE.}^{elements allowed:^ZNThe following element^{next "
    "is plural:s} can start: ^POT.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.30 */
    "The open element^{next is plural:s are|: is} ^ELO.^{element ends allowed:^ZNThe following "
    "element^{next is plural:s} can end: ^POE.}^{elements allowed:^ZNThe following element^{next "
    "is plural:s} can start: ^POT.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.31 */
    "The open element^{next is plural:s are|: is} ^ELO.^{element ends allowed:^ZNThe following "
    "element^{next is plural:s} can end: ^POE.}^{elements allowed:^ZNThe following element^{next "
    "is plural:s} can start: ^POT.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.32 */
    "The open element^{next is plural:s are|: is} ^ELO.^{element ends allowed:^ZNThe following "
    "element^{next is plural:s} can end: ^POE.}^{elements allowed:^ZNThe following element^{next "
    "is plural:s} can start: ^POT.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.33 */
    "The general entity is \"^TS\".^ZNThe open element^{next is plural:s are|: is} ^ELO.^{element "
    "ends allowed:^ZNThe following element^{next is plural:s} can end: ^POE.}^{elements "
    "allowed:^ZNThe following element^{next is plural:s} can start: ^POT.}^{document end "
    "allowed:^ZNThe SGML document can end.}",
    /* 5.34 */ "The declaration is for \"^XC\".",
    /* 5.35 */ "",
    /* 5.36 */ "In the ATTLIST for element^{next is plural:s} ^ELD, the ID attribute is \"^AS\".",
    /* 5.37 */ "In the ATTLIST for notation^{next is plural:s} ^NLD, the ^AT attribute is \"^AS\".",
    /* 5.38 */ "The document type is ^{base element known:\"^EB\"|:unknown}.",
    /* 5.39 */
    "The element is \"^ES\".^{current element:^ZNThe open element^{next is plural:s are|: is} "
    "^ELO.}^{element ends allowed:^ZNThe following element^{next is plural:s} can end: "
    "^POE.}^{elements allowed:^ZNThe following element^{next is plural:s} can start: ^POT.}^{text "
    "is allowed:^ZNText is allowed.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.40 */
    "The element is \"^ES\".^{current element:^ZNThe open element^{next is plural:s are|: is} "
    "^ELO.}^{element ends allowed:^ZNThe following element^{next is plural:s} can end: "
    "^POE.}^{elements allowed:^ZNThe following element^{next is plural:s} can start: ^POT.}^{text "
    "is allowed:^ZNText is allowed.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.41 */
    "The open element^{next is plural:s are|: is} ^ELO.^{element ends allowed:^ZNThe following "
    "element^{next is plural:s} can end: ^POE.}^{elements allowed:^ZNThe following element^{next "
    "is plural:s} can start: ^POT.}^{text is allowed:^ZNText is allowed.}",
    /* 5.42 */
    "The following element^{next is plural:s} can start: ^POT.^{text is allowed:^ZNText is "
    "allowed.}",
    /* 5.43 */
    "The rank stem is \"^ES\".^ZNThe open element^{next is plural:s are|: is} ^ELO.^{element ends "
    "allowed:^ZNThe following element^{next is plural:s} can end: ^POE.}^{elements allowed:^ZNThe "
    "following element^{next is plural:s} can start: ^POT.}^{text is allowed:^ZNText is "
    "allowed.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.44 */ "The excluded element is \"^EC\".",
    /* 5.45 */ "In the start tag for element \"^EC\", the ^AC attribute \"^AS\" = \"^TS\".",
    /* 5.46 */
    "In the start tag for element \"^EC\", the defaulted attribute \"^AS\" uses the entity "
    "\"^TS\".",
    /* 5.47 */
    "In the ATTLIST for element \"^ES\", the default value of attribute \"^AS\" uses the entity "
    "\"^TS\".",
    /* 5.48 */
    "In the ^{in prolog:declaration of entity \"^TD\"|:start tag for element \"^EC\"}, attribute "
    "\"^AS\" references entity \"^TS\".",
    /* 5.49 */ "In the content of element \"^EC\", the entity \"^TS\" is referenced.",
    /* 5.50 */ "",
    /* 5.51 */ "The type of marked section is \"^XC\".",
    /* 5.52 */
    "The first invalid character is ^{printable character:\"^XFV\"|:character number ^XDFV}.",
    /* 5.53 */
    "The first invalid character is ^{printable character:\"^XFV\"|:character number ^XDFV}.",
    /* 5.54 */ "In the declaration for entity \"%^TD\", the type must not be ^XC.",
    /* 5.55 */ "In the declaration for entity \"%^TD\", the type must not be ^XC.",
    /* 5.56 */ "The element is \"^EC\".",
    /* 5.57 */
    "The element is \"^ES\".^{current element:^ZNThe open element^{next is plural:s are|: is} "
    "^ELO.}^{element ends allowed:^ZNThe following element^{next is plural:s} can end: "
    "^POE.}^{elements allowed:^ZNThe following element^{next is plural:s} can start: ^POT.}^{text "
    "is allowed:^ZNText is allowed.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.58 */ "The switched first character is character number ^XDFV.",
    /* 5.59 */ "The switched second character is character number ^XDFV.",
    /* 5.60 */
    "The first invalid character is ^{printable character:\"^XFV\"|:character number ^XDFV}.",
    /* 5.61 */
    "The first invalid character is ^{printable character:\"^XFV\"|:character number ^XDFV}.",
    /* 5.62 */
    "^{current element:^ZNThe open element^{next is plural:s are|: is} ^ELO.}^{element ends "
    "allowed:^ZNThe following element^{next is plural:s} can end: ^POE.}^{elements allowed:^ZNThe "
    "following element^{next is plural:s} can start: ^POT.}^{text is allowed:^ZNText is "
    "allowed.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.63 */ "The following significant characters are unmapped: \"^XB\".",
    /* 5.64 */ "The reserved name is \"^XC\".",
    /* 5.65 */ "The shunned character is character number ^XC.",
    /* 5.66 */ "The switched first character number is ^XC.",
    /* 5.67 */ "The switched second character number is ^XC.",
    /* 5.68 */
    "The element \"^ES\" will not be associated with the ^{map is empty:#EMPTY map|:map \"^RS\"}.",
    /* 5.69 */
    "The end-tag is for element or rank stem \"^XC\".^ZNThe following element^{next is plural:s} "
    "can start: ^POT.^{text is allowed:^ZNText is allowed.}",
    /* 5.70 */
    "The entity is ^{entity is input document:the input document|entity is dtd file:the document "
    "type definition file|:\"^{current parameter entity:%}^TC\"}.",
    /* 5.71 */
    "The entity is ^{entity is input document:the input document|entity is dtd file:the document "
    "type definition file|:\"^{current parameter entity:%}^TC\"}.",
    /* 5.72 */
    "The entity is ^{entity is input document:the input document|entity is dtd file:the document "
    "type definition file|:\"^{current parameter entity:%}^TC\"}, and the current element is "
    "\"^EC\".",
    /* 5.73 */ "",
    /* 5.74 */
    "The entity is ^{entity is input document:the input document|entity is dtd file:the document "
    "type definition file|:\"^{current parameter entity:%}^TC\"}.",
    /* 5.75 */
    "The entity is ^{entity is input document:the input document|entity is dtd file:the document "
    "type definition file|:^{current parameter entity:%}\"^TC\"}.",
    /* 5.76 */
    "The entity being opened is \"^{selected parameter entity:%}^TS\", and there are already ^QE "
    "entities opened (in addition to the document entity).",
    /* 5.77 */
    "The following element^{next is plural:s} can start: ^POT.^{text is allowed:^ZNText is "
    "allowed.}",
    /* 5.78 */ "",
    /* 5.79 */ "The general delimiter string is \"^XB\".",
    /* 5.80 */ "The general delimiter string is \"^XB\".",
    /* 5.81 */ "",
    /* 5.82 */ "The general entity is \"^TD\".",
    /* 5.83 */ "The number of names or tokens exceeds ^QG.",
    /* 5.84 */
    "In the content model for element^{next is plural:s} ^ELD, the number of tokens exceeds ^QI.",
    /* 5.85 */
    "In the content model for element^{next is plural:s} ^ELD, the nesting level exceeds ^QH.",
    /* 5.86 */
    "In the start tag for \"^EC\", the number of IDREF, IDREFS, ENTITY and ENTITIES names in "
    "attribute values exceeds ^QG.",
    /* 5.87 */ "",
    /* 5.88 */ "The element is \"^ES\".",
    /* 5.89 */ "The element^{next is plural:s are|: is} ^ELD.",
    /* 5.90 */
    "The entity is ^{entity is input document:the input document|entity is dtd file:the document "
    "type definition file|:\"^{selected parameter entity:%}^TC\"}.",
    /* 5.91 */ "The minimum literal is \"^XB\".",
    /* 5.92 */ "In the ATTLIST for notation ^NLD, attribute \"^AS\" is declared as ^AC.",
    /* 5.93 */
    "In the ^{ defining elements:ATTLIST for element ^ELD, the default value of| defining "
    "notations:ATTLIST for notation ^NLD, the default value of| in prolog:declaration for entity "
    "\"^TD\", the specified value of| :start tag for element \"^ES\",} attribute \"^AS\" is "
    "invalid.^{buffered text: The error is in the text \"^XB\".}",
    /* 5.94 */ "The literal is longer than ^QL.",
    /* 5.95 */ "The public identifier is longer than 240 (the reference value of LITLEN).",
    /* 5.96 */ "",
    /* 5.97 */ "The number of nested marked sections exceeds ^QT.",
    /* 5.98 */ "",
    /* 5.99 */
    "In the ^{in prolog:declaration for entity \"^TD\"|:start tag for element \"^EC\"}, attribute "
    "\"^AS\" is incorrectly specified.",
    /* 5.100 */ "",
    /* 5.101 */ "",
    /* 5.102 */ "The element is \"^EC\".",
    /* 5.103 */ "The element is \"^EC\".",
    /* 5.104 */ "The element is \"^EC\".",
    /* 5.105 */ "",
    /* 5.106 */
    "Attribute^{next is plural:s} ^ALR of element ^{last is plural:\"^EC\" are|:\"^EC\" is} "
    "REQUIRED.",
    /* 5.107 */ "The element is \"^EC\".",
    /* 5.108 */ "",
    /* 5.109 */ "The element is \"^EC\".",
    /* 5.110 */ "The element is \"^EC\".",
    /* 5.111 */ "",
    /* 5.112 */ "",
    /* 5.113 */
    "The found name is \"^XC\", the element is \"^ES\".^{current element:^ZNThe open element^{next "
    "is plural:s are|: is} ^ELO.}^{element ends allowed:^ZNThe following element^{next is "
    "plural:s} can end: ^POE.}^{elements allowed:^ZNThe following element^{next is plural:s} can "
    "start: ^POT.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.114 */
    "The found name is \"^XC\", the element is \"^EC\".^{current element:^ZNThe open element^{next "
    "is plural:s are|: is} ^ELO.}^{element ends allowed:^ZNThe following element^{next is "
    "plural:s} can end: ^POE.}^{elements allowed:^ZNThe following element^{next is plural:s} can "
    "start: ^POT.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.115 */ "The found name is \"^XC\", the general entity is \"^TS\".",
    /* 5.116 */ "The found name is \"^XC\", the parameter entity is \"%^TS\".",
    /* 5.117 */ "The element^{next is plural:s being declared are|: being declared is} ^ELD.",
    /* 5.118 */ "The element^{next is plural:s being declared are|: being declared is} ^ELD.",
    /* 5.119 */ "",
    /* 5.120 */ "The extra DOCTYPE is for \"^XC\".",
    /* 5.121 */ "The short reference delimiter string is \"^XB\".",
    /* 5.122 */
    "In the ATTLIST for element^{next is plural:s} ^ELD, the extra ID attribute is \"^AS\".",
    /* 5.123 */
    "In the ATTLIST for element^{next is plural:s} ^ELD, the extra NOTATION attribute is \"^AS\".",
    /* 5.124 */ "The number of characters in \"^XB\" exceeds ^QN.",
    /* 5.125 */ "The number of characters in the number in \"^XC\" exceeds ^QN.",
    /* 5.126 */ "The number of characters in \"^XB\", plus the length of the pero, exceeds ^QN.",
    /* 5.127 */ "The number of characters in \"^XB\" exceeds ^QN.",
    /* 5.128 */ "",
    /* 5.129 */ "",
    /* 5.130 */
    "In the ^{defining elements:ATTLIST for element ^ELD, the default| defining notations:ATTLIST "
    "for notation ^NLD, the default| in prolog:declaration for entity \"^TD\", the specified| "
    ":start tag for element \"^ES\",} value for the ^AC attribute \"^AS\" is empty.",
    /* 5.131 */ "The document type is \"^EB\".",
    /* 5.132 */
    "The rank stem is \"^ES\".^ZNThe open element^{next is plural:s are|: is} ^ELO.^{element ends "
    "allowed:^ZNThe following element^{next is plural:s} can end: ^POE.}^{elements allowed:^ZNThe "
    "following element^{next is plural:s} can start: ^POT.}^{text is allowed:^ZNText is "
    "allowed.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.133 */ "",
    /* 5.134 */ "",
    /* 5.135 */ "The element ended by the tag is \"^EC\".",
    /* 5.136 */ "The element started by the tag is \"^EC\".",
    /* 5.137 */
    "In the ^{in prolog:declaration for entity \"^TD\"|:start tag for element \"^EC\"}, attribute "
    "\"^AS\" is specified just using \"^XC\".",
    /* 5.138 */ "In the ATTLIST for the EMPTY element \"^ES\" the NOTATION attribute is \"^AS\".",
    /* 5.139 */
    "In the start tag for element \"^EC\", the NOTATION attribute is \"^AFN\" and the CONREF "
    "attribute is \"^AFC\".",
    /* 5.140 */ "The character's character number is ^XDC.",
    /* 5.141 */
    "The non-minimal data character is ^{printable text:\"^XC\"|:character number ^XDC}.",
    /* 5.142 */ "The non-significant shunned character is character number ^XDFV.",
    /* 5.143 */
    "The content model in the declaration of element^{next is plural:s} ^ELD contains a misplaced "
    "occurrence indicator.",
    /* 5.144 */
    "The content model in the declaration of element^{next is plural:s} ^ELD contains a misplaced "
    "occurrence indicator.",
    /* 5.145 */ "The element^{next is plural:s are|: is} ^ELD.",
    /* 5.146 */ "The entity is \"%^XC\".",
    /* 5.147 */ "The number of characters in the pero delimiter is greater than or equal to ^QN.",
    /* 5.148 */ "The entity is \"%^TS\".",
    /* 5.149 */ "The entity is \"%^TS\".",
    /* 5.150 */ "The number of characters in the processing instruction exceeds ^QP.",
    /* 5.151 */
    "The EMPTY element \"^ES\" has previously been defined with the CONREF attribute \"^AS\".",
    /* 5.152 */
    "The EMPTY element \"^ES\" has previously been defined with the NOTATION attribute \"^AS\".",
    /* 5.153 */ "In the ATTLIST for element \"^ES\", the attribute \"^AS\" is REQUIRED.",
    /* 5.154 */
    "In the ATTLIST for notation \"^NS\", which was previously associated with the entity \"^TS,\" "
    "the attribute \"^AS\" is REQUIRED.",
    /* 5.155 */
    "In the ATTLIST for notation \"^NS\", which was previously associated with the entity \"^TS,\" "
    "the attribute \"^AS\" is ^AT.",
    /* 5.156 */ "The public identifier is \"^XB\".",
    /* 5.157 */ "The public identifier is \"^XB\".",
    /* 5.158 */ "The public identifier is \"^XB\".",
    /* 5.159 */ "The public identifier is \"^XB\".",
    /* 5.160 */ "The public identifier is \"^XB\".",
    /* 5.161 */ "The public identifier is \"^XB\".",
    /* 5.162 */ "The public identifier is \"^XB\".",
    /* 5.163 */ "The public identifier is \"^XB\".",
    /* 5.164 */ "The public identifier is \"^XB\".",
    /* 5.165 */ "The public identifier is \"^XB\".",
    /* 5.166 */ "The public identifier is \"^XB\".",
    /* 5.167 */ "The specified value is ^XC.",
    /* 5.168 */ "The largest allowed quantity value is ^CXI, but the specified value is ^XC.",
    /* 5.169 */ "",
    /* 5.170 */ "The element name \"^ES\" is also used as a rank stem.",
    /* 5.171 */
    "In the start tag for element \"^EC\", the element is specified using its rank stem.",
    /* 5.172 */ "In the end tag for element \"^EC\", the element is specified using its rank stem.",
    /* 5.173 */ "The function character's number is ^XC.",
    /* 5.174 */
    "The required element is \"^ES\".^ZNThe open element^{next is plural:s are|: is} ^ELO.",
    /* 5.175 */
    "In the ATTLIST for ^{defining elements:element ^ELD|:notation ^NLD}, the attribute \"^AS\" is "
    "multiply defined.",
    /* 5.176 */
    "The ^{element is null:notation \"^NS\"|:element \"^ES\"} has more than one ATTLIST.",
    /* 5.177 */ "",
    /* 5.178 */ "The first redefined character is character number ^XDFV.",
    /* 5.179 */ "The redefined function character name is \"^XC\".",
    /* 5.180 */
    "In the ATTLIST for ^{defining elements:element ^ELD|:notation ^NLD}, \"^XC\" is allowed as "
    "the value of more than one attribute.",
    /* 5.181 */ "",
    /* 5.182 */ "The element is \"^ES\".",
    /* 5.183 */
    "In the declaration of element^{next is plural:s} ^ELD, the name \"^ES\" is repeated in an "
    "exclusion or inclusion group.",
    /* 5.184 */ "The entity is \"^TD\".",
    /* 5.185 */ "The general delimiter is ^XC.",
    /* 5.186 */
    "The first reassigned LCNMCHAR is ^{printable character:\"^XFV\"|:character number ^XDFV}.",
    /* 5.187 */
    "The first reassigned character is ^{printable character:\"^XFV\"|:character number ^XDFV}.",
    /* 5.188 */ "The SHORTREF map is \"^RS\".",
    /* 5.189 */ "The SHORTREF map is \"^RS\" and the delimiter string is \"^XB\".",
    /* 5.190 */ "The notation is \"^NS\".",
    /* 5.191 */ "The entity is \"%^TD\".",
    /* 5.192 */ "",
    /* 5.193 */ "The first redefined character is character number ^XDFV.",
    /* 5.194 */ "The reserved name is \"^XC\".",
    /* 5.195 */ "",
    /* 5.196 */ "",
    /* 5.197 */ "The reference general delimiter is \"^XB\".",
    /* 5.198 */ "The reference general delimiter is \"^XB\".",
    /* 5.199 */ "The reference general delimiter is \"^XB\".",
    /* 5.200 */ "The reserved name is \"^XB\".",
    /* 5.201 */ "The short reference delimiter is \"^XB\".",
    /* 5.202 */ "The short reference delimiter is \"^XB\".",
    /* 5.203 */ "The short reference delimiter is \"^XB\".",
    /* 5.204 */ "The replacement reserved name is \"^XC\".",
    /* 5.205 */ "The element \"^ES\" has one or more REQUIRED attributes.",
    /* 5.206 */ "The reserved name is \"^XC\".",
    /* 5.207 */
    "In the ^{in prolog:declaration of entity \"^TD\"|:start tag for element \"^ES\"}, attribute "
    "\"^AS\" is respecified.",
    /* 5.208 */
    "In the ^{in prolog:declaration of entity \"^TD\"|:start tag for element \"^ES\"}, attribute "
    "\"^AS\" is respecified.",
    /* 5.209 */ "In the start tag for element \"^EC\", the ID attribute \"^AS\"=\"^XB\".",
    /* 5.210 */ "The element is \"^ES\".",
    /* 5.211 */
    "In the ATTLIST for ^{defining elements:element^{next is plural:s} ^ELD|:notation^{next is "
    "plural:s} ^NLD}, attribute \"^AS\" allows the value \"^XC\" more than once.",
    /* 5.212 */ "The element \"^ES\" is repeated in the ATTLIST.",
    /* 5.213 */ "The notation \"^NS\" is repeated in the ATTLIST.",
    /* 5.214 */
    "In the USEMAP for short reference map ^{map is empty:#EMPTY map|:map \"^RS\"}, the element "
    "\"^ES\" is repeated.",
    /* 5.215 */ "The short reference delimiter is \"^XB\".",
    /* 5.216 */ "",
    /* 5.217 */ "The unassigned or multiply assigned character or characters are: \"^XB\".",
    /* 5.218 */ "The unassigned or multiply assigned character or characters are: \"^XB\".",
    /* 5.219 */
    "The unassigned or multiply assigned character is ^{printable character:\"^XFV\"|:character "
    "number ^XDFV}.",
    /* 5.220 */ "",
    /* 5.221 */ "The start tag for element \"^EC\" exceeds a nesting level of ^QT.",
    /* 5.222 */ "The largest allowed SUBDOC count is ^CXI, but the specified value is ^XC.",
    /* 5.223 */
    "The entity is ^{defined entity is default:the default general entity (#DEFAULT)|:\"^TD\"}.",
    /* 5.224 */ "",
    /* 5.225 */ "",
    /* 5.226 */ "The length of the processed start tag exceeds ^QU.",
    /* 5.227 */
    "In the ^{ defining elements:ATTLIST for element ^ELD, the default value of| defining "
    "notations:ATTLIST for notation ^NLD, the default value of| in prolog:declaration for entity "
    "\"^TD\", the specified value of| :start tag for element \"^ES\",} the ^AC attribute \"^AS\" "
    "has more than one value.",
    /* 5.228 */ "",
    /* 5.229 */ "The function character is character number ^XC.",
    /* 5.230 */
    "The entity is ^{entity is input document:the input document|entity is dtd file:the document "
    "type definition file|:\"^{current parameter entity:%}^TC\"}.",
    /* 5.231 */
    "The entity is ^{entity is input document:the input document|entity is dtd file:the document "
    "type definition file|:\"^{current parameter entity:%}^TC\"}.",
    /* 5.232 */
    "The entity is ^{entity is input document:the input document|entity is dtd file:the document "
    "type definition file|:\"^{current parameter entity:%}^TC\"}.",
    /* 5.233 */ "",
    /* 5.234 */
    "The entity is ^{entity is input document:the input document|entity is dtd file:the document "
    "type definition file|:\"^{current parameter entity:%}^TC\"}.",
    /* 5.235 */
    "In the ^{in prolog:declaration for entity \"^TD\"|:start tag for element \"^EC\"}, the "
    "unknown attribute \"^XC\" is used.^ZN^{allowed attributes:Allowed attributes for the ^{in "
    "prolog:notation|:element} are ^ALE.|:No attributes are allowed for the ^{in prolog:notation "
    "\"^NS\".|:element \"^EC\".}}",
    /* 5.236 */
    "In the ^{in prolog:declaration of entity \"^TD\"|:start tag for element \"^EC\"}, ^AC "
    "attribute \"^AS\" = \"^XB\".",
    /* 5.237 */
    "The name is \"^XC\".^{current element:^ZNThe open element^{next is plural:s are|: is} "
    "^ELO.}^{element ends allowed:^ZNThe following element^{next is plural:s} can end: "
    "^POE.}^{elements allowed:^ZNThe following element^{next is plural:s} can start: ^POT.}^{text "
    "is allowed:^ZNText is allowed.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.238 */
    "The name is \"^XC\".^{current element:^ZNThe open element^{next is plural:s are|: is} "
    "^ELO.}^{element ends allowed:^ZNThe following element^{next is plural:s} can end: "
    "^POE.}^{elements allowed:^ZNThe following element^{next is plural:s} can start: ^POT.}^{text "
    "is allowed:^ZNText is allowed.}^{document end allowed:^ZNThe SGML document can end.}",
    /* 5.239 */ "The element name is \"^ES\".",
    /* 5.240 */ "For entity \"^TS\", and SHORTREF map \"^RS\".",
    /* 5.241 */
    "In the start tag for element \"^EC\", the ^AC attribute \"^AS\" uses the entity name \"^XB\".",
    /* 5.242 */
    "In the ATTLIST for element \"^EC\", the default value for attribute \"^AS\" uses the entity "
    "name \"^TS\".",
    /* 5.243 */
    "In the ATTLIST for element \"^ES\", the default value for attribute \"^AS\" uses the entity "
    "name \"^TS\".",
    /* 5.244 */ "The undefined entity is \"^TS\".",
    /* 5.245 */ "The undefined map \"^RS\" is used in a USEMAP declaration in the DTD.",
    /* 5.246 */ "The notation is \"^NS\".",
    /* 5.247 */
    "The notation \"^NS\" is used in the declaration of ^{entity is default:the default general "
    "entity (#DEFAULT)|:entity \"^TS\"}.",
    /* 5.248 */ "In the start tag for element \"^EC\", the NOTATION attribute \"^AS\" = \"^XB\".",
    /* 5.249 */
    "In the start tag for element \"^EC\", the default value of the NOTATION attribute "
    "\"^AS\"=\"^NS\".",
    /* 5.250 */ "In the ATTLIST for element \"^ES\", NOTATION attribute \"^AS\"=\"^NS\".",
    /* 5.251 */ "The name is \"%^XC\".",
    /* 5.252 */ "In the declaration of SHORTREF map \"^RS\", the string \"^XB\" is not allowed.",
    /* 5.253 */ "For IDREF value \"^XB\".",
    /* 5.254 */ "",
    /* 5.255 */ "The named character reference is \"^XC\".",
    /* 5.256 */ "The invalid keyword is \"^XC\".",
    /* 5.257 */
    "^{current text:The unrecognized text is \"^XC\".|:An entity end has been encountered where it "
    "is not allowed.}",
    /* 5.258 */ "The element with unsatisfied content is \"^EC\".",
    /* 5.259 */
    "In the ^{in prolog:declaration for entity \"^TD\"|:start tag for element \"^ES\"}, the "
    "REQUIRED attribute \"^AS\" is not specified.",
    /* 5.260 */
    "In the ^{in prolog:declaration for entity \"^TD\"|:start tag for element \"^EC\"}, ^AT "
    "attribute \"^AS\" is not specified.",
    /* 5.261 */
    "In the start tag for element \"^EC\", the CURRENT attribute \"^AS\" has not been specified.",
    /* 5.262 */ "The public identifier of the base character set is \"^XB\".",
    /* 5.263 */ "The unreferenced ID attribute value is \"^XB\".",
    /* 5.264 */
    "In the ATTLIST for ^{defining elements:element^{next is plural:s} ^ELD|:notation^{next is "
    "plural:s} ^NLD}, ^AC attribute \"^AS\" = \"^XB\".",
    /* 5.265 */
    "The undefined map \"^XC\" is used in a USEMAP declaration in the instance.^{current "
    "element:^ZNThe open element^{next is plural:s are|: is} ^ELO.}",
    /* 5.266 */
    "In the ATTLIST for element \"^ES\", NOTATION attribute \"^AS\" allows the undefined notation "
    "\"^NS\" as a value.",
    /* 5.267 */ "",
    /* 5.268 */ "",
    /* 5.269 */ "",
    /* 5.270 */ "",
    /* 5.271 */ "The attribute value should be quoted like: \"^XC\".",
    /* 5.272 */ "",
    /* 5.273 */ "",
    /* 5.274 */ "The element is \"^EC\".",
    /* 5.275 */ "The character's character number is ^XDC.",
    /* 5.276 */ "In the start tag for element \"^ES\", attribute \"^AS\" is respecified.",
    /* 5.277 */ "The name is \"^XC\". The opened element^{next is plural:s are|: is} ^PLE.",
    /* 5.278 */ "",
    /* 5.279 */ "The reference is \"^XC\".",
    /* 5.280 */ "The invalid keyword is \"^XC\".",
};
