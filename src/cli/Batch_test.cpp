/*
 * Tests the batch layer on real files and folders made for the occasion. Most tests write small PE
 * images and a one-line signature file into a ScratchFolder, pass them through RunOn, which calls
 * cli::RunBatch with its two streams sent to files, and compare the lines, messages and status
 * that come back. Others call the layers beneath directly: RunOrdered for the order of results,
 * ExpandInputs for turning names into inputs, and AnalyzePath for a single file with what was seen
 * of it earlier. Some tests touch state of the whole process, such as the working folder, signals,
 * open descriptors and the flag that stops reads, and those that change the folder or the flag put
 * it back before they end.
 */
#include "cli/Batch.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "record/FileReader.h"
#include "record/RunOrdered.h"
#include "cli/Summary.h"
#include "record/Text.h"
#include "cli/RecordNames.h"
#include "core/testing/TinyPe.h"

namespace {

namespace fs = std::filesystem;
using core::testing::TinyPe;

// A folder of its own under the system's temporary folder, removed afterwards.
class ScratchFolder {
public:
    // The random number keeps two processes running the same test apart, and the test's name tells
    // whose folder it is. current_test_info() is null outside a running test, so an object of this
    // class can only be made inside a test body.
    ScratchFolder() {
        path_ = fs::temp_directory_path() / ("quarnel-batch-" + std::to_string(std::random_device{}()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Anything left under this name would turn up as extra files in the folder scans, so the
        // folder starts out empty.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // remove_all does not follow symbolic links: a link to a parent folder or to /dev/zero goes as
    // a link, and its target is left alone. What remove_all cannot enter, such as a folder without
    // permissions, must be made accessible again by the test before this runs.
    ~ScratchFolder() { fs::remove_all(path_); }
    // The name may contain folders, which are made as needed. It may also be an absolute path:
    // path_ / name is then the name itself, which is how several tests pass a folder they built
    // from path().
    fs::path Write(const fs::path& name, const std::vector<std::uint8_t>& bytes) const {
        const auto at = path_ / name;
        fs::create_directories(at.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when its path is returned. No bytes at all still leave a file, of
        // size 0.
        std::ofstream(at, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return at;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The bytes are patched in at file offset 0x400, where the analysis finds the entry point: a
// leading 0x60 matches the signature [Pusher=60]. The minimum size of 0x600 makes the image at
// least 1536 bytes long, so there is room after the patch.
std::vector<std::uint8_t> PeStartingWith(std::vector<std::uint8_t> entryBytes) {
    return TinyPe{.sections = {core::testing::kText}, .patches = {{0x400, std::move(entryBytes)}}, .minimumSize = 0x600}
        .Build();
}

// The characters only, with no terminating zero, as they would lie in a text file.
std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// What one run left behind: the status RunBatch returned, its output split into lines without
// their ends, and its messages as one string with "\n" after each line.
struct Run {
    int status = 0;
    std::vector<std::string> lines;
    std::string errors;
};

// Read in binary, so a "\r" before the line end would stay in the line and fail a comparison on
// Windows too. A last line without an end is kept, and a file that cannot be opened gives no
// lines.
std::vector<std::string> Lines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The output and error files lie directly in the scratch folder while the batch runs. A test that
// scans a folder must therefore name one below it, or the run would list its own output among its
// inputs.
Run RunOn(const ScratchFolder& scratch, const std::vector<fs::path>& arguments, const cli::BatchOptions& options,
          const fs::path& signs) {
    const auto outPath = scratch.path() / "output.txt";
    const auto errPath = scratch.path() / "errors.txt";
    std::FILE* out = std::fopen(outPath.string().c_str(), "wb");
    std::FILE* err = std::fopen(errPath.string().c_str(), "wb");
    if (!out || !err) throw std::runtime_error("cannot write " + outPath.string());
    Run run;
    run.status = cli::RunBatch(options, cli::SignatureSet::Read(signs), {arguments.begin(), arguments.end()}, out, err);
    // Both streams are closed before they are read back, since the end of the output may still be
    // in the buffers of stdio.
    std::fclose(out);
    std::fclose(err);
    run.lines = Lines(outPath);
    for (const auto& line : Lines(errPath)) run.errors += line + "\n";
    fs::remove(outPath);
    fs::remove(errPath);
    return run;
}

// Throws on a line that is not valid JSON, which fails the calling test without a check of its
// own.
nlohmann::json Parse(const std::string& line) { return nlohmann::json::parse(line); }

TEST(Batch, ResultsComeInIndexOrderWhateverOrderTheyFinishIn) {
    // Four workers, four items finishing last to first: item i waits for every item after it.
    std::atomic<int> finished{0};
    std::vector<std::size_t> order;
    // All four items have to be in progress at once, or the waits never end: item 3 waits for
    // finished to be 0, item 2 for 1, item 1 for 2 and item 0 for 3.
    cli::RunOrdered<std::size_t>(
        4, 4,
        [&](std::size_t i) {
            while (finished.load() != 3 - static_cast<int>(i)) std::this_thread::yield();
            ++finished;
            return i;
        },
        [&](std::size_t i, std::size_t&& result) {
            EXPECT_EQ(i, result);
            // The vector has no lock: the test relies on results being handed over one at a time,
            // even though they are made on several threads.
            order.push_back(result);
            return true;
        });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(finished.load(), 4);
}

TEST(Batch, ManyItemsOnManyThreadsKeepTheirOrder) {
    for (const unsigned threads : {1u, 2u, 8u}) {
        std::vector<std::size_t> order;
        cli::RunOrdered<std::size_t>(
            5000, threads, [](std::size_t i) { return i * 3; },
            [&](std::size_t, std::size_t&& result) {
                // The number comes from the result and not from the index, so a result handed over
                // in the wrong place shows: item 7 makes 21, and 21 / 3 is 7 again.
                order.push_back(result / 3);
                return true;
            });
        ASSERT_EQ(order.size(), 5000u) << threads;
        // ASSERT and not EXPECT, so that one slip in the order does not print thousands of
        // failures.
        for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i) << threads;
    }
}

// Results written in place into slots the run reuses, handed over in order whether the
// emitting thread is woken for each or for a gathering of them, and however tight the bytes:
// a slot is refilled only after the flush that follows its emit.
TEST(Batch, ResultsInReusedSlotsKeepTheirOrderAndStayUntilFlushed) {
    struct Case {
        unsigned threads;
        std::size_t gather, byteLimit;
    };
    // A slot weighs 10 to 70 by the measure below. All 20,000 together weigh 799,970, less than 1
    // << 20, so the first three cases never reach the byte limit. In the last two it is reached
    // long before a gathering is full: 64 results weigh at least 640 against a limit of 100, and
    // 500 weigh about 20,000 against 1000.
    const Case cases[] = {{1, 1, 1 << 20}, {2, 1, 1 << 20}, {8, 64, 1 << 20}, {8, 64, 100}, {3, 500, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, gather " + std::to_string(c.gather) + ", " +
                     std::to_string(c.byteLimit) + " bytes");
        cli::OrderedSteps<std::string> steps;
        // assign replaces the whole text, which matters because the slot may still hold an earlier
        // item's. Length and letter both follow from the index: item 30 becomes "eee", since 30 %
        // 7 is 2 and 30 % 26 is 4.
        steps.work = [](std::size_t i, std::string& slot) { slot.assign(1 + i % 7, static_cast<char>('a' + i % 26)); };
        // held has the addresses of the slots emitted since the last flush, order the indexes of
        // everything emitted so far. The entries of held therefore belong to the last held.size()
        // entries of order.
        std::vector<const std::string*> held;
        std::vector<std::size_t> order;
        std::size_t next = 0;
        steps.emit = [&](std::size_t i, std::string& slot) {
            EXPECT_EQ(i, next++);
            EXPECT_EQ(slot, std::string(1 + i % 7, static_cast<char>('a' + i % 26)));
            // The address is kept and not a copy, so that flush can look at the very slot again
            // and see whether a worker has refilled it too early.
            held.push_back(&slot);
            order.push_back(i);
            return true;
        };
        steps.flush = [&] {
            // What was emitted since the last flush is still as it was.
            for (std::size_t k = 0; k < held.size(); ++k) {
                // With 10 emitted and 3 of them held, k = 0 gives order[7], the oldest result not
                // yet flushed.
                const std::size_t i = order[order.size() - held.size() + k];
                EXPECT_EQ(*held[k], std::string(1 + i % 7, static_cast<char>('a' + i % 26))) << i;
            }
            // Once flush returns, the slots may be filled with other items, so their addresses
            // must not be looked at again.
            held.clear();
            return true;
        };
        steps.bytes = [](const std::string& slot) { return slot.size() * 10; };
        steps.byteLimit = c.byteLimit;
        steps.gather = c.gather;
        cli::RunOrdered(20000, c.threads, steps);
        ASSERT_EQ(order.size(), 20000u);
        // The last gathering is seldom a full one; it must be flushed too before RunOrdered
        // returns.
        EXPECT_TRUE(held.empty());
    }
}

TEST(Batch, WaitingResultsAreBoundedByBytesAndARefusedOneStopsTheRun) {
    // Each result weighs 10 "bytes" against a limit of 25: while item 0 is slow, at most two
    // more may finish and wait.
    std::atomic<int> started{0};
    // Set by item 0 itself when enough others have started. Until then nothing can be emitted,
    // because item 0 is first in order.
    std::atomic<bool> release{false};
    std::size_t emitted = 0;
    cli::RunOrdered<int>(
        100, 8,
        [&](std::size_t i) {
            ++started;
            if (i == 0) {
                while (!release.load()) {
                    // started counts item 0 as well, so 4 means three others have begun, and a
                    // fifth start while item 0 still waits is the failure. The loop also needs
                    // those three: if the run let fewer begin, it would never end.
                    if (started.load() > 4) ADD_FAILURE() << "more than the byte limit waited";
                    if (started.load() >= 4) release = true;
                    std::this_thread::yield();
                }
            }
            return static_cast<int>(i);
        },
        [&](std::size_t i, int&&) {
            // Set before the refusal, so the refused item counts too: item 49 sets 50 and then
            // returns false.
            emitted = i + 1;
            return i < 49;  // the output failed at item 49
        },
        [](const int&) { return std::size_t{10}; }, 25);
    EXPECT_EQ(emitted, 50u);
    // Workers may be somewhat ahead of item 49 when the run stops, so the exact number is not
    // known, but they must not have gone through all 100.
    EXPECT_LT(started.load(), 100);
}

TEST(Batch, FilesAreReportedInTheOrderGiven) {
    const ScratchFolder scratch;
    // Two signatures told apart by the first entry byte. Even files get E8 and odd ones 60, so
    // neighbours differ in their identification as well as in their name, and a record joined to
    // the wrong file shows.
    const auto signs = scratch.Write("Signs.txt", Text("[Pusher=60]\n[Caller=E8]\n"));
    std::vector<fs::path> files;
    for (int i = 0; i < 40; ++i)
        files.push_back(
            scratch.Write("f" + std::to_string(i), PeStartingWith({i % 2 ? std::uint8_t{0x60} : std::uint8_t{0xE8}})));
    const auto run = RunOn(scratch, files, {.format = cli::OutputFormat::Json, .threads = 4}, signs);
    ASSERT_EQ(run.lines.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto record = Parse(run.lines[i]);
        EXPECT_EQ(record["file"], cli::PathText(files[i]));
        EXPECT_EQ(record["identification"], i % 2 ? "Pusher" : "Caller");
    }
    EXPECT_EQ(run.status, 0);
}

TEST(Batch, FolderScanReadsOnlyRegularFilesAndTheRunGoesOn) {
    const ScratchFolder scratch;
    // In a folder beside "in" and not inside it, so that the scan does not report the signature
    // file.
    const auto signs = scratch.Write("signs/Signs.txt", Text("[Pusher=60]\n"));
    const auto folder = scratch.path() / "in";
    scratch.Write("in/a.exe", PeStartingWith({0x60}));
    scratch.Write("in/b.txt", Text("just text"));
    scratch.Write("in/c.bin", {});
    scratch.Write("in/sub/d.dll", PeStartingWith({0x90}));
    scratch.Write("in/sub/deeper/e.exe", PeStartingWith({0x60}));
    std::vector<std::pair<std::string, std::string>> top = {{"a.exe", "Pusher"}, {"b.txt", "not_pe"}};
#ifndef _WIN32
    // A link to a parent folder would loop; a pipe would block a careless reader; neither is read.
    fs::create_directory_symlink(folder, folder / "loop");
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_symlink(folder / "a.exe", folder / "b2-link.exe");
    // This comes between b.txt and c.bin because the files are expected in order of their names,
    // and "." sorts before "2". Unlike the link to a folder, a link to a regular file is read, and
    // reported under the link's own name.
    top.push_back({"b2-link.exe", "Pusher"});
#endif
    top.push_back({"c.bin", "not_pe"});
    auto all = top;
    // A PE image whose entry byte 0x90 matches no signature is still analysed, and is identified
    // as "Unknown". That differs from "not_pe", which is an outcome and comes without an
    // identification.
    all.push_back({"sub/d.dll", "Unknown"});
    all.push_back({"sub/deeper/e.exe", "Pusher"});

    for (const bool recursive : {false, true}) {
        SCOPED_TRACE(recursive);
        const auto& expected = recursive ? all : top;
        const auto run =
            RunOn(scratch, {folder},
                  {.format = cli::OutputFormat::Json, .threads = 3, .expand = {.recursive = recursive}}, signs);
        ASSERT_EQ(run.lines.size(), expected.size());
        for (std::size_t i = 0; i < run.lines.size(); ++i) {
            const auto record = Parse(run.lines[i]);
            // make_preferred turns the "/" in names such as "sub/d.dll" into the separator of the
            // system, as the batch prints it.
            EXPECT_EQ(record["file"], cli::PathText(folder / fs::path(expected[i].first).make_preferred()));
            // A record without an identification is compared by its outcome instead. The fallback
            // is worked out in either case, so each record must have an outcome.
            EXPECT_EQ(record.value("identification", record["outcome"].get<std::string>()), expected[i].second);
        }
        EXPECT_EQ(run.status, 0) << "not a PE image is no error";
    }
}

TEST(Batch, NamedFilesThatCannotBeReadAreErrorsWithTheirReason) {
    const ScratchFolder scratch;
    const auto signs = scratch.Write("Signs.txt", Text("[Pusher=60]\n"));
    // ERROR_FILE_NOT_FOUND and ENOENT are both 2: the system words it.
#ifdef _WIN32
    const auto absent = cli::WindowsErrorMessage(2);
#else
    const auto absent = cli::ErrnoMessage(2);
#endif
    // Each case is a path with the exact reason expected. Named on its own, something that is no
    // regular file is an error, while the folder scan above passes over a pipe without a word.
    std::vector<std::pair<fs::path, std::string>> cases = {{scratch.path() / "absent.exe", absent}};
#ifndef _WIN32
    ASSERT_EQ(mkfifo((scratch.path() / "pipe").c_str(), 0600), 0);
    cases.push_back({scratch.path() / "pipe", "a named pipe"});
    // A link to itself can never be resolved, so the system gives up with its own message for too
    // many links.
    fs::create_symlink(scratch.path() / "self", scratch.path() / "self");
    cases.push_back({scratch.path() / "self", "Too many levels of symbolic links"});
    // Reading this device never comes to an end, so the run has to refuse it by its kind before it
    // tries to read it whole.
    if (fs::exists("/dev/zero")) cases.push_back({"/dev/zero", "a character device"});
#endif
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        const auto run = RunOn(scratch, {path}, {.format = cli::OutputFormat::Json}, signs);
        // A file that fails still gets its one record in the output, so the records can be matched
        // to the names given.
        ASSERT_EQ(run.lines.size(), 1u);
        const auto record = Parse(run.lines[0]);
        EXPECT_EQ(record["outcome"], "error");
        EXPECT_EQ(record["error"], reason);
        EXPECT_NE(run.errors.find(reason), std::string::npos) << run.errors;
        EXPECT_EQ(run.status, 1);
    }
}

TEST(Batch, AFileThatShrinksBetweenReadsIsAnErrorOfThatFile) {
    const ScratchFolder scratch;
    const auto path = scratch.Write("shrinking.exe", PeStartingWith({0x60}));
    cli::FileReader reader(path);
    // The reader was opened on a file of at least 0x600 bytes. The hook cuts it to 0x100 while the
    // analysis is under way, so the entry bytes at 0x400 are gone when they are asked for.
    reader.betweenReads = [&] { fs::resize_file(path, 0x100); };
    try {
        (void)core::AnalyzeImage(reader, nullptr);
        // Reached only if the analysis came through without an exception.
        ADD_FAILURE() << "the analysis went on over missing bytes";
    } catch (const cli::FileError& e) {
        EXPECT_STREQ(e.what(), cli::kFileChanged);
    }
}

// The look at a name (the listing of its folder) and the opening are apart in time: what is
// read is what was opened, whatever happened to the name between the two.
TEST(Batch, TheSizeAndKindAreThoseOfTheOpenFile) {
    const ScratchFolder scratch;
    const auto signs = cli::SignatureSet::Read(scratch.Write("Signs.txt", Text("[Pusher=60]\n")));
    // meanwhile plays the part of another program that changes the name after it was looked at. An
    // outcome other than "analysed" or "error" is the exact message expected.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> meanwhile;  // between the listing and the opening
        std::string outcome;                             // "analysed", or the error
    };
    const auto pe = PeStartingWith({0x60});
    std::vector<Case> cases = {
        {"written.exe",
         [&](const fs::path& path) {
             std::ofstream(path, std::ios::binary)
                 .write(reinterpret_cast<const char*>(pe.data()), static_cast<std::streamsize>(pe.size()));
         },
         "analysed"},
        {"removed.exe", [](const fs::path& path) { fs::remove(path); }, "error"},
#ifndef _WIN32
        {"to-device.exe",
         [](const fs::path& path) {
             fs::remove(path);
             fs::create_symlink("/dev/zero", path);
         },
         cli::kBecameLink},
        {"to-pipe.exe",
         [](const fs::path& path) {
             fs::remove(path);
             // A failed ASSERT only returns from this lambda, not from the test, and it compiles
             // here because the lambda returns nothing.
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         },
         "a named pipe"},
#endif
    };
    // Listed as a folder's files, and named one by one (a run long enough to be looked at
    // through the folder's listing, whose files are then opened through the folder).
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "listed");
        const auto folder = scratch.path() / (named ? "named" : "in");
        std::vector<cli::NativeName> names;
        // Each case starts as an empty regular file, so that is what the look at the name sees,
        // whatever is put there later.
        for (const auto& c : cases) names.push_back(scratch.Write(folder / c.name, {}).native());
        std::vector<cli::Input> inputs;
        if (named) {
            // These 16 serve only to make the run of names long enough; they are cut off again
            // below. As inputs keep the order of the names, the first cases.size() of them are the
            // cases.
            for (int i = 0; i < 16; ++i)
                names.push_back(scratch.Write(folder / ("more" + std::to_string(i)), pe).native());
            inputs = cli::ExpandInputs(names, {});
            inputs.resize(cases.size());
        } else {
            inputs = cli::ExpandInputs({folder.native()}, {});
        }
        ASSERT_EQ(inputs.size(), cases.size());
        // Case and input are paired by position and not by name. The step gets the path of
        // whichever input it meets, so the order in which the folder is listed does not matter.
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            const auto& input = inputs[i];
#ifndef _WIN32
            // Inputs from a long run of names carry a shared hold on their folder; those found by
            // listing a folder given as such have none.
            EXPECT_EQ(input.seen.in != nullptr, named);
#endif
            ASSERT_TRUE(input.seen.regular && !input.seen.link);
            cases[i].meanwhile(fs::path(input.name));
            // input.seen still describes the empty file from before the change. The call has to
            // notice that the two differ, or go by what it opens.
            const auto report = cli::AnalyzePath(input.name, signs, false, input.seen);
            if (cases[i].outcome == "analysed") {
                EXPECT_EQ(report.analysis.outcome, core::Outcome::Analysed) << report.analysis.error;
                // The listing saw 0 bytes; the size reported must be that of the image written
                // since.
                EXPECT_EQ(report.analysis.fileSize, pe.size());
                EXPECT_EQ(report.analysis.identification, "Pusher");
            } else {
                EXPECT_EQ(report.analysis.outcome, core::Outcome::Error);
                // "error" is for a failure worded by the system, whose text is not compared.
                if (cases[i].outcome != "error") {
                    EXPECT_EQ(report.analysis.error, cases[i].outcome);
                }
            }
        }
    }
    // A name that was a link when looked at is followed, as it was seen.
#ifndef _WIN32
    const auto target = scratch.Write("target.exe", pe);
    fs::create_symlink(target, scratch.path() / "link.exe");
    // Here the link is already there at the time of the look, so opening it is what was asked for.
    // In to-device.exe above, the link took the place of a regular file afterwards and is refused.
    const auto look = cli::LookAt((scratch.path() / "link.exe").native());
    EXPECT_TRUE(look.regular && look.link);
    EXPECT_EQ(cli::AnalyzePath((scratch.path() / "link.exe").native(), signs, false, look).analysis.outcome,
              core::Outcome::Analysed);
#endif
}

// Names listed one after another from one folder are looked at through the folder's
// listing: every name must be seen as it is when looked at alone, whatever it is, whether the
// listing reached it or not.
TEST(Batch, NamesOfOneFolderAreSeenAsEachAloneIs) {
    const ScratchFolder scratch;
    std::vector<cli::NativeName> names;
    // Numbers from 1000 to 1199 all have four digits, so the order of the names is also the order
    // of the numbers, and this first list is a sorted one.
    for (int i = 0; i < 200; ++i) names.push_back(scratch.Write("f" + std::to_string(1000 + i) + ".exe", {}).native());
    scratch.Write(fs::path("sub") / "inside.exe", {});
    names.push_back((scratch.path() / "sub").native());
    names.push_back((scratch.path() / "missing.exe").native());
#ifndef _WIN32
    fs::create_symlink(names[0], scratch.path() / "to-file");
    fs::create_symlink(scratch.path() / "sub", scratch.path() / "to-folder");
    fs::create_symlink(scratch.path() / "nowhere", scratch.path() / "dangling");
    ASSERT_EQ(mkfifo((scratch.path() / "pipe").c_str(), 0600), 0);
    for (const char* name : {"to-file", "to-folder", "dangling", "pipe"})
        names.push_back((scratch.path() / name).native());
#endif
    // The reference: each name goes through a call of its own, so it has no neighbours from its
    // folder to be listed with. One name can give several inputs, as a folder stands for its
    // files, which is why inputs are gathered and not matched one to one with names.
    const auto alone = [](const std::vector<cli::NativeName>& list) {
        std::vector<cli::Input> inputs;
        for (const auto& name : list) {
            for (auto& input : cli::ExpandInputs({name}, {})) inputs.push_back(std::move(input));
        }
        return inputs;
    };
    // A fixed seed, so a failure comes back with the same order on the next run.
    std::mt19937 shuffle(7);
    const std::vector<std::size_t> few = {0, 3, 5, 8, 13, 21, 34, 55, 89, 144, 150, 160, 170, 180, 190, 199};
    std::vector<cli::NativeName> some;  // 16 of the 200: the listing stops before most of them
    for (const auto k : few) some.push_back(names[k]);
    auto everything = names;
    std::shuffle(everything.begin(), everything.end(), shuffle);
    // The same names sorted, shuffled and thinned out. The results have to agree with the
    // reference for each list, also where the names do not follow the order of the listing.
    for (const auto& list : {names, everything, some}) {
        const auto together = cli::ExpandInputs(list, {});
        const auto expected = alone(list);
        ASSERT_EQ(together.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(fs::path(expected[i].name).filename().string());
            EXPECT_EQ(together[i].name, expected[i].name);
            EXPECT_EQ(together[i].error, expected[i].error);
            EXPECT_EQ(together[i].seen.folder, expected[i].seen.folder);
            EXPECT_EQ(together[i].seen.regular, expected[i].seen.regular);
            EXPECT_EQ(together[i].seen.link, expected[i].seen.link);
        }
    }
}

// A long list is looked at in parts on several threads and kept in those parts: input i of
// the parts, and of the parts joined, is input i of the list looked at on one thread, where
// folders expand in place and runs of one folder's names cross the parts' bounds.
TEST(Batch, AListLookedAtInPartsKeepsEveryInputInItsPlace) {
    const ScratchFolder scratch;
    std::vector<cli::NativeName> files;
    // Three digits for each number, 100 to 139, keep the names in the order of their numbers.
    for (int i = 0; i < 40; ++i) files.push_back(scratch.Write("a" + std::to_string(100 + i) + ".exe", {}).native());
    for (int i = 0; i < 3; ++i) scratch.Write(fs::path("sub") / ("in" + std::to_string(i) + ".exe"), {});
    std::vector<cli::NativeName> names;
    for (std::size_t round = 0; round < 200; ++round) {  // some 8,000 names: three parts
        // Each round starts one file further on: round 0 runs from a100 to a139, round 1 from a101
        // to a139 and then a100.
        for (std::size_t k = 0; k < files.size(); ++k) names.push_back(files[(k + round) % files.size()]);
        if (round % 7 == 0) names.push_back((scratch.path() / "sub").native());  // three inputs
        if (round % 5 == 0) names.push_back((scratch.path() / "missing.exe").native());
    }
    const auto alone = cli::ExpandInputs(names, {});
    // The 200 rounds give 8000 files, "sub" 29 times (rounds 0, 7 and so on to 196) and the
    // missing file 40 times: 8069 names. Each "sub" becomes three inputs, two more than the name
    // it replaces, which makes 8127. The missing file still counts as one input, with its error.
    ASSERT_EQ(alone.size(), names.size() + 2 * 29);
    auto parts = cli::ExpandInputParts(names, {}, 4);
    ASSERT_EQ(parts.size(), alone.size());
    const auto same = [](const cli::Input& a, const cli::Input& b) {
        return a.name == b.name && a.error == b.error && a.seen.folder == b.seen.folder &&
               a.seen.regular == b.seen.regular && a.seen.link == b.seen.link;
    };
    for (std::size_t i = 0; i < alone.size(); ++i) ASSERT_TRUE(same(parts[i], alone[i])) << i;
    // Joined() is called on an rvalue, so the parts are given up here. That is why they are
    // compared on their own first and not used afterwards.
    const auto joined = std::move(parts).Joined();
    ASSERT_EQ(joined.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i) ASSERT_TRUE(same(joined[i], alone[i])) << i;
}

#ifndef _WIN32
namespace {

// The iterator has a descriptor open on /proc/self/fd while it counts, so the number is one too
// high. As that is so at each call, only differences between two calls mean anything.
std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

}  // namespace

// The folder of a run of names is held open from the first of its files opened to the last,
// and only then: a list through thousands of folders must not run out of descriptors.
TEST(Batch, ARunOfNamesHoldsItsFolderOpenUntilItsLastFile) {
    const ScratchFolder scratch;
    const auto signs = cli::SignatureSet::Read(scratch.Write("Signs.txt", Text("[Pusher=60]\n")));
    const auto pe = PeStartingWith({0x60});
    std::vector<cli::NativeName> names;
    for (int i = 0; i < 20; ++i)
        names.push_back(scratch.Write(fs::path("run") / ("f" + std::to_string(i)), pe).native());
    const auto inputs = cli::ExpandInputs(names, {});
    ASSERT_EQ(inputs.size(), names.size());
    // Taken after the names were looked at: the listing has been closed by then, and no file of
    // the run has been opened yet.
    const auto before = OpenDescriptors();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // One hold shared by the whole run, which is how the last file can be known as the last.
        ASSERT_EQ(inputs[i].seen.in, inputs[0].seen.in);
        const auto report = cli::AnalyzePath(inputs[i].name, signs, false, inputs[i].seen);
        EXPECT_EQ(report.analysis.identification, "Pusher") << report.analysis.error;
        // The file itself is closed once AnalyzePath returns, so only the folder can be left. Of
        // 20 inputs, number 18 still leaves one descriptor more than before, and number 19 leaves
        // none.
        EXPECT_EQ(OpenDescriptors(), before + (i + 1 < inputs.size() ? 1 : 0)) << i;
    }
    // One more of them, analysed again: the folder is opened for it and closed after it.
    EXPECT_EQ(cli::AnalyzePath(inputs[3].name, signs, false, inputs[3].seen).analysis.identification, "Pusher");
    EXPECT_EQ(OpenDescriptors(), before);
    // All of them again, from several threads at once: none closes the folder under another.
    std::atomic<int> named{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round)
                for (const auto& input : inputs)
                    named += cli::AnalyzePath(input.name, signs, false, input.seen).analysis.identification == "Pusher";
        });
    }
    for (auto& thread : threads) thread.join();
    // Four threads, five rounds and 20 files make 400. A folder closed while another thread was
    // opening a file through it would cost at least one of them its identification.
    EXPECT_EQ(named, static_cast<int>(4 * 5 * inputs.size()));
    EXPECT_EQ(OpenDescriptors(), before);
}

