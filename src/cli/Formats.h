#pragma once

// The output formats of a run, a file each: readable text (TextFormat.cpp), one line per file
// (BriefFormat.cpp), JSON records (the record itself in record/Record.h), the
// windows' texts as JSON (JsonTextsFormat.cpp) and CSV rows (CsvFormat.cpp).

#include <string>

#include "record/Record.h"
#include "record/Report.h"
#include "cli/RecordNames.h"

namespace cli {

enum class OutputFormat { Text, Json, JsonTexts, Brief, Csv, CsvTyped };

// The window texts under the keys the windows' fields are known by.
std::string ToJsonTexts(const FileReport& report);
// Readable lines, each ending in a line feed; `details` adds the header values.
std::string ToText(const FileReport& report, bool details);
// "PATH: Information" (or "not a PE image", or "error: REASON"), one line.
std::string ToBrief(const FileReport& report);
// The header row; the columns of the layout findings come last and stay empty when not looked for.
// The same columns in both forms (their types in docs/csv.md). The readable form writes the
// numbers the windows show in hex as they show them ("0x00401000") and flags as "yes" or "no";
// the typed form (--csv=typed) writes them as a reader parses them: "4198400", "true".
enum class CsvForm { Readable, Typed };
std::string CsvHeader();
std::string ToCsv(const FileReport& report, CsvForm form = CsvForm::Readable);

// A report in the chosen format, with its line feed; empty when the format shows nothing for it.
std::string Format(const FileReport& report, OutputFormat format, bool details);
// The same written at the start of `into`, whose size is room kept from one report to the
// next (nothing allocated once it is large enough, nothing cleared): returns the length.
std::size_t FormatInPlace(const FileReport& report, OutputFormat format, bool details, std::string& into);

}  // namespace cli
