#include "cli/Summary.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/detect/Maker.h"
#include "record/JsonWriter.h"
#include "record/Record.h"
#include "record/Text.h"
#include "cli/RecordNames.h"

namespace cli {
namespace {

// Rows of a summary, most frequent name first.
std::vector<std::pair<std::string, std::size_t>> NamesByCount(const std::map<std::string, std::size_t>& names) {
    std::vector<std::pair<std::string, std::size_t>> rows(names.begin(), names.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return rows;
}

}  // namespace

void Summary::Add(const core::Analysis& analysis) {
    ++files;
    switch (analysis.outcome) {
    case core::Outcome::Error: ++errors; break;
    case core::Outcome::NotPe: ++notPe; break;
    case core::Outcome::Analysed:
        ++analysed;
        // Without a signature file nothing is named, and no name is counted.
        // Counted as --brief names it, the maker without its version (which would split the rows).
        if (analysis.identification) {
            auto name = EightBitToUtf8(*analysis.identification);
            if (core::MakerAddsToIdentification(*analysis.identification, analysis.detections)) {
                const auto& strongest = analysis.detections.front();
                name += "; " + std::string(core::DetectionKindLabel(strongest.kind)) + ": " +
                        EightBitToUtf8(strongest.name);
            }
            ++names[name];
        }
        if (!analysis.detections.empty()) {
            const auto& strongest = analysis.detections.front();
            ++families[std::string(core::DetectionKindName(strongest.kind)) + ": " + EightBitToUtf8(strongest.name)];
        }
        break;
    }
}

void Summary::Add(const FileReport& report) {
    Add(report.analysis);
    if (report.layout.entropy && report.layout.entropy->packed) packed = packed.value_or(0) + 1;
    if (SignatureFails(report.layout)) badSignatures = badSignatures.value_or(0) + 1;
}

std::string Summary::Text() const {
    std::string text = "Summary: " + std::to_string(files) + " files, " + std::to_string(analysed) + " analysed, " +
                       std::to_string(notPe) + " not PE, " + std::to_string(errors) + " errors";
    if (packed) text += ", " + std::to_string(*packed) + " packed";
    if (unlistedFolders) text += ", " + std::to_string(unlistedFolders) + " folders not listed";
    if (badSignatures) text += ", " + std::to_string(*badSignatures) + " signatures that do NOT match";
    text += "\n";
    for (const auto& [name, count] : NamesByCount(names)) {
        auto number = std::to_string(count);
        text +=
            "  " + std::string(number.size() < 7 ? 7 - number.size() : 0, ' ') + number + "  " + Printable(name) + "\n";
    }
    if (!families.empty()) text += "Detected:\n";
    for (const auto& [name, count] : NamesByCount(families)) {
        auto number = std::to_string(count);
        text +=
            "  " + std::string(number.size() < 7 ? 7 - number.size() : 0, ' ') + number + "  " + Printable(name) + "\n";
    }
    return text;
}

std::string Summary::Json() const {
    JsonWriter o;
    o.Open()
        .Number("schema", kJsonSchemaVersion)
        .Text("record", "summary")
        .Key("summary")
        .Open()
        .Number("files", files)
        .Number("analysed", analysed)
        .Number("not_pe", notPe)
        .Number("errors", errors);
    if (packed) o.Number("packed", *packed);
    if (unlistedFolders) o.Number("unlisted_folders", unlistedFolders);
    if (badSignatures) o.Number("bad_signatures", *badSignatures);
    o.Key("names").Open();
    for (const auto& [name, count] : NamesByCount(names)) o.KeyText(name).Number(count);
    o.Close();
    if (!families.empty()) {
        o.Key("detected").Open();
        for (const auto& [name, count] : NamesByCount(families)) o.KeyText(name).Number(count);
        o.Close();
    }
    return o.Close().Close().Finish();
}

}  // namespace cli
