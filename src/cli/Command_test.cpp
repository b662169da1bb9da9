/*
 * Runs the command line in the test's own process and checks its exit status, output, error text
 * and the files it leaves behind. A test builds small PE images and signature lists in a temporary
 * folder, passes their paths to RunCli, and compares the captured streams with a table of cases.
 * RunCli feeds the names through temporary streams, and JsonLines turns the printed records into
 * values to compare. A few tests call RunCommand or the whole-file writer directly, to give them a
 * full device or a failing write. Some change state of the whole process (descriptor 1, the umask,
 * the file size limit, the environment) and must put it back before the next check or test runs.
 */
#include "cli/Command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <csignal>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/Formats.h"
#include "cli/RecordNames.h"
#include "cli/WholeFile.h"
#include "record/FileReader.h"
#include "record/Text.h"
#include "core/digest/Digest.h"
#include "core/testing/DetectFixtures.h"
#include "core/testing/TinyPe.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using core::testing::TinyPe;
using json = nlohmann::json;

// A folder of the test's own, removed with all it holds when the object goes out of scope. Declare
// it before anything that keeps a file open inside it: locals are destroyed in reverse order, so
// those files are closed before the folder is deleted.
class Scratch {
public:
    Scratch() {
        // The random number keeps tests that run at the same time in separate processes out of
        // each other's folders.
        path_ = fs::temp_directory_path() / ("quarnel-command-" + std::to_string(std::random_device{}()));
        fs::create_directories(path_);
    }
    ~Scratch() { fs::remove_all(path_); }
    // Returns the path as text, ready to be a command-line argument. The name may contain folders,
    // as "deep/SignsDeep.txt" does: they are made first, because an ofstream does not create them.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const auto at = path_ / cli::PathFromText(name);
        fs::create_directories(at.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned.
        std::ofstream(at, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return cli::PathText(at);
    }
    // Creates nothing, so it also serves for names that must be missing. An empty name gives the
    // scratch folder itself, with a separator at the end.
    std::string Path(const std::string& name) const { return cli::PathText(path_ / cli::PathFromText(name)); }

private:
    fs::path path_;
};

// ERROR_FILE_NOT_FOUND and ENOENT are both 2: the system words it.
std::string SystemReason(int code) {
#ifdef _WIN32
    return cli::WindowsErrorMessage(static_cast<unsigned long>(code));
#else
    return cli::ErrnoMessage(code);
#endif
}

// Keeps the bytes as they are, one for one, with no terminator added: the tests rely on that for
// byte order marks, control characters and names that hold a NUL.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A PE with one section, .text, at file offset 0x400. Its first two bytes are 60 E8, so the list
// "[Pusher=60]" matches on the first and "[Mine=60E8]" on both. The optional header is 224 bytes
// for PE32 (magic 0x10B) and 240 for PE32+; the two values must change together. The minimum size
// of 0x600 covers the whole section, 0x400 plus 0x200.
std::vector<std::uint8_t> Pe(std::uint16_t magic = 0x10B) {
    return TinyPe{.magic = magic,
                  .sizeOfOptionalHeader = static_cast<std::uint16_t>(magic == 0x10B ? 224 : 240),
                  .sections = {core::testing::kText},
                  .patches = {{0x400, {0x60, 0xE8}}},
                  .minimumSize = 0x600}
        .Build();
}

struct Result {
    int status = 0;
    std::string out, err;
};

// Takes the stream over: it is closed here and must not be used afterwards. The rewind also does
// what C requires between writing to a stream and reading from it.
std::string ReadBack(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// One run of the command with its three streams replaced by temporary files, which the system
// deletes once they are closed. The streams are binary, so line ends and NULs arrive as written on
// every platform. A signal raised in afterRecord is raised in the test's process.
Result RunCli(const std::vector<std::string>& arguments, const std::string& input = "",
              const std::function<void(std::size_t)>& afterRecord = {}) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    // Writing left the position at the end, where the command would find no names at all.
    std::rewind(in);
    Result result;
    result.status = cli::RunCommand(arguments, in, out, err, afterRecord);
    std::fclose(in);
    result.out = ReadBack(out);
    result.err = ReadBack(err);
    return result;
}

// The records read, each also kept for ctest's json_schema check where QUARNEL_RECORDS_OUT names
// a file (the lines of --json=texts, which have no schema, are no records).
std::vector<json> JsonLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    const char* keep = std::getenv("QUARNEL_RECORDS_OUT");
    std::ofstream kept;
    // Opened for appending, since each call, and each test process, adds its records to the same
    // file.
    if (keep && *keep) kept.open(keep, std::ios::app | std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::parse(line));  // throws when one is not JSON
        if (kept && lines.back().is_object() && lines.back().contains("schema")) kept << line << "\n";
    }
    return lines;
}

// For each set of arguments, the status and a piece of the text that explains it. Status 2 stands
// for arguments refused, such as a bad number of jobs or a signature file that is absent; status 1
// for a run that was accepted and then met something it could not read or write.
TEST(Command, ArgumentsToExitStatusAndMessage) {
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    // The entry code begins with 0x60, which is what makes "Pusher" the expected answer in the
    // rows below.
    const auto pe = scratch.Write("a.exe", Pe());
    const auto dashed = scratch.Write("-dashed.exe", Pe());
    const auto db = scratch.Write("db.txt", Bytes("[X]\nsignature = 60\nep_only = true\n"));
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string said;  // on the output, or on the error stream for a status other than 0
    } cases[] = {
        {{"--version"}, 0, "quarnel-cli 0."},
        {{"--version"}, 0, "; ssdeep: built in\n"},  // every build, the Windows ones too
        {{"--help"}, 0, "Exit status: 0 when every file"},
        {{}, 2, "a FILE, FOLDER or --files-from"},
        {{"-j", "4x", pe}, 2, "--jobs"},
        {{"-j", "0", pe}, 2, "--jobs"},
        {{"--bogus", pe}, 2, "--bogus"},
        {{"--signs", scratch.Path("none.txt"), pe}, 2, "--signs: no such file"},
        {{"--signs", scratch.Path(""), pe}, 2, "--signs: names a folder, not a file"},
        {{"--signs", signs, "--json=xml", pe}, 2, "--json=texts"},
        {{"--signs", signs, "--json", "--csv", pe}, 2, "excludes"},
        {{"--signs", signs, "--csv=hex", pe}, 2, "--csv=typed"},
        {{"--signs", signs, "--csv=typed", pe}, 0, ",analysed,PE32,"},
        {{"--signs", signs, "--output", scratch.Path("no/such/folder/out.txt"), pe}, 1, "cannot write"},
        {{"--signs", signs, "--verify-signatures", "--brief", pe}, 0, "a.exe: Pusher; unsigned"},
        {{"--import-peid", db, pe}, 2, "takes no files"},
        {{"--signs", signs, pe}, 0, "Information:  Pusher"},
        {{"--signs", signs, "--brief", "--", dashed}, 0, "-dashed.exe: Pusher"},
        {{"--signs", signs, scratch.Path("missing.exe")}, 1, SystemReason(2)},
        {{"--import-peid", scratch.Path("")}, 1, "a folder"},
        {{"--import-peid", db}, 0, "[X=60]"},
        {{"--import-peid", db, "--deep-output", scratch.Path("no/such/folder/deep.txt")}, 1, "cannot write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto run = RunCli(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        // The stream searched depends on the expected status, so a message that goes to the wrong
        // stream fails the row even when its words are right.
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.said), std::string::npos) << run.out << run.err;
    }
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(cli::PathText(entry.path().filename()));
    // A directory iterator gives names in no particular order; sorting lets them be compared with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that does not exist gives an empty text. The callers expect text that is not empty, so a
