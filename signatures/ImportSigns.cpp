// The build's importer: turns a PEiD-format database into the lines of Signs.txt (the
// entry-point signatures) and of SignsDeep.txt (the signatures that may lie anywhere), with
// the same code quarnel-cli's --import-peid runs. Built for the machine that builds, so the
// cross builds make the same files as the native one. It also leaves out of an assembled
// signature file the lines that can never be an answer (a pattern an earlier line has).
//
//   signs_importer DATABASE --output SIGNS --deep-output DEEP
//   signs_importer --drop-duplicates FILE
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/PeidImport.h"
#include "cli/SignsCheck.h"
#include "core/signatures/Signatures.h"

namespace {

namespace fs = std::filesystem;

struct Failure {
    std::string message;
};

std::vector<std::uint8_t> ReadWhole(const fs::path& path, std::uintmax_t limit, const char* what) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error) throw Failure{path.string() + ": " + error.message()};
    // Only a regular file: a pipe would block and a device could be endless.
    if (!fs::is_regular_file(status)) throw Failure{path.string() + ": not a regular file"};
    const auto size = fs::file_size(path, error);
    if (error) throw Failure{path.string() + ": " + error.message()};
    if (size > limit)
        throw Failure{path.string() + ": larger than " + std::to_string(limit >> 20) + " MiB, not " + what};

    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{path.string() + ": cannot open the file"};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad() || static_cast<std::uintmax_t>(in.gcount()) != size) throw Failure{path.string() + ": read error"};
    return bytes;
}

// Written beside the target and renamed over it, so a failed run leaves no half file behind.
void WriteLines(const fs::path& path, std::string_view lines) {
    auto partial = path;
    partial += ".new";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw Failure{path.string() + ": cannot write the file"};
        }
    }
    std::error_code error;
    fs::rename(partial, path, error);
    if (error) throw Failure{path.string() + ": " + error.message()};
}

int Usage() {
    std::fputs(
        "usage: signs_importer DATABASE --output SIGNS --deep-output DEEP\n"
        "       signs_importer --drop-duplicates FILE\n",
        stderr);
    return 2;
}

// Rewrites the file without its duplicate patterns and says how many lines went.
void DropDuplicates(const fs::path& path) {
    std::size_t dropped = 0;
    const auto kept =
        cli::WithoutDuplicatePatterns(ReadWhole(path, core::kSignatureFileLimit, "a signature file"), &dropped);
    WriteLines(path, kept);
    std::fprintf(stderr, "%s: %zu %s with the pattern of an earlier line left out\n", path.string().c_str(), dropped,
                 dropped == 1 ? "line" : "lines");
}

// Runs `work`: exit status 0, or 1 with what went wrong on the error stream.
template <typename Work>
int Reporting(Work work) {
    try {
        work();
        return 0;
    } catch (const Failure& failure) {
        std::fprintf(stderr, "signs_importer: %s\n", failure.message.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "signs_importer: %s\n", e.what());
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--drop-duplicates") {
        if (argc != 3) return Usage();
        return Reporting([&] { DropDuplicates(fs::path(argv[2])); });
    }
    std::optional<fs::path> database, output, deepOutput;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--output" || arg == "--deep-output") && i + 1 < argc) {
            (arg == "--output" ? output : deepOutput) = fs::path(argv[++i]);
        } else if (!arg.starts_with("-") && !database) {
            database = fs::path(arg);
        } else {
            return Usage();
        }
    }
    if (!database || !output || !deepOutput) return Usage();

    return Reporting([&] {
        const auto imported = cli::ImportPeid(ReadWhole(*database, cli::kPeidDatabaseLimit, "a signature database"));
        WriteLines(*output, imported.lines);
        WriteLines(*deepOutput, imported.deepLines);
        std::fprintf(stderr, "import: %s\nimport, deep: %s\n", imported.report.Text().c_str(),
                     imported.deepReport.Text().c_str());
    });
}
