// Shared set-up of the front-end unit tests: the system and support layers
// started once, a compiler arena per test, and the diagnostics of a test
// collected through a message hook of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

void FrontEndTest_Record(uint32_t severity, int32_t code, const char* text, const char* d1,
                         int32_t line);

struct Diagnostic {
    uint32_t severity;
    int32_t code;
    std::string text;
    std::string detail;
    int32_t line;
};

class FrontEndTest : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;
    // Writes a source file in a fresh directory and returns its path.
    std::string WriteFile(const std::string& name, const std::string& content);
    // Opens the file as the main source of the token reader.
    void OpenMain(const std::string& path);
    // Reads every token of the open source: "kind:text" each.
    std::vector<std::string> Tokens();

    static std::vector<Diagnostic> diagnostics;
    std::string dir;
};
