/* The function library of the external-function tests.
 *
 * xl_script runs a script given as its first argument, a VALUE STREAM: one
 * command per line (or separated by ';'), each calling one or a few slots
 * and writing what they answered to the program's current output, one line
 * a command:
 *
 *     command args -> result [fi=N]
 *
 * "fi" is the failure indicator that slot 1 reports on the same handle right
 * after the slot (shown when it is not 0). Arguments are integers, 'texts'
 * (no escapes) and the word null for a null pointer. Shelf commands work on
 * the current shelf, chosen by arg, counterarg, streamarg, switcharg or
 * byname. Source commands work on the last source a slot returned.
 *
 * xl_describe writes what it finds about every argument; xl_increment
 * returns its first argument plus one (the call-cost benchmark); xl_sum
 * returns the sum of its counter and switch arguments as its declared
 * result type. The start
 * and end hooks write a line to standard error when QT_EXTLIB_TRACE is set;
 * the start hook answers QT_EXTLIB_START (1 when unset). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zqxf.h"

#define EXPORT __attribute__((visibility("default")))

typedef VHxf_apiHandle H;

/* The state of one script run. */
typedef struct Script {
    H* call;
    H* shelf; /* the current shelf handle */
    H* source; /* the last source returned */
    H* info; /* the last argument-information handle */
    ZQXF_CountedString* string; /* the last allocated or temporary string */
    const char* p; /* the command being read */
    char line[4096];
    size_t used;
} Script;

/* Output ------------------------------------------------------------------ */

static void put(Script* s, const char* text, size_t n) {
    size_t room = s->used < sizeof s->line - 1 ? sizeof s->line - 1 - s->used : 0;
    if (n > room) n = room;
    memcpy(s->line + s->used, text, n);
    s->used += n;
}

static void puts_(Script* s, const char* text) { put(s, text, strlen(text)); }

static void putnum(Script* s, long n) {
    char b[32];
    snprintf(b, sizeof b, "%ld", n);
    puts_(s, b);
}

/* Ends a line with a failure indicator read before (shown when not 0). */
static void endlinefi(Script* s, int32_t fi) {
    if (fi != 0) {
        puts_(s, " fi=");
        putnum(s, fi);
    }
    put(s, "\n", 1);
    s->call->table->OutputText(s->call, (int32_t)s->used, s->line);
    s->used = 0;
}

/* Ends a line with the result and the failure indicator of the handle. */
static void endline(Script* s, H* h) {
    endlinefi(s, h != NULL ? h->table->FailureIndicator(h) : 0);
}

static void result(Script* s, H* h, long value) {
    puts_(s, " -> ");
    putnum(s, value);
    endline(s, h);
}

/* Reads a source whole, seven bytes at a time, and writes [text] and its
 * length; the source stays open (and at its end). */
static void putsource(Script* s, H* src) {
    if (src == NULL) {
        puts_(s, "null");
        return;
    }
    int32_t length = src->table->SourceInitialLength(src);
    char piece[7];
    puts_(s, "[");
    int32_t total = 0, n;
    while ((n = src->table->SourceRead(src, (int32_t)sizeof piece, piece)) > 0) {
        put(s, piece, (size_t)n);
        total += n;
    }
    puts_(s, "]");
    if (total != length) {
        puts_(s, " length ");
        putnum(s, length);
        puts_(s, " but read ");
        putnum(s, total);
    }
    if (!src->table->SourceAtEnd(src)) puts_(s, " not at end");
}

/* Script reading ------------------------------------------------------------ */

static void skipblanks(Script* s) {
    while (*s->p == ' ' || *s->p == '\t') ++s->p;
}

static int atend(Script* s) {
    skipblanks(s);
    return *s->p == '\0' || *s->p == '\n' || *s->p == ';';
}

static long number(Script* s) {
    skipblanks(s);
    char* end;
    long n = strtol(s->p, &end, 10);
    s->p = end;
    return n;
}

