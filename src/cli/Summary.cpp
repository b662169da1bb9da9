/*
 * Reduces each file's report to a few flags and names, adds those to running totals, and writes
 * the totals as text or JSON. Counted::Fill does the work that costs something, namely converting
 * and joining names, and Add(const Counted&) then only raises counters, so the two can run on
 * different threads. The other Add overloads do both steps in one call. Text and Json read the
 * same fields and leave out the optional ones that were never set.
 */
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
    // The map hands its rows over in name order, and the stable sort keeps that order among equal
    // counts: A 1, B 3, C 1 becomes B, A, C. The same counts thus give the same output on each
    // run.
    std::vector<std::pair<std::string, std::size_t>> rows(names.begin(), names.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return rows;
}

}  // namespace

void Summary::Counted::Fill(const FileReport& report) {
    // Must come first: this overload sets packed and badSignature to false, and would wipe the two
    // values set below.
    Fill(report.analysis);
    packed = report.layout.entropy && report.layout.entropy->packed;
    badSignature = SignatureFails(report.layout);
}

// Sets all the flags on each call because a Counted is refilled for file after file. The texts are
// not cleared: name holds this file's only when `named` is true, and family only when `detected`
// is.
void Summary::Counted::Fill(const core::Analysis& analysis) {
    outcome = analysis.outcome;
    const bool analysedImage = outcome == core::Outcome::Analysed;
    // Without a signature file nothing is named, and no name is counted. Counted as --brief
    // names it, the maker without its version (which would split the rows).
    named = analysedImage && analysis.identification;
    if (named) {
        name.assign(EightBitToUtf8(*analysis.identification));
        if (core::MakerAddsToIdentification(*analysis.identification, analysis.detections)) {
            // front() needs at least one detection, so a true answer from
            // MakerAddsToIdentification has to imply one.
            const auto& strongest = analysis.detections.front();
            name.append("; ")
                .append(core::DetectionKindLabel(strongest.kind))
                .append(": ")
                .append(EightBitToUtf8(strongest.name));
        }
    }
    detected = analysedImage && !analysis.detections.empty();
    if (detected) {
        // Only the first detection makes the family, so a file with several is counted once.
        const auto& strongest = analysis.detections.front();
        family.assign(core::DetectionKindName(strongest.kind)).append(": ").append(EightBitToUtf8(strongest.name));
    }
    packed = false;
    badSignature = false;
}

// Each of the three outcomes raises one counter beside `files`, so analysed, notPe and errors add
// up to it as long as they change only here.
void Summary::Add(const Counted& counted) {
    ++files;
    switch (counted.outcome) {
    case core::Outcome::Error: ++errors; break;
    case core::Outcome::NotPe: ++notPe; break;
    case core::Outcome::Analysed:
        ++analysed;
        if (counted.named) {
            // Found without a copy of the key; only a name not seen before is copied.
            const auto at = names.find(counted.name);
            if (at != names.end())
                ++at->second;
            else
                names.emplace(counted.name, 1);
        }
        if (counted.detected) {
            const auto at = families.find(counted.family);
            if (at != families.end())
                ++at->second;
            else
                families.emplace(counted.family, 1);
        }
        break;
    }
    // An empty optional becomes 1 at the first packed file. It stays empty if none is found, so a
    // run that measured entropy and wants "0 packed" shown has to set it to 0 itself.
    if (counted.packed) packed = packed.value_or(0) + 1;
    if (counted.badSignature) badSignatures = badSignatures.value_or(0) + 1;
}

void Summary::Add(const core::Analysis& analysis) {
    Counted counted;
    counted.Fill(analysis);
    Add(counted);
}

void Summary::Add(const FileReport& report) {
    Counted counted;
    counted.Fill(report);
    Add(counted);
}

std::string Summary::Text() const {
    std::string text = "Summary: " + std::to_string(files) + " files, " + std::to_string(analysed) + " analysed, " +
                       std::to_string(notPe) + " not PE, " + std::to_string(errors) + " errors";
    // Shown whenever it is set, even at 0, whereas unlisted folders are mentioned only when there
    // are some.
    if (packed) text += ", " + std::to_string(*packed) + " packed";
    if (unlistedFolders) text += ", " + std::to_string(unlistedFolders) + " folders not listed";
    // Files, as "bad_signatures" counts them: a file with two failing signatures is one.
    if (badSignatures) text += ", " + std::to_string(*badSignatures) + " whose signature does NOT match";
    if (interrupted)
        text += "; interrupted by " + *interrupted + " after " + std::to_string(done) + " of " +
                std::to_string(listed) + " files";
    text += "\n";
    for (const auto& [name, count] : NamesByCount(names)) {
        // Right-aligned in seven columns: 42 gets five spaces before it. The size test keeps the
        // unsigned subtraction from wrapping for numbers longer than seven digits.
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

// The "names" object is written even when it is empty, while "detected" appears only with at least
// one family. The last two Close calls end "summary" and then the record around it.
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
    if (interrupted) o.Text("interrupted", *interrupted).Number("done", done).Number("listed", listed);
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
