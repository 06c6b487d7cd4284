/* Opaque values of the test library: tallies, values that count their uses
 * and that the library frees when the last use goes.
 *
 * Each creator makes a tally that behaves in one way (the suffix of its
 * name): xo_new a sound one; xo_null returns null; xo_fault signals a fault;
 * xo_nocopy and xo_norelease have no copy or release subfunction; xo_copynull
 * copies to null; xo_copyfault, xo_releasefault and xo_displayfault signal a
 * fault in that subfunction; xo_displaythrow throws in its display; xo_old
 * has a version-123 header (the default display). A tally displays as
 * "tally N" (N its number: one more than that of the newest tally alive, 1
 * when none is).
 *
 * Functions: xo_make returns a new sound tally; xo_uses and xo_id give the
 * use count and the number of the value of their first argument (an opaque
 * value or shelf, its current item), -1 for a value that is no tally; xo_sum the sum of the numbers of every
 * item of a shelf argument; xo_store makes a new tally into item n of a
 * modifiable shelf (slot 95); xo_restore stores item 1's value back into
 * item 1 (slot 99, then slot 95); xo_live the number of tallies not yet
 * freed.
 *
 * With QT_OPAQUE_TALLY set, the process writes "tallies made N, freed M" to
 * standard error when it ends. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zqxf.h"

#define EXPORT __attribute__((visibility("default")))

typedef VHxf_apiHandle H;

enum Mode {
    SOUND,
    COPY_NULL,
    COPY_FAULT,
    RELEASE_FAULT,
    DISPLAY_FAULT,
    DISPLAY_THROW,
};

typedef struct Tally {
    ZQ_ZqxHeader_t header;
    int uses;
    int number;
    enum Mode mode;
    struct Tally* next; /* the live tallies */
    struct Tally* previous;
} Tally;

static int made, freed;
static int registered;
static Tally* live;

static void unlink_(Tally* t) {
    if (t->previous != NULL)
        t->previous->next = t->next;
    else
        live = t->next;
    if (t->next != NULL) t->next->previous = t->previous;
}

/* At the end of the process: the counts, then the tallies that no release
 * freed (those of the types that cannot be released) go. */
static void atEnd(void) {
    if (getenv("QT_OPAQUE_TALLY") != NULL)
        fprintf(stderr, "tallies made %d, freed %d\n", made, freed);
    while (live != NULL) {
        Tally* t = live;
        unlink_(t);
        free(t);
    }
}

static ZQ_ZqxHeader_t* copyTally(H* environment, ZQ_ZqxHeader_t* value) {
    Tally* t = (Tally*)value;
    if (t->mode == COPY_NULL) return NULL;
    if (t->mode == COPY_FAULT) {
        environment->table->SignalExternalFunctionFault(environment, "tally copy broke");
        return NULL;
    }
    ++t->uses;
    return value;
}

static void releaseTally(H* environment, ZQ_ZqxHeader_t* value) {
    Tally* t = (Tally*)value;
    if (t->mode == RELEASE_FAULT) {
        environment->table->SignalExternalFunctionFault(environment, "tally release broke");
        return;
    }
    if (--t->uses == 0) {
        ++freed;
        unlink_(t);
        free(t);
    }
}

static void displayTally(H* environment, ZQ_ZqxHeader_t* value, H* sink) {
    Tally* t = (Tally*)value;
    char text[32];
    int n = snprintf(text, sizeof text, "tally %d", t->number);
    sink->table->SinkWrite(sink, n, text);
    if (t->mode == DISPLAY_FAULT)
        environment->table->SignalExternalFunctionFault(environment, "tally display broke");
    if (t->mode == DISPLAY_THROW)
        environment->table->ThrowExternalException(environment, "tally", 5, "display threw", 13);
}

static Tally* newTally(H* h, int version, enum Mode mode) {
    if (!registered) {
        registered = 1;
        atexit(atEnd);
    }
    Tally* t = calloc(1, sizeof *t);
    if (t == NULL) return NULL;
    t->next = live;
    if (live != NULL) live->previous = t;
    live = t;
    h->table->InitOpaqueHeader(h, &t->header, version, copyTally, releaseTally, displayTally);
    t->uses = 1;
    /* Numbers start again from 1 whenever no tally is alive. */
    t->number = t->next == NULL ? 1 : t->next->number + 1;
    ++made;
    t->mode = mode;
    return t;
}

EXPORT ZQ_ZqxHeader_t* xo_new(H* environment) {
    return &newTally(environment, ZQXF_API_VERSION, SOUND)->header;
}