/* A 'text' into the buffer (null: returns NULL); its length in *n. */
static const char* text(Script* s, char* buffer, size_t size, int32_t* n) {
    skipblanks(s);
    if (strncmp(s->p, "null", 4) == 0) {
        s->p += 4;
        *n = 0;
        return NULL;
    }
    size_t k = 0;
    if (*s->p == '\'') {
        ++s->p;
        while (*s->p != '\0' && *s->p != '\'' && k + 1 < size) buffer[k++] = *s->p++;
        if (*s->p == '\'') ++s->p;
    }
    buffer[k] = '\0';
    *n = (int32_t)k;
    return buffer;
}

/* A counted string made by the library itself. */
typedef struct Counted {
    ZQXF_CountedString head;
    char bytes[1024];
} Counted;

static const ZQXF_CountedString* counted(Script* s, Counted* c) {
    int32_t n;
    if (text(s, c->bytes, sizeof c->bytes, &n) == NULL) return NULL;
    c->head.length = n;
    return &c->head;
}

static void word(Script* s, char* out, size_t size) {
    skipblanks(s);
    size_t k = 0;
    while (*s->p != '\0' && *s->p != ' ' && *s->p != '\t' && *s->p != '\n' && *s->p != ';' &&
           k + 1 < size)
        out[k++] = *s->p++;
    out[k] = '\0';
}

/* Commands ------------------------------------------------------------------- */

/* The shelf handle of an argument by its object type. */
static H* argumentShelf(H* call, int32_t position) {
    H* info = call->table->ArgumentInfo(call, position);
    if (info == NULL) return NULL;
    switch (info->table->ArgumentObjectType(info)) {
    case ZQXF_ao_CounterShelf: return call->table->CounterArgument(call, position);
    case ZQXF_ao_SwitchShelf: return call->table->SwitchArgument(call, position);
    case ZQXF_ao_StreamShelf: return call->table->StreamArgument(call, position);
    default: return call->table->OpaqueArgument(call, position);
    }
}

static const char* className(int32_t c) {
    static const char* names[] = {"none", "value", "modifiable", "read-only", "remainder"};
    return c >= 0 && c <= 4 ? names[c] : "?";
}

/* One line per argument: its information, then one line per item. */
static void describe(Script* s) {
    H* call = s->call;
    int32_t count = call->table->NumberOfArguments(call);
    for (int32_t position = 1; position <= count; ++position) {
        H* info = call->table->ArgumentInfo(call, position);
        putnum(s, info->table->ArgumentPosition(info));
        puts_(s, " ");
        putsource(s, info->table->ArgumentName(info));
        puts_(s, " ");
        puts_(s, className(info->table->ArgumentClass(info)));
        puts_(s, " ");
        putsource(s, info->table->ArgumentTypeName(info));
        if (info->table->ArgumentIsOptional(info)) puts_(s, " optional");
        H* shelf = argumentShelf(call, position);
        if (shelf == NULL) {
            puts_(s, " not given");
            endline(s, call);
            continue;
        }
        if (shelf->table->ArgumentInfoOfShelf(shelf) != info) puts_(s, " (other info)");
        int32_t specified = shelf->table->IsSpecified(shelf);
        if (shelf->table->FailureIndicator(shelf) == 0) {
            puts_(s, specified ? " specified" : " unspecified");
        }
        int32_t items = shelf->table->NumberOf(shelf);
        puts_(s, " items ");
        putnum(s, items);
        int32_t item = shelf->table->DefaultItem(shelf);
        if (shelf->table->FailureIndicator(shelf) == 0) {
            puts_(s, " default ");
            putnum(s, item);
        } else {
            puts_(s, " no default");
        }
        endline(s, NULL);
        int32_t type = info->table->ArgumentObjectType(info);
        for (int32_t i = 1; i <= items; ++i) {
            puts_(s, "  ");
            putnum(s, i);
            H* key = shelf->table->KeyOfItem(shelf, i);
            if (key != NULL) {
                puts_(s, " key ");
                putsource(s, key);
                key->table->CloseSource(key);
            }
            puts_(s, " = ");
            if (type == ZQXF_ao_CounterShelf) {
                putnum(s, shelf->table->CounterValue(shelf, i));
            } else if (type == ZQXF_ao_SwitchShelf) {
                puts_(s, shelf->table->SwitchValue(shelf, i) == ZQXF_sv_True ? "true" : "false");
            } else {
                static const char* states[] = {"failure", "unattached", "open", "closed"};
                int32_t state = shelf->table->StreamState(shelf, i);
                puts_(s, states[state >= 0 && state <= 3 ? state : 0]);
                if (state == ZQXF_ss_Closed) {
                    puts_(s, " ");
                    H* src = shelf->table->SourceOfStreamItem(shelf, i);
                    putsource(s, src);
                    if (src != NULL) src->table->CloseSource(src);
                }
            }
            endline(s, shelf);
        }
    }
}