// vanished output fails the comparison too.
std::string Held(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An analysis's --output appears whole under its name, or not at all: it is written beside it
// and renamed when complete. A run that fails or is stopped by a signal leaves the name as it
// was, and no temporary beside it.
TEST(Command, OutputFileAppearsWholeOrNotAtAll) {
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    const auto pe = scratch.Write("a.exe", Pe());
    const auto folder = cli::PathFromText(scratch.Path("out"));
    fs::create_directories(folder / "a folder");
    const auto target = cli::PathText(folder / "out.json");
    // The same analysis sent to standard output gives the reference: --output has to produce
    // exactly these bytes.
    const auto expected = RunCli({"--signs", signs, "--json", pe, pe, pe}).out;
    // Stops the run after record 0 of three, when part of the output exists but not the whole. The
    // expected status is 128 plus the signal's number, 130 for SIGINT.
    const auto stopAtFirst = [](std::size_t i) {
        if (i == 0) std::raise(SIGINT);
    };
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::function<void(std::size_t)> afterRecord;
        int status;
        std::string said;  // on the error stream; empty: written
    } cases[] = {
        {"written", {"--output", target}, {}, 0, ""},
        {"interrupted", {"--output", target}, stopAtFirst, 128 + SIGINT, "nothing was written to " + target},
        // Refused before any file is read: a folder is never replaced.
        {"a folder", {"--output", cli::PathText(folder / "a folder")}, {}, 2, "--output: names a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written again for each case, because the first case replaces it. Without the earlier
        // text, a target left alone could not be told from one emptied or deleted.
        std::ofstream(cli::PathFromText(target), std::ios::binary) << "the earlier output\n";
        auto arguments = c.arguments;
        arguments.insert(arguments.end(), {"--signs", signs, "--json", pe, pe, pe});
        const auto run = RunCli(arguments, "", c.afterRecord);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        // An empty text is found in any string, so the "written" row asks nothing of the error
        // stream here.
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(Held(cli::PathFromText(target)), c.said.empty() ? expected : "the earlier output\n");
        // The whole listing is compared, so a temporary left under any name shows up without the
        // test having to know how temporaries are named.
        EXPECT_EQ(Entries(folder), (std::vector<std::string>{"a folder", "out.json"}));
    }
}

#ifndef _WIN32
// A device or a pipe is written directly: there is no file to put in its place, and no
// temporary beside it (/dev is no place to make one).
TEST(Command, OutputToADeviceOrAPipeIsWrittenDirectly) {
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    const auto pe = scratch.Write("a.exe", Pe());
    const auto expected = RunCli({"--signs", signs, "--brief", pe}).out;
    const auto fifo = scratch.Path("fifo");
    // A pipe with a name in the file system. Opening one end waits for the other, which is why the
    // reader below needs a thread of its own.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    enum class Read { Fifo, StandardOutput, Not };
    struct Case {
        std::string target;
        Read read;
        int status;
        std::string said;  // on the error stream
    } cases[] = {
        {fifo, Read::Fifo, 0, ""},
        {"/dev/stdout", Read::StandardOutput, 0, ""},
        {"/dev/null", Read::Not, 0, ""},
        {"/dev/full", Read::Not, 1, "cannot write the output: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // /dev/full does not exist on every Unix; its row is passed over where it is missing.
        if (!fs::exists(c.target)) continue;
        // The test's own standard output is a pipe for the run.
        int standardOutput[2];
        ASSERT_EQ(pipe(standardOutput), 0);
        std::string read;
        // Started before the command runs: with --output naming the FIFO, the command's open waits
        // until somebody has opened it for reading. In the other rows the thread reads the pipe
        // that stands in for standard output, so for /dev/null and /dev/full it proves that
        // nothing was printed there instead.
        std::thread reader([&] {
            const int from = c.read == Read::Fifo ? open(fifo.c_str(), O_RDONLY) : standardOutput[0];
            char buffer[4096];
            for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0;) read.append(buffer, std::size_t(n));
            if (from != standardOutput[0]) close(from);
        });
        // Text the test has already buffered must leave through the real standard output; flushed
        // later, it would end up in the pipe and be taken for the command's.
        std::fflush(stdout);
        const int kept = dup(1);
        dup2(standardOutput[1], 1);
        // Descriptor 1 is now the one write end left open. A second one would keep the reader from
        // ever seeing the end of its input.
        close(standardOutput[1]);
        const auto run = RunCli({"--signs", signs, "--brief", "--output", c.target, pe});
        // Must come before the join: putting the real standard output back closes the pipe's last
        // write end, which is what ends the reader's loop. The other way round, the join would
        // wait for ever.
        dup2(kept, 1);
        close(kept);
        reader.join();
        close(standardOutput[0]);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(read, c.read == Read::Not ? "" : expected);
    }
    // The FIFO is still listed and there is no fourth name, so no temporary was left beside it.
    EXPECT_EQ(Entries(cli::PathFromText(scratch.Path(""))), (std::vector<std::string>{"Signs.txt", "a.exe", "fifo"}));
}
#else
// NUL is a device: written directly (nothing can be renamed over it).
TEST(Command, OutputToADeviceOrAPipeIsWrittenDirectly) {
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    const auto pe = scratch.Write("a.exe", Pe());
    const auto run = RunCli({"--signs", signs, "--brief", "--output", "NUL", pe});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}
#endif
// A signature whose digest does not match the file fails --verify-signatures, and the brief
// line and the summary say so; the same image unchanged passes.
TEST(Command, VerifySignaturesFailsOnAChangedByte) {
    const fs::path signedImage = "/usr/lib/shim/mmx64.efi.signed";  // Debian's shim-signed (tools/build/setup.sh)
    ASSERT_TRUE(fs::exists(signedImage)) << "run tools/build/setup.sh";
    std::ifstream in(signedImage, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const Scratch scratch;
    const auto good = scratch.Write("good.efi", bytes);
    // Flips one bit, which leaves the file's length and structure alone. The same XOR applied
    // again restores the byte, and the last part of this test makes use of that.
    bytes[0x1C000 + 16] ^= 1;  // a byte of .text, inside the digest
    const auto changed = scratch.Write("changed.efi", bytes);
    const auto ok = RunCli({"--verify-signatures", "--brief", good});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("signed, sha256 digest ok"), std::string::npos) << ok.out;
    // A shim with two signatures, both failing: the summary counts files, not signatures.
    std::ifstream shimIn("/usr/lib/shim/shimx64.efi.signed", std::ios::binary);
    std::vector<std::uint8_t> shim{std::istreambuf_iterator<char>(shimIn), {}};
    // The next line indexes byte 0x21010, so a file that is missing or too short has to stop the
    // test here.
    ASSERT_GT(shim.size(), 0x21000u + 16) << "run tools/build/setup.sh";
    shim[0x21000 + 16] ^= 1;  // a byte of .text, inside the digest
    const auto changedShim = scratch.Write("changed-shim.efi", shim);
    // Three signatures fail in this run, one in changed.efi and two in changed-shim.efi, but the
    // summary must say 2, the number of files. good.efi is there to show that a passing file is
    // not counted.
    const auto bad = RunCli({"--verify-signatures", "--brief", "--summary", good, changed, changedShim});
    // All three files could be read: the status is 1 because of the verdict alone.
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("changed.efi: "), std::string::npos);
    EXPECT_NE(bad.out.find("signed, sha256 digest does NOT match"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("2 signatures: sha256 does NOT match, sha256 does NOT match"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find(", 2 whose signature does NOT match\n"), std::string::npos) << bad.out;
    const auto badJson = RunCli({"--verify-signatures", "--json", "--summary", good, changed, changedShim});
    EXPECT_NE(badJson.out.find("\"bad_signatures\":2,"), std::string::npos) << badJson.out;
    // Read without the verdict, the same files give 0.
    EXPECT_EQ(RunCli({"--signature", "--brief", good, changed}).status, 0);
    // Bytes appended behind the certificate table are signed by nobody: the digest still
    // matches, and the check fails all the same.
    bytes[0x1C000 + 16] ^= 1;
    // The XOR just above has put the changed byte back, so these 64 bytes are the one difference
    // from good.efi, and the digest still matches.
    bytes.insert(bytes.end(), 64, 0xCC);
    const auto appended = scratch.Write("appended.efi", bytes);
    const auto tail = RunCli({"--verify-signatures", "--brief", appended});
    EXPECT_EQ(tail.status, 1);
    EXPECT_NE(tail.out.find("signed, sha256 digest ok, unsigned data after the certificate table"), std::string::npos)
        << tail.out;
}

// What a file is decides its outcome, not its name: a file that is no PE, even an empty one, is a
// normal result with status 0. Only the file that cannot be opened gives an error and status 1.
TEST(Command, FileKindsToOutcomeAndExitStatus) {
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    struct Case {
        std::string path;
        const char* outcome;
        const char* format;  // "" when none
        int status;
    } cases[] = {
        {scratch.Write("pe32.exe", Pe()), "analysed", "PE32", 0},
        {scratch.Write("pe64.exe", Pe(core::kMagicPe32Plus)), "analysed", "PE32+", 0},
        {scratch.Write("mz.exe", Bytes("MZ, and no more")), "not_pe", "MZ", 0},
        {scratch.Write("text.txt", Bytes("hello")), "not_pe", "", 0},
        {scratch.Write("empty.bin", {}), "not_pe", "", 0},
        {scratch.Path("missing.exe"), "error", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto run = RunCli({"--signs", signs, "--json", c.path});
        EXPECT_EQ(run.status, c.status);
        const auto lines = JsonLines(run.out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["outcome"], c.outcome);
        // A record without a "format" key reads as an empty string here, which is how the table
        // writes "none".
        EXPECT_EQ(lines[0].value("format", ""), c.format);
    }
    // A folder stands for its files: all of the above but the missing one.
    const auto run = RunCli({"--signs", signs, "--json", "--summary", scratch.Path("")});
    const auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 7u);  // six files (Signs.txt among them) and the summary
    // missing.exe was never created, so reading the folder does not come across it. It is an error
    // when named, as in the loop above, and not when the folder is.
    EXPECT_EQ(lines.back()["summary"]["errors"], 0);
    EXPECT_EQ(run.status, 0);
#ifndef _WIN32
    // This file is made after the folder was counted, so it does not disturb the seven lines
    // expected above.
    if (geteuid() != 0) {  // root reads whatever the permissions say
        const auto locked = scratch.Write("locked.exe", Pe());
        fs::permissions(locked, fs::perms::none);
        const auto lockedRun = RunCli({"--signs", signs, "--json", locked});
        EXPECT_EQ(lockedRun.status, 1);
        // The record carries the system's own wording and nothing around it.
        EXPECT_EQ(JsonLines(lockedRun.out)[0]["error"], "Permission denied");
    }
#endif
}

// Three ways to hand over the same two names, one with a space and one with a letter outside
// ASCII. All must give the same lines in the order of the names.
TEST(Command, NamesFromStandardInputOrAList) {
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    const auto a = scratch.Write("a b.exe", Pe());
    const auto b = scratch.Write("c\xC3\xA9.exe", Pe());
    // One list with both kinds of line end and an empty line last: the carriage return must not
    // become part of the first name, and the empty line must not count as a name.
    const auto list = scratch.Write("list.txt", Bytes(a + "\r\n" + b + "\n\n"));
    // In the -0 row the NUL separates the names and the last one has no terminator; it must still
    // be read.
    for (const auto& [arguments, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--signs", signs, "--brief", "-"}, a + "\n" + b + "\n"},
             {{"--signs", signs, "--brief", "-0", "-"}, a + std::string(1, '\0') + b},
             {{"--signs", signs, "--brief", "--files-from", list}, ""},
         }) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto run = RunCli(arguments, input);
        EXPECT_EQ(run.out, a + ": Pusher\n" + b + ": Pusher\n");
        EXPECT_EQ(run.status, 0);
    }
}

// A list that cannot be read whole ends the run with the reason, before any file is read.
TEST(Command, NameListsThatFailSayWhy) {
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    const auto pe = scratch.Write("a.exe", Pe());
    const auto folder = scratch.Path("folder");
    fs::create_directories(cli::PathFromText(folder));
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string reason;
    };
    // The limits are reached in different ways. Standard input gives a good first name and then
    // one of 40,000 bytes, over the 32,768 allowed, so the message counts names from 1. /dev/zero
    // never ends: read by lines it is one endless name, which hits the limit for a name; with -0
    // each byte ends an empty name, so the limit for the whole list has to stop it.
    std::vector<Case> cases = {
        {{"--files-from", folder}, "", "--files-from " + folder + ": a folder"},
        {{"--files-from", scratch.Path("absent.txt")},
         "",
         "--files-from " + scratch.Path("absent.txt") + ": " + cli::ErrnoMessage(ENOENT)},
        {{"-"}, pe + "\n" + std::string(40000, 'x'), "the names on standard input: name 2 is longer than"},
#ifndef _WIN32
        {{"--files-from", "/dev/zero"}, "", "--files-from /dev/zero: name 1 is longer than 32,768 bytes"},
        {{"-0", "--files-from", "/dev/zero"}, "", "--files-from /dev/zero: the list is larger than"},
#endif
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.reason);
        c.arguments.insert(c.arguments.begin(), {"--signs", signs, "--brief"});
        const auto run = RunCli(c.arguments, c.input);
        EXPECT_EQ(run.status, 1);
        // The standard input row starts with a name that could be analysed. An empty output shows
        // that names are not analysed while the list is still being read.
        EXPECT_EQ(run.out, "") << "nothing is analysed from half a list";
        EXPECT_NE(run.err.find("quarnel-cli: " + c.reason), std::string::npos) << run.err;
    }
}