EXPORT ZQ_ZqxHeader_t* xo_null(H* environment) {
    (void)environment;
    return NULL;
}

EXPORT ZQ_ZqxHeader_t* xo_fault(H* environment) {
    environment->table->SignalExternalFunctionFault(environment, "no tally today");
    return NULL;
}

EXPORT ZQ_ZqxHeader_t* xo_nocopy(H* environment) {
    Tally* t = newTally(environment, ZQXF_API_VERSION, SOUND);
    t->header.copy = NULL;
    return &t->header;
}

EXPORT ZQ_ZqxHeader_t* xo_norelease(H* environment) {
    Tally* t = newTally(environment, ZQXF_API_VERSION, SOUND);
    t->header.release = NULL;
    return &t->header;
}

#define CREATOR(name, version, mode)                          \
    EXPORT ZQ_ZqxHeader_t* name(H* environment) {             \
        return &newTally(environment, version, mode)->header; \
    }
CREATOR(xo_copynull, ZQXF_API_VERSION, COPY_NULL)
CREATOR(xo_copyfault, ZQXF_API_VERSION, COPY_FAULT)
CREATOR(xo_releasefault, ZQXF_API_VERSION, RELEASE_FAULT)
CREATOR(xo_displayfault, ZQXF_API_VERSION, DISPLAY_FAULT)
CREATOR(xo_displaythrow, ZQXF_API_VERSION, DISPLAY_THROW)
CREATOR(xo_old, 123, SOUND)

/* A value this library made (the undefined value of the main program is
 * not one). */
static Tally* asTally(ZQ_ZqxHeader_t* value) {
    return value != NULL && value->release == releaseTally ? (Tally*)value : NULL;
}

/* The tally of the current item of argument 1; null after a fault or for a
 * value that is not a tally. */
static Tally* argumentTally(H* call, H** shelf, int* item) {
    *shelf = call->table->OpaqueArgument(call, 1);
    if (*shelf == NULL) {
        call->table->SignalExternalFunctionFault(call, "no opaque argument 1");
        return NULL;
    }
    *item = (*shelf)->table->DefaultItem(*shelf);
    return asTally((*shelf)->table->GetOpaqueItemReference(*shelf, *item));
}

static void setCounter(H* call, int value) { call->table->SetCounterReturnValue(call, value); }

EXPORT void xo_make(H* call) {
    Tally* t = newTally(call, ZQXF_API_VERSION, SOUND);
    call->table->SetOpaqueReturnValue(call, &t->header);
}

EXPORT void xo_uses(H* call) {
    H* shelf;
    int item;
    Tally* t = argumentTally(call, &shelf, &item);
    setCounter(call, t != NULL ? t->uses : -1);
}

EXPORT void xo_id(H* call) {
    H* shelf;
    int item;
    Tally* t = argumentTally(call, &shelf, &item);
    setCounter(call, t != NULL ? t->number : -1);
}

EXPORT void xo_sum(H* call) {
    H* shelf = call->table->OpaqueArgument(call, 1);
    int n = shelf->table->NumberOf(shelf), sum = 0;
    for (int i = 1; i <= n; ++i) {
        Tally* t = asTally(shelf->table->GetOpaqueItemReference(shelf, i));
        if (t != NULL) sum += t->number;
    }
    setCounter(call, sum);
}

/* xo_store (modifiable shelf, value counter n): a new tally into item n;
 * the result is the failure indicator of slot 95. */
EXPORT void xo_store(H* call) {
    H* shelf = call->table->OpaqueArgument(call, 1);
    H* n = call->table->CounterArgument(call, 2);
    int item = n->table->CounterValue(n, 1);
    Tally* t = newTally(call, ZQXF_API_VERSION, SOUND);
    shelf->table->SetOpaqueItem(shelf, item, &t->header);
    int fi = shelf->table->FailureIndicator(shelf);
    if (fi != 0) releaseTally(call, &t->header);
    setCounter(call, fi);
}

EXPORT void xo_restore(H* call) {
    H* shelf = call->table->OpaqueArgument(call, 1);
    ZQ_ZqxHeader_t* value = shelf->table->GetOpaqueItemReference(shelf, 1);
    shelf->table->SetOpaqueItem(shelf, 1, value);
    setCounter(call, shelf->table->FailureIndicator(shelf));
}

/* The number of tallies made and not yet freed. */
EXPORT void xo_live(H* call) { setCounter(call, made - freed); }