static int needShelf(Script* s) {
    if (s->shelf != NULL) return 1;
    puts_(s, " -> no shelf");
    endline(s, NULL);
    return 0;
}

/* Calls a slot through a pointer type that is not its own: only the handle
 * is passed, as a library with the wrong idea of a slot would. */
typedef int32_t AnySlot(H*);

/* Value headers ----------------------------------------------------------- */

/* The subfunctions a script's header is given; "header" fills the header
 * with them, and "copyfn", "releasefn" and "displayfn" tell which one a slot
 * answers: lib (the library's), null, or other (the interface's own). */
static ZQ_ZqxHeader_t* xlCopy(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* value) {
    (void)environment;
    return value;
}
static void xlRelease(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* value) {
    (void)environment;
    (void)value;
}
static void xlDisplay(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* value,
                      ZQXF_Sink_type* sink) {
    (void)environment;
    (void)value;
    (void)sink;
}
static ZQ_ZqxHeader_t scriptHeader;

static void whichFunction(Script* s, H* h, void* found, void* library) {
    puts_(s, found == NULL ? " -> null" : found == library ? " -> lib" : " -> other");
    endline(s, h);
}

/* The header argument of a header command: null, or the script's header. */
static ZQ_ZqxHeader_t* headerArgument(Script* s) {
    skipblanks(s);
    if (!strncmp(s->p, "null", 4)) {
        s->p += 4;
        return NULL;
    }
    return &scriptHeader;
}