// A name in a list that the system cannot take (not UTF-8, on Windows) or that names nothing is
// told, and the names after it are still analysed.
TEST(Command, ANameThatCannotBeOpenedDoesNotEndTheList) {
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    const auto pe = scratch.Write("a.exe", Pe());
    // Cuts the five characters "a.exe" and puts the bad name in their place. Byte FF cannot occur
    // in UTF-8, so Windows cannot convert the name; elsewhere it is a possible name that no file
    // has.
    const auto bad = pe.substr(0, pe.size() - 5) + "bad\xFF.exe";  // beside a.exe
    // The bad name comes first, so a result for a.exe shows that the run went on after it.
    const auto run = RunCli({"--signs", signs, "--brief", "-"}, bad + "\n" + pe + "\n");
    EXPECT_NE(run.out.find(pe + ": Pusher\n"), std::string::npos) << run.out;
    // The byte is told as the four visible characters \xFF, not sent to the terminal raw.
    EXPECT_NE(run.err.find("bad\\xFF.exe"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);
}

// The system takes a name up to its first NUL: a name holding one is an error of its own, never
// the file or the folder its first part names.
TEST(Command, ANameHoldingANulIsAnError) {
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    const auto pe = scratch.Write("folder/a.exe", Pe());
    const auto folder = scratch.Path("folder");
    const std::string nul(1, '\0');
    // Cut at the NUL, the first name would be an existing file and the second an existing folder
    // holding that file. Both would then be analysed without a complaint, which is the mistake
    // this test catches. The last name is whole and must still be analysed.
    const std::vector<std::string> names = {pe + nul + "b", folder + nul + "b", pe};
    std::string list;
    // The names end with a line feed and -0 is not given, so the NUL is part of a name here and
    // separates nothing.
    for (const auto& name : names) list += name + "\n";
    const auto listFile = scratch.Write("list.txt", Bytes(list));
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"-"}, {"--files-from", listFile}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        auto withOptions = arguments;
        withOptions.insert(withOptions.begin(), {"--signs", signs, "--json"});
        const auto run = RunCli(withOptions, list);
        const auto records = JsonLines(run.out);
        // One record for each of the three names. If the second were taken for the folder, its
        // record would be that of the file inside.
        ASSERT_EQ(records.size(), names.size()) << run.out;
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(i);
            // The record repeats the name in full, with the NUL and the letter behind it, so a
            // reader can match it with the list.
            EXPECT_EQ(records[i]["file"], names[i]);
            const bool holdsNul = names[i].find('\0') != std::string::npos;
            EXPECT_EQ(records[i]["outcome"], holdsNul ? "error" : "analysed");
            if (holdsNul) {
                EXPECT_EQ(records[i]["error"], cli::kNameHoldsNul);
            }
        }
        EXPECT_EQ(run.status, 1);
    }
}

