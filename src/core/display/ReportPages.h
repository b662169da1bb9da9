#pragma once

// What the report window shows of one file's record, page by page, as texts: trees of lines
// (detections with their evidence, imports by library, resources by type) and tables of rows
// (exports, sections) that sort by any column. Rendered from the typed record the command line
// writes; the window only puts these texts into its controls.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/authenticode/Authenticode.h"
#include "core/authenticode/SignatureList.h"
#include "core/digest/FileHashes.h"
#include "core/directories/ImageDetails.h"
#include "core/headers/FileLayout.h"
#include "core/headers/PeImage.h"

namespace core {

// One line of a tree page, UTF-8, and the lines below it.
struct ReportNode {
    std::string text;
    std::vector<ReportNode> children;
    bool expanded = false;  // shown open at first
};

// How a click on a column's heading orders the rows: by text, by decimal number ("12",
// "7.9123") or by hex number ("0x00401000", "00001000"); an empty cell comes first.
enum class ColumnOrder { Text, Decimal, Hex };

struct ReportColumn {
    std::string heading;
    ColumnOrder order = ColumnOrder::Text;
};

struct ReportTable {
    std::vector<ReportColumn> columns;
    std::vector<std::vector<std::string>> rows;  // a cell per column
};

enum class PageKind { Summary, Imports, Exports, Resources, Sections, Headers, Signature };

struct ReportPage {
    PageKind kind = PageKind::Summary;
    std::string title;                 // the tab's caption
    std::string caption;               // a line above a table: what the table is of
    std::vector<ReportNode> tree;      // a tree page's top lines
    std::optional<ReportTable> table;  // a table page's rows
};

// The record's groups the pages are made of; each pointer is null where the record lacks the
// group (it was not read, or the image has none).
struct ReportSource {
    std::string file;  // the file's name as the record gives it, UTF-8
    const Analysis* analysis = nullptr;
    const EntropyReport* entropy = nullptr;
    const FileHashes* hashes = nullptr;
    bool signatureChecked = false;
    const SignatureReport* signature = nullptr;               // null for an unsigned image
    const std::vector<ImageSignature>* signatures = nullptr;  // every signature of the table, nested ones too
};

// The pages in tab order: Summary, Imports, Exports, Resources, Sections, Headers and Signature
// for a PE image; only the summary for anything else.
std::vector<ReportPage> ReportPages(const ReportSource& source);

// The row indices of `table` in the order a click on `column` gives (stable: equal cells keep
// table order), descending when `descending`.
std::vector<std::size_t> SortedRows(const ReportTable& table, std::size_t column, bool descending);

// An 8-bit text of the image as the report shows it: valid UTF-8 kept, any other byte read as
// Latin-1, control characters as "\xNN", so that nothing in a name can break a line.
std::string ReportText(std::string_view text);

// The names the report gives a section's flags ("code, execute, read") and a resource type
// ("ICON", "MANIFEST", or the number).
std::string SectionFlagsText(std::uint32_t characteristics);
std::string ResourceTypeText(const ResourceName& type);

}  // namespace core