static void command(Script* s) {
    char name[64];
    char buffer[1024], second[1024];
    int32_t n, m;
    Counted c;
    H* call = s->call;
    const VHxf_interfaceTable* t = call->table;
    const char* start = s->p;
    word(s, name, sizeof name);
    if (name[0] == '\0') return;
    /* Echo the command as written. */
    const char* end = s->p;
    while (*end != '\0' && *end != '\n' && *end != ';') ++end;
    put(s, start, (size_t)(end - start));

    /* Every interface */
    if (!strcmp(name, "version"))
        return result(s, call, t->IsVersionCompatible(call, (int32_t)number(s)));
    if (!strcmp(name, "apiversion")) {
        s->source = t->ApiVersionString(call);
        puts_(s, " -> ");
        putsource(s, s->source);
        puts_(s, " length ");
        putnum(s, s->source->table->SourceInitialLength(s->source));
        return endline(s, call);
    }
    if (!strcmp(name, "alwaystrue")) return result(s, call, t->AlwaysTrue(call));
    /* header [null] VERSION COPY RELEASE DISPLAY: 1 gives the library's
     * subfunction, 0 a null one; the header is cleared first. */
    if (!strcmp(name, "header")) {
        ZQ_ZqxHeader_t* value = headerArgument(s);
        memset(&scriptHeader, 0, sizeof scriptHeader);
        int32_t version = (int32_t)number(s);
        ZQXF_CopyFunction_type* copy = number(s) ? &xlCopy : NULL;
        ZQXF_ReleaseFunction_type* release = number(s) ? &xlRelease : NULL;
        ZQXF_DisplayFunction_type* display = number(s) ? &xlDisplay : NULL;
        int32_t r = t->InitOpaqueHeader(call, value, version, copy, release, display);
        int32_t fi = t->FailureIndicator(call);
        puts_(s, " -> ");
        putnum(s, r);
        puts_(s, " version ");
        putnum(s, scriptHeader.version);
        puts_(s, scriptHeader.copy != NULL ? " copy" : "");
        puts_(s, scriptHeader.release != NULL ? " release" : "");
        puts_(s, scriptHeader.display == NULL         ? ""
                 : scriptHeader.display == &xlDisplay ? " display"
                                                      : " default display");
        return endlinefi(s, fi);
    }
    if (!strcmp(name, "copyfn")) {
        void* f = (void*)t->OpaqueCopyFunction(call, headerArgument(s));
        return whichFunction(s, call, f, (void*)&xlCopy);
    }
    if (!strcmp(name, "releasefn")) {
        void* f = (void*)t->OpaqueReleaseFunction(call, headerArgument(s));
        return whichFunction(s, call, f, (void*)&xlRelease);
    }
    if (!strcmp(name, "displayfn")) {
        void* f = (void*)t->OpaqueDisplayFunction(call, headerArgument(s));
        return whichFunction(s, call, f, (void*)&xlDisplay);
    }
    /* A slot the interface does not offer, through a handle of its own, and
     * an offered slot through a handle of another kind. */
    if (!strcmp(name, "slot")) {
        long slot = number(s);
        AnySlot* f = ((AnySlot* const*)t)[slot];
        return result(s, call, f(call));
    }
    if (!strcmp(name, "wrongkind")) {
        if (!needShelf(s)) return;
        /* The call table's NumberOfArguments with a shelf handle. */
        return result(s, s->shelf, t->NumberOfArguments(s->shelf));
    }

    /* Strings */
    if (!strcmp(name, "alloc") || !strcmp(name, "temp")) {
        const char* x = text(s, buffer, sizeof buffer, &n);
        s->string = name[0] == 'a' ? t->AllocateCString(call, x) : t->TemporaryCString(call, x);
        goto showString;
    }
    if (!strcmp(name, "allocn") || !strcmp(name, "tempn")) {
        int32_t length = (int32_t)number(s);
        const char* x = text(s, buffer, sizeof buffer, &n);
        s->string = name[0] == 'a' ? t->AllocateString(call, length, x)
                                   : t->TemporaryString(call, length, x);
        goto showString;
    }
    if (!strcmp(name, "free")) {
        word(s, buffer, sizeof buffer);
        ZQXF_CountedString* which = s->string;
        if (!strcmp(buffer, "own")) which = (ZQXF_CountedString*)&c.head;
        if (!strcmp(buffer, "null")) which = NULL;
        return result(s, call, t->FreeString(call, which));
    }
    if (!strcmp(name, "string")) goto showString;

    /* Finding arguments */
    if (!strcmp(name, "numargs")) return result(s, call, t->NumberOfArguments(call));
    if (!strcmp(name, "arg")) {
        s->shelf = argumentShelf(call, (int32_t)number(s));
        return result(s, call, s->shelf != NULL);
    }
    if (!strcmp(name, "counterarg") || !strcmp(name, "streamarg") || !strcmp(name, "switcharg") ||
        !strcmp(name, "opaquearg")) {
        int32_t position = (int32_t)number(s);
        s->shelf = name[1] == 'o'   ? t->CounterArgument(call, position)
                   : name[1] == 't' ? t->StreamArgument(call, position)
                   : name[1] == 'w' ? t->SwitchArgument(call, position)
                                    : t->OpaqueArgument(call, position);
        return result(s, call, s->shelf != NULL);
    }
    if (!strcmp(name, "byname")) {
        word(s, second, sizeof second);
        const ZQXF_CountedString* key = counted(s, &c);
        s->shelf = second[1] == 'o'   ? t->CounterArgumentByName(call, key)
                   : second[1] == 't' ? t->StreamArgumentByName(call, key)
                                      : t->SwitchArgumentByName(call, key);
        return result(s, call, s->shelf != NULL);
    }
    if (!strcmp(name, "info")) {
        s->info = t->ArgumentInfo(call, (int32_t)number(s));
        if (s->info == NULL) return result(s, call, 0);
        H* i = s->info;
        puts_(s, " -> position ");
        putnum(s, i->table->ArgumentPosition(i));
        puts_(s, " name ");
        putsource(s, i->table->ArgumentName(i));
        puts_(s, " class ");
        putnum(s, i->table->ArgumentClass(i));
        puts_(s, " optional ");
        putnum(s, i->table->ArgumentIsOptional(i));
        puts_(s, " type ");
        putsource(s, i->table->ArgumentTypeName(i));
        puts_(s, " object ");
        putnum(s, i->table->ArgumentObjectType(i));
        return endline(s, i);
    }
    if (!strcmp(name, "describe")) {
        endline(s, NULL);
        describe(s);
        return;
    }

    /* The call */
    if (!strcmp(name, "fname")) {
        puts_(s, " -> ");
        putsource(s, s->source = t->FunctionName(call));
        return endline(s, call);
    }
    if (!strcmp(name, "out") || !strcmp(name, "write")) {
        const char* x = text(s, buffer, sizeof buffer, &n);
        if (!atend(s)) n = (int32_t)number(s);
        endline(s, NULL);
        int32_t r =
            name[0] == 'o' ? t->OutputText(call, n, x) : t->WriteToCurrentOutput(call, n, x);
        puts_(s, "\n-> ");
        putnum(s, r);
        return endline(s, call);
    }
    if (!strcmp(name, "setswitch"))
        return result(s, call, t->SetSwitchReturnValue(call, (int32_t)number(s)));
    if (!strcmp(name, "setcounter"))
        return result(s, call, t->SetCounterReturnValue(call, (int32_t)number(s)));
    if (!strcmp(name, "append") || !strcmp(name, "writeresult")) {
        const char* x = text(s, buffer, sizeof buffer, &n);
        if (!atend(s)) n = (int32_t)number(s);
        return result(s, call,
                      name[0] == 'a' ? t->AppendToStreamReturnValue(call, n, x)
                                     : t->WriteToStreamReturnValue(call, n, x));
    }
    if (!strcmp(name, "discard")) return result(s, call, t->DiscardReturnValue(call));
    if (!strcmp(name, "rtname")) {
        puts_(s, " -> ");
        putsource(s, t->ReturnValueTypeName(call));
        return endline(s, call);
    }
    if (!strcmp(name, "rttype")) return result(s, call, t->TypeOfReturnValue(call));
    if (!strcmp(name, "parse")) {
        H* p = t->ParseStateHandle(call);
        puts_(s, " -> ");
        if (p == NULL) {
            puts_(s, "none");
        } else {
            puts_(s, "type ");
            putnum(s, p->table->ActiveParsingType(p));
            puts_(s, p->table->ParserContext(p) != NULL ? " context" : " no context");
        }
        return endline(s, NULL);
    }

    /* Faults, throws, the log */
    if (!strcmp(name, "fault")) {
        const char* x = text(s, buffer, sizeof buffer, &n);
        long repeat = atend(s) ? 1 : number(s);
        /* A long text: the text repeated. */
        static char longText[4096];
        if (repeat > 1 && x != NULL) {
            size_t k = 0;
            for (long i = 0; i < repeat && k + (size_t)n < sizeof longText; ++i, k += (size_t)n)
                memcpy(longText + k, x, (size_t)n);
            longText[k] = '\0';
            x = longText;
        }
        return result(s, call, t->SignalExternalFunctionFault(call, x));
    }
    if (!strcmp(name, "log")) {
        const char* x = text(s, buffer, sizeof buffer, &n);
        int32_t severity = (int32_t)number(s);
        const char* y = text(s, second, sizeof second, &m);
        if (!atend(s)) n = (int32_t)number(s);
        return result(s, call, t->LogMessage(call, x, n, severity, y, m));
    }
    if (!strcmp(name, "inscope"))
        return result(s, call, t->IsCatchInScope(call, (int32_t)number(s)));
    if (!strcmp(name, "active")) return result(s, call, t->IsCatchActive(call, (int32_t)number(s)));
    if (!strcmp(name, "throw") || !strcmp(name, "throwpe")) {
        const char* x = text(s, buffer, sizeof buffer, &n);
        const char* y = text(s, second, sizeof second, &m);
        if (!atend(s)) m = (int32_t)number(s);
        return result(s, call,
                      name[5] == 'p' ? t->ThrowProgramError(call, x, n, y, m)
                                     : t->ThrowExternalException(call, x, n, y, m));
    }

    /* Sources */
    if (!strcmp(name, "read")) {
        if (s->source == NULL) return result(s, NULL, 0);
        int32_t size = (int32_t)number(s);
        char* piece = size > 0 && size < (int32_t)sizeof buffer ? buffer : second;
        int32_t r = s->source->table->SourceRead(s->source, size, atend(s) ? piece : NULL);
        int32_t fi = s->source->table->FailureIndicator(s->source);
        puts_(s, " -> ");
        putnum(s, r);
        puts_(s, " [");
        if (r > 0) put(s, piece, (size_t)r);
        puts_(s, "] at end ");
        putnum(s, s->source->table->SourceAtEnd(s->source));
        return endlinefi(s, fi);
    }
    if (!strcmp(name, "srclen")) {
        if (s->source == NULL) return result(s, NULL, 0);
        return result(s, s->source, s->source->table->SourceInitialLength(s->source));
    }
    if (!strcmp(name, "srcclose")) {
        if (s->source == NULL) return result(s, NULL, 0);
        int32_t r = s->source->table->CloseSource(s->source);
        s->source = NULL;
        return result(s, NULL, r);
    }

    /* Shelves */
    if (!needShelf(s)) return;
    H* h = s->shelf;
    const VHxf_interfaceTable* st = h->table;
    if (!strcmp(name, "count")) return result(s, h, st->NumberOf(h));
    if (!strcmp(name, "keyitem")) return result(s, h, st->ItemNumberOfKey(h, counted(s, &c)));
    if (!strcmp(name, "clear")) return result(s, h, st->Clear(h));
    if (!strcmp(name, "remove")) return result(s, h, st->Remove(h, (int32_t)number(s)));
    if (!strcmp(name, "default")) return result(s, h, st->DefaultItem(h));
    if (!strcmp(name, "insert")) return result(s, h, st->InsertAfter(h, (int32_t)number(s)));
    if (!strcmp(name, "unkey")) return result(s, h, st->RemoveKey(h, (int32_t)number(s)));
    if (!strcmp(name, "setkey")) {
        int32_t item = (int32_t)number(s);
        skipblanks(s);
        if (*s->p == '*') {
            /* setkey item *N: a key of N letters k */
            static struct {
                ZQXF_CountedString head;
                char bytes[9000];
            } big;
            ++s->p;
            long length = number(s);
            if (length < 0 || length > (long)sizeof big.bytes) length = 0;
            big.head.length = (int32_t)length;
            memset(big.bytes, 'k', (size_t)length);
            return result(s, h, st->SetKey(h, item, &big.head));
        }
        return result(s, h, st->SetKey(h, item, counted(s, &c)));
    }
    if (!strcmp(name, "key")) {
        H* src = st->KeyOfItem(h, (int32_t)number(s));
        puts_(s, " -> ");
        putsource(s, src);
        if (src != NULL) src->table->CloseSource(src);
        return endline(s, h);
    }
    if (!strcmp(name, "value")) return result(s, h, st->CounterValue(h, (int32_t)number(s)));
    if (!strcmp(name, "set")) {
        int32_t item = (int32_t)number(s);
        return result(s, h, st->SetCounter(h, item, (int32_t)number(s)));
    }
    if (!strcmp(name, "sw")) return result(s, h, st->SwitchValue(h, (int32_t)number(s)));
    if (!strcmp(name, "setsw")) {
        int32_t item = (int32_t)number(s);
        return result(s, h, st->SetSwitch(h, item, (int32_t)number(s)));
    }
    if (!strcmp(name, "toggle")) return result(s, h, st->ToggleSwitch(h, (int32_t)number(s)));
    if (!strcmp(name, "specified")) return result(s, h, st->IsSpecified(h));
    if (!strcmp(name, "infoof")) {
        H* i = st->ArgumentInfoOfShelf(h);
        return result(s, h, i != NULL ? i->table->ArgumentPosition(i) : 0);
    }
    if (!strcmp(name, "close")) return result(s, h, st->CloseStream(h, (int32_t)number(s)));
    if (!strcmp(name, "length")) return result(s, h, st->StreamLength(h, (int32_t)number(s)));
    if (!strcmp(name, "attach")) return result(s, h, st->TypeOfAttachment(h, (int32_t)number(s)));
    if (!strcmp(name, "state")) return result(s, h, st->StreamState(h, (int32_t)number(s)));
    if (!strcmp(name, "text")) {
        s->source = st->SourceOfStreamItem(h, (int32_t)number(s));
        puts_(s, " -> ");
        putsource(s, s->source);
        return endline(s, h);
    }
    puts_(s, " -> unknown command");
    return endline(s, NULL);

showString:
    puts_(s, " -> ");
    if (s->string == NULL) {
        puts_(s, "null");
    } else {
        putnum(s, s->string->length);
        puts_(s, " [");
        put(s, ZQXF_CountedBytes(s->string), (size_t)s->string->length);
        puts_(s, "]");
    }
    return endline(s, call);
}