// A file named with a leading "/" is a file on every system, never an option.
TEST(Command, ANameStartingWithASlashIsAFile) {
    // CLI11 can take "/name" for an option on Windows. Status 1 shows that the argument was
    // treated as a file that could not be read; an unknown option would give 2.
    const auto run = RunCli({"/quarnel-no-such-file.exe"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("quarnel-no-such-file.exe"), std::string::npos) << run.err;
}

// The import's two outputs in one file would leave only the second.
TEST(Command, OneFileForBothImportOutputsIsRefused) {
    const Scratch scratch;
    const auto db = scratch.Write("db.txt", Bytes("[X]\nsignature = 60\nep_only = true\n"));
    const auto target = scratch.Path("both.txt");
    // The second spelling reaches the same file through "./", so comparing the two arguments as
    // plain text would let it pass.
    for (const auto& other : {target, scratch.Path("./both.txt")}) {
        const auto run = RunCli({"--import-peid", db, "--output", target, "--deep-output", other});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("names the same file as --output"), std::string::npos) << run.err;
        // Refused before anything is written: not even the first output may exist.
        EXPECT_FALSE(fs::exists(cli::PathFromText(target)));
    }
}

// An output file is written under a temporary name and renamed when whole: a failure leaves the
// name as it was and nothing beside it.
TEST(Command, OutputFilesAppearWholeOrNotAtAll) {
    const Scratch scratch;
    const auto folder = cli::PathFromText(scratch.Path("out"));
    fs::create_directories(folder / "a folder");
    // Makes a writer that acts like a filling disk: it writes at most the given number of bytes
    // and reports the short count. With 5 it writes "[New]" out of 21 bytes, with 0 nothing. errno
    // is set after fwrite, which could otherwise change it, because the reason in the error is
    // taken from it.
    const auto failAfter = [](std::size_t bytes) {
        return [bytes](const char* data, std::size_t size, std::FILE* out) {
            const auto wrote = std::fwrite(data, 1, std::min(size, bytes), out);
            errno = ENOSPC;
            return wrote;
        };
    };
    struct Case {
        const char* what;
        fs::path target;
        cli::WriteBytes write;
        std::string reason;  // empty: written
    };
    const Case cases[] = {
        {"the disk fills half-way", folder / "signs.txt", failAfter(5), cli::ErrnoMessage(ENOSPC)},
        {"the disk is full", folder / "signs.txt", failAfter(0), cli::ErrnoMessage(ENOSPC)},
        {"the name is a folder", folder / "a folder", cli::WriteBytesToStream, ""},
        {"written", folder / "signs.txt", cli::WriteBytesToStream, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder row goes its own way: no earlier text can be put in the target, and the exact
        // words of the failure are not compared, only that there is one. Its empty reason in the
        // table therefore does not mean "written".
        const bool folderTarget = fs::is_directory(c.target);
        if (!folderTarget) std::ofstream(c.target, std::ios::binary) << "the earlier list\n";
        const std::string text = "[New]\nsignature = 60\n";
        std::string failure;
        try {
            cli::WriteWholeFile(c.target, text, c.write);
        } catch (const cli::FileError& e) {
            failure = e.what();
        }
        if (folderTarget) {
            EXPECT_NE(failure, "");
            EXPECT_TRUE(fs::is_directory(c.target));
        } else {
            EXPECT_EQ(failure, c.reason);
            std::ifstream in(c.target, std::ios::binary);
            const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // After a failure the earlier text must be there in full. The row that wrote 5 bytes
            // would show them here if the target itself had been opened for writing.
            EXPECT_EQ(held, c.reason.empty() ? text : "the earlier list\n");
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) left.push_back(cli::PathText(entry.path().filename()));
        std::sort(left.begin(), left.end());
        // Both entries are there in every row: the signs.txt written in the first row stays for
        // the rows after it.
        EXPECT_EQ(left, (std::vector<std::string>{"a folder", "signs.txt"}));
    }
    // Through the command: both outputs whole, nothing beside them.
    const auto db = scratch.Write("db.txt", Bytes("[X]\nsignature = 60\nep_only = false\n[Y]\nsignature = 61\n"));
    const auto run = RunCli({"--import-peid", db, "--output", cli::PathText(folder / "signs.txt"), "--deep-output",
                             cli::PathText(folder / "deep.txt")});
    EXPECT_EQ(run.status, 0) << run.err;
    std::size_t files = 0;
    // "a folder" is still in here and is no regular file, so the count of 2 stands for the two
    // outputs, and a temporary would make it 3.
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
}

// Two writers of one name at once, their writes interleaved: each has its own temporary, so
// the name ends with the whole of one of them (the one renamed last), and nothing beside it.
TEST(WholeFile, TwoWritersOfOneNameEachWriteTheirOwn) {
    const Scratch scratch;
    const auto folder = cli::PathFromText(scratch.Path("out"));
    fs::create_directories(folder);
    const auto target = folder / "out.json";
    const std::string first(100000, 'a'), second(100000, 'b');
    // Both are open on the same target before either is finished. Were the temporary's name
    // derived from the target alone, the second would open the first one's file.
    cli::WholeFile one(target), other(target);
    EXPECT_NE(one.Temporary(), other.Temporary());
    for (std::size_t at = 0; at < first.size(); at += 10000) {
        ASSERT_EQ(std::fwrite(first.data() + at, 1, 10000, one.Stream()), 10000u);
        ASSERT_EQ(std::fwrite(second.data() + at, 1, 10000, other.Stream()), 10000u);
        // Flushed after each of the ten blocks, so that the two writers' bytes really reach the
        // disk in turns and do not wait in separate buffers until the commits.
        std::fflush(one.Stream());
        std::fflush(other.Stream());
    }
    one.Commit();
    // The first commit shows its whole text at once, while the other writer is still open and has
    // not touched the name.
    EXPECT_EQ(Held(target), first);
    other.Commit();
    EXPECT_EQ(Held(target), second);
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"out.json"}));
}

