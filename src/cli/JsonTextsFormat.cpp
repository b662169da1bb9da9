/*
 * Writes one report as a JSON object of texts: the file name, the fields found, the section rows,
 * the details and last an error. A part the report lacks gets no key at all, rather than an empty
 * value.
 */
#include "cli/Formats.h"
#include "record/JsonWriter.h"
#include "record/Text.h"
#include "cli/RecordNames.h"

namespace cli {
namespace {

struct FieldKey {
    core::ResultField field;
    const char* key;
};
// The windows' fields under the keys they are known by, in the windows' order.
constexpr FieldKey kFields[] = {
    {core::ResultField::Entrypoint, "entrypoint"},   {core::ResultField::EpSection, "ep_section"},
    {core::ResultField::FileOffset, "file_offset"},  {core::ResultField::FirstBytes, "first_bytes"},
    {core::ResultField::LinkerInfo, "linker_info"},  {core::ResultField::Subsystem, "subsystem"},
    {core::ResultField::Information, "information"},
};

}  // namespace

std::string ToJsonTexts(const FileReport& report) {
    JsonWriter o;
    o.Open().Text("file", report.file);
    const WindowTexts none;
    // Without texts the empty set stands in, so the lookups find nothing and the file name and an
    // analysis error are still written.
    const auto& texts = report.texts ? *report.texts : none;
    for (const auto& f : kFields) {
        // The key order comes from kFields, whatever order the found fields are stored in.
        if (const auto found = texts.fields.find(f.field); found != texts.fields.end())
            o.Text(f.key, EightBitToUtf8(found->second));
    }
    if (texts.sectionsLabel) o.Text("sections_label", *texts.sectionsLabel);
    if (texts.sections) {
        o.Key("sections").OpenArray();
        for (const auto& row : *texts.sections) {
            o.OpenArray();
            for (const auto& cell : row) o.Element().String(EightBitToUtf8(cell));
            o.CloseArray();
        }
        o.CloseArray();
    }
    if (texts.details) {
        o.Key("details").Open();
        for (const auto& value : *texts.details) o.Text(value.label, value.text);
        o.Close();
    }
    // The analysis error goes before the one in the texts, so at most one "error" key is written.
    if (report.analysis.outcome == core::Outcome::Error) {
        o.Text("error", report.analysis.error);
    } else if (texts.error) {
        o.Text("error", *texts.error);
    }
    return o.Close().Finish();
}

}  // namespace cli
