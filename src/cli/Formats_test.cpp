/*
 * Checks every output format against reports made in memory. Most tests build a small PE image
 * with TinyPe and analyse it through Report; others fill a report by hand to reach values that
 * such an image does not give. JSON is mostly parsed back and compared by key, while CSV and
 * readable text are compared by their starts, ends or fragments. The JsonWriter tests use no
 * report at all and compare its output with text built separately.
 */
#include "cli/Formats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/Batch.h"
#include "record/JsonWriter.h"
#include "cli/RecordNames.h"
#include "core/testing/TinyPe.h"

namespace {

using core::testing::TinyPe;
using json = nlohmann::json;

// The identification callback needs no signature file: any bytes at the entry point count as
// "Sample", none as "Unknown". Only the analysis is filled in, so layout findings, hashes and
// window texts stay unset until a test adds them.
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
    // The entry point 0x1010 lies 0x10 into .text, which starts at address 0x1000 and file offset
    // 0x400. Its code is therefore at 0x410, and these four bytes must come back as first_bytes.
    pe.patches.push_back({0x410, {0x60, 0xBE, 0x00, 0x70}});
    const auto parsed = json::parse(cli::ToJson(Report(pe.Build())));
    // Compared with the constant, so a new schema version needs no change here.
    EXPECT_EQ(parsed["schema"], cli::kJsonSchemaVersion);
    EXPECT_EQ(parsed["detections"], json::array());  // nothing in a bare image names a maker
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
    // A PE optional header normally has 16 directories; the one at index 9 is the TLS directory.
    ASSERT_EQ(parsed["data_directories"].size(), 16u);
    EXPECT_EQ(parsed["data_directories"][9]["name"], "tls");
}

