// The project file reader. A file named with -f (or -library) may be a small
// XML document whose root element is quintrel-project and whose options
// element holds option text; that text then becomes the characters of the
// argument source. The reader accepts exactly this shape:
//
//   <quintrel-project>
//     <version>101 or 102</version>
//     <options>option text</options>
//     <project-settings>              (optional)
//       <current-directory>text</current-directory>
//       <ignore-global-options></ignore-global-options>   (not in version 102)
//     </project-settings>
//   </quintrel-project>
//
// with blanks, comments and processing instructions between the tags, and
// the five XML entity names and character references up to 255 in the texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct VHsys_channel;

struct VHsup_projectFile {
    VHsup_projectFile* below;
    int projectFlag;  // 1 when the file is a project file
    int version;  // 101 or 102
    char* firstLine;  // a "#!" first line without its line feed, or null
    char* versionText;
    char* optionText;
    char* currentDirectory;
    int ignoreGlobalOptions;
    size_t optionLength;
    size_t optionPosition;  // how far the argument source has read the option text
};

// Results of VHsup_ReadProjectFile beyond 1.
inline constexpr int VHsup_projectMalformed = 0;

void VHsup_ResetProjectFiles();
// Opens the file and pushes a new record; 0 when it cannot be opened.
int VHsup_OpenProjectFile(const char* fileName);
// 1 when it is a project file or not one at all (the top record's project
// flag tells which), 0 when it starts like one but breaks the rules.
int VHsup_ReadProjectFile();
// The line reached, for the parse error.
int VHsup_ProjectLine();
void VHsup_CloseProjectFile();
// For a file that is no project file: takes over its channel, still open,
// with the bytes the reader has already taken from it, so that the file is
// read on from where the reader stopped instead of being opened again (a
// pipe cannot be read twice). Null when no file is open.
VHsys_channel* VHsup_TakeProjectChannel(std::string* consumed);
// The record on top of the stack (the one just read), or null.
VHsup_projectFile* VHsup_TopProjectFile();
// The next character of the record's option text; *atEnd at its end.
int VHsup_NextProjectCharacter(VHsup_projectFile* project, int* atEnd);
void VHsup_ReleaseProjectFiles();

// Reads a project file from a text in memory (tests): 1 project or not, 0
// malformed; *line gets the line reached.
int VHsup_ParseProjectText(const char* text, size_t length, VHsup_projectFile* record, int* line);
