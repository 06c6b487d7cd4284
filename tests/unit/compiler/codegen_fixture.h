// Set-up of the code generator's unit tests: the front end's fixture plus
// the code generator's own modules and its two side segments.
#pragma once

#include <cstdint>
#include <vector>

#include "frontend_fixture.h"
#include "image.h"

class CodegenTest : public FrontEndTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Writes every section into bytes.
    std::vector<unsigned char> WriteImage();
};

// A reader over a byte vector.
struct ByteReader {
    const std::vector<unsigned char>* bytes;
    size_t at = 0;
    VHimg_reader reader();
};

// A writer into a byte vector.
struct ByteWriter {
    std::vector<unsigned char> bytes;
    VHimg_writer writer();
};
