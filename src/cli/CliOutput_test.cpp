/*
 * Compares whole JSON strings, so the order of keys, the separators and the escapes are fixed
 * along with the values. Results are filled through the setters of AnalysisDisplay, or by plain
 * assignment where a field has none.
 */
#include "CliOutput.h"

#include <gtest/gtest.h>

namespace {

TEST(CliOutput, JsonStringEscapesControlsAndKeepsEightBitBytes) {
    struct Case {
        std::string text;
        const char* json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\x01\n\x7F", 3), "\"\\u0001\\u000a\\u007f\""},
        {"\xE9t\xFF", "\"\xC3\xA9t\xC3\xBF\""},  // 0xE9 is U+00E9, 0xFF is U+00FF
    };
    for (const auto& c : cases) EXPECT_EQ(cli::JsonString(c.text), c.json);
}

TEST(CliOutput, JsonHasOnlyTheKeysTheAnalysisProduced) {
    cli::FileResult notPe;
    notPe.file = "x.exe";
    // A field set to an empty text keeps its key; one never set has none.
    notPe.SetField(core::ResultField::EpSection, "");
    notPe.SetField(core::ResultField::Information, "Unknown");
    EXPECT_EQ(cli::ToJson(notPe), R"({"file":"x.exe","ep_section":"","information":"Unknown"})");

    cli::FileResult pe;
    pe.file = "y.dll";
    pe.SetSectionCount("Number of sections: 1");
    // Must precede AppendSectionRow, which writes into the vector this call creates.
    pe.ClearSectionRows();
    pe.AppendSectionRow({".text", "00001000", "00000200", "00000400", "00000200", "60000020"});
    pe.details = std::vector<core::DetailValue>{{"EntryPoint", "00001000"}, {"BaseOfData", ""}};
    EXPECT_EQ(cli::ToJson(pe),
              R"({"file":"y.dll","sections_label":"Number of sections: 1",)"
              R"("sections":[[".text","00001000","00000200","00000400","00000200","60000020"]],)"
              R"("details":{"EntryPoint":"00001000","BaseOfData":""}})");

    cli::FileResult failed;
    failed.file = "z";
    failed.error = "the file is empty";
    EXPECT_EQ(cli::ToJson(failed), R"({"file":"z","error":"the file is empty"})");
}

}  // namespace
