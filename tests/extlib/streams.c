/* Stream functions of the test library: reading stream arguments through
 * sources, writing items through sinks, opening items with option blocks,
 * and the external outputs and external sources of the library.
 *
 * Every function writes what it sees to the program's current output,
 * except the subfunctions of the external outputs and sources, which cannot
 * reach it: they add a line to a trace that xs_trace returns (and clears).
 *
 * xs_read (read-only stream s, value counter size): every item of s read
 *     through its source in reads of size bytes, each read shown as [bytes].
 * xs_write (modifiable stream s, value stream text): the text written into
 *     every item through a sink; closing the item while the sink is open
 *     is tried on the way.
 * xs_open (modifiable stream s, value stream options): item 1 opened with
 *     an option block set by the words of options (below), each word shown
 *     with the failure indicator it got; or discarded.
 * xs_name (read-only stream s): HasName and NameOfStreamItem of item 1.
 * xs_output (value stream options) -> OUTPUT: an external output whose
 *     subfunctions trace their calls; "name N" gives it the name N, "liar"
 *     makes NameOf claim more bytes than the buffer holds, "fail=S" makes
 *     subfunction S (connect, write, flush, disconnect, reconnect,
 *     terminate, hasname, namelength, nameof) signal a fault, "throw=S"
 *     makes it throw, "longname" gives it a name of 3000 bytes.
 * xs_silent () -> OUTPUT: an external output with no subfunction at all.
 * xs_source (value stream text, value counter piece) -> SOURCE: an external
 *     source that gives the text at most piece bytes a read; a piece of 0
 *     fills every read whole and claims twice the buffer (a liar); a
 *     negative piece claims a negative count; a text that starts with
 *     "throw" gives the rest and then throws an #EXTERNAL-EXCEPTION, one
 *     that starts with "fail" the rest and then signals a fault.
 * xs_trace () -> STREAM: the trace so far. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zqxf.h"

#define EXPORT __attribute__((visibility("default")))

typedef VHxf_apiHandle H;

/* The trace ------------------------------------------------------------- */

static char* trace;
static size_t traced;

static void note(const char* text, size_t n) {
    char* grown = realloc(trace, traced + n + 1);
    if (grown == NULL) return;
    trace = grown;
    memcpy(trace + traced, text, n);
    traced += n;
    trace[traced] = '\0';
}

