// quarnel-cli: prints, for each file, the texts the program's windows would show after an
// analysis, readable or as one JSON object per line.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "CliOutput.h"
#include "PeImage.h"
#include "Signatures.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "usage: quarnel-cli [--signs PATH] [--json] FILE...\n";

fs::path ProgramFolder() {
#ifdef _WIN32
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
#else
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
#endif
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The signature file is read once for the whole run.
struct SignatureSource {
    std::optional<core::Signatures> signatures;  // nothing when there is no such file
    std::optional<std::string> error;

    explicit SignatureSource(const fs::path& path) {
        std::error_code ignored;
        if (!fs::is_regular_file(path, ignored)) return;
        const auto bytes = ReadWholeFile(path);
        if (!bytes) {
            error = "cannot read the signature file " + path.string();
            return;
        }
        signatures = core::ParseSignatures(*bytes);
    }
};

cli::FileResult AnalyzePath(const std::string& path, const SignatureSource& source) {
    cli::FileResult result;
    result.file = path;
    const auto bytes = ReadWholeFile(path);
    if (!bytes) {
        result.error = "cannot open the file";
        return result;
    }
    if (bytes->empty()) {
        result.error = "the file is empty";
        return result;
    }
    const core::ByteView file(*bytes);
    core::NtHeaders32 headers;
    const bool analysed = core::Analyze(file, headers, result, nullptr, [&](std::uint32_t offset) -> std::string {
        if (!source.signatures) return source.error ? "" : "Signs.txt not found!";
        return core::MatchSignatures(*source.signatures, file.Clamped(offset, core::kEntryBufferSize), nullptr);
    });
    if (!analysed) {
        result.error = "not an MZ executable";
        return result;
    }
    if (source.error) {
        result.fields.erase(core::ResultField::Information);
        result.error = *source.error;
    }
    result.details = core::DetailValues(headers, nullptr);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> signsPath;
    bool json = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--signs" && i + 1 < argc) {
            signsPath = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg.starts_with("--")) {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    const SignatureSource source(signsPath ? *signsPath : ProgramFolder() / "Signs.txt");
    int status = 0;
    for (const auto& path : files) {
        const auto result = AnalyzePath(path, source);
        if (result.error) status = 1;
        const auto text = json ? cli::ToJson(result) + "\n" : cli::ToText(result);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    return status;
}
