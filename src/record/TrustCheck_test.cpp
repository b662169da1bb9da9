#include "record/TrustCheck.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "record/FileReader.h"
#include "core/authenticode/Authenticode.h"
#include "core/testing/TinyPe.h"
#include "platform/ProgramPath.h"

namespace {

namespace fs = std::filesystem;
using core::testing::Put32;

#ifdef _WIN32
// A PE32 image whose certificate table holds one PKCS#7 entry of a few DER bytes: the system
// reads it, and judges it untrusted.
std::vector<std::uint8_t> SignedImage() {
    auto bytes = core::testing::TinyPe{.sections = {core::testing::kText}, .minimumSize = 0x600}.Build();
    const std::vector<std::uint8_t> entry = {16, 0, 0, 0, 0x00, 0x02, 0x02, 0x00, 0x30, 0x06, 0x06, 0x04, 1, 2, 3, 4};
    const std::size_t table = bytes.size();
    bytes.insert(bytes.end(), entry.begin(), entry.end());
    constexpr std::size_t kSecuritySlot = 0x80 + 24 + 96 + 4 * 8;
    Put32(bytes, kSecuritySlot, static_cast<std::uint32_t>(table));
    Put32(bytes, kSecuritySlot + 4, static_cast<std::uint32_t>(entry.size()));
    return bytes;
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
    fs::remove(file);
#endif
}

}  // namespace