// A name taken by a folder while the file was written: the rename fails, says so, and the
// temporary goes.
TEST(WholeFile, ARenameThatFailsLeavesNothingBeside) {
    const Scratch scratch;
    const auto folder = cli::PathFromText(scratch.Path("out"));
    fs::create_directories(folder);
    cli::WholeFile file(folder / "out.json");
    ASSERT_GE(std::fputs("{}\n", file.Stream()), 0);
    // Asked for before the commit, since the error message is expected to name this path.
    const auto temporary = file.Temporary();
    // Made only now, with the file already open and written: a check for a folder at the start
    // would have found nothing, so the failure has to come from the rename.
    fs::create_directory(folder / "out.json");
    std::string failure;
    try {
        file.Commit();
    } catch (const cli::FileError& e) {
        failure = e.what();
    }
    // rfind with position 0 can match only at the start of the text, so this asks whether the
    // message begins with these words. What follows, the system's reason, is left open.
    EXPECT_EQ(failure.rfind("cannot rename " + cli::PathText(temporary) + " to ", 0), 0u) << failure;
    EXPECT_TRUE(fs::is_directory(folder / "out.json"));
    // The single entry is the folder made above; the temporary is gone although the commit threw.
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"out.json"}));
}

#ifndef _WIN32
// A temporary gets the permissions of any new file: 0666 less the umask.
TEST(WholeFile, TheFileHasTheModeOfANewFile) {
    const Scratch scratch;
    const auto target = cli::PathFromText(scratch.Path("out.txt"));
    // A umask of 022 must give 0644 and 077 must give 0600. The second round replaces the first
    // round's file, so it also shows that the mode of the old file is not carried over.
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        // The umask belongs to the whole process, so it is put back right after the write and
        // before any check.
        const mode_t before = umask(mask);
        cli::WriteWholeFile(target, "text\n");
        umask(before);
        EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0666 & ~mask)) << mask;
    }
}

// A second Ctrl-C ends the program at once, as it always did; the temporary goes first. (In a
// child process: the signal ends it.)
TEST(Command, ASecondSignalEndsTheRunAndTheTemporaryGoes) {
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    const auto pe = scratch.Write("a.exe", Pe());
    const auto folder = cli::PathFromText(scratch.Path("out"));
    fs::create_directories(folder);
    const auto target = cli::PathText(folder / "out.json");
    std::ofstream(cli::PathFromText(target), std::ios::binary) << "the earlier output\n";
    // fork copies buffered text into the child, where it could be printed a second time; empty
    // buffers leave nothing to copy.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Acts after the second record, so output has already been produced when the signals come.
        // The first signal only asks the run to stop, so the lambda goes on and raises the second,
        // which must end the process there.
        const auto twice = [](std::size_t i) {
            if (i != 1) return;
            std::raise(SIGINT);
            std::raise(SIGINT);
        };
        RunCli({"-j", "1", "--signs", signs, "--json", "--output", target, pe, pe, pe}, "", twice);
        _exit(0);  // not reached: the second signal ends the child
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child has to die of the signal itself. An exit with status 130, or the 0 of the line
    // that must not be reached, would fail this check.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(Held(cli::PathFromText(target)), "the earlier output\n");
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"out.json"}));
}