// Files the kernel makes up as they are read: a size of 0 with bytes, or a size that is no
// promise. They are read whole, as they are, and are no error.
TEST(Batch, FilesWhoseSizeTheSystemDoesNotKnowAreReadWhole) {
    const cli::SignatureSet none;
    for (const char* path : {"/proc/cpuinfo", "/proc/self/status", "/sys/kernel/mm/transparent_hugepage/enabled",
                             "/sys/devices/system/cpu/online"}) {
        // Not every system has each of these, so those absent are passed over.
        if (!fs::exists(path)) continue;
        SCOPED_TRACE(path);
        const auto report = cli::AnalyzePath(path, none, false);
        EXPECT_EQ(report.analysis.outcome, core::Outcome::NotPe) << report.analysis.error;
        // The size reported has to be that of the bytes read, since the system may give 0 for a
        // file that has plenty.
        EXPECT_GT(report.analysis.fileSize, 0u);
    }
    // An ordinary empty file stays empty.
    const ScratchFolder scratch;
    // The counterpart: a size of 0 must not be taken as a sign that there is something to read.
    const auto empty = scratch.Write("empty", {});
    const cli::FileReader reader(empty.native());
    EXPECT_EQ(reader.Size(), 0u);
}
#endif

// An image with no section headers reads a section table of no bytes: no copy through a
// buffer that is not there (UBSan), in every format and with every finding asked for.
TEST(Batch, ImagesWithoutSectionsGoThroughTheBatch) {
    const ScratchFolder scratch;
    const auto signs = scratch.Write("Signs.txt", Text("[Pusher=60]\n"));
    // A second signature set, used only for the deep search. The options below hold plain pointers
    // to its index and to the anchors made from it, so both are declared outside the loop and
    // outlive the runs.
    const auto deep = cli::SignatureSet::Read(scratch.Write("SignsDeep.txt", Text("[Deep=6061]\n")));
    const core::DeepAnchors anchors(*deep.index);
    // Neither image has a section, so the entry point lies in the headers. The second has no
    // minimum size, which leaves it as short as the builder makes it.
    const std::vector<fs::path> files = {
        scratch.Write("none.exe", TinyPe{.entryPoint = 0x80, .minimumSize = 0x200}.Build()),
        scratch.Write("none-tiny.exe", TinyPe{.entryPoint = 0x10}.Build()),
    };
    for (const auto format : {cli::OutputFormat::Json, cli::OutputFormat::Text, cli::OutputFormat::Csv,
                              cli::OutputFormat::JsonTexts, cli::OutputFormat::Brief}) {
        SCOPED_TRACE(static_cast<int>(format));
        const cli::BatchOptions options{.format = format,
                                        .details = true,
                                        .summary = true,
                                        .threads = 2,
                                        .layout = {.entropy = true,
                                                   .loaderOffsets = true,
                                                   .deep = cli::DeepScope::File,
                                                   .deepSignatures = &*deep.index,
                                                   .deepAnchors = &anchors}};
        const auto run = RunOn(scratch, files, options, signs);
        EXPECT_EQ(run.status, 0) << run.errors;
        // A message of the program would begin with this prefix. The status alone would not show
        // one that did not count as an error.
        EXPECT_EQ(run.errors.find("quarnel-cli:"), std::string::npos) << run.errors;
    }
    // The loop above only shows that nothing fails. This run looks into the records: both images
    // count as analysed, with an empty list of sections.
    const auto json = RunOn(scratch, files, {.format = cli::OutputFormat::Json}, signs);
    ASSERT_EQ(json.lines.size(), files.size());
    for (const auto& line : json.lines) {
        const auto record = Parse(line);
        EXPECT_EQ(record["outcome"], "analysed") << line;
        EXPECT_EQ(record["sections"].size(), 0u) << line;
    }
}

