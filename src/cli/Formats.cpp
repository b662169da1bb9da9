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

}  // namespace cli
