// A started system layer for the virtual machine's tests, a message hook
// that records every diagnostic, and helpers that run a hand-assembled image
// through the real run entry with its main output in a file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_builder.h"

namespace qt_vm_test {

struct Diagnostic {
    uint32_t severity;
    int32_t code;
    std::string text;
    std::string detail1;
    std::string fileName;
    int32_t line;
};

struct RunResult {
    int32_t status;  // result of the run entry
    uint32_t haltCode;  // when status is 4
    std::string output;  // what the program wrote to its main output
};

class VmTest : public ::testing::Test {
  public:
    static std::vector<Diagnostic> diagnostics;

  protected:
    std::string directory;

    void SetUp() override;
    void TearDown() override;

    // Writes the bytes to a file of the test directory and returns its path.
    std::string writeFile(const std::string& name, const std::vector<unsigned char>& bytes);
    // Runs an image file of the given channel kind (-1 plain, 5 compressing).
    RunResult runFile(const std::string& path, int32_t kind);
    RunResult run(const ImageBuilder& image);
    bool reported(int32_t code) const;
};

// Adds the system start code of a program to the image: #MAIN-OUTPUT
// (stream 0) opened on the run's main destination, with the given open
// modifiers after TEXT-MODE's, and made the current output; then the given
// words, and the rules' stream scope. Adds the stub block that every catch
// stub names first and returns it.
uint32_t AddMainOutputStart(ImageBuilder& image, const std::vector<uint32_t>& modifiers = {},
                            const std::vector<uint32_t>& beforeScope = {});

// The skeleton of a process program: the system start code above, and one
// PROCESS body made of the given words (ended by VHop_EndRuleBody when the
// caller does not end it).
ImageBuilder HelloSkeleton(const std::vector<uint32_t>& processBody);

void VmTestRecord(uint32_t severity, int32_t code, const char* text, const char* d1,
                  const char* fileName, int32_t line);

}  // namespace qt_vm_test
