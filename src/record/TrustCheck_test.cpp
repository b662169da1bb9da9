#include "record/TrustCheck.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "record/FileAnalysis.h"
#include "record/FileReader.h"
#include "core/authenticode/Authenticode.h"
#include "core/testing/SignedData.h"
#include "core/testing/TinyPe.h"
#include "platform/ProgramPath.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// A PE32 image whose certificate table holds a SignedData the system reads, and judges
// untrusted (it names no signer).
std::vector<std::uint8_t> SignedImage() {
    core::testing::TinyPe pe{.sections = {core::testing::kText}, .minimumSize = 0x600};
    pe.patches.push_back({0x80 + 24 + 92, {16, 0, 0, 0}});  // NumberOfRvaAndSizes
    const auto image = pe.Build();
    return core::testing::WithCertificateTable(image, core::kWinCertTypePkcsSignedData,
                                               core::testing::SignedDataStating(std::vector<std::uint8_t>(32)));
}
#endif

TEST(TrustCheck, ACheckAskedApartGivesTheSystemsAnswerOrAnError) {
#ifndef _WIN32
    GTEST_SKIP() << "the system has no judge of signed files here";
#else
    // The tests' program lies in the build tree's src/record, quarnel-cli in its src/cli.
    const auto here = ProgramPath().parent_path();
    const auto cli = here.parent_path() / "cli";
    const auto file = fs::temp_directory_path() / ("quarnel-trust-" + std::to_string(std::random_device{}()) + ".exe");
    const auto bytes = SignedImage();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    struct Case {
        const char* what;
        fs::path program;
        const char* error;  // nothing: the answer is the system's, as asked in this process
    };
    const Case cases[] = {
        {"quarnel-cli answers", cli / "quarnel-cli.exe", nullptr},
        {"the check crashes", here / "crashing_program.exe", "ended without an answer"},
        {"no such program", here / "no-such-program.exe", "cannot be started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const auto status = record::JudgeSignedFileThrough(c.program, file);
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(status, core::JudgeSignedFile(file));
        } catch (const record::FileError& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // Through the analysis of a file: the check that crashes makes that file's record an error.
    record::LayoutOptions layout;
    layout.signature = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record::JudgeSignaturesApart(c.program);
        const auto report = record::AnalyzePath(file.native(), {}, false, {}, layout);
        if (c.error) {
            EXPECT_EQ(report.analysis.outcome, core::Outcome::Error);
            EXPECT_NE(report.analysis.error.find(c.error), std::string::npos) << report.analysis.error;
        } else {
            ASSERT_EQ(report.analysis.outcome, core::Outcome::Analysed) << report.analysis.error;
            ASSERT_TRUE(report.layout.signature);
            EXPECT_EQ(report.layout.signature->chain.rfind("untrusted: ", 0), 0u) << report.layout.signature->chain;
        }
    }
    record::JudgeSignaturesApart({});

    // A table the system must not see, handed to the checking process all the same (the
    // analysis never does): crypt32 crashes on it under Wine. Whatever it does, the next file
    // gets a checker that answers.
    const auto x509 = fs::path(file).replace_extension(".x509.exe");
    const auto x509Bytes = core::testing::WithCertificateTable(
        core::testing::TinyPe{.sections = {core::testing::kText}, .minimumSize = 0x600}.Build(), 1,
        core::testing::SignedDataStating(std::vector<std::uint8_t>(32)));
    std::ofstream(x509, std::ios::binary)
        .write(reinterpret_cast<const char*>(x509Bytes.data()), static_cast<std::streamsize>(x509Bytes.size()));
    try {
        (void)record::JudgeSignedFileThrough(cli / "quarnel-cli.exe", x509);
    } catch (const record::FileError& e) {
        EXPECT_NE(std::string(e.what()).find("ended without an answer"), std::string::npos) << e.what();
    }
    EXPECT_EQ(record::JudgeSignedFileThrough(cli / "quarnel-cli.exe", file), core::JudgeSignedFile(file));
    fs::remove(x509);
    fs::remove(file);
#endif
}

}  // namespace