/* The script: the text of argument 1, read through its source. */
static char* scriptText(H* call) {
    H* shelf = call->table->StreamArgument(call, 1);
    if (shelf == NULL) return NULL;
    H* src = shelf->table->SourceOfStreamItem(shelf, 1);
    if (src == NULL) return NULL;
    int32_t length = src->table->SourceInitialLength(src);
    char* text = malloc((size_t)length + 1);
    if (text == NULL) return NULL;
    int32_t n = src->table->SourceRead(src, length, text);
    src->table->CloseSource(src);
    text[n > 0 ? n : 0] = '\0';
    return text;
}

EXPORT void xl_script(H* call) {
    Script s;
    memset(&s, 0, sizeof s);
    s.call = call;
    char* text = scriptText(call);
    if (text == NULL) {
        call->table->SignalExternalFunctionFault(call, "xl_script: no script");
        return;
    }
    s.p = text;
    while (*s.p != '\0') {
        command(&s);
        while (*s.p != '\0' && *s.p != '\n' && *s.p != ';') ++s.p;
        if (*s.p != '\0') ++s.p;
    }
    free(text);
}

EXPORT void xl_describe(H* call) {
    Script s;
    memset(&s, 0, sizeof s);
    s.call = call;
    describe(&s);
}

/* The benchmark's function: one counter argument, one counter result. */
EXPORT void xl_increment(H* call) {
    H* shelf = call->table->CounterArgument(call, 1);
    if (shelf == NULL) {
        call->table->SignalExternalFunctionFault(call, "xl_increment: no argument");
        return;
    }
    int32_t value = shelf->table->CounterValue(shelf, 1);
    if (shelf->table->FailureIndicator(shelf) != 0) {
        call->table->SignalExternalFunctionFault(call, "xl_increment: no value");
        return;
    }
    call->table->SetCounterReturnValue(call, value + 1);
}

