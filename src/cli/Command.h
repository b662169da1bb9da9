#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// quarnel-cli with its arguments (without the program's name, as UTF-8 on Windows): reads
// names from `in` when asked, writes what it found to `out` and complaints to `err`, and
// returns the exit status (0 all files analysed or not PE, 1 something could not be read or
// written, 2 usage). `afterRecord` is the run's (BatchOptions::afterRecord): tests stop a run
// at a chosen record with it.
int RunCommand(std::vector<std::string> arguments, std::FILE* in, std::FILE* out, std::FILE* err,
               const std::function<void(std::size_t i)>& afterRecord = {});

}  // namespace cli
