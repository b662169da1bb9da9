#pragma once

// A row of the table of groups (record/Groups.h): what lies beyond an image's headers, or is
// worked out from all of a file's bytes, read only when asked for. Each group's file
// (record/groups) holds its row, its writer to a record sink and its readable text.

#include <string_view>

#include "record/FileAnalysis.h"

namespace record {

struct GroupRow {
    std::string_view key;                     // the record's member: "debug"
    std::string_view option;                  // quarnel-cli's option: "--debug-directory"
    std::string_view keyword;                 // the Python package's keyword: "debug_directory"
    std::string_view help;                    // what the option adds, for --help (and the man page, checked)
    bool& (*wanted)(LayoutOptions& options);  // the analysis's flag that asks for it
};

}  // namespace record
