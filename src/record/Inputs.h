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

// The inputs of a list in the parts it was looked at in, in order: input i of the whole list
// is found in its part, not moved into one vector (at 30,000 names that move was some 3 ms of
// page faults and copying on one thread, while every other thread waited for the run to begin).
class InputParts {
public:
    InputParts() = default;
    explicit InputParts(std::vector<std::vector<Input>> parts);

    std::size_t size() const { return ends_.empty() ? 0 : ends_.back(); }
    Input& operator[](std::size_t i) { return At(i); }
    const Input& operator[](std::size_t i) const { return const_cast<InputParts&>(*this).At(i); }
    // The inputs in one vector.
    std::vector<Input> Joined() &&;

private:
    Input& At(std::size_t i);

    std::vector<std::vector<Input>> parts_;  // none empty
    std::vector<std::size_t> ends_;          // the index after each part's last input
};

// Files as given; a folder gives its regular files sorted by name, and when recursive the files
// of its subfolders in place, depth first. Devices, pipes and sockets in a folder are skipped
// without being opened.
// The arguments are taken over: a path is moved, not copied, into its input. A long list is
// looked at on up to `threads` threads, a part each.
InputParts ExpandInputParts(std::vector<NativeName> arguments, const ExpandOptions& options, unsigned threads = 1);

// The same joined in order.
std::vector<Input> ExpandInputs(std::vector<NativeName> arguments, const ExpandOptions& options, unsigned threads = 1);

}  // namespace record