// A write that fails part-way (here the file size limit, as a full disk would), a folder that
// cannot be written: the run says which path and why, ends with status 1, and the name holds
// what it held.
TEST(Command, OutputThatCannotBeWrittenLeavesTheNameAsItWas) {
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    const auto pe = scratch.Write("a.exe", Pe());
    const auto folder = cli::PathFromText(scratch.Path("out"));
    fs::create_directories(folder);
    const auto target = cli::PathText(folder / "out.json");
    struct Case {
        const char* what;
        std::function<void()> before, after;
        std::string said;
    };
    // The full length is measured first, so that a limit of half of it lets the write begin and
    // then stops it part-way, however long the records are.
    const auto whole = RunCli({"--signs", signs, "--json", pe, pe, pe}).out.size();
    rlimit kept{};
    getrlimit(RLIMIT_FSIZE, &kept);
    void (*keptHandler)(int) = nullptr;
    const Case cases[] = {
        {"the file cannot grow",
         [&] {
             // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail
             // with EFBIG, which the command can report.
             keptHandler = std::signal(SIGXFSZ, SIG_IGN);
             rlimit small = kept;
             // Only the soft limit is lowered. A process may raise that again up to the hard limit
             // without special rights, which the restoring step depends on.
             small.rlim_cur = whole / 2;
             setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] {
             setrlimit(RLIMIT_FSIZE, &kept);
             std::signal(SIGXFSZ, keptHandler);
         },
         "cannot write the output: " + cli::ErrnoMessage(EFBIG)},
        {"the folder is read-only", [&] { fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec); },
         [&] { fs::permissions(folder, fs::perms::owner_all); },
         "cannot write " + target + ": cannot make a file in " + cli::PathText(folder) + ": " +
             cli::ErrnoMessage(EACCES)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "the folder is read-only" && geteuid() == 0) continue;  // root writes anyway
        std::ofstream(cli::PathFromText(target), std::ios::binary) << "the earlier output\n";
        // The limit or the permissions are in force just for the run. They are undone before the
        // checks, so that a failed check cannot leave them on for later tests or keep the scratch
        // folder from being deleted.
        c.before();
        const auto run = RunCli({"--signs", signs, "--json", "--output", target, pe, pe, pe});
        c.after();
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(Held(cli::PathFromText(target)), "the earlier output\n");
        EXPECT_EQ(Entries(folder), (std::vector<std::string>{"out.json"}));
    }
}
#endif

// QUARNEL_SIGNS stands in for --signs: a file it names is used, and one that does not exist is
// refused with status 2, as the option's would be. The variable is removed before the size limit
// is tested.
TEST(Command, SignatureFileFromTheEnvironmentAndItsLimits) {
    const Scratch scratch;
    const auto pe = scratch.Write("a.exe", Pe());
    const auto mine = scratch.Write("mine.txt", Bytes("[Mine=60E8]\n"));
#ifdef _WIN32
    _putenv_s("QUARNEL_SIGNS", mine.c_str());
#else
    setenv("QUARNEL_SIGNS", mine.c_str(), 1);
#endif
    EXPECT_EQ(RunCli({"--brief", pe}).out, pe + ": Mine\n");
    const auto gone = scratch.Path("gone.txt");
#ifdef _WIN32
    _putenv_s("QUARNEL_SIGNS", gone.c_str());
#else
    setenv("QUARNEL_SIGNS", gone.c_str(), 1);
#endif
    EXPECT_EQ(RunCli({"--brief", pe}).status, 2);
#ifdef _WIN32
    // On Windows an empty value removes the variable; there is no unsetenv.
    _putenv_s("QUARNEL_SIGNS", "");
#else
    unsetenv("QUARNEL_SIGNS");
#endif

    // Far larger than any real database: refused before it is read, not held line by line.
    const auto huge = scratch.Write("huge.txt", {});
    // 2 GiB, far over the 16 MiB allowed, set as a length without writing the bytes, which many
    // file systems store without using the space. The wide type is needed because shifting an int
    // this far would overflow it.
    fs::resize_file(cli::PathFromText(huge), std::uintmax_t{1} << 31);
    const auto run = RunCli({"--signs", huge, pe});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("larger than 16 MiB"), std::string::npos) << run.err;
}

// Names from a signature list or from a PE reach the screen, and a terminal obeys escape sequences
// in them. The list's name holds one that sets the window title, the section's name one that
// clears the screen.
TEST(Command, TextOutputCannotSteerTheTerminal) {
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Evil\x1B]2;owned\x07=60]\n"));
    auto image =
        TinyPe{
            .sections = {{"\x1B[2J", 0x1000, 0x200, 0x400, 0x200}}, .patches = {{0x400, {0x60}}}, .minimumSize = 0x600}
            .Build();
    const auto pe = scratch.Write("a.exe", image);
    // Each form prints names in its own way, so each has to escape them; 1B starts a sequence and
    // 07 ends the title's.
    for (const auto* form : {"--details", "--brief", "--summary"}) {
        const auto run = RunCli({"--signs", signs, form, pe});
        EXPECT_EQ(run.out.find('\x1B'), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find('\x07'), std::string::npos) << run.out;
    }
    // The section's name is shown with its escape byte spelled out, not dropped, so the reader can
    // still see what the file holds.
    EXPECT_NE(RunCli({"--signs", signs, pe}).out.find("\\x1B[2J"), std::string::npos);
}

#ifndef _WIN32
// Every write to /dev/full fails with "no space left", without a disk having to be filled.
TEST(Command, OutputThatCannotBeWrittenIsAnError) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    const auto pe = scratch.Write("a.exe", Pe());
    const auto db = scratch.Write("db.txt", Bytes("[X]\nsignature = 60\nep_only = true\n"));
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::FILE* err = std::tmpfile();
    // Short output waits in the stream's buffer and no error appears until it is flushed. The
    // command therefore has to flush and check before it settles on a status; returning 0 and
    // leaving it to fclose would hide the loss.
    EXPECT_EQ(cli::RunCommand({"--signs", signs, "--json", pe}, stdin, full, err), 1);
    EXPECT_EQ(cli::RunCommand({"--import-peid", db}, stdin, full, err), 1);
    std::fclose(full);
    const auto said = ReadBack(err);
    EXPECT_NE(said.find("cannot write the output: No space left on device"), std::string::npos) << said;
    const auto toFile = RunCli({"--import-peid", db, "--output", "/dev/full"});
    EXPECT_EQ(toFile.status, 1);
    EXPECT_NE(toFile.err.find("No space left on device"), std::string::npos) << toFile.err;
}
#endif