// A folder whose files cannot be listed is an error of the run, but not a file.
TEST(Batch, SummaryCountsFoldersNotListedApart) {
    cli::Summary summary;
    cli::FileReport pe;
    pe.analysis.outcome = core::Outcome::Analysed;
    summary.Add(pe);  // no signature file: nothing named
    summary.AddUnlistedFolder();
    EXPECT_EQ(summary.Text(), "Summary: 1 files, 1 analysed, 0 not PE, 0 errors, 1 folders not listed\n");
    EXPECT_EQ(
        summary.Json(),
        R"({"schema":4,"record":"summary","summary":{"files":1,"analysed":1,"not_pe":0,"errors":0,"unlisted_folders":1,"names":{}}})");
#ifndef _WIN32
    // Skipped only here, so the checks of the two texts above have run for root as well.
    if (geteuid() == 0) GTEST_SKIP() << "every folder can be listed by root";
    const ScratchFolder scratch;
    const auto signs = scratch.Write("Signs.txt", Text("[Pusher=60]\n"));
    const auto closed = scratch.path() / "closed";
    fs::create_directories(closed);
    fs::permissions(closed, fs::perms::none);
    const auto run = RunOn(scratch, {closed}, {.format = cli::OutputFormat::Json, .summary = true}, signs);
    // Given back before the checks, since a failed ASSERT leaves the test at once and the scratch
    // folder could then not be removed.
    fs::permissions(closed, fs::perms::owner_all);
    ASSERT_FALSE(run.lines.empty());
    // The closed folder counts as unlisted and not as a file, yet it still makes the status 1.
    EXPECT_EQ(Parse(run.lines.back())["summary"]["files"], 0);
    EXPECT_EQ(Parse(run.lines.back())["summary"]["unlisted_folders"], 1);
    EXPECT_EQ(run.status, 1);
#endif
}

