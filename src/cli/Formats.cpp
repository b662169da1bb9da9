/*
 * Picks the writer for the chosen format and adds that format's line ending, giving a new string
 * or filling a buffer the caller reuses.
 */
#include "cli/Formats.h"

#include "record/JsonWriter.h"
#include "record/Record.h"

namespace cli {

std::string Format(const FileReport& report, OutputFormat format, bool details) {
    switch (format) {
    case OutputFormat::Text:
        // Errors are told on the error stream; the readable form shows what was found.
        return report.analysis.outcome == core::Outcome::Error ? std::string() : ToText(report, details);
    case OutputFormat::Json: {
        JsonWriter o(JsonRecordRoom(report));
        WriteJsonRecord(o, report);
        return o.Finish('\n');
    }
    case OutputFormat::JsonTexts: return ToJsonTexts(report) + "\n";
    case OutputFormat::Brief: return ToBrief(report) + "\n";
    case OutputFormat::Csv: return ToCsv(report) + "\r\n";
    case OutputFormat::CsvTyped: return ToCsv(report, CsvForm::Typed) + "\r\n";
    }
    return {};
}

std::size_t FormatInPlace(const FileReport& report, OutputFormat format, bool details, std::string& into) {
    // JSON is written straight into the caller's buffer, which the writer takes over and
    // FinishInPlace hands back. The other formats build a string first and copy it.
    if (format == OutputFormat::Json) {
        JsonWriter o(std::move(into), JsonRecordRoom(report));
        WriteJsonRecord(o, report);
        return o.FinishInPlace(into, '\n');
    }
    const auto text = Format(report, format, details);
    // The buffer only grows. After a record of 500 bytes, one of 200 returns 200 and leaves the
    // size at 500 with old bytes behind it, so callers must go by the returned length.
    if (into.size() < text.size()) into.resize(text.size());
    if (!text.empty()) text.copy(into.data(), text.size());
    return text.size();
}

}  // namespace cli
