/* A function library for the library-binding tests: it counts how often its
   start and end hooks ran, and its start hook answers what the environment
   variable QT_FLIBTEST_START says (1 when unset). */
#include <stdlib.h>

static int starts;
static int ends;

int zq_flib_start(void) {
    const char* answer = getenv("QT_FLIBTEST_START");
    ++starts;
    return answer ? atoi(answer) : 1;
}

int zq_flib_end(void) {
    ++ends;
    return 1;
}

int flibtest_starts(void) { return starts; }
int flibtest_ends(void) { return ends; }