// Links to folders are entered with followLinks, and a loop through them is left at once.
TEST(Batch, LinkLoopsAreSkippedWhenLinksAreFollowed) {
    const ScratchFolder scratch;
    const auto signs = scratch.Write("Signs.txt", Text("[Pusher=60]\n"));
    const auto folder = scratch.path() / "top";
    scratch.Write("top/a.exe", PeStartingWith({0x60}));
    scratch.Write("top/sub/b.exe", PeStartingWith({0x60}));
    std::error_code error;
    // "up" in top/sub points back to top. The error code is asked for because making links can be
    // refused, on Windows for want of a privilege, and the test is then skipped.
    fs::create_directory_symlink(folder, folder / "sub" / "up", error);
    if (error) GTEST_SKIP() << "no links to folders here: " << error.message();
    const auto run =
        RunOn(scratch, {folder},
              {.format = cli::OutputFormat::Brief, .expand = {.recursive = true, .followLinks = true}}, signs);
    // Each file once, under its direct path. Had the loop been entered, top/sub/up/a.exe would
    // have come up as well.
    EXPECT_EQ(run.lines, (std::vector<std::string>{cli::PathText(folder / "a.exe") + ": Pusher",
                                                   cli::PathText(folder / "sub" / "b.exe") + ": Pusher"}));
    EXPECT_EQ(run.status, 0) << run.errors;
}

