// Memory of the library: its own allocations, never the main program's.
#pragma once

#include <cstddef>

#include "zqxf.h"

// Allocates size bytes into *pointer; on failure throws BCD0030 through h
// and answers 0.
int MemoryAllocate(VHxf_apiHandle* h, void** pointer, size_t size);
// Frees a non-null *pointer and nulls it.
void MemoryFree(void** pointer);

template <typename T>
int MemoryAllocate(VHxf_apiHandle* h, T** pointer, size_t size) {
    void* p = nullptr;
    const int done = MemoryAllocate(h, &p, size);
    *pointer = static_cast<T*>(p);
    return done;
}

template <typename T>
void MemoryFree(T** pointer) {
    void* p = *pointer;
    MemoryFree(&p);
    *pointer = nullptr;
}
