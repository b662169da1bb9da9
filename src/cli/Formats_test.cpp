#include "cli/Formats.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/Batch.h"
#include "core/testing/TinyPe.h"

namespace {

using core::testing::TinyPe;
using json = nlohmann::json;

cli::FileReport Report(const std::vector<std::uint8_t>& file, std::string name = "x.exe") {
    cli::FileReport report;
    report.file = std::move(name);
    report.analysis = core::AnalyzeImage(core::MemorySource(core::ByteView(file)),
                                         [](core::ByteView atEntry) { return atEntry.size() ? "Sample" : "Unknown"; });
    return report;
}

TEST(Formats, JsonCarriesNumbersRecordsAndTheOutcome) {
    auto pe =
        TinyPe{.entryPoint = 0x1010, .sections = {core::testing::kText, core::testing::kData}, .minimumSize = 0x800};
    pe.patches.push_back({0x410, {0x60, 0xBE, 0x00, 0x70}});
    const auto parsed = json::parse(cli::ToJson(Report(pe.Build())));
    EXPECT_EQ(parsed["schema"], 2);
    EXPECT_EQ(parsed["outcome"], "analysed");
    EXPECT_EQ(parsed["format"], "PE32");
    EXPECT_EQ(parsed["entry_point"], 0x1010);
    EXPECT_EQ(parsed["entry_section"], ".text");
    EXPECT_EQ(parsed["entry_section_index"], 0);
    EXPECT_EQ(parsed["entry_file_offset"], 0x410);
    EXPECT_EQ(parsed["first_bytes"], "60BE0070");
    EXPECT_EQ(parsed["identification"], "Sample");
    EXPECT_EQ(parsed["subsystem_name"], "Win32 GUI");
    EXPECT_EQ(parsed["file_header"]["number_of_sections"], 2);
    EXPECT_EQ(parsed["optional_header"]["magic"], 0x10B);
    ASSERT_EQ(parsed["sections"].size(), 2u);
    EXPECT_EQ(parsed["sections"][1]["name"], ".data");
    EXPECT_EQ(parsed["sections"][1]["characteristics"], 0xC0000040u);
    ASSERT_EQ(parsed["data_directories"].size(), 16u);
    EXPECT_EQ(parsed["data_directories"][9]["name"], "tls");
}

TEST(Formats, ALongRecordGrowsAndKeepsEveryNumber) {
    // Far more sections than a record has room for at first, their flags at the edges of
    // each decimal length.
    const std::vector<std::uint32_t> flags = {0, 9, 10, 99, 100, 999, 1000, 65535, 1000000, 4294967295u};
    TinyPe pe{.sections = {}, .minimumSize = 0x6000};
    for (std::uint32_t k = 0; k < 90; ++k)
        pe.sections.push_back(
            {"s" + std::to_string(k), 0x1000 + 0x1000 * k, 0x100, 0x400, 0x200, flags[k % flags.size()]});
    const auto text = cli::ToJson(Report(pe.Build()));
    ASSERT_GT(text.size(), 8192u);
    const auto parsed = json::parse(text);
    ASSERT_EQ(parsed["sections"].size(), 90u);
    for (std::size_t k = 0; k < 90; ++k) {
        EXPECT_EQ(parsed["sections"][k]["name"], "s" + std::to_string(k));
        EXPECT_EQ(parsed["sections"][k]["virtual_address"], 0x1000 + 0x1000 * k);
        EXPECT_EQ(parsed["sections"][k]["characteristics"], flags[k % flags.size()]);
    }
    EXPECT_EQ(parsed["file_size"], 0x6000);
}

TEST(Formats, SixtyFourBitValuesKeepEveryDigit) {
    auto pe = TinyPe{.magic = core::kMagicPe32Plus, .sizeOfOptionalHeader = 240, .sections = {core::testing::kText}};
    pe.patches.push_back({0x80 + 48, {0x01, 0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x92}});  // ImageBase
    const auto parsed = json::parse(cli::ToJson(Report(pe.Build())));
    EXPECT_EQ(parsed["format"], "PE32+");
    EXPECT_EQ(parsed["optional_header"]["image_base"], "0x9234567812340001");
    EXPECT_FALSE(parsed["optional_header"].contains("base_of_data"));
    EXPECT_EQ(std::stoull(parsed["optional_header"]["image_base"].get<std::string>(), nullptr, 16),
              0x9234567812340001u);
}

TEST(Formats, EveryOutcomeInEveryFormat) {
    const auto pe = Report(TinyPe{.sections = {core::testing::kText}, .minimumSize = 0x600}.Build(), "dir/a,b.exe");
    const auto mzOnly = Report({'M', 'Z', 0, 0}, "mz.exe");
    cli::FileReport failed;
    failed.file = "gone.exe";
    failed.analysis.error = "No such file or directory";

    EXPECT_EQ(json::parse(cli::ToJson(mzOnly))["outcome"], "not_pe");
    EXPECT_EQ(json::parse(cli::ToJson(mzOnly))["format"], "MZ");
    EXPECT_EQ(cli::ToJson(failed),
              R"({"schema":2,"file":"gone.exe","outcome":"error","error":"No such file or directory"})");

    EXPECT_EQ(cli::ToBrief(pe), "dir/a,b.exe: Sample");
    EXPECT_EQ(cli::ToBrief(mzOnly), "mz.exe: not a PE image (MZ without a PE signature)");
    EXPECT_EQ(cli::ToBrief(failed), "gone.exe: error: No such file or directory");

    const auto row = cli::ToCsv(pe);
    EXPECT_TRUE(row.starts_with("\"dir/a,b.exe\",analysed,PE32,0x00001000,.text,0x00000400,")) << row;
    // The error, then the layout columns, empty for a file that was not read.
    EXPECT_TRUE(cli::ToCsv(failed).ends_with(",No such file or directory" + std::string(12, ',')));
    const auto columns = [](const std::string& line) { return std::count(line.begin(), line.end(), ',') + 1; };
    EXPECT_EQ(columns(cli::CsvHeader()), columns(cli::ToCsv(failed)));

    const auto text = cli::ToText(pe, true);
    EXPECT_NE(text.find("  Information:  Sample\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    .text     00001000  00000200  00000400  00000200  60000020\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(" \n"), std::string::npos) << "no trailing blanks";
    EXPECT_EQ(cli::Format(failed, cli::OutputFormat::Text, false), "") << "errors go to the error stream";
}

TEST(Formats, LayoutFindingsInEveryFormat) {
    // .text at 0x400 holds every byte value twice; its raw pointer 0x401 is off the loader's
    // 0x200 grid; a zip archive follows the last section.
    auto text = core::testing::kText;
    text.pointerToRawData = 0x401;
    text.sizeOfRawData = 0x1FF;
    auto pe = TinyPe{.entryPoint = 0x1010, .sections = {text, core::testing::kData}, .minimumSize = 0x800};
    std::vector<std::uint8_t> everyValue(0x1FF);
    for (std::size_t i = 0; i < everyValue.size(); ++i) everyValue[i] = static_cast<std::uint8_t>(i);
    pe.patches.push_back({0x401, everyValue});
    pe.patches.push_back({0x800, {'P', 'K', 3, 4, 0x14, 0}});
    auto file = pe.Build();
    core::testing::Put32(file, 0x80 + 60, 0x200);  // FileAlignment
    auto report = Report(file);
    cli::FindLayout(core::MemorySource(core::ByteView(file)), {.entropy = true, .loaderOffsets = true}, report);

    const auto parsed = json::parse(cli::ToJson(report));
    EXPECT_EQ(parsed["overlay"], json::parse(R"({"offset":2048,"size":6,"archive":"zip"})"));
    EXPECT_GT(parsed["sections"][0]["entropy"].get<double>(), 8.0 - 0.01);
    EXPECT_EQ(parsed["sections"][1]["entropy"], 0.0);
    EXPECT_EQ(parsed["entropy"]["packed"], true);
    EXPECT_EQ(parsed["entropy"]["packed_reason"], "high_entropy_section");
    EXPECT_EQ(parsed["entropy"]["packed_section"], 0);
    EXPECT_EQ(parsed["entry_file_offset"], 0x411);
    EXPECT_EQ(parsed["loader_entry_file_offset"], 0x410);
    EXPECT_EQ(parsed["loader_offset_differs"], true);
    EXPECT_FALSE(parsed.contains("deep"));

    const auto row = cli::ToCsv(report);
    const auto columns = [](const std::string& line) { return std::count(line.begin(), line.end(), ',') + 1; };
    EXPECT_EQ(columns(cli::CsvHeader()), columns(row));
    EXPECT_TRUE(row.ends_with(",0x00000800,6,zip," + parsed["entropy"]["file"].dump() +
                              ",yes,high_entropy_section,0x00000410,yes,,,,"))
        << row;

    const auto lines = cli::ToText(report, false);
    EXPECT_NE(lines.find("  Overlay:      0x00000800, 6 bytes, zip\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("packed: section 0 (.text) at 7.9"), std::string::npos) << lines;
    EXPECT_NE(lines.find("  Loader EP:    00000410 (differs from the File Offset 00000411)\n"), std::string::npos)
        << lines;

    // Without the options only the overlay is looked for, and nothing else is said.
    auto plain = Report(file);
    cli::FindLayout(core::MemorySource(core::ByteView(file)), {}, plain);
    const auto plainJson = json::parse(cli::ToJson(plain));
    EXPECT_TRUE(plainJson.contains("overlay"));
    EXPECT_FALSE(plainJson.contains("entropy") || plainJson.contains("loader_entry_file_offset"));
    EXPECT_FALSE(plainJson["sections"][0].contains("entropy"));
    EXPECT_EQ(cli::ToText(plain, false).find("Entropy"), std::string::npos);
}

TEST(Formats, WindowTextsKeepTheirKeys) {
    cli::FileReport report;
    report.file = "y.dll";
    report.analysis.outcome = core::Outcome::Analysed;
    auto& texts = report.texts.emplace();
    texts.SetSectionCount("Number of sections: 1");
    texts.ClearSectionRows();
    texts.AppendSectionRow({".t\xE9xt", "00001000", "00000200", "00000400", "00000200", "60000020"});
    texts.SetField(core::ResultField::Information, "Unknown");
    texts.details = std::vector<core::DetailValue>{{"EntryPoint", "00001000"}, {"BaseOfData", ""}};
    EXPECT_EQ(cli::ToJsonTexts(report),
              R"({"file":"y.dll","information":"Unknown","sections_label":"Number of sections: 1",)"
              "\"sections\":[[\".t\xC3\xA9xt\",\"00001000\",\"00000200\",\"00000400\",\"00000200\",\"60000020\"]],"
              R"("details":{"EntryPoint":"00001000","BaseOfData":""}})");
}

}  // namespace