/* The sum of its counter and switch value arguments (a switch counts 1
 * when true), set as the declared result: a counter, a switch (true when
 * the sum is not 0) or a stream (the sum in decimal). Serves the operator
 * and conversion functions. */
EXPORT void xl_sum(H* call) {
    const VHxf_interfaceTable* t = call->table;
    int32_t sum = 0;
    int32_t count = t->NumberOfArguments(call);
    for (int32_t position = 1; position <= count; ++position) {
        H* shelf = argumentShelf(call, position);
        if (shelf == NULL) continue;
        H* info = t->ArgumentInfo(call, position);
        int32_t type = info->table->ArgumentObjectType(info);
        if (type == ZQXF_ao_CounterShelf) sum += shelf->table->CounterValue(shelf, 1);
        if (type == ZQXF_ao_SwitchShelf) sum += shelf->table->SwitchValue(shelf, 1) == ZQXF_sv_True;
    }
    switch (t->TypeOfReturnValue(call)) {
    case ZQXF_rv_Switch:
        t->SetSwitchReturnValue(call, sum != 0 ? ZQXF_sv_True : ZQXF_sv_False);
        break;
    case ZQXF_rv_Stream: {
        char text[16];
        int n = snprintf(text, sizeof text, "%d", sum);
        t->WriteToStreamReturnValue(call, n, text);
        break;
    }
    default: t->SetCounterReturnValue(call, sum); break;
    }
}

/* A function that sets no result whatever its declaration says. */
EXPORT void xl_nothing(H* call) { (void)call; }

static int starts;

EXPORT int zq_flib_start(void) {
    const char* answer = getenv("QT_EXTLIB_START");
    ++starts;
    if (getenv("QT_EXTLIB_TRACE") != NULL) fprintf(stderr, "extlib: start hook %d\n", starts);
    return answer != NULL ? atoi(answer) : 1;
}

EXPORT int zq_flib_end(void) {
    if (getenv("QT_EXTLIB_TRACE") != NULL) fprintf(stderr, "extlib: end hook\n");
    return 1;
}
