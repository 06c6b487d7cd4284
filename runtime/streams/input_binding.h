// Binding scan inputs to input sources: #MAIN-INPUT and #PROCESS-INPUT (the
// input files named on the command line, or standard input), #CURRENT-INPUT,
// named files, stream texts and strings; and copying a source to the
// current outputs.
#pragma once

#include <string>
#include <vector>

#include "run_time.h"
#include "vm/machine.h"

const std::vector<std::string>& VHio_CommandLineInputFiles();

// The files ScanNamedFile has bound so far, counted, and the name of the
// last one (the default code of external text entities reads the entity's
// file so, and the parser's input keeps its name).
uint64_t VHio_NamedFileCount();
const std::string& VHio_LastNamedFile();