// A folder deeper than 260 characters is listed, its subfolders too, and its files named as
// it was given (relative names included).
TEST(Batch, LongFolderPathsAreListed) {
    const ScratchFolder scratch;
    const auto signs = scratch.Write("Signs.txt", Text("[Pusher=60]\n"));
    auto folder = scratch.path() / std::string(60, 'd');
    // Past 260 characters even when named relative to the scratch folder.
    while (folder.native().size() < scratch.path().native().size() + 300) folder /= std::string(60, 'd');
    const auto deeper = folder / std::string(60, 'e');
    // The test needs the long form itself to make and fill folders past 260 characters. The batch
    // is given the plain names and has to find the long form on its own.
    const auto Long = [](const fs::path& path) { return fs::path(cli::ExtendedName(path.native())); };
    fs::create_directories(Long(deeper));
    const auto pe = PeStartingWith({0x60});
    const std::vector<fs::path> files = {folder / "a.exe", deeper / "b.exe"};
    for (const auto& file : files)
        std::ofstream(Long(file), std::ios::binary)
            .write(reinterpret_cast<const char*>(pe.data()), static_cast<std::streamsize>(pe.size()));
    const auto run =
        RunOn(scratch, {folder}, {.format = cli::OutputFormat::Brief, .expand = {.recursive = true}}, signs);
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{cli::PathText(files[0]) + ": Pusher", cli::PathText(files[1]) + ": Pusher"}));
    EXPECT_EQ(run.status, 0) << run.errors;
    // Given relative to the working folder, the names stay relative.
    const auto relative = folder.lexically_relative(scratch.path());
    {
        // The working folder belongs to the whole process, so it is put back before anything is
        // checked. RunOn works with the full paths of the scratch folder and is not affected by
        // the change.
        const auto was = fs::current_path();
        fs::current_path(scratch.path());
        const auto relativeRun = RunOn(scratch, {relative}, {.format = cli::OutputFormat::Brief}, signs);
        fs::current_path(was);
        // Not a recursive run, so only a.exe is reported and b.exe in the folder below is not.
        EXPECT_EQ(relativeRun.lines, std::vector<std::string>{cli::PathText(relative / "a.exe") + ": Pusher"});
        EXPECT_EQ(relativeRun.status, 0) << relativeRun.errors;
    }

    // Taken down from the bottom by the long names: std::filesystem's remove_all reads folders
    // the way that fails past 260 characters on Windows.
    std::vector<fs::path> chain = {files[1], files[0], deeper};
    for (auto at = folder; at != scratch.path(); at = at.parent_path()) chain.push_back(at);
    for (const auto& path : chain) {
#ifdef _WIN32
        const auto name = cli::ExtendedName(path.native());
        const bool removed =
            fs::path(path).has_extension() ? DeleteFileW(name.c_str()) : RemoveDirectoryW(name.c_str());
        EXPECT_TRUE(removed) << cli::PathText(path) << ": error " << GetLastError();
#else
        EXPECT_TRUE(fs::remove(path)) << path;
#endif
    }
}

