// The 166 reserved names of the reference concrete syntax, in ascending order;
// token code = 55 + index. The class letter says where a name is reserved:
// D markup declarations and the document, F the SGML declaration only, E RE,
// S RS, B SPACE.
#include "markup/kernel/kernel.h"

// Two parallel constant tables give the spelling of each reserved name and, at the same index, the
// letter of its class. A token code minus 55 selects an entry in both: DOCTYPE has index 24, so
// its code is 79 and its letter is D; YES, the last at 165, has code 220. Inserting or moving a
// name shifts the codes of those behind it, so the class letters must move in step. Being const at
// namespace scope, the tables are visible to other sources only if an extern declaration precedes
// them.
const char* const VHkrn_reservedNames[VHkrn_reservedNameCount] = {
    "AND",      "ANY",      "APPINFO",  "ATTCAP",   "ATTCHCAP", "ATTCNT",   "ATTLIST",  "ATTSPLEN",
    "AVGRPCAP", "BASESET",  "BSEQLEN",  "CAPACITY", "CDATA",    "CHARSET",  "COM",      "CONCUR",
    "CONREF",   "CONTROLS", "CRO",      "CURRENT",  "DATATAG",  "DEFAULT",  "DELIM",    "DESCSET",
    "DOCTYPE",  "DOCUMENT", "DSC",      "DSO",      "DTAGLEN",  "DTEMPLEN", "DTGC",     "DTGO",
    "ELEMCAP",  "ELEMENT",  "EMPTY",    "ENDTAG",   "ENTCAP",   "ENTCHCAP", "ENTITIES", "ENTITY",
    "ENTLVL",   "ERO",      "ETAGO",    "EXGRPCAP", "EXNMCAP",  "EXPLICIT", "FEATURES", "FIXED",
    "FORMAL",   "FUNCHAR",  "FUNCTION", "GENERAL",  "GRPC",     "GRPCAP",   "GRPCNT",   "GRPGTCNT",
    "GRPLVL",   "GRPO",     "HCRO",     "ID",       "IDCAP",    "IDLINK",   "IDREF",    "IDREFCAP",
    "IDREFS",   "IGNORE",   "IMPLICIT", "IMPLIED",  "INCLUDE",  "INITIAL",  "INSTANCE", "LCNMCHAR",
    "LCNMSTRT", "LINK",     "LINKTYPE", "LIT",      "LITA",     "LITLEN",   "LKNMCAP",  "LKSETCAP",
    "MAPCAP",   "MD",       "MDC",      "MDO",      "MINIMIZE", "MINUS",    "MS",       "MSC",
    "MSICHAR",  "MSOCHAR",  "MSSCHAR",  "NAME",     "NAMECASE", "NAMECHAR", "NAMELEN",  "NAMES",
    "NAMESTRT", "NAMING",   "NDATA",    "NESTC",    "NET",      "NMTOKEN",  "NMTOKENS", "NO",
    "NONE",     "NORMSEP",  "NOTATION", "NOTCAP",   "NOTCHCAP", "NUMBER",   "NUMBERS",  "NUTOKEN",
    "NUTOKENS", "O",        "OMITTAG",  "OPT",      "OR",       "OTHER",    "PCDATA",   "PERO",
    "PI",       "PIC",      "PILEN",    "PIO",      "PLUS",     "POSTLINK", "PUBLIC",   "QUANTITY",
    "RANK",     "RCDATA",   "RE",       "REFC",     "REP",      "REQUIRED", "RESTORE",  "RNI",
    "RS",       "SCOPE",    "SDATA",    "SEPCHAR",  "SEQ",      "SGML",     "SGMLREF",  "SHORTTAG",
    "SHORTREF", "SHUNCHAR", "SIMPLE",   "SPACE",    "STAGO",    "STARTTAG", "SUBDOC",   "SWITCHES",
    "SYNTAX",   "SYSTEM",   "TAGC",     "TAGLEN",   "TAGLVL",   "TEMP",     "TOTALCAP", "UCNMCHAR",
    "UCNMSTRT", "UNUSED",   "USELINK",  "USEMAP",   "VI",       "YES",
};

// The adjacent literals join into one string of 60 + 60 + 46 = 166 letters, so the line breaks
// carry no meaning: the second literal starts at IDCAP (60), the third at PI (120). The extra
// array element holds the terminating NUL. A missing letter would still compile, yet would shift
// the class of the names after it.
const char VHkrn_reservedNameClasses[VHkrn_reservedNameCount + 1] =
    "FDFFFFDFFFFFDFFFDFFDFDFFDFFFFFFFFDDDFFDDFFFFFFFDFFFFFFFFFFFD"
    "FDDFDDFDDDFFFDFFFFFFFDFFFFDFFFFDFFFDFFDFFDDFFFDFFDDDDDFFFFDF"
    "DFFFFDDFFDEFFDDFSFDFFFFFDFDBFDDFFDFFFDFFFFDDFF";
