#pragma once

// The files of a run: the arguments as given, folders listed.

#include <optional>
#include <string>
#include <vector>

#include "record/FileReader.h"

namespace record {

// A path to analyse, in the order the run reports it; a folder that could not be listed
// comes with its error instead.
struct Input {
    NativeName name;
    std::optional<std::string> error;
    FileLook seen;  // what the path named while the inputs were listed
};

struct ExpandOptions {
    bool recursive = false;
    bool followLinks = false;  // enter links to folders (and junctions) during a recursive scan
};

// Files as given; a folder gives its regular files sorted by name, and when recursive the files
// of its subfolders in place, depth first. Devices, pipes and sockets in a folder are skipped
// without being opened.
// The arguments are taken over: a path is moved, not copied, into its input. A long list is
// looked at on up to `threads` threads, a part each, joined in order.
std::vector<Input> ExpandInputs(std::vector<NativeName> arguments, const ExpandOptions& options, unsigned threads = 1);

}  // namespace record