// Written to a file, the help fits 80 columns and shows the options as they are typed:
// no CLI11 markers of a flag's lone value or of the options' relations.
TEST(Command, HelpFitsEightyColumnsAndShowsOptionsAsTyped) {
    const auto help = RunCli({"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    // The two spaces before and the one after tie the match to the start and end of the option as
    // it is listed, so a longer spelling does not pass.
    for (const char* shown : {"  --json[=texts] ", "  --csv[=typed] ", "  --deep[=file] ", "  --signs PATH "})
        EXPECT_NE(help.out.find(shown), std::string::npos) << shown << "\n" << help.out;
    for (const char* marker : {"{", "}", "Excludes:", "Needs:"})
        EXPECT_EQ(help.out.find(marker), std::string::npos) << marker << "\n" << help.out;
}

// The version's lines end where they do: no empty line after the signature files.
TEST(Command, VersionEndsWithItsLastLine) {
    const auto version = RunCli({"--version"});
    ASSERT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind("quarnel-cli ", 0), 0u) << version.out;
    // The search starts one before the final line feed, so it finds the end of the line before the
    // last; the last line begins right after it. "SignsDeep.txt:" is 14 characters, the length
    // compared below.
    const auto last = version.out.rfind('\n', version.out.size() - 2);
    EXPECT_EQ(version.out.substr(last + 1, 14), "SignsDeep.txt:") << version.out;
    EXPECT_NE(version.out.substr(version.out.size() - 2), "\n\n") << version.out;
    EXPECT_EQ(version.out.back(), '\n');
}

#ifndef _WIN32
// --help and --version answer without analysing a file, so they need their own check that a failed
// write is noticed and gives status 1 and not 0.
TEST(Command, HelpAndVersionThatCannotBeWrittenAreAnError) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(cli::RunCommand({option}, stdin, full, err), 1);
        std::fclose(full);
        const auto said = ReadBack(err);
        EXPECT_NE(said.find("cannot write the output: No space left on device"), std::string::npos) << said;
    }
}
#endif

// The example in docs/json.md has exactly the shape the writer produces.
void ExpectSameShape(const json& documented, const json& written, const std::string& where) {
    // The types must be the same kind of JSON value, and the library also tells whole numbers from
    // fractions: 1 in the document against 1.0 in the output fails. A failed ASSERT leaves this
    // call only, and the caller goes on with its next key.
    ASSERT_EQ(documented.type(), written.type()) << where;
    if (documented.is_object()) {
        for (const auto& [key, value] : written.items()) {
            // This has to stop the call on failure: reading a missing key from a constant object
            // on the next line is not allowed.
            ASSERT_TRUE(documented.contains(key)) << where << "." << key << " is not documented";
            ExpectSameShape(documented[key], value, where + "." + key);
        }
        // The loop above finds keys that are written but not documented; this one finds the
        // opposite. Both are needed for the shapes to be equal.
        for (const auto& [key, value] : documented.items())
            EXPECT_TRUE(written.contains(key)) << where << "." << key << " is documented but not written";
    } else if (documented.is_array() && !documented.empty() && !written.empty()) {
        // Arrays are compared by their first elements, which stand for the others. If either array
        // is empty, nothing inside it is compared.
        ExpectSameShape(documented[0], written[0], where + "[0]");
    }
}

TEST(Command, TheDocumentedExampleHasTheWrittenShape) {
    std::ifstream doc(QUARNEL_SOURCE_DIR "/docs/json.md");
    ASSERT_TRUE(doc) << "docs/json.md not found";
    const std::string text{std::istreambuf_iterator<char>(doc), {}};
    const auto begin = text.find("```json\n");
    ASSERT_NE(begin, std::string::npos);
    // The opening mark with its line feed is 8 characters; searching from behind it keeps the
    // opening mark from being found as the closing one.
    const auto end = text.find("```", begin + 8);
    const auto documented = json::parse(text.substr(begin + 8, end - begin - 8));

    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    // UPX's section name and pack header, so that a detection with its version and the maker
    // have their written shape too.
    auto section = core::testing::kText;
    section.name = "UPX0";
    const auto packed = TinyPe{.sections = {section},
                               .patches = {{0x400, {0x60, 0xE8}}, {0x1E0, core::testing::UpxHeader("3.01", 2)}},
                               .minimumSize = 0x600}
                            .Build();
    const auto run = RunCli({"--signs", signs, "--json", scratch.Write("a.exe", packed)});
    const auto written = JsonLines(run.out);
    ASSERT_EQ(written.size(), 1u);
    // An empty list would let the comparison below skip the shape of a detection, so it must not
    // be empty.
    ASSERT_FALSE(written[0]["detections"].empty());
    ExpectSameShape(documented, written[0], "");
    EXPECT_EQ(documented["schema"], cli::kJsonSchemaVersion);
}

