#include "cli/Command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <exception>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/Batch.h"
#include "cli/Interruption.h"
#include "record/FileReader.h"
#include "cli/NameList.h"
#include "cli/PeidImport.h"
#include "cli/SignsCheck.h"
#include "cli/Terminal.h"
#include "record/Groups.h"
#include "core/digest/Digest.h"
#include "core/digest/FileHashes.h"
#include "core/signatures/Signatures.h"
#include "platform/ProgramPath.h"
#include "record/Text.h"
#include "cli/RecordNames.h"
#include "cli/BuildCommit.h"
#include "cli/WholeFile.h"

namespace {

namespace fs = std::filesystem;

// CLI11 has a different code for each kind of error; RunCommand folds them all into this one.
constexpr int kUsageError = 2;

constexpr const char* kFooter = R"(A FOLDER stands for its regular files, sorted by name; with -r its subfolders' files
too, depth first. "-" reads file names from standard input, one per line (NUL-separated
with -0). Signs.txt is taken from --signs, else $QUARNEL_SIGNS, else beside the program,
else <prefix>/share/quarnel/Signs.txt.

Exit status: 0 when every file was analysed or is simply not a PE image; 1 when a file
could not be read, the signature file could not be read, or the output could not be
written (with --check-signs: when the file has findings; with --verify-signatures: when a
file's signature does not match its digest); 2 for a usage error; 128 + the signal's number
when SIGINT, SIGTERM or a closed output pipe stopped the run (at a record boundary: every
record written is whole; an --output file is left as it was). Errors are also written to
standard error.)";

// Text wrapped at `width` columns; paragraphs (split by blank lines) and lines that start with
// a space keep their breaks.
std::string Wrapped(const std::string& text, std::size_t width) {
    std::string out, line;
    std::istringstream in(text);
    std::string sourceLine, paragraph;
    const auto flush = [&] {
        std::istringstream words(paragraph);
        std::string word;
        line.clear();
        while (words >> word) {
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                out += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        if (!line.empty()) out += line + "\n";
        paragraph.clear();
    };
    while (std::getline(in, sourceLine)) {
        if (sourceLine.empty()) {
            flush();
            out += "\n";
        } else {
            paragraph += (paragraph.empty() ? "" : " ") + sourceLine;
        }
    }
    flush();
    if (!out.empty() && text.back() != '\n') out.pop_back();
    return out;
}

// The help, wrapped to the terminal's width: the options' relations are said in their texts,
// in words, not by CLI11's "Needs:" and "Excludes:" markers.
class HelpFormatter : public CLI::Formatter {
public:
    explicit HelpFormatter(std::size_t width) : width_(std::max<std::size_t>(width, 40)) { column_width(26); }

    // A flag that takes a value ("--json{data}") is shown as it is typed, "--json[=texts]"
    // (its option text), not with CLI11's marker of the value it stands for alone.
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        auto name = CLI::Formatter::make_option_name(option, positional);
        for (auto open = name.find('{'); open != std::string::npos; open = name.find('{', open)) {
            const auto close = name.find('}', open);
            name.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
        }
        return name;
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        if (!option->get_option_text().empty()) return option->get_option_text();
        if (option->get_type_size() == 0 || option->get_type_name().empty()) return "";
        return " " + option->get_type_name();
    }
    std::string make_option_desc(const CLI::Option* option) const override {
        const auto text = Wrapped(option->get_description(), width_ - get_column_width());
        return text;
    }
    std::string make_description(const CLI::App* app) const override {
        return Wrapped(app->get_description(), width_) + "\n";
    }
    std::string make_footer(const CLI::App* app) const override {
        return app->get_footer().empty() ? "" : "\n" + Wrapped(app->get_footer(), width_) + "\n";
    }

private:
    std::size_t width_;
};

// Lines of a text file, or nothing when it cannot be read.
std::optional<std::size_t> LineCount(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::size_t lines = 0;
    std::string line;
    while (std::getline(in, line)) ++lines;
    return lines;
}

std::string VersionText();

// A path that cannot be examined counts as no regular file: this overload stores the error instead
// of throwing.
bool IsRegularFile(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// Why a signature file's path is refused: a folder is named as one, anything else as missing.
std::string NoSignatureFile(const std::string& path) {
    std::error_code ignored;
    return (fs::is_directory(cli::PathFromText(path), ignored) ? "names a folder, not a file: " : "no such file: ") +
           path;
}

// Where Signs.txt is when the command line names none: the environment, beside the program,
// then the installed data folder (relative to the program first, so a moved installation
// still finds its own).
std::optional<fs::path> DefaultSignsPath(const char* name = "Signs.txt") {
    // RunCommand looks at the environment before it calls this; only folders are tried here.
    const auto folder = ProgramPath().parent_path();
    std::vector<fs::path> candidates = {folder / name, folder / ".." / "share" / "quarnel" / name};
#ifdef QUARNEL_DATADIR
    candidates.push_back(cli::PathFromText(QUARNEL_DATADIR) / name);
#endif
    // The first regular file wins. The test sees the path with its "..", and only the path
    // returned is tidied.
    for (const auto& candidate : candidates)
        if (IsRegularFile(candidate)) return candidate.lexically_normal();
    return std::nullopt;
}

// What a bug report needs: the version and commit, the compiler, the libraries, the signature
// files a run would take, with their lines.
std::string VersionText() {
    std::string text = std::string("quarnel-cli ") + QUARNEL_VERSION + "\n";
    text += std::string("commit: ") + cli::BuildCommit() + "\n";
#if defined(__clang__)
    text += "compiler: clang " +
            std::string(__clang_version__).substr(0, std::string(__clang_version__).find_last_not_of(" ") + 1) + "\n";
#elif defined(__GNUC__)
    text += "compiler: GCC " __VERSION__ "\n";
#endif
    text += "libraries: " + core::CryptoLibraryVersion() +
            "; CLI11 " CLI11_VERSION "; ssdeep: " + core::FuzzyHashLibrary() + "\n";
    for (const char* name : {"Signs.txt", "SignsDeep.txt"}) {
        std::optional<fs::path> path;
        const char* fromEnvironment = std::string_view(name) == "Signs.txt" ? std::getenv("QUARNEL_SIGNS") : nullptr;
        if (fromEnvironment && *fromEnvironment)
            path = cli::PathFromText(fromEnvironment);
        else
            path = DefaultSignsPath(name);
        const auto lines = path ? LineCount(*path) : std::nullopt;
        text += std::string(name) + ": " +
                (lines ? cli::PathText(*path) + ", " + std::to_string(*lines) + " lines" : std::string("not found")) +
                "\n";
    }
    text.pop_back();  // CLI11 ends the version with a line feed of its own
    return text;
}

// Whether two paths name one file: the same file when both exist, else the same full path.
bool SamePlace(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // Catches links and other spellings of an existing file. When a file is missing the answer is
    // false, and the comparison of the names below decides.
    if (fs::equivalent(a, b, error)) return true;
    const auto full = [](const fs::path& path) {
        std::error_code ignored;
        return fs::absolute(path, ignored).lexically_normal();
    };
    // Covers files that are still to be created: /tmp/both.txt and /tmp/./both.txt both become
    // /tmp/both.txt.
    return full(a) == full(b);
}

// Adds the program's name and the line end, so callers pass neither.
void Complain(std::FILE* err, const std::string& text) { std::fputs(("quarnel-cli: " + text + "\n").c_str(), err); }

// Checked writes: a full disk or a closed pipe is an error, not a success.
bool WriteAll(std::FILE* out, const std::string& text) {
    // fwrite can succeed with the bytes still in the stream's buffer; the flush brings a failure
    // out here, while the caller can still report it. Empty text passes the size test, 0 == 0, and
    // is flushed as well.
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

// Writes `text` to the file at `path` whole, or says why it could not (and leaves the name as
// it was).
bool WriteFile(const fs::path& path, const std::string& text, std::FILE* err) {
    try {
        cli::WriteWholeFile(path, text);
        return true;
    } catch (const std::exception& e) {
        Complain(err, "cannot write " + cli::PathText(path) + ": " + e.what());
        return false;
    }
}

// The whole of a small file, or nothing when it cannot be read (the reason goes to `err`).
std::optional<std::string> ReadOrComplain(const fs::path& path, std::size_t limit, std::FILE* err) {
    try {
        // ReadSmallFile tells of failure by throwing; here that becomes an empty optional, which
        // callers turn into status 1. A string of length zero still counts as read, since they
        // test the optional and not the text.
        return cli::ReadSmallFile(path, limit);
    } catch (const std::exception& e) {
        Complain(err, cli::PathText(path) + ": " + e.what());
        return std::nullopt;
    }
}

// Writes the ordinary lines to `outputPath`, or to `stdOut` without one, and the deep lines only
// where a path is given for them. Each step needs the one before it to succeed, so the reports at
// the end appear only when all the lines were written. When the deep file fails, the ordinary
// lines are already out.
int ImportPeidDatabase(const fs::path& databasePath, const std::optional<fs::path>& outputPath,
                       const std::optional<fs::path>& deepOutputPath, std::FILE* stdOut, std::FILE* err) {
    const auto database = ReadOrComplain(databasePath, cli::kPeidDatabaseLimit, err);
    if (!database) return 1;
    // Passed as unsigned bytes with their length, not as a text that ends at a NUL.
    const auto imported = cli::ImportPeid({reinterpret_cast<const std::uint8_t*>(database->data()), database->size()});
    if (outputPath) {
        if (!WriteFile(*outputPath, imported.lines, err)) return 1;
    } else if (!WriteAll(stdOut, imported.lines)) {
        Complain(err, "cannot write the output: " + cli::ErrnoMessage(errno));
        return 1;
    }
    if (deepOutputPath && !WriteFile(*deepOutputPath, imported.deepLines, err)) return 1;
    // The reports go to the error stream, which keeps the output free for the lines: redirected to
    // a file, it holds signatures and nothing else.
    std::fprintf(err, "import: %s\n", imported.report.Text().c_str());
    if (deepOutputPath) std::fprintf(err, "import, deep: %s\n", imported.deepReport.Text().c_str());
    return 0;
}

// Reports what the reader of a signature file would take quietly; 1 when it found anything.
int CheckSignsFile(const fs::path& path, bool deep, std::FILE* out, std::FILE* err) {
    const auto text = ReadOrComplain(path, core::kSignatureFileLimit, err);
    if (!text) return 1;
    const auto findings =
        cli::CheckSignatureFile({reinterpret_cast<const std::uint8_t*>(text->data()), text->size()}, deep);
    if (!WriteAll(out, cli::SignsReport(cli::PathText(path), findings))) {
        Complain(err, "cannot write the output: " + cli::ErrnoMessage(errno));
        return 1;
    }
    // Findings and a failed read or write share status 1; only the failures put a complaint on the
    // error stream.
    return findings.empty() ? 0 : 1;
}

}  // namespace

namespace cli {

int RunCommand(std::vector<std::string> arguments, std::FILE* in, std::FILE* out, std::FILE* err,
               const std::function<void(std::size_t)>& afterRecord) {
    CLI::App app{
        "Analyses PE files (executables and libraries): entry point, its section and file offset, the\n"
        "first bytes there, linker version, subsystem, section table and header values, and names\n"
        "the code at the entry point with the first matching line of a Signs.txt signature file.",
        "quarnel-cli"};
    app.footer(kFooter);
    app.formatter(std::make_shared<HelpFormatter>(cli::TerminalWidth(out)));
    // A name such as /tmp/a.exe is a file on every system, not an option written Windows' way.
    app.allow_windows_style_options(false);
    app.set_version_flag(
        "--version", [] { return VersionText(); },
        "the version, the commit it was built from, the compiler, the libraries and the signature "
        "files found, with their lines");

    std::vector<std::string> files;
    std::string signs, json, csv, filesFrom, importPeid, output, deepOutput, deep, deepSigns, checkSigns;
    bool brief = false, details = false, nul = false;
    bool summary = false;
    cli::BatchOptions options;
    options.threads = std::max(1u, std::thread::hardware_concurrency());

    app.add_option("--signs", signs, "the signature file to use")->type_name("PATH");
    auto* jsonOption = app.add_flag("--json{data}", json,
                                    "one JSON object per file per line (schema in docs/json.md); --json=texts: "
                                    "the texts the windows show, under their old keys. Not with --csv or --brief");
    auto* csvOption =
        app.add_flag("--csv{readable}", csv,
                     "one CSV row per file, after a header row (RFC 4180; column types in docs/csv.md); "
                     "--csv=typed: numbers in decimal and flags as true or false, for a reader such as pandas. "
                     "Not with --json or --brief");
    auto* briefOption = app.add_flag("--brief", brief,
                                     "one line per file: PATH: Information (and, with --signature, the signature's "
                                     "state). Not with --json or --csv");
    app.add_flag("--details", details, "readable form: also the 26 header values of the details window");
    jsonOption->option_text("[=texts]");
    csvOption->option_text("[=typed]");
    jsonOption->excludes(csvOption)->excludes(briefOption);
    csvOption->excludes(briefOption);
    app.add_flag("-r,--recursive", options.expand.recursive, "scan the subfolders of a FOLDER too");
    app.add_flag("-L,--follow-links", options.expand.followLinks,
                 "with -r, enter links to folders and junctions too (loops are skipped)");
    app.add_flag("--summary", summary, "end with the counts and the files per identification");
    app.add_flag("--entropy", options.layout.entropy,
                 "measure the entropy of each section's raw data and of the whole file (reads every byte) and "
                 "judge whether the image is packed");
    auto* deepOption = app.add_flag("--deep{section}", deep,
                                    "look for the deep signatures (SignsDeep.txt) anywhere in the raw data of the "
                                    "entry point's section; --deep=file: anywhere in the file. Names the first "
                                    "line that matches at the lowest offset");
    deepOption->option_text("[=file]");
    app.add_option("--deep-signs", deepSigns,
                   "the deep signature file to use (default: SignsDeep.txt beside the program, else in its data "
                   "folder); only with --deep")
        ->type_name("PATH")
        ->needs(deepOption);
    app.add_flag("--loader-offsets", options.layout.loaderOffsets,
                 "also give the entry point's file offset as the loader computes it (raw pointer rounded down "
                 "to 0x200) and say when it differs from the stored-value offset");
    // What lies beyond the headers, an option a group; --all takes every group of the table.
    for (const auto& group : record::kGroupRows)
        app.add_flag(std::string(group.option), group.wanted(options.layout), std::string(group.help));
    bool all = false, verifySignatures = false;
    app.add_flag("--all", all, "every group above (--imports to --signature) and --entropy");
    app.add_flag("--verify-signatures", verifySignatures,
                 "read the signatures as --signature does, and make the exit status 1 when any file's signature does "
                 "not match its digest");
    app.add_option("-j,--jobs", options.threads, "files analysed at once (default: one per core)")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    app.add_option("--files-from", filesFrom, "read file names from FILE ('-' for standard input), one per line")
        ->type_name("FILE");
    app.add_flag("-0,--null", nul, "names read from a list are separated by NUL, not by line feeds");
    auto* importOption = app.add_option("--import-peid", importPeid,
                                        "write the Signs.txt lines of a PEiD-format database's ep_only entries")
                             ->type_name("DATABASE");
    app.add_option("--output", output,
                   "write the output to PATH instead of standard output (with --import-peid: its lines): written "
                   "under a temporary name beside PATH and renamed to it once complete, so that a run that fails or "
                   "is stopped leaves PATH as it was; a device or a pipe is written directly")
        ->type_name("PATH");
    app.add_option("--deep-output", deepOutput,
                   "with --import-peid: also write the signatures that may lie anywhere (ep_only = false) to PATH")
        ->type_name("PATH")
        ->needs(importOption);
    app.add_option("--check-signs", checkSigns,
                   "report, line by line, what the reader of a signature file takes quietly (a byte order mark, "
                   "lines ended by CR alone, lines cut at 1000 characters or a NUL, patterns that are not hex or "
                   "never match, lines that match every file, empty names, duplicate patterns); with --deep, as "
                   "a deep signature file, also patterns found in every plain image's DOS header and stub. Exit "
                   "status 1 when anything was found")
        ->type_name("FILE");
    app.add_option("files", files, "files and folders to analyse; '-' reads names from standard input")
        ->type_name("FILE|FOLDER|-");

    try {
        std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them last first
        app.parse(arguments);
        if (!json.empty() && json != "data" && json != "texts")
            throw CLI::ValidationError("--json", "is --json or --json=texts, not --json=" + json);
        if (!csv.empty() && csv != "readable" && csv != "typed")
            throw CLI::ValidationError("--csv", "is --csv or --csv=typed, not --csv=" + csv);
        if (!importPeid.empty() && (!files.empty() || !filesFrom.empty()))
            throw CLI::ValidationError("--import-peid", "takes no files to analyse");
        if (!checkSigns.empty() && (!files.empty() || !filesFrom.empty() || !importPeid.empty()))
            throw CLI::ValidationError("--check-signs", "takes no files to analyse");
        if (importPeid.empty() && checkSigns.empty() && files.empty() && filesFrom.empty())
            throw CLI::RequiredError("a FILE, FOLDER or --files-from");
        if (!signs.empty() && !IsRegularFile(cli::PathFromText(signs)))
            throw CLI::ValidationError("--signs", NoSignatureFile(signs));
        if (!deep.empty() && deep != "section" && deep != "file")
            throw CLI::ValidationError("--deep", "is --deep, --deep=section or --deep=file, not --deep=" + deep);
        if (!deepSigns.empty() && !IsRegularFile(cli::PathFromText(deepSigns)))
            throw CLI::ValidationError("--deep-signs", NoSignatureFile(deepSigns));
        // Refused before any file is read: a folder is never replaced by a file.
        for (const auto& [option, path] : {std::pair{"--output", &output}, std::pair{"--deep-output", &deepOutput}})
            if (std::error_code ignored; !path->empty() && fs::is_directory(cli::PathFromText(*path), ignored))
                throw CLI::ValidationError(option, "names a folder, not a file: " + *path);
        if (!output.empty() && !deepOutput.empty() &&
            SamePlace(cli::PathFromText(output), cli::PathFromText(deepOutput)))
            throw CLI::ValidationError("--deep-output", "names the same file as --output: " + deepOutput);
        if (all) {
            for (const auto& group : record::kGroupRows) group.wanted(options.layout) = true;
            options.layout.entropy = true;
        }
        if (verifySignatures) options.layout.signature = true;
    } catch (const CLI::ParseError& e) {
        std::ostringstream said, complained;
        const int status = app.exit(e, said, complained);
        // The help and the version are output too: one that was not written is an error.
        if (!WriteAll(out, said.str())) {
            Complain(err, "cannot write the output: " + cli::ErrnoMessage(errno));
            return 1;
        }
        std::fputs(complained.str().c_str(), err);
        return status == 0 ? 0 : kUsageError;
    }

    if (!checkSigns.empty()) return CheckSignsFile(cli::PathFromText(checkSigns), !deep.empty(), out, err);
    if (!importPeid.empty())
        return ImportPeidDatabase(
            cli::PathFromText(importPeid), output.empty() ? std::nullopt : std::optional(cli::PathFromText(output)),
            deepOutput.empty() ? std::nullopt : std::optional(cli::PathFromText(deepOutput)), out, err);

    // The signature file, read on a thread of its own while the names are read and looked at
    // (some 2 ms for the default one, before any file could be read); what is wrong with it is
    // told after the lists, as when it was read there.
    std::optional<fs::path> signsPath;
    const char* signsFromEnvironment = nullptr;
    bool signsFromEnvironmentFound = false;
    if (!signs.empty()) {
        signsPath = cli::PathFromText(signs);
    } else if (const char* fromEnvironment = std::getenv("QUARNEL_SIGNS"); fromEnvironment && *fromEnvironment) {
        signsFromEnvironment = fromEnvironment;
        signsPath = cli::PathFromText(fromEnvironment);
        signsFromEnvironmentFound = IsRegularFile(*signsPath);
    } else {
        signsPath = DefaultSignsPath();
    }
    std::optional<cli::SignatureSet> signsRead;
    std::exception_ptr signsFailed;
    std::jthread signsReader;  // joined before what it fills goes
    if (signsPath && (!signsFromEnvironment || signsFromEnvironmentFound)) {
        try {
            signsReader = std::jthread([&signsRead, &signsFailed, path = *signsPath] {
                try {
                    signsRead = cli::SignatureSet::Read(path);
                } catch (...) {
                    signsFailed = std::current_exception();
                }
            });
        } catch (const std::system_error&) {  // no thread to be had: read where it is needed
        }
    }

    // Names from lists; one that cannot be read whole ends the run before any file is read.
    std::vector<cli::NativeName> names;
    bool nameSkipped = false;
    bool stdinTaken = false;
    const auto readList = [&](const std::string& list) -> bool {
        std::vector<std::string> listed;
        try {
            if (list == "-") {
                if (stdinTaken) return true;
                stdinTaken = true;
                listed = cli::ReadNameList(cli::StreamListReader(in), nul);
            } else {
                const auto path = cli::PathFromText(list);
                std::error_code ignored;
                if (fs::is_directory(path, ignored)) throw cli::FileError("a folder");
#ifdef _WIN32
                const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(_wfopen(path.c_str(), L"rb"), &std::fclose);
#else
                const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                                           &std::fclose);
#endif
                if (!file) throw cli::FileError(cli::ErrnoMessage(errno));
                listed = cli::ReadNameList(cli::StreamListReader(file.get()), nul);
            }
        } catch (const std::exception& e) {
            Complain(err, (list == "-" ? std::string("the names on standard input") : "--files-from " + list) + ": " +
                              cli::Printable(e.what()));
            return false;
        }
#ifndef _WIN32
        // A name is its own text here: the first list becomes the names as it is.
        if (names.empty()) {
            names = std::move(listed);
            return true;
        }
#endif
        names.reserve(names.size() + listed.size());
        for (auto& name : listed) {
#ifdef _WIN32
            // A name the system cannot take is told and skipped; the others are analysed.
            bool replaced = false;
            (void)cli::ValidUtf8(name, &replaced);
            if (replaced) {
                Complain(err, "not a UTF-8 name, skipped: " + cli::Printable(name));
                nameSkipped = true;
                continue;
            }
#endif
            names.push_back(cli::NameFromText(std::move(name)));
        }
        return true;
    };
    if (!filesFrom.empty() && !readList(filesFrom)) return 1;
    for (const auto& file : files) {
        if (file != "-")
            names.push_back(cli::NameFromText(file));
        else if (!readList("-"))
            return 1;
    }

    if (signsFromEnvironment && !signsFromEnvironmentFound) {
        Complain(err, "QUARNEL_SIGNS names no file: " + std::string(signsFromEnvironment));
        return kUsageError;
    }
    cli::SignatureSet signatures;
    if (signsPath) {
        try {
            if (signsReader.joinable()) signsReader.join();
            if (signsFailed) std::rethrow_exception(signsFailed);
            signatures = signsRead ? std::move(*signsRead) : cli::SignatureSet::Read(*signsPath);
        } catch (const std::exception& e) {
            Complain(err, "cannot read the signature file " + cli::PathText(*signsPath) + ": " + e.what());
            return 1;
        }
    } else {
        Complain(err,
                 "no Signs.txt found beside the program or in its data folder: entry points are not identified "
                 "(--signs names one)");
    }

    cli::SignatureSet deepSignatures;
    std::optional<core::DeepAnchors> deepAnchors;
    if (!deep.empty()) {
        const auto deepPath = deepSigns.empty() ? DefaultSignsPath("SignsDeep.txt") : cli::PathFromText(deepSigns);
        if (!deepPath) {
            Complain(
                err,
                "--deep: no SignsDeep.txt found beside the program or in its data folder (--deep-signs names one)");
            return kUsageError;
        }
        try {
            deepSignatures = cli::SignatureSet::Read(*deepPath);
        } catch (const std::exception& e) {
            Complain(err, "cannot read the signature file " + cli::PathText(*deepPath) + ": " + e.what());
            return 1;
        }
        options.layout.deep = deep == "file" ? cli::DeepScope::File : cli::DeepScope::Section;
        options.layout.deepSignatures = &*deepSignatures.index;
        options.layout.deepAnchors = &deepAnchors.emplace(*deepSignatures.index);
    }

    if (!json.empty()) options.format = json == "texts" ? cli::OutputFormat::JsonTexts : cli::OutputFormat::Json;
    if (!csv.empty()) options.format = csv == "typed" ? cli::OutputFormat::CsvTyped : cli::OutputFormat::Csv;
    if (brief) options.format = cli::OutputFormat::Brief;
    options.details = details;
    options.summary = summary;
    options.progress = cli::IsTerminal(err);
    options.verifySignatures = verifySignatures;
    options.afterRecord = afterRecord;
    if (output.empty()) {
        const int status = cli::RunBatch(options, signatures, std::move(names), out, err);
        return nameSkipped ? std::max(status, 1) : status;
    }
    // Made before any file is read, so that an output that cannot be written ends the run at
    // once; renamed over the target only when every record is in it.
    const auto target = cli::PathFromText(output);
    std::optional<cli::WholeFile> file;
    try {
        file.emplace(target);  // a pipe no one reads yet holds it here; Ctrl-C ends it
    } catch (const std::exception& e) {
        Complain(err, "cannot write " + cli::PathText(target) + ": " + e.what());
        return 1;
    }
    // From here to the rename a signal stops the run, and the temporary goes.
    const cli::Interruption interruption;
#ifndef _WIN32
    const auto temporary = file->Temporary().native();  // the handler's own copy of the text
    cli::Interruption::RemoveWhenEnded(file->Direct() ? nullptr : temporary.c_str());
    struct NoMoreRemoval {
        ~NoMoreRemoval() { cli::Interruption::RemoveWhenEnded(nullptr); }
    } noMoreRemoval;
#endif
    bool written = false;
    int status = cli::RunBatch(options, signatures, std::move(names), file->Stream(), err, &written);
    // A run stopped by a signal wrote whole records, but not all of them.
    if (status < 128 && cli::Interruption::Signal()) status = 128 + cli::Interruption::Signal();
    if (!written || status >= 128) {
        const bool direct = file->Direct();
        file->Discard();
        if (!direct) Complain(err, "the output is incomplete: nothing was written to " + cli::PathText(target));
        return std::max(status, 1);
    }
    try {
        file->Commit();
    } catch (const std::exception& e) {
        Complain(err, "cannot write " + cli::PathText(target) + ": " + e.what());
        return 1;
    }
    return nameSkipped ? std::max(status, 1) : status;
}

}  // namespace cli
