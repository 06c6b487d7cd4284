// Allocation for the library's values and texts.
#include "libraries/bcd/bcdmem.h"

#include <cstdlib>

#include "libraries/bcd/bcdexcp.h"

// A size of 0 asks malloc for one byte, because malloc(0) may answer null, which would read here
// as exhausted memory.
int MemoryAllocate(VHxf_apiHandle* h, void** pointer, size_t size) {
    *pointer = malloc(size != 0 ? size : 1);
    if (*pointer == nullptr) return ExceptionOutOfMemory(h);
    return 1;
}

void MemoryFree(void** pointer) {
    if (*pointer == nullptr) return;
    free(*pointer);
    *pointer = nullptr;
}