TEST(Formats, ALongRecordGrowsAndKeepsEveryNumber) {
    // Far more sections than a record has room for at first, their flags at the edges of
    // each decimal length.
    const std::vector<std::uint32_t> flags = {0, 9, 10, 99, 100, 999, 1000, 65535, 1000000, 4294967295u};
    TinyPe pe{.sections = {}, .minimumSize = 0x6000};
    // The ten flag values repeat through the 90 sections, nine times each. A section header takes
    // 40 bytes, so the table alone is 3600 bytes long, for which the file of 0x6000 bytes has
    // room.
    for (std::uint32_t k = 0; k < 90; ++k)
        pe.sections.push_back(
            {"s" + std::to_string(k), 0x1000 + 0x1000 * k, 0x100, 0x400, 0x200, flags[k % flags.size()]});
    const auto text = cli::ToJson(Report(pe.Build()));
    // Guards the test itself: a record that stayed short would pass the checks below without
    // showing that the writer can grow.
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

// The writer from the least room, through many doublings, with decimals that repeat (their
// text is reused) and ones that compare equal but print differently (0.0 and -0.0).
TEST(Formats, JsonWriterGrowsFromAnyRoomAndKeepsEachDecimal) {
    // Equal neighbours exercise the reuse of a decimal's text, and -0.0 between two 0.0 shows that
    // reuse cannot go by == alone. 7.99724 and 7.9972 differ but print alike, and 1.23456 is
    // rounded up to 1.2346.
    const std::vector<std::pair<double, std::string>> decimals = {
        {7.99724, "7.9972"}, {7.99724, "7.9972"}, {0.0, "0.0000"},    {-0.0, "-0.0000"}, {0.0, "0.0000"},
        {1.23456, "1.2346"}, {1.23456, "1.2346"}, {7.9972, "7.9972"}, {8.0, "8.0000"},
    };
    // Room for one byte, so the writer has to grow almost at once and then again and again: 500
    // rounds of nine decimals make 4500 objects.
    cli::JsonWriter o(1);
    o.OpenArray();
    std::string expected = "[";
    for (int round = 0; round < 500; ++round) {
        for (const auto& [value, text] : decimals) {
            o.Open().Decimal("e", value).Number("n", static_cast<std::uint64_t>(round)).Close();
            // The expected text is built alongside the writer's. Its length is 1 only while it
            // holds just the opening bracket, so the first object alone gets no comma before it.
            expected += (expected.size() > 1 ? "," : "") + ("{\"e\":" + text + ",\"n\":" + std::to_string(round) + "}");
        }
        // One empty array between objects shows that the separator is right after a nested
        // container with nothing in it: the next object must still get its comma.
        if (round == 0) {
            o.OpenArray().CloseArray();
            expected += ",[]";
        }
    }
    expected += "]\n";
    const auto text = o.CloseArray().Finish('\n');
    EXPECT_EQ(text, expected);
    EXPECT_EQ(cli::JsonWriter(1).OpenArray().CloseArray().Finish(), "[]");
}

TEST(Formats, JsonWriterEscapesAsJsonStringDoes) {
    // Written in place or through JsonString, a text comes out the same; an 8-bit text that is
    // not UTF-8 is read in the code page first.
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of each literal, so the text with a NUL inside is passed on
    // with all its ten characters. The list also holds an empty text and the same word in UTF-8
    // and in a single-byte form.
    const std::string_view texts[] = {
        "plain"sv,        "\"GCC: (GNU) 12-win32\" in .rdata"sv,
        "back\\slash"sv,  "tab\tand\r\n"sv,
        "\x01\x1F\x7F"sv, ""sv,
        "caf\xC3\xA9"sv,  "caf\xE9 \"quoted\""sv,
        "nul\0inside"sv,
    };
    for (const auto text : texts) {
        SCOPED_TRACE(std::string(text));
        // The reference is JsonString, not a fixed text, so this shows that both ways agree rather
        // than what the escapes look like.
        const auto string = cli::JsonWriter(1).OpenArray().Element().String(text).CloseArray().Finish();
        EXPECT_EQ(string, "[" + cli::JsonString(text) + "]");
        // The 8-bit path must equal a conversion to UTF-8 followed by the ordinary escaping.
        const auto eightBit = cli::JsonWriter(1).OpenArray().EightBitElement(text).CloseArray().Finish();
        EXPECT_EQ(eightBit, "[" + cli::JsonString(cli::EightBitToUtf8(text)) + "]");
    }
}

// Numbers are written four digits and then two at a time, their count from their bits (groups
// with zeros inside: 10001, 100000001); texts are judged plain eight bytes at a time, the last
// few as one word: the edges of both.
TEST(Formats, JsonWriterNumbersAndTextsAtTheirEdges) {
    std::vector<std::uint64_t> numbers = {0, std::numeric_limits<std::uint64_t>::max()};
    // The bound keeps p from overflowing. The last p in the body is 10^18, whose 10 * p - 1 is the
    // largest number of nineteen digits; p then becomes 10^19, which still fits in 64 bits and
    // ends the loop.
    for (std::uint64_t p = 1; p <= std::numeric_limits<std::uint64_t>::max() / 10; p *= 10)
        numbers.insert(numbers.end(), {p - 1, p, p + 1, 10 * p - 1});
    // Powers of two and their neighbours are where the bit count changes, and with it the estimate
    // of how many digits a number has. At bit 63, p + 1 still fits.
    for (int bit = 0; bit < 64; ++bit) {
        const std::uint64_t p = std::uint64_t{1} << bit;
        numbers.insert(numbers.end(), {p - 1, p, p + 1});
    }
    for (const auto n : numbers)
        EXPECT_EQ(cli::JsonWriter(1).OpenArray().Element().Number(n).CloseArray().Finish(),
                  "[" + std::to_string(n) + "]");
    // Lengths up to 17 cover texts shorter than a word of eight bytes, exactly one and two words,
    // and two words with one byte left over.
    for (std::size_t length = 1; length <= 17; ++length) {
        // The special character visits every position, so one missed in any byte of a word, or in
        // the tail, would show. With five characters that makes 765 texts.
        for (std::size_t at = 0; at < length; ++at) {
            for (const char special : {'"', '\\', '\x1F', '\x7F', '\x80'}) {
                std::string text(length, 'a');
                text[at] = special;
                EXPECT_EQ(cli::JsonWriter(1).OpenArray().Element().String(text).CloseArray().Finish(),
                          "[" + cli::JsonString(text) + "]")
                    << length << " " << at;
            }
        }
    }
}

TEST(Formats, SixtyFourBitValuesKeepEveryDigit) {
    auto pe = TinyPe{.magic = core::kMagicPe32Plus, .sizeOfOptionalHeader = 240, .sections = {core::testing::kText}};
    // The PE header is at 0x80. Its signature and file header take 24 bytes, and ImageBase is 24
    // bytes into the PE32+ optional header, hence 48. The bytes are little-endian and read
    // 0x9234567812340001.
    pe.patches.push_back({0x80 + 48, {0x01, 0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x92}});  // ImageBase
    const auto parsed = json::parse(cli::ToJson(Report(pe.Build())));
    EXPECT_EQ(parsed["format"], "PE32+");
    // The value is a string in JSON because many readers keep numbers as doubles, which hold 53
    // bits exactly. With both its top and its lowest bit set, this one would be rounded.
    EXPECT_EQ(parsed["optional_header"]["image_base"], "0x9234567812340001");
    // PE32+ has no BaseOfData field, so the key must be missing rather than zero.
    EXPECT_FALSE(parsed["optional_header"].contains("base_of_data"));
    EXPECT_EQ(std::stoull(parsed["optional_header"]["image_base"].get<std::string>(), nullptr, 16),
              0x9234567812340001u);
}

TEST(Formats, EveryOutcomeInEveryFormat) {
    // The comma in the name makes the CSV writer quote that field, which the row check below
    // relies on.
    const auto pe = Report(TinyPe{.sections = {core::testing::kText}, .minimumSize = 0x600}.Build(), "dir/a,b.exe");
    const auto mzOnly = Report({'M', 'Z', 0, 0}, "mz.exe");
    // The outcome is not set here: the checks below count on a default analysis being an error.
    cli::FileReport failed;
    failed.file = "gone.exe";
    failed.analysis.error = "No such file or directory";

    EXPECT_EQ(json::parse(cli::ToJson(mzOnly))["outcome"], "not_pe");
    EXPECT_EQ(json::parse(cli::ToJson(mzOnly))["format"], "MZ");
    // The whole text is compared, so the order of the keys and the absence of any others are
    // checked too.
    EXPECT_EQ(cli::ToJson(failed), R"({"schema":)" + std::to_string(cli::kJsonSchemaVersion) +
                                       R"(,"file":"gone.exe","outcome":"error","error":"No such file or directory"})");

    EXPECT_EQ(cli::ToBrief(pe), "dir/a,b.exe: Sample");
    EXPECT_EQ(cli::ToBrief(mzOnly), "mz.exe: not a PE image (MZ without a PE signature)");
    EXPECT_EQ(cli::ToBrief(failed), "gone.exe: error: No such file or directory");

    const auto row = cli::ToCsv(pe);
    EXPECT_TRUE(row.starts_with("\"dir/a,b.exe\",analysed,PE32,0x00001000,.text,0x00000400,")) << row;
    // The error, then the layout columns, empty for a file that was not read, the image
    // details', the hashes', the signature's and the detections' columns, the names, security and
    // further hashes' columns, and file_hex, empty for a UTF-8 name.
    EXPECT_TRUE(cli::ToCsv(failed).ends_with(",No such file or directory" + std::string(31, ',')));
    // Counting commas works only for rows without a comma inside a quoted field. That is why the
    // failed report is measured here and not the one named "dir/a,b.exe".
    const auto columns = [](const std::string& line) { return std::count(line.begin(), line.end(), ',') + 1; };
    EXPECT_EQ(columns(cli::CsvHeader()), columns(cli::ToCsv(failed)));

    const auto text = cli::ToText(pe, true);
    EXPECT_NE(text.find("  Information:  Sample\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    .text     00001000  00000200  00000400  00000200  60000020  code, execute, read\n"),
              std::string::npos)
        << text;
    // A blank right before a line feed anywhere in the text fails the test, so optional columns
    // must not leave padding at the end of a line.
    EXPECT_EQ(text.find(" \n"), std::string::npos) << "no trailing blanks";
    EXPECT_EQ(cli::Format(failed, cli::OutputFormat::Text, false), "") << "errors go to the error stream";
}

// Names and texts from files and signature files go into spreadsheets and terminals: no
// escape sequence, line break or formula gets through, and a name that is not UTF-8 keeps its
// bytes in file_hex.
TEST(Formats, CsvFieldsCannotSteerATerminalOrASpreadsheet) {
    // The cases show three rules. Control characters are written as \x and two digits, including
    // U+009B, which is C2 9B in UTF-8. A leading =, +, - or @ gets an apostrophe, while the =
    // inside a=b.exe stays as it is. Bytes that are not UTF-8 become U+FFFD, so the names with FF
    // and FE look the same in the file column and only their hex tells them apart.
    struct Case {
        std::string file;
        std::string field;  // the file column as written
        std::string hex;    // the file_hex column
    } cases[] = {
        {"plain.exe", "plain.exe", ""},
        {"esc\x1B[31m.exe", "esc\\x1B[31m.exe", ""},
        {"two\nlines.exe", "two\\x0Alines.exe", ""},
        {"csi\xC2\x9B.exe", "csi\\xC2\\x9B.exe", ""},
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0", ""},
        {"+1.exe", "'+1.exe", ""},
        {"-x.exe", "'-x.exe", ""},
        {"@sum.exe", "'@sum.exe", ""},
        {"a=b.exe", "a=b.exe", ""},
        {"bad-\xFF.exe", "bad-\xEF\xBF\xBD.exe", "6261642DFF2E657865"},
        {"bad-\xFE.exe", "bad-\xEF\xBF\xBD.exe", "6261642DFE2E657865"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        cli::FileReport report;
        report.file = c.file;
        // The outcome is left at its default, an error, so ",error," follows the name in each row.
        report.analysis.error = "gone";
        const auto row = cli::ToCsv(report);
        EXPECT_TRUE(row.starts_with(c.field + ",error,")) << row;
        // For a name that is valid UTF-8 the expected hex is empty, and the row must then end in a
        // bare comma.
        EXPECT_TRUE(row.ends_with("," + c.hex)) << row;
    }
    EXPECT_TRUE(cli::CsvHeader().ends_with(",file_hex"));
    // The texts of the image and of the signature file too.
    auto pe = Report(TinyPe{.sections = {{"\x1B]0;x\x07", 0x1000, 0x200, 0x400, 0x200}}, .minimumSize = 0x600}.Build());
    // Set by hand after the analysis, as the callback in Report gives only its two fixed texts.
    pe.analysis.identification = "=HYPERLINK(\"x\")";
    const auto row = cli::ToCsv(pe);
    EXPECT_NE(row.find(",\\x1B]0;x\\x07,"), std::string::npos) << row;
    // Both protections apply at once: the apostrophe goes before the formula, and the field is
    // then quoted with its inner quotes doubled.
    EXPECT_NE(row.find(",\"'=HYPERLINK(\"\"x\"\")\","), std::string::npos) << row;
}

TEST(Formats, LayoutFindingsInEveryFormat) {
    // .text at 0x400 holds every byte value twice; its raw pointer 0x401 is off the loader's
    // 0x200 grid; a zip archive follows the last section.
    auto text = core::testing::kText;
    text.pointerToRawData = 0x401;
    // One byte less than usual, so the section still ends on the grid: 0x401 + 0x1FF = 0x600.
    text.sizeOfRawData = 0x1FF;
    auto pe = TinyPe{.entryPoint = 0x1010, .sections = {text, core::testing::kData}, .minimumSize = 0x800};
    // The cast wraps after 255, so these 511 bytes hold 0 to 254 twice and 255 once. The entropy
    // is a little under the maximum of 8, which is why the check below allows 0.01.
    std::vector<std::uint8_t> everyValue(0x1FF);
    for (std::size_t i = 0; i < everyValue.size(); ++i) everyValue[i] = static_cast<std::uint8_t>(i);
    pe.patches.push_back({0x401, everyValue});
    // PK followed by 3 and 4 starts a zip entry. The six bytes lie at 0x800, past the last
    // section, and so become the overlay.
    pe.patches.push_back({0x800, {'P', 'K', 3, 4, 0x14, 0}});
    auto file = pe.Build();
    // FileAlignment is 36 bytes into the optional header, which itself starts 24 bytes after 0x80.
    // It is written into the built bytes before Report analyses them.
    core::testing::Put32(file, 0x80 + 60, 0x200);  // FileAlignment
    auto report = Report(file);
    // FindLayout needs the analysis that Report has just stored, and it must read the same bytes
    // again to measure the entropy.
    cli::FindLayout(core::MemorySource(core::ByteView(file)), {.entropy = true, .loaderOffsets = true}, report);

    const auto parsed = json::parse(cli::ToJson(report));
    EXPECT_EQ(parsed["overlay"], json::parse(R"({"offset":2048,"size":6,"archive":"zip","certificate_table":null})"));
    EXPECT_GT(parsed["sections"][0]["entropy"].get<double>(), 8.0 - 0.01);
    // Exactly zero, as all the bytes of .data are equal.
    EXPECT_EQ(parsed["sections"][1]["entropy"], 0.0);
    EXPECT_EQ(parsed["entropy"]["packed"], true);
    EXPECT_EQ(parsed["entropy"]["packed_reason"], "high_entropy_section");
    EXPECT_EQ(parsed["entropy"]["packed_section"], 0);
    // The entry point is 0x10 into the section. Added to the raw pointer as written, 0x401, that
    // gives 0x411; the loader rounds the pointer down to 0x400 and arrives at 0x410.
    EXPECT_EQ(parsed["entry_file_offset"], 0x411);
    EXPECT_EQ(parsed["loader_entry_file_offset"], 0x410);
    EXPECT_EQ(parsed["loader_offset_differs"], true);
    EXPECT_FALSE(parsed.contains("deep"));

    const auto row = cli::ToCsv(report);
    const auto columns = [](const std::string& line) { return std::count(line.begin(), line.end(), ',') + 1; };
    EXPECT_EQ(columns(cli::CsvHeader()), columns(row));
    // The file's entropy is taken from the JSON record, so the two formats must agree on its
    // digits, and the columns around it can still be compared exactly.
    EXPECT_TRUE(row.ends_with(",0x00000800,6,zip," + parsed["entropy"]["file"].dump() +
                              ",yes,high_entropy_section,0x00000410,yes,,,,,,,,,,,,,sfx: ZIP SFX,"
                              "IMAGE_FILE_MACHINE_I386,2020-09-13T12:26:24Z,,,,,,,,"))
        << row;
    // The typed form: the same fields, the hex numbers in decimal and the flags as true or false.
    const auto typed = cli::ToCsv(report, cli::CsvForm::Typed);
    EXPECT_EQ(columns(cli::CsvHeader()), columns(typed));
    // The hex numbers in decimal: 0x1010 is 4112 and the file offset 0x411 is 1041. In the same
    // way 0x800 and 0x410 become 2048 and 1040 at the end of the row.
    EXPECT_TRUE(typed.starts_with("x.exe,analysed,PE32,4112,.text,1041,")) << typed;
    EXPECT_TRUE(typed.ends_with(",2048,6,zip," + parsed["entropy"]["file"].dump() +
                                ",true,high_entropy_section,1040,true,,,,,,,,,,,,,sfx: ZIP SFX,"
                                "IMAGE_FILE_MACHINE_I386,2020-09-13T12:26:24Z,,,,,,,,"))
        << typed;

    const auto lines = cli::ToText(report, false);
    EXPECT_NE(lines.find("  Overlay:      0x00000800, 6 bytes, zip\n"), std::string::npos) << lines;
    // Only the first decimal is compared, so the exact entropy of the section does not matter
    // here.
    EXPECT_NE(lines.find("packed: section 0 (.text) at 7.9"), std::string::npos) << lines;
    EXPECT_NE(lines.find("  Loader EP:    00000410 (differs from the File Offset 00000411)\n"), std::string::npos)
        << lines;

    // Without the options only the overlay is looked for, and nothing else is said.
    auto plain = Report(file);
    cli::FindLayout(core::MemorySource(core::ByteView(file)), {}, plain);
    // The overlay key is there even without options, because the analysis itself finds it. The
    // others must be missing, not null, as a reader tells "not looked for" by that.
    const auto plainJson = json::parse(cli::ToJson(plain));
    EXPECT_TRUE(plainJson.contains("overlay"));
    EXPECT_FALSE(plainJson.contains("entropy") || plainJson.contains("loader_entry_file_offset"));
    EXPECT_FALSE(plainJson["sections"][0].contains("entropy"));
    EXPECT_EQ(cli::ToText(plain, false).find("Entropy"), std::string::npos);
}

TEST(Formats, WindowTextsKeepTheirKeys) {
    // No image is analysed here: the texts are filled in by hand, so only their keys and their
    // order are under test.
    cli::FileReport report;
    report.file = "y.dll";
    report.analysis.outcome = core::Outcome::Analysed;
    auto& texts = report.texts.emplace();
    texts.SetSectionCount("Number of sections: 1");
    texts.ClearSectionRows();
    // E9 is an é in a single-byte code page and no valid UTF-8 on its own. The record must hold it
    // as C3 A9.
    texts.AppendSectionRow({".t\xE9xt", "00001000", "00000200", "00000400", "00000200", "60000020"});
    texts.SetField(core::ResultField::Information, "Unknown");
    // BaseOfData has no text, yet its key must stay in the record.
    texts.details = std::vector<core::DetailValue>{{"EntryPoint", "00001000"}, {"BaseOfData", ""}};
    EXPECT_EQ(cli::ToJsonTexts(report),
              R"({"file":"y.dll","information":"Unknown","sections_label":"Number of sections: 1",)"
              "\"sections\":[[\".t\xC3\xA9xt\",\"00001000\",\"00000200\",\"00000400\",\"00000200\",\"60000020\"]],"
              R"("details":{"EntryPoint":"00001000","BaseOfData":""}})");
}

TEST(Formats, DetectionsInEveryFormat) {
    // UPX's sections name the packer; the entry point's code is Unknown to the signatures.
    const core::testing::TinySection upx0{"UPX0", 0x1000, 0x2000, 0x400, 0, 0xE0000080};
    // The second section starts where the first ends in memory, 0x1000 + 0x2000 = 0x3000, and the
    // entry point is set to that address.
    const core::testing::TinySection upx1{"UPX1", 0x3000, 0x1000, 0x400, 0x200, 0xE0000040};
    cli::FileReport report;
    report.file = "packed.exe";
    const auto file = TinyPe{.entryPoint = 0x3000, .sections = {upx0, upx1}, .minimumSize = 0x600}.Build();
    // The callback answers "Unknown" whatever the bytes are, so the packer can be named only by
    // other evidence in the image.
    report.analysis =
        core::AnalyzeImage(core::MemorySource(core::ByteView(file)), [](core::ByteView) { return "Unknown"; });

    const auto parsed = json::parse(cli::ToJson(report));
    ASSERT_EQ(parsed["detections"].size(), 1u);
    EXPECT_EQ(parsed["detections"][0]["kind"], "packer");
    EXPECT_EQ(parsed["detections"][0]["name"], "UPX");
    // Section names tell the packer but not its version, which must then be null.
    EXPECT_EQ(parsed["detections"][0]["version"], nullptr);
    EXPECT_EQ(parsed["detections"][0]["evidence"][0], "section \"UPX0\"");
    EXPECT_NE(cli::ToText(report, false).find("  Packer:" + std::string(7, ' ') + "UPX\n"), std::string::npos)
        << cli::ToText(report, false);
    // An unknown identification says nothing about the maker, so the brief line adds the
    // detection.
    EXPECT_EQ(cli::ToBrief(report), "packed.exe: Unknown; Packer: UPX");
    EXPECT_EQ(parsed["maker"], "UPX");
    EXPECT_TRUE(
        cli::ToCsv(report).ends_with(",packer: UPX,IMAGE_FILE_MACHINE_I386,2020-09-13T12:26:24Z,,,UPX0 UPX1,,,,,"))
        << cli::ToCsv(report);
    // An identification that names another toolchain than the evidence gets the maker too; one
    // that names the packer, or no toolchain, stands alone.
    struct Case {
        const char* identification;
        const char* brief;
    };
    const Case cases[] = {
        {"Microsoft Visual C++ 8.0", "packed.exe: Microsoft Visual C++ 8.0; Packer: UPX"},
        {"UPX 2.90 (LZMA)", "packed.exe: UPX 2.90 (LZMA)"},
        {"Wine builtin", "packed.exe: Wine builtin"},
    };
    for (const auto& c : cases) {
        // Only the identification changes; the detections found in the image stay, so each brief
        // line shows how the two are weighed against each other.
        report.analysis.identification = c.identification;
        EXPECT_EQ(cli::ToBrief(report), c.brief);
    }
}

}  // namespace

TEST(Formats, HashesAndSignatureInEveryFormat) {
    auto report = Report(TinyPe{.sections = {core::testing::kText}, .minimumSize = 0x600}.Build());
    const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
    // The hashes are taken from "abc" and not from the image, as its MD5, SHA-1 and SHA-256 are
    // well-known test values.
    report.hashes = core::HashFile(core::MemorySource(core::ByteView(abc)));
    // ssdeep's hash of "abc", as Debian's ssdeep tool gives it, in every build.
    const std::string ssdeep = "3:uG:uG";
    EXPECT_EQ(report.hashes->ssdeep.value_or(""), ssdeep);
    report.layout.signatureChecked = true;
    // The signature is filled in by hand, as the image has none. The test covers how findings are
    // written, not how they are read from a file.
    auto& signature = report.layout.signature.emplace();
    signature.tableOffset = 0x600;
    signature.tableSize = 0x10;
    // The entry claims 0x20 bytes in a table of 0x10, which is the situation the note added below
    // describes.
    signature.entries.push_back({0x600, 0x20, 0x200, 2});
    signature.signer = core::Signer{
        .subject = "CN=Signer, O=\"Q\"", .issuer = "CN=CA", .serialNumber = "0a", .digestAlgorithm = "sha256"};
    signature.digestAlgorithm = "sha256";
    // The digests differ in their second byte, in keeping with digestMatches being set to false.
    signature.signedDigest = {1, 2};
    signature.computedDigest = {1, 3};
    signature.digestMatches = false;
    signature.notes.push_back("a certificate entry's length runs past the table");
    // Until the system has judged the file (only Windows does, and only a file it can open).
    EXPECT_EQ(json::parse(cli::ToJson(report))["signature"]["chain"], "not checked");
    // False while no bytes are counted after the table; once bytesAfterTable is 16, the same key
    // must be true.
    EXPECT_EQ(json::parse(cli::ToJson(report))["signature"]["data_after_table"], false);
    signature.chain = "untrusted: the root is not trusted (0x800B0109)";
    signature.bytesAfterTable = 16;

    const auto parsed = json::parse(cli::ToJson(report));
    EXPECT_EQ(parsed["hashes"]["md5"], "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(parsed["hashes"]["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(parsed["signature"]["signer"]["subject"], "CN=Signer, O=\"Q\"");
    EXPECT_EQ(parsed["signature"]["signer"]["signing_time"], nullptr);
    EXPECT_EQ(parsed["signature"]["signed_digest"], "0102");
    EXPECT_EQ(parsed["signature"]["digest_matches"], false);
    EXPECT_EQ(parsed["signature"]["entries"][0]["length"], 0x20);
    // Each note is an object in JSON, so its words are looked up under "text".
    EXPECT_EQ(parsed["signature"]["notes"][0]["text"], signature.notes[0]);
    EXPECT_EQ(parsed["signature"]["chain"], signature.chain);
    EXPECT_EQ(parsed["signature"]["data_after_table"], true);

    const auto row = cli::ToCsv(report);
    // The signer's name holds a comma and quotes, so the field is quoted and its inner quotes are
    // doubled. The "no" after it says that the digest does not match.
    EXPECT_TRUE(
        row.ends_with(",900150983cd24fb0d6963f7d28e17f72,a9993e364706816aba3e25717850c26c9cd0d89d,"
                      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad,"
                      "\"CN=Signer, O=\"\"Q\"\"\",no,,IMAGE_FILE_MACHINE_I386,2020-09-13T12:26:24Z,,,," +
                      ssdeep + ",,0,,"))  // then detections, the names, the further hashes and file_hex
        << row;
    // The typed form writes the same flag as false.
    EXPECT_NE(cli::ToCsv(report, cli::CsvForm::Typed).find(",\"CN=Signer, O=\"\"Q\"\"\",false,,"), std::string::npos);

    const auto text = cli::ToText(report, false);
    EXPECT_NE(text.find("  Signature:    sha256 digest does NOT match the file\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Note:         a certificate entry's length runs past the table\n"), std::string::npos);
    EXPECT_NE(text.find("    Chain:        untrusted: the root is not trusted (0x800B0109)\n"), std::string::npos);
    EXPECT_NE(text.find("  MD5:          900150983cd24fb0d6963f7d28e17f72\n"), std::string::npos);

    // Each signature's own chain verdict by name; the text names it only where the system judged.
    auto listed = report;
    // The list is added to a copy, so the checks on the unsigned image below start from a report
    // without one.
    listed.layout.signatures.resize(2);
    listed.layout.signatures[0].chain = core::ChainStatus::UntrustedRoot;
    listed.layout.signatures[1].nestedIn = 0;
    const auto every = json::parse(cli::ToJson(listed))["signature"]["signatures"];
    EXPECT_EQ(every[0]["chain"], "untrusted_root");
    // The second signature's chain was not set, so this is the default status by name.
    EXPECT_EQ(every[1]["chain"], "not_checked");
    const auto listedText = cli::ToText(listed, false);
    EXPECT_NE(listedText.find("    Signature 1:  entry 0: digest not checked\n      Chain:        untrusted_root\n"),
              std::string::npos)
        << listedText;
    // The text leaves out a chain that was not judged, whereas the JSON record above names that
    // state.
    EXPECT_EQ(listedText.find("not_checked"), std::string::npos) << listedText;

    // An unsigned image: null in JSON, "none" in text, empty CSV columns.
    report.layout.signature.reset();
    // signatureChecked is still true, and that is what separates "looked for, none found" from a
    // report in which nobody looked.
    EXPECT_EQ(json::parse(cli::ToJson(report))["signature"], nullptr);
    EXPECT_NE(cli::ToText(report, false).find("  Signature:    none\n"), std::string::npos);
    // The row is matched from "15ad", the end of the SHA-256, so the empty signature columns are
    // checked right where they follow the hashes.
    EXPECT_TRUE(
        cli::ToCsv(report).ends_with("15ad,,,,IMAGE_FILE_MACHINE_I386,2020-09-13T12:26:24Z,,,," + ssdeep + ",,0,,"))
        << cli::ToCsv(report);
}
