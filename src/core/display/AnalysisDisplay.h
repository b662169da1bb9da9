#pragma once

// What the windows show of an analysis, as texts: the main window's result fields, the
// section viewer's rows and the details window's 26 values. Rendered from the typed
// analysis; the windows and the command line's window texts both take them from here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/headers/PeImage.h"

namespace core {

// What the Information field shows when there is no signature file.
inline constexpr const char* kSignsNotFound = "Signs.txt not found!";

enum class ResultField { Entrypoint, EpSection, FileOffset, FirstBytes, LinkerInfo, Subsystem, Information };

// Where the analysis is shown, each value as soon as it is written.
class AnalysisDisplay {
public:
    virtual ~AnalysisDisplay() = default;
    virtual void SetField(ResultField field, const std::string& text) = 0;
    virtual void SetSectionCount(const std::string& text) = 0;
    virtual void ClearSectionRows() = 0;
    virtual void AppendSectionRow(const SectionRow& row) = 0;
};

// Names the code at the entry point, given its file offset.
using InformationSource = std::function<std::string(std::uint32_t entryOffset)>;

// Shows an analysis value by value, in the order the windows fill in: for a PE image the
// Subsystem, Entrypoint and Linker Info fields, the section count and the section rows; then
// for every "MZ" file the entry point's section, its file offset and the first bytes there,
// and last Information, from `information`, which may take long. An "MZ" file without PE
// signature leaves the header values and the rows as they were. Returns false, having
// written nothing, when the analysis found no "MZ" file.
bool ShowAnalysis(const Analysis& analysis, AnalysisDisplay& display, const InformationSource& information);

// The display texts of a section header.
SectionRow SectionRowOf(const SectionHeader& section);

// The 26 values of the details window, in field order, labelled as there: the record's
// fields read in the layout its Magic names. The 64-bit layout's ImageBase shows 16 digits
// and its BaseOfData, which it lacks, shows nothing.
struct DetailValue {
    std::string label;
    std::string text;
};
inline constexpr std::size_t kDetailCount = 26;
std::vector<DetailValue> DetailValues(const NtHeaders32& headers);

}  // namespace core
