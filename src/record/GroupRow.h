#pragma once

// A row of the table of groups (record/Groups.h): what lies beyond an image's headers, or is
// worked out from all of a file's bytes, read only when asked for. Each group's file
// (record/groups) holds its row, its writer to a record sink and its readable text.

#include <string>
#include <string_view>

#include "record/FileAnalysis.h"
#include "record/Sink.h"

namespace record {

struct GroupRow {
    std::string_view key;                     // the record's member: "debug"
    std::string_view option;                  // quarnel-cli's option: "--debug-directory"
    std::string_view keyword;                 // the Python package's keyword: "debug_directory"
    std::string_view help;                    // what the option adds, for --help (and the man page, checked)
    bool& (*wanted)(LayoutOptions& options);  // the analysis's flag that asks for it
};

// A group of the image's details (core::ImageDetails), `kRead` the structure read when
// `kAsked` asked for it: its member of the record when asked for (null when the image has no
// such structure), its text when read. `Group` gives its row, Object(sink, structure) and
// TextOf(structure).
template <typename Group, auto kAsked, auto kRead>
struct DetailGroup {
    template <typename Sink>
    static void Write(Sink& o, const FileReport& report) {
        const auto& details = report.analysis.details;
        if (details && (*details).asked.*kAsked)
            sink::GroupOrNull(o, Group::kRow.key, (*details).*kRead,
                              [](Sink& s, const auto& structure) { Group::Object(s, structure); });
    }

    static std::string Text(const FileReport& report) {
        const auto& details = report.analysis.details;
        return details && (*details).*kRead ? Group::TextOf(*((*details).*kRead)) : std::string();
    }
};

}  // namespace record