TEST(Batch, NamesInAnyScriptSurvive) {
    const ScratchFolder scratch;
    const auto signs = scratch.Write("Signs.txt", Text("[Pusher=60]\n"));
    // Names with accented, Cyrillic and Japanese letters, written as UTF-8 bytes so that they do
    // not depend on the encoding the compiler assumes for the source.
    const std::vector<std::string> names = {"caf\xC3\xA9.dll", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.dll",
                                            "\xE6\x97\xA5\xE6\x9C\xAC.exe"};
    const auto folder = scratch.path() / cli::PathFromText("J\xC3\xB6rg");
    for (const auto& name : names) scratch.Write(folder / cli::PathFromText(name), PeStartingWith({0x60}));
    const auto run = RunOn(scratch, {folder}, {.format = cli::OutputFormat::Json}, signs);
    ASSERT_EQ(run.lines.size(), names.size());
    std::vector<std::string> found;
    for (const auto& line : run.lines) {
        const auto record = Parse(line);
        EXPECT_EQ(record["identification"], "Pusher") << line;
        // The name goes back from the record's text to a path, the same way the expected ones are
        // made below, so both sides are compared in the system's own form.
        found.push_back(cli::PathFromText(record["file"].get<std::string>()).filename().string());
    }
    std::vector<std::string> expected;
    for (const auto& name : names) expected.push_back(cli::PathFromText(name).filename().string());
    // Both sides are sorted, because the order of names across scripts is not the point here.
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
#ifndef _WIN32
    // Not UTF-8 at all: the JSON stays valid, with the raw bytes beside it.
    const auto odd = scratch.Write("odd\xFF.exe", PeStartingWith({0x60}));
    const auto oddRun = RunOn(scratch, {odd}, {.format = cli::OutputFormat::Json}, signs);
    ASSERT_EQ(oddRun.lines.size(), 1u);
    const auto record = Parse(oddRun.lines[0]);
    // The byte FF cannot occur in UTF-8, so the text shows U+FFFD in its place, which is EF BF BD.
    // The original can only be recovered from file_hex, where it appears as FF between 6F6464 and
    // 2E657865.
    EXPECT_TRUE(record["file"].get<std::string>().ends_with("odd\xEF\xBF\xBD.exe"));
    EXPECT_TRUE(record["file_hex"].get<std::string>().ends_with("6F6464FF2E657865"));
#endif
}

