// The build's importer: turns a PEiD-format database into the lines of Signs.txt (the
// entry-point signatures) and of SignsDeep.txt (the signatures that may lie anywhere), with
// the same code quarnel-cli's --import-peid runs. Built for the machine that builds, so the
// cross builds make the same files as the native one.
//
//   signs_importer DATABASE --output SIGNS --deep-output DEEP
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

namespace {

namespace fs = std::filesystem;

// The real databases are well under 1 MB; anything this big is not one.
constexpr std::uintmax_t kLargestDatabase = 64 * 1024 * 1024;

struct Failure {
    std::string message;
};

std::vector<std::uint8_t> ReadDatabase(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error) throw Failure{path.string() + ": " + error.message()};
    // Only a regular file: a pipe would block and a device could be endless.
    if (!fs::is_regular_file(status)) throw Failure{path.string() + ": not a regular file"};
    const auto size = fs::file_size(path, error);
    if (error) throw Failure{path.string() + ": " + error.message()};
    if (size > kLargestDatabase) throw Failure{path.string() + ": larger than 64 MiB, not a signature database"};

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
    std::fputs("usage: signs_importer DATABASE --output SIGNS --deep-output DEEP\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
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

    try {
        const auto imported = cli::ImportPeid(ReadDatabase(*database));
        WriteLines(*output, imported.lines);
        WriteLines(*deepOutput, imported.deepLines);
        std::fprintf(stderr, "import: %s\nimport, deep: %s\n", imported.report.Text().c_str(),
                     imported.deepReport.Text().c_str());
        return 0;
    } catch (const Failure& failure) {
        std::fprintf(stderr, "signs_importer: %s\n", failure.message.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "signs_importer: %s\n", e.what());
    }
    return 1;
}