static void notef(const char* format, long a, long b, long c, long d) {
    char line[256];
    int n = snprintf(line, sizeof line, format, a, b, c, d);
    if (n > 0) note(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

static void out(H* call, const char* text) {
    call->table->OutputText(call, (int32_t)strlen(text), text);
}

static void outf(H* call, const char* format, long a, long b) {
    char line[256];
    snprintf(line, sizeof line, format, a, b);
    out(call, line);
}

/* The text of a value stream argument, zero-terminated; the caller frees. */
static char* argumentText(H* call, int32_t position) {
    H* shelf = call->table->StreamArgument(call, position);
    if (shelf == NULL) return NULL;
    H* src = shelf->table->SourceOfStreamItem(shelf, 1);
    if (src == NULL) return NULL;
    int32_t length = src->table->SourceInitialLength(src);
    char* text = malloc((size_t)length + 1);
    int32_t n = text != NULL ? src->table->SourceRead(src, length, text) : 0;
    src->table->CloseSource(src);
    if (text != NULL) text[n > 0 ? n : 0] = '\0';
    return text;
}

static int32_t counterArgument(H* call, int32_t position) {
    H* shelf = call->table->CounterArgument(call, position);
    return shelf != NULL ? shelf->table->CounterValue(shelf, 1) : 0;
}

/* Stream arguments ------------------------------------------------------ */

EXPORT void xs_read(H* call) {
    H* shelf = call->table->StreamArgument(call, 1);
    int32_t size = counterArgument(call, 2);
    int32_t items = shelf->table->NumberOf(shelf);
    char* piece = malloc(size > 0 ? (size_t)size : 1);
    for (int32_t i = 1; i <= items; ++i) {
        H* src = shelf->table->SourceOfStreamItem(shelf, i);
        if (src == NULL) {
            outf(call, "item %ld: no source fi=%ld\n", i, shelf->table->FailureIndicator(shelf));
            continue;
        }
        outf(call, "item %ld: length %ld:", i, src->table->SourceInitialLength(src));
        int32_t n;
        while ((n = src->table->SourceRead(src, size, piece)) > 0) {
            out(call, " [");
            call->table->OutputText(call, n, piece);
            out(call, "]");
        }
        outf(call, " at end %ld\n", src->table->SourceAtEnd(src), 0);
        src->table->CloseSource(src);
    }
    free(piece);
}

EXPORT void xs_write(H* call) {
    H* shelf = call->table->StreamArgument(call, 1);
    char* text = argumentText(call, 2);
    int32_t items = shelf->table->NumberOf(shelf);
    for (int32_t i = 1; i <= items; ++i) {
        H* sink = shelf->table->SinkOfStreamItem(shelf, i);
        if (sink == NULL) {
            outf(call, "item %ld: no sink fi=%ld\n", i, shelf->table->FailureIndicator(shelf));
            continue;
        }
        sink->table->SinkWrite(sink, (int32_t)strlen(text), text);
        int32_t closed = shelf->table->CloseStream(shelf, i);
        outf(call, "item %ld: close with a sink -> %ld", i, closed);
        outf(call, " fi=%ld\n", shelf->table->FailureIndicator(shelf), 0);
        sink->table->SinkWriteAgain(sink, 1, "!");
        sink->table->CloseSink(sink);
    }
    free(text);
}

/* One word of xs_open's options applied to the block; the word and its
 * answer are shown. */
static void option(H* call, H* block, const char* word, long value) {
    const VHxf_interfaceTable* t = block->table;
    int32_t r = 0;
    if (!strcmp(word, "append"))
        r = t->SetAppending(block);
    else if (!strcmp(word, "noappend"))
        r = t->ClearAppending(block);
    else if (!strcmp(word, "order"))
        r = t->SetBinaryOrdering(block, (int32_t)value);
    else if (!strcmp(word, "preferred"))
        r = t->SetPreferredBreakWidth(block, (int32_t)value);
    else if (!strcmp(word, "maximum"))
        r = t->SetMaximumBreakWidth(block, (int32_t)value);
    else if (!strcmp(word, "nobreak"))
        r = t->ClearBreakWidth(block);
    else if (!strcmp(word, "text"))
        r = t->SetTextMode(block);
    else if (!strcmp(word, "binary"))
        r = t->SetBinaryMode(block);
    else if (!strcmp(word, "defaultmode"))
        r = t->SetDefaultBinTextMode(block);
    else if (!strcmp(word, "free"))
        r = t->SetDomainFree(block);
    else if (!strcmp(word, "nofree"))
        r = t->ClearDomainFree(block);
    else if (!strcmp(word, "modifiers"))
        r = t->SetFormatModifiers(block, (int32_t)value);
    else if (!strcmp(word, "clear"))
        r = t->ClearFormatModifiers(block, (int32_t)value);
    else if (!strcmp(word, "reset"))
        r = t->ResetOptionBlock(block);
    else if (!strcmp(word, "default"))
        r = t->DefaultBinaryOrdering(block);
    else {
        out(call, word);
        out(call, "? ");
        return;
    }
    int32_t fi = t->FailureIndicator(block);
    out(call, word);
    if (fi != 0)
        outf(call, "=%ld(fi=%ld) ", r, fi);
    else
        outf(call, "=%ld ", r, 0);
}

/* Words: an option with an optional number after it, then "buffer",
 * "file NAME" or "reopen" to open item 1 (buffer when none is given), or
 * "discard" to discard it. */
EXPORT void xs_open(H* call) {
    H* shelf = call->table->StreamArgument(call, 1);
    char* text = argumentText(call, 2);
    H* block = shelf->table->CreateOptionBlock(shelf);
    const char* how = "buffer";
    char file[256] = "";
    char* save = NULL;
    for (char* word = strtok_r(text, " ", &save); word != NULL; word = strtok_r(NULL, " ", &save)) {
        if (!strcmp(word, "buffer") || !strcmp(word, "reopen") || !strcmp(word, "discard")) {
            how = word;
            continue;
        }
        if (!strcmp(word, "file")) {
            char* name = strtok_r(NULL, " ", &save);
            snprintf(file, sizeof file, "%s", name != NULL ? name : "");
            how = "file";
            continue;
        }
        long value = 0;
        if (save != NULL && *save >= '0' && *save <= '9')
            value = strtol(save, &save, 10);
        else if (save != NULL && *save == '-')
            value = strtol(save, &save, 10);
        option(call, block, word, value);
    }
    int32_t r;
    if (!strcmp(how, "file")) {
        int32_t length = (int32_t)strlen(file);
        ZQXF_CountedString* name = shelf->table->TemporaryString(shelf, length, file);
        r = shelf->table->OpenAsFile(shelf, 1, name, block);
    } else if (!strcmp(how, "reopen")) {
        r = shelf->table->Reopen(shelf, 1, block);
    } else if (!strcmp(how, "discard")) {
        r = shelf->table->DiscardStream(shelf, 1);
    } else {
        r = shelf->table->OpenAsBuffer(shelf, 1, block);
    }
    out(call, how);
    outf(call, " -> %ld fi=%ld\n", r, shelf->table->FailureIndicator(shelf));
    free(text);
}

EXPORT void xs_name(H* call) {
    H* shelf = call->table->StreamArgument(call, 1);
    int32_t has = shelf->table->HasName(shelf, 1);
    outf(call, "has name %ld fi=%ld, name ", has, shelf->table->FailureIndicator(shelf));
    H* src = shelf->table->NameOfStreamItem(shelf, 1);
    if (src == NULL) {
        outf(call, "none fi=%ld\n", shelf->table->FailureIndicator(shelf), 0);
        return;
    }
    char name[4096];
    int32_t n = src->table->SourceRead(src, (int32_t)sizeof name, name);
    if (n > 64) {
        outf(call, "of %ld bytes\n", n, 0);
        return;
    }
    out(call, "[");
    call->table->OutputText(call, n, name);
    out(call, "]\n");
}

/* External outputs -------------------------------------------------------- */

typedef struct Output {
    char name[3001];
    int liar;
    char fail[16]; /* the subfunction that signals a fault */
    char toss[16]; /* the subfunction that throws */
} Output;

/* 1 when the subfunction is the one to fail or to throw, which it has then
 * done. */
static int trouble(H* env, void* data, const char* which) {
    const Output* o = data;
    if (!strcmp(o->fail, which)) {
        char text[64];
        snprintf(text, sizeof text, "%s went wrong", which);
        env->table->SignalExternalFunctionFault(env, text);
        return 1;
    }
    if (!strcmp(o->toss, which)) {
        env->table->ThrowExternalException(env, "xs-output", 9, which, (int32_t)strlen(which));
        return 1;
    }
    return 0;
}

static void notice(H* env, void* data, const char* which) {
    if (trouble(env, data, which)) return;
    note(which, strlen(which));
    note("\n", 1);
}

static void oConnect(H* env, void* data) { notice(env, data, "connect"); }
static void oDisconnect(H* env, void* data) { notice(env, data, "disconnect"); }
static void oReconnect(H* env, void* data) { notice(env, data, "reconnect"); }
static void oFlush(H* env, void* data) { notice(env, data, "flush"); }
static void oTerminate(H* env, void* data) {
    notice(env, data, "terminate");
    free(data);
}
static void oWrite(H* env, void* data, const char* bytes, int32_t length) {
    if (trouble(env, data, "write")) return;
    note("write [", 7);
    note(bytes, (size_t)length);
    note("]\n", 2);
}
static void oHasName(H* env, void* data, int32_t* has) {
    *has = !trouble(env, data, "hasname") && ((Output*)data)->name[0] != '\0';
}
static void oNameLength(H* env, void* data, int32_t* length) {
    *length = trouble(env, data, "namelength") ? 0 : (int32_t)strlen(((Output*)data)->name);
}
static void oNameOf(H* env, void* data, char* buffer, int32_t size, int32_t* length) {
    const Output* o = data;
    *length = 0;
    if (trouble(env, data, "nameof")) return;
    int32_t n = (int32_t)strlen(o->name);
    if (n > size) n = size;
    memcpy(buffer, o->name, (size_t)n);
    *length = o->liar ? size + 1000 : n;
}

EXPORT void xs_output(H* call) {
    const VHxf_interfaceTable* t = call->table;
    char* options = argumentText(call, 1);
    Output* o = calloc(1, sizeof *o);
    const char* name = strstr(options, "name ");
    if (name != NULL) sscanf(name + 5, "%63s", o->name);
    o->liar = strstr(options, "liar") != NULL;
    const char* fail = strstr(options, "fail=");
    if (fail != NULL) sscanf(fail + 5, "%15s", o->fail);
    const char* toss = strstr(options, "throw=");
    if (toss != NULL) sscanf(toss + 6, "%15s", o->toss);
    if (strstr(options, "longname") != NULL) memset(o->name, 'n', sizeof o->name - 1);
    free(options);
    H* q = t->OutputQueryHandle(call);
    notef("query: append %ld, ordering %ld, binary %ld, unbuffered %ld\n", q->table->IsAppending(q),
          q->table->BinaryOrdering(q), q->table->IsBinaryMode(q), q->table->IsUnbuffered(q));
    H* x = t->CreateExternalOutput(call);
    /* A second output that is never returned: released by the call's end;
     * a third released by the library. */
    t->CreateExternalOutput(call);
    H* released = t->CreateExternalOutput(call);
    notef("release -> %ld\n", released->table->ReleaseExternalOutput(released), 0, 0, 0);
    x->table->SetConnectFunction(x, oConnect);
    x->table->SetDisconnectFunction(x, oDisconnect);
    x->table->SetReconnectFunction(x, oReconnect);
    x->table->SetTerminateFunction(x, oTerminate);
    x->table->SetWriteFunction(x, oWrite);
    x->table->SetFlushFunction(x, oFlush);
    x->table->SetHasNameFunction(x, oHasName);
    x->table->SetNameLengthFunction(x, oNameLength);
    x->table->SetNameFunction(x, oNameOf);
    int32_t r = x->table->SetConnectFunction(x, NULL);
    notef("null connect -> %ld fi=%ld\n", r, x->table->FailureIndicator(x), 0, 0);
    x->table->SetOutputUserInfo(x, o);
    t->SetExternalOutputReturnValue(call, x);
    notef("release the result -> %ld\n", x->table->ReleaseExternalOutput(x), 0, 0, 0);
}

EXPORT void xs_silent(H* call) {
    H* x = call->table->CreateExternalOutput(call);
    call->table->SetExternalOutputReturnValue(call, x);
}

/* External sources --------------------------------------------------------- */

typedef struct Source {
    int throwing;
    int failing;
    char* text;
    int32_t length;
    int32_t at;
    int32_t piece;
    int32_t reads;
} Source;

static void sRead(H* env, void* data, int32_t size, char* buffer, int32_t* count) {
    Source* s = data;
    ++s->reads;
    if (s->throwing && s->at == s->length) {
        env->table->ThrowExternalException(env, "xs-read", 7, "the source broke", 16);
        return;
    }
    if (s->failing && s->at == s->length) {
        env->table->SignalExternalFunctionFault(env, "the source went dry");
        return;
    }
    if (s->piece <= 0) {
        /* Two full buffers of 'x', each claimed as a larger count. */
        if (s->reads > 2) {
            *count = s->piece < 0 ? -5 : 0;
            return;
        }
        if (s->piece < 0) {
            *count = -5;
            return;
        }
        memset(buffer, 'x', (size_t)size);
        *count = size * 2;
        return;
    }
    int32_t n = s->length - s->at;
    if (n > s->piece) n = s->piece;
    if (n > size) n = size;
    memcpy(buffer, s->text + s->at, (size_t)n);
    s->at += n;
    *count = n;
}

static void sTerminate(H* env, void* data) {
    (void)env;
    Source* s = data;
    notef("source terminated after %ld reads\n", s->reads, 0, 0, 0);
    free(s->text);
    free(s);
}

EXPORT void xs_source(H* call) {
    const VHxf_interfaceTable* t = call->table;
    Source* s = calloc(1, sizeof *s);
    s->text = argumentText(call, 1);
    s->length = (int32_t)strlen(s->text);
    s->piece = counterArgument(call, 2);
    s->throwing = strncmp(s->text, "throw", 5) == 0;
    s->failing = strncmp(s->text, "fail", 4) == 0;
    if (s->throwing) s->at = 5;
    if (s->failing) s->at = 4;
    H* q = t->SourceQueryHandle(call);
    notef("source query: binary %ld, unbuffered %ld\n", q->table->IsBinaryMode(q),
          q->table->IsUnbuffered(q), 0, 0);
    H* x = t->CreateExternalSource(call);
    x->table->SetSourceReadFunction(x, sRead);
    x->table->SetSourceTerminateFunction(x, sTerminate);
    x->table->SetSourceUserInfo(x, s);
    /* One that is not returned: released when the call ends. */
    t->CreateExternalSource(call);
    t->SetExternalSourceReturnValue(call, x);
}

EXPORT void xs_trace(H* call) {
    call->table->WriteToStreamReturnValue(call, (int32_t)traced, trace != NULL ? trace : "");
    free(trace);
    trace = NULL;
    traced = 0;
}