TEST(Batch, SummaryAndExitStatusAgree) {
    const ScratchFolder scratch;
    const auto signs = scratch.Write("Signs.txt", Text("[Pusher=60]\n[Caller=E8]\n"));
    // Files 1 to 4 are images, the fourth with an entry byte no signature matches. Files 5 to 7
    // are not, and "MZ" at the start of the fifth is not enough to make it one. Hence 4 analysed
    // and 3 not PE.
    std::vector<fs::path> files = {
        scratch.Write("1", PeStartingWith({0x60})),
        scratch.Write("2", PeStartingWith({0xE8})),
        scratch.Write("3", PeStartingWith({0x60})),
        scratch.Write("4", PeStartingWith({0x00})),
        scratch.Write("5", Text("MZ, but no PE")),
        scratch.Write("6", Text("text")),
        scratch.Write("7", {}),
    };
    const auto clean = RunOn(scratch, files, {.summary = true, .threads = 2}, signs);
    ASSERT_GE(clean.lines.size(), 4u);
    // Only the end is compared, the summary line and the three names under it; the records before
    // it are left to other tests. The size check above keeps end() - 4 inside the vector.
    const std::vector<std::string> tail(clean.lines.end() - 4, clean.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Summary: 7 files, 4 analysed, 3 not PE, 0 errors", "        2  Pusher",
                                              "        1  Caller", "        1  Unknown"}));
    EXPECT_EQ(clean.status, 0);

    // One absent file is added to the same list: the other counts stay as they were, files goes
    // from 7 to 8, and errors and the status become 1.
    files.push_back(scratch.path() / "absent");
    const auto json = RunOn(scratch, files, {.format = cli::OutputFormat::Json, .summary = true, .threads = 2}, signs);
    ASSERT_EQ(json.lines.size(), files.size() + 1);
    EXPECT_EQ(
        json.lines.back(),
        R"({"schema":4,"record":"summary","summary":{"files":8,"analysed":4,"not_pe":3,"errors":1,"names":{"Pusher":2,"Caller":1,"Unknown":1}}})");
    EXPECT_EQ(json.status, 1);
}