// The deep scan reports the match at the lowest offset of the range it covers, not the first entry
// of the list. In the section (1024 to 1536) Tail at 0x430, which is 1072, comes before the call
// at 0x480. In the whole file the call at 0x300, which is 768, comes before Tail, although Tail
// stands earlier in the list.
TEST(Command, DeepScanOfTheEntrySectionOrTheWholeFile) {
    const Scratch scratch;
    const auto signs = scratch.Write("Signs.txt", Bytes("[Pusher=60]\n"));
    const auto deepSigns =
        scratch.Write("deep/SignsDeep.txt", Bytes("; deep ones\n[Tail=CAFEBABE]\n[Call=E8::3456]\n"));
    // .text (0x400-0x600) holds the call at 0x480 and the tail at 0x430; the header block, before
    // any section, holds another call.
    const auto pe = scratch.Write("a.exe", TinyPe{.sections = {core::testing::kText},
                                                  .patches = {{0x300, {0xE8, 0, 0x34, 0x56}},
                                                              {0x430, {0xCA, 0xFE, 0xBA, 0xBE}},
                                                              {0x480, {0xE8, 1, 0x34, 0x56}}},
                                                  .minimumSize = 0x600}
                                               .Build());
    struct Case {
        std::vector<std::string> options;
        json deep;
    } cases[] = {
        {{"--deep"}, json::parse(R"({"scope":"section","offset":1024,"size":512,
                                     "match":{"name":"Tail","line":2,"offset":1072}})")},
        {{"--deep=section"}, json::parse(R"({"scope":"section","offset":1024,"size":512,
                                             "match":{"name":"Tail","line":2,"offset":1072}})")},
        {{"--deep=file"}, json::parse(R"({"scope":"file","offset":0,"size":1536,
                                          "match":{"name":"Call","line":3,"offset":768}})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        auto arguments = c.options;
        arguments.insert(arguments.end(), {"--deep-signs", deepSigns, "--signs", signs, "--json", pe});
        const auto run = RunCli(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto lines = JsonLines(run.out);
        ASSERT_EQ(lines.size(), 1u);
        // The whole object is compared, so an added or missing key fails as well as a wrong
        // number.
        EXPECT_EQ(lines[0]["deep"], c.deep);
    }
    const auto text = RunCli({"--deep", "--deep-signs", deepSigns, "--signs", signs, pe});
    EXPECT_NE(text.out.find("  Deep Scan:    Tail at 0x00000430 (line 2) in the entry point's section\n"),
              std::string::npos)
        << text.out;

    // Refused as usage errors, before any scan: a scope that does not exist, a deep list without
    // --deep, and a deep list that is not there.
    struct Refused {
        std::vector<std::string> arguments;
        std::string said;
    } refused[] = {
        {{"--deep=everywhere", pe}, "--deep=everywhere"},
        {{"--deep-signs", deepSigns, pe}, "--deep-signs requires --deep"},
        {{"--deep", "--deep-signs", scratch.Path("none.txt"), pe}, "no such file"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.said);
        const auto run = RunCli(r.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(r.said), std::string::npos) << run.err;
    }
}

// Findings go to the output as "file:line: text", complaints about reading to the error stream.
// Both give status 1, so the stream tells them apart.
TEST(Command, CheckSignsReportsFindingsAndSetsTheExitStatus) {
    const Scratch scratch;
    // Neither the CRLF line ends nor a pattern that finishes with four wildcard bytes counts as a
    // finding.
    const auto clean = scratch.Write("clean.txt", Bytes("[A=60]\r\n[B=E8::::::::]\r\n"));
    // 4D 5A 90 is how a DOS header usually starts. The entry is accepted for a normal list and
    // reported with --deep, where a scan of the file would find it at the start of nearly any PE.
    const auto stub = scratch.Write("stub.txt", Bytes("[MZ=4D5A90]\n"));
    const auto bom = scratch.Write("bom.txt", Bytes("\xEF\xBB\xBF[A=60]\n[B=60]\n"));
    const auto pe = scratch.Write("a.exe", Pe());
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out, err;  // parts of each
    } cases[] = {
        {{"--check-signs", clean}, 0, "", ""},
        {{"--check-signs", stub}, 0, "", ""},
        {{"--check-signs", stub, "--deep"}, 1, stub + ":1: matches the DOS header and stub", ""},
        {{"--check-signs", bom}, 1, bom + ":1: the file begins with a UTF-8 byte order mark", ""},
        {{"--check-signs", bom}, 1, bom + ":2: the same pattern as an earlier line", ""},
        {{"--check-signs", scratch.Path("none.txt")}, 1, "", SystemReason(2)},
        {{"--check-signs", clean, pe}, 2, "", "takes no files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto run = RunCli(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // Searching for an empty text proves nothing, so silence is checked separately for the
        // lists that pass.
        if (c.status == 0) {
            EXPECT_EQ(run.out, "");
        }
    }
}

}  // namespace

namespace {

// Imports KERNEL32.dll's ExitProcess: the descriptor at RVA 0x1000 (file 0x400), the thunk at
// 0x1040, the library's name at 0x1060, the hint and name at 0x1070.
std::vector<std::uint8_t> ImportingPe() {
    auto pe = TinyPe{.sections = {core::testing::kText}, .minimumSize = 0x600};
    // File offset = RVA - 0x1000 + 0x400, so 0x1060 is at 0x460. The directory entry at 0x100
    // gives RVA 0x1000 and 40 bytes: two descriptors of 20, the second left zero to end the list.
    // The descriptor uses the thunk at 0x1040 for both its lookup and its address table. The thunk
    // points to 0x1070, where two zero bytes are the hint, so the name itself starts at 0x472.
    pe.patches = {{0x100, {0x00, 0x10, 0, 0, 40, 0, 0, 0}},
                  {0x400, {0x40, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0x10, 0, 0, 0x40, 0x10, 0, 0}},
                  {0x440, {0x70, 0x10, 0, 0}},
                  {0x460, Bytes("KERNEL32.dll")},
                  {0x472, Bytes("ExitProcess")}};
    return pe.Build();
}

}  // namespace

// Each option adds its own keys to the record and no others, and --all adds the whole set. The
// image is given just an import table, so the other keys have to appear because they were asked
// for, even with nothing to report.
TEST(Command, GroupOptionsAddTheirParts) {
    const Scratch scratch;
    const auto pe = scratch.Write("a.exe", ImportingPe());
    const std::vector<std::string> every = {"imports", "exports", "resources", "version_info", "debug",
                                            "tls",     "clr",     "rich",      "load_config"};
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {{}, {}},
        {{"--imports"}, {"imports"}},
        {{"--exports", "--tls"}, {"exports", "tls"}},
        {{"--resources"}, {"resources", "version_info"}},
        {{"--all"}, every},
    };
    for (const auto& c : cases) {
        auto arguments = c.options;
        // Put in front, so that arguments[1] exists below even in the row without options, where
        // it is the path.
        arguments.insert(arguments.begin(), "--json");
        arguments.push_back(pe);
        SCOPED_TRACE(arguments[1]);
        const auto run = RunCli(arguments);
        const auto written = JsonLines(run.out);
        ASSERT_EQ(written.size(), 1u);
        // Checks absence as well as presence: a key that appears without its option fails like one
        // that is missing.
        for (const auto& key : every)
            EXPECT_EQ(written[0].contains(key), std::find(c.keys.begin(), c.keys.end(), key) != c.keys.end()) << key;
    }

    const auto imports = JsonLines(RunCli({"--json", "--imports", pe}).out).at(0)["imports"];
    EXPECT_EQ(imports["libraries"][0]["name"], "KERNEL32.dll");
    EXPECT_EQ(imports["libraries"][0]["functions"][0]["name"], "ExitProcess");
    // The import hash is the MD5 of "library.function" in lower case, with the library's .dll left
    // off. With a single import there is no comma-separated list to build, so the expected text
    // can be written out.
    const std::string hashed = "kernel32.exitprocess";
    const auto hash = core::DigestHex(core::Digest::Of(
        core::DigestAlgorithm::Md5, {reinterpret_cast<const std::uint8_t*>(hashed.data()), hashed.size()}));
    EXPECT_EQ(imports["imphash"], hash);
    // In the CSV row the hash fills its column and the next column is empty, hence the two commas
    // behind it.
    EXPECT_NE(RunCli({"--csv", "--imports", pe}).out.find("," + hash + ",,"), std::string::npos);
    EXPECT_NE(RunCli({"--imports", pe}).out.find("ExitProcess (hint 0)"), std::string::npos);
}
