// What the rest of the run time may ask the markup run time about the
// element being processed, without reading its rule tables.
#pragma once

#include <cstddef>

// Whether an element is current in the innermost parse; when one is, its
// name (null when it has none) and the name's length.
bool VHmkp_CurrentElementName(const unsigned char** name, size_t* length);
