// quarnel-cli: prints, for each file, the texts the program's windows would show after an
// analysis, readable or as one JSON object per line; folders are scanned in parallel with
// the results in input order. Also turns a PEiD-format database into signature lines.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "Batch.h"
#include "PeidImport.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: quarnel-cli [--signs PATH] [--json] [-r] [--summary] [-j THREADS] FILE|FOLDER...\n"
    "       quarnel-cli --import-peid DATABASE [--output PATH]\n";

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

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

int ImportPeidDatabase(const std::string& databasePath, const std::optional<std::string>& outputPath) {
    std::ifstream in(databasePath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quarnel-cli: cannot open %s\n", databasePath.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> database{std::istreambuf_iterator<char>(in), {}};
    const auto imported = cli::ImportPeid(database);
    if (outputPath) {
        std::ofstream out(*outputPath, std::ios::binary | std::ios::trunc);
        out.write(imported.lines.data(), static_cast<std::streamsize>(imported.lines.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "quarnel-cli: cannot write %s\n", outputPath->c_str());
            return 1;
        }
    } else {
        std::fwrite(imported.lines.data(), 1, imported.lines.size(), stdout);
    }
    std::fprintf(stderr, "import: %s\n", imported.report.Text().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    cli::BatchOptions options;
    options.threads = std::max(1u, std::thread::hardware_concurrency());
    std::optional<fs::path> signsPath;
    std::optional<std::string> importPath, outputPath;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "-r" || arg == "--recursive") {
            options.recursive = true;
        } else if (arg == "--summary") {
            options.summary = true;
        } else if ((arg == "-j" || arg == "--jobs") && hasValue) {
            const auto count = std::strtoul(argv[++i], nullptr, 10);
            if (count < 1 || count > 1024) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            options.threads = static_cast<unsigned>(count);
        } else if (arg == "--signs" && hasValue) {
            signsPath = argv[++i];
        } else if (arg == "--import-peid" && hasValue) {
            importPath = argv[++i];
        } else if (arg == "--output" && hasValue) {
            outputPath = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg.starts_with("-")) {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (importPath) {
        if (!files.empty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return ImportPeidDatabase(*importPath, outputPath);
    }
    if (files.empty() || outputPath) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    options.signsPath = signsPath ? *signsPath : ProgramFolder() / "Signs.txt";
    options.progress = StderrIsTerminal();
    return cli::RunBatch(options, files, stdout, stderr);
}