TEST(Batch, SummaryCountsPackedImagesWhenTheEntropyIsMeasured) {
    const ScratchFolder scratch;
    const auto signs = scratch.Write("Signs.txt", Text("[Pusher=60]\n"));
    auto writableCode = core::testing::kText;
    // The same section with the write flag set as well, so that the entry point lies in a section
    // the program can change. That is the reason for "packed" expected in the JSON below.
    writableCode.characteristics = 0xE0000020;
    const std::vector<fs::path> files = {
        scratch.Write("plain", PeStartingWith({0x60})),
        scratch.Write("packed", TinyPe{.sections = {writableCode}, .minimumSize = 0x600}.Build()),
        scratch.Write("text", Text("text")),
    };
    const cli::BatchOptions measured{.summary = true, .layout = {.entropy = true}};
    const auto run = RunOn(scratch, files, measured, signs);
    ASSERT_FALSE(run.lines.empty());
    // Two names follow the summary line, Pusher for the plain image and Unknown for the packed
    // one, so it is the third line from the end.
    EXPECT_EQ(run.lines[run.lines.size() - 3], "Summary: 3 files, 2 analysed, 1 not PE, 0 errors, 1 packed");

    auto asJson = measured;
    asJson.format = cli::OutputFormat::Json;
    const auto json = RunOn(scratch, files, asJson, signs);
    ASSERT_EQ(json.lines.size(), 4u);
    EXPECT_EQ(Parse(json.lines[0])["entropy"]["packed"], false);
    EXPECT_EQ(Parse(json.lines[1])["entropy"]["packed_reason"], "entry_in_writable_section");
    EXPECT_EQ(Parse(json.lines[3])["summary"]["packed"], 1);

    // Without the measurement the count is left out altogether. A "0 packed" would claim something
    // that was never looked at.
    const auto unmeasured = RunOn(scratch, files, {.summary = true}, signs);
    EXPECT_EQ(unmeasured.lines[unmeasured.lines.size() - 3], "Summary: 3 files, 2 analysed, 1 not PE, 0 errors");
}

}  // namespace

// A signal at a chosen record, delivered on the writing thread through the batch's seam: the
// run stops at that record's end, whatever the threads had analysed beyond it.
TEST(Batch, ASignalStopsTheRunAtTheNextRecordBoundary) {
    const ScratchFolder scratch;
    const auto signs = scratch.Write("Signs.txt", Text("[Pusher=60]\n"));
    std::vector<fs::path> files;
    for (int i = 0; i < 60; ++i) files.push_back(scratch.Write("f" + std::to_string(i), PeStartingWith({0x60})));
    struct Case {
        int signal;
        const char* name;
        unsigned threads;
        std::size_t at;  // the record after which the signal comes
    };
    const Case cases[] = {
        {SIGINT, "SIGINT", 1, 3},
        {SIGTERM, "SIGTERM", 4, 17},
        {SIGINT, "SIGINT", 8, 0},
#ifdef SIGPIPE
        {SIGPIPE, "SIGPIPE", 4, 9},  // a closed output pipe: no summary, the output is gone
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " -j " + std::to_string(c.threads) + " at " + std::to_string(c.at));
        cli::BatchOptions options{.format = cli::OutputFormat::Json, .summary = true, .threads = c.threads};
        // std::raise returns only after the handler has run on this same thread, so the signal is
        // known when the hook returns and the next record must not be written.
        options.afterRecord = [&](std::size_t i) {
            if (i == c.at) std::raise(c.signal);
        };
        const auto run = RunOn(scratch, files, options, signs);
        // The way a shell reports a program ended by a signal: SIGINT is 2 and gives 130.
        EXPECT_EQ(run.status, 128 + c.signal);
        const bool closed = std::string(c.name) == "SIGPIPE";
        // Records 0 to c.at, then the summary unless the output is closed: a signal after record 3
        // leaves 4 + 1 lines, SIGPIPE after record 9 leaves 10.
        ASSERT_EQ(run.lines.size(), c.at + 1 + (closed ? 0 : 1));
        for (std::size_t i = 0; i <= c.at; ++i) {
            const auto record = Parse(run.lines[i]);
            EXPECT_EQ(record["file"], files[i].string());
            EXPECT_EQ(record["identification"], "Pusher");
        }
        if (!closed) {
            // done and files count the records written, while listed has all 60 inputs. The
            // difference is what a reader of the summary needs to see how much was left undone.
            const auto summary = Parse(run.lines.back())["summary"];
            EXPECT_EQ(summary["interrupted"], c.name);
            EXPECT_EQ(summary["done"], c.at + 1);
            EXPECT_EQ(summary["listed"], files.size());
            EXPECT_EQ(summary["files"], c.at + 1);
        }
        // The message goes to the error stream, which is still there when the output pipe has
        // closed, so SIGPIPE is reported too.
        EXPECT_EQ(run.errors, "quarnel-cli: interrupted by " + std::string(c.name) + " after " +
                                  std::to_string(c.at + 1) + " of " + std::to_string(files.size()) + " files\n");
    }
}

// A stopped run's reads end at once: the file being read through (its hashes, say) is not read
// to its end first.
TEST(Batch, ReadsEndOnceTheRunIsStopped) {
    const ScratchFolder scratch;
    const auto signs = cli::SignatureSet::Read(scratch.Write("Signs.txt", Text("[Pusher=60]\n")));
    auto big = PeStartingWith({0x60});
    // The added bytes are zeros after the image, 8 MiB in all. They leave the identification as it
    // is and give the hashing plenty to read through.
    big.resize(8 << 20);
    const auto path = scratch.Write("big.exe", big);
    std::atomic<bool> stop{false};
    // AnalyzePath is not given the flag, so it is set for all reads of the process from here on.
    // It is a pointer to a local variable and has to be withdrawn before that variable goes.
    cli::StopReadsWhen(&stop);
    cli::LayoutOptions hashes;
    hashes.hashes = true;
    EXPECT_EQ(cli::AnalyzePath(path.native(), signs, false, {}, hashes).analysis.outcome, core::Outcome::Analysed);
    stop = true;
    const auto stopped = cli::AnalyzePath(path.native(), signs, false, {}, hashes);
    // Withdrawn before the checks, so that a failure among them cannot leave it set for the tests
    // that follow.
    cli::StopReadsWhen(nullptr);
    EXPECT_EQ(stopped.analysis.outcome, core::Outcome::Error);
    EXPECT_EQ(stopped.analysis.error, cli::kReadsStopped);
    // stop is still true here: with the pointer withdrawn, its value no longer has any effect on
    // reads.
    EXPECT_EQ(cli::AnalyzePath(path.native(), signs, false, {}, hashes).analysis.outcome, core::Outcome::Analysed);
}
