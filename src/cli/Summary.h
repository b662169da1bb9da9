#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "cli/Report.h"

namespace cli {

// What a run counts for its summary.
struct Summary {
    std::size_t files = 0;
    std::size_t analysed = 0;                  // PE images
    std::size_t notPe = 0;                     // empty, no "MZ", or "MZ" without a PE signature
    std::size_t errors = 0;                    // could not be read
    std::map<std::string, std::size_t> names;  // identifications of the analysed images
    std::optional<std::size_t> packed;         // when the entropy was measured

    void Add(const core::Analysis& analysis);
    void Add(const FileReport& report);
    std::string Text() const;
    std::string Json() const;
};

}  // namespace cli
