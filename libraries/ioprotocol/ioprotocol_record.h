/* The I/O-protocol object: how the data of a TCP connection is framed.
 *
 * ZQIOPROT makes these objects and the TCP library reads them directly; the
 * two libraries share this layout and nothing else. An object is one
 * allocation of an IOProtocol; an end-delimited protocol also owns one
 * IOProtocolInfo, whose two search tables the TCP library fills for its
 * end-mark search. No object means the raw protocol.
 *
 * This header is C and C++. */
#pragma once

#include <limits.h>
#include <stdint.h>

#include "zqxf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The framings. The raw one has no object. */
typedef enum IOProtocolType {
    IOProtocol_Unsupported = 0, /* an object whose making failed */
    IOProtocol_Raw = 1,
    IOProtocol_SinglePacket = 2,
    IOProtocol_MultiPacket = 3,
    IOProtocol_EndDelimited = 4
} IOProtocolType;

/* The longest end mark; the shortest is one byte. */
#define IOPROTOCOL_MAX_END_MARK 64
/* One bad-character entry per byte value. */
#define IOPROTOCOL_ALPHABET_SIZE (UCHAR_MAX + 1)

typedef struct IOProtocolInfo {
    int32_t BadCharacterTable[IOPROTOCOL_ALPHABET_SIZE];
    int32_t GoodSuffixTable[IOPROTOCOL_MAX_END_MARK + 1];
    /* The end mark, which may hold any byte values, followed by a NUL. */
    char EndMark[IOPROTOCOL_MAX_END_MARK + 1];
    int32_t EndMarkLength;
} IOProtocolInfo;

typedef struct IOProtocol {
    ZQ_ZqxHeader_t Header; /* filled through slot 98 */
    int32_t UsageCount; /* references held; 1 when made */
    int32_t ProtocolType; /* an IOProtocolType */
    int32_t CanAllowReopen;
    IOProtocolInfo* ProtocolInfo; /* end-delimited only, else null */
} IOProtocol;

#ifdef __cplusplus
}
#endif
