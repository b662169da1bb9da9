#include "Batch.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "testing/TinyPe.h"

namespace {

namespace fs = std::filesystem;
using core::testing::TinyPe;

// A folder of its own under the system's temporary folder, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        path_ = fs::temp_directory_path() /
                ("quarnel-batch-" + std::to_string(std::random_device{}()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const auto at = path_ / name;
        fs::create_directories(at.parent_path());
        std::ofstream(at, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
        return at.string();
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::vector<std::uint8_t> PeStartingWith(std::vector<std::uint8_t> entryBytes) {
    return TinyPe{.sections = {core::testing::kText}, .patches = {{0x400, std::move(entryBytes)}}, .minimumSize = 0x600}
        .Build();
}

std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

struct Run {
    int status = 0;
    std::vector<std::string> lines;
};

Run RunOn(const ScratchFolder& scratch, const std::vector<std::string>& arguments, const cli::BatchOptions& options) {
    const auto outPath = scratch.path() / "output.txt";
    std::FILE* out = std::fopen(outPath.string().c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + outPath.string());
    Run run;
    run.status = cli::RunBatch(options, arguments, out, stderr);
    std::fclose(out);
    std::ifstream in(outPath, std::ios::binary);
    for (std::string line; std::getline(in, line);) run.lines.push_back(line);
    in.close();
    fs::remove(outPath);
    return run;
}

TEST(Batch, ResultsComeInIndexOrderWhateverOrderTheyFinishIn) {
    // Four workers, four items finishing last to first: item i waits for every item after it.
    std::atomic<int> finished{0};
    std::vector<std::size_t> order;
    cli::RunOrdered<std::size_t>(
        4, 4,
        [&](std::size_t i) {
            while (finished.load() != 3 - static_cast<int>(i)) std::this_thread::yield();
            ++finished;
            return i;
        },
        [&](std::size_t i, std::size_t&& result) {
            EXPECT_EQ(i, result);
            order.push_back(result);
        });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(finished.load(), 4);
}

TEST(Batch, ManyItemsOnManyThreadsKeepTheirOrder) {
    for (const unsigned threads : {1u, 2u, 8u}) {
        std::vector<std::size_t> order;
        cli::RunOrdered<std::size_t>(
            5000, threads, [](std::size_t i) { return i * 3; },
            [&](std::size_t, std::size_t&& result) { order.push_back(result / 3); });
        ASSERT_EQ(order.size(), 5000u) << threads;
        for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i) << threads;
    }
}

TEST(Batch, FilesAreReportedInTheOrderGiven) {
    const ScratchFolder scratch;
    const auto signs = scratch.Write("Signs.txt", Text("[Pusher=60]\n[Caller=E8]\n"));
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i)
        files.push_back(scratch.Write("f" + std::to_string(i), PeStartingWith({i % 2 ? std::uint8_t{0x60} : std::uint8_t{0xE8}})));
    const auto run = RunOn(scratch, files, {.json = true, .threads = 4, .signsPath = signs});
    ASSERT_EQ(run.lines.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(run.lines[i].starts_with("{\"file\":" + cli::JsonString(files[i]))) << run.lines[i];
        EXPECT_NE(run.lines[i].find(i % 2 ? "\"information\":\"Pusher\"" : "\"information\":\"Caller\""), std::string::npos);
    }
    EXPECT_EQ(run.status, 0);
}

TEST(Batch, FolderOfMixedFilesIsScannedAndTheRunGoesOn) {
    const ScratchFolder scratch;
    const auto signs = scratch.Write("signs/Signs.txt", Text("[Pusher=60]\n"));
    const auto folder = scratch.path() / "in";
    scratch.Write("in/a.exe", PeStartingWith({0x60}));
    scratch.Write("in/b.txt", Text("just text"));
    scratch.Write("in/c.bin", {});
    scratch.Write("in/sub/d.dll", PeStartingWith({0x90}));
    scratch.Write("in/sub/deeper/e.exe", PeStartingWith({0x60}));
    // Files that cannot be read, where the system can make them.
    std::vector<std::pair<std::string, std::string>> top = {
        {"a.exe", "\"information\":\"Pusher\""}, {"b.txt", "\"error\":\"not an MZ executable\""}};
#ifndef _WIN32
    fs::create_symlink(folder / "missing", folder / "broken-link");
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);  // opening it would block a careless reader
    top.push_back({"broken-link", "\"error\":\"cannot open the file\""});
#endif
    top.push_back({"c.bin", "\"error\":\"the file is empty\""});
#ifndef _WIN32
    top.push_back({"pipe", "\"error\":\"not a regular file\""});
#endif
    auto all = top;
    all.push_back({"sub/d.dll", "\"information\":\"Unknown\""});
    all.push_back({"sub/deeper/e.exe", "\"information\":\"Pusher\""});

    for (const bool recursive : {false, true}) {
        SCOPED_TRACE(recursive);
        const auto& expected = recursive ? all : top;
        const auto run = RunOn(scratch, {folder.string()}, {.json = true, .recursive = recursive, .threads = 3, .signsPath = signs});
        ASSERT_EQ(run.lines.size(), expected.size());
        for (std::size_t i = 0; i < run.lines.size(); ++i) {
            const auto path = (folder / fs::path(expected[i].first).make_preferred()).string();
            EXPECT_TRUE(run.lines[i].starts_with("{\"file\":" + cli::JsonString(path))) << run.lines[i];
            EXPECT_NE(run.lines[i].find(expected[i].second), std::string::npos) << run.lines[i];
        }
        EXPECT_EQ(run.status, 1);
    }
}

TEST(Batch, SummaryCountsKindsAndNames) {
    const ScratchFolder scratch;
    const auto signs = scratch.Write("Signs.txt", Text("[Pusher=60]\n[Caller=E8]\n"));
    std::vector<std::string> files = {
        scratch.Write("1", PeStartingWith({0x60})),  scratch.Write("2", PeStartingWith({0xE8})),
        scratch.Write("3", PeStartingWith({0x60})),  scratch.Write("4", PeStartingWith({0x00})),
        scratch.Write("5", Text("MZ, but no PE")),   scratch.Write("6", Text("text")),
        scratch.Write("7", {}),                      (scratch.path() / "absent").string(),
    };
    const auto text = RunOn(scratch, files, {.summary = true, .threads = 2, .signsPath = signs});
    ASSERT_GE(text.lines.size(), 4u);
    const std::vector<std::string> tail(text.lines.end() - 4, text.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Summary: 8 files, 4 analysed, 3 not PE, 1 errors",
                                              "        2  Pusher", "        1  Caller", "        1  Unknown"}));
    const auto json = RunOn(scratch, files, {.json = true, .summary = true, .threads = 2, .signsPath = signs});
    ASSERT_EQ(json.lines.size(), files.size() + 1);
    EXPECT_EQ(json.lines.back(),
              R"({"summary":{"files":8,"analysed":4,"not_pe":3,"errors":1,"names":{"Pusher":2,"Caller":1,"Unknown":1}}})");
    EXPECT_EQ(json.status, 1);
}

// A file is read in pieces, its start up to the section table and the bytes at the entry
// point (or mapped, when its headers lie far in): each shows what the analysis of the whole
// file in memory shows.
TEST(Batch, FilesReadInPiecesShowWhatTheWholeFileShows) {
    const ScratchFolder scratch;
    const std::string signsText = "[Far entry=C3C2C1]\n[Short=C3C200]\n[Start=4D5A]\n";
    const cli::SignatureSource source(scratch.Write("Signs.txt", Text(signsText)));
    const auto signatures = core::ParseSignatures(Text(signsText));
    const core::testing::TinySection farText{".text", 0x1000, 0x200, 0x30000, 0x200};
    const core::testing::TinySection endingText{".text", 0x1000, 0x200, 0x3FE, 0x200};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* information;
    } cases[] = {
        {"small", PeStartingWith({0xC3, 0xC2, 0xC1}), "Far entry"},
        {"entry far behind the headers", TinyPe{.sections = {farText}, .patches = {{0x30000, {0xC3, 0xC2, 0xC1, 9}}}}.Build(), "Far entry"},
        {"headers past the first page", TinyPe{.lfanew = 0x2000, .sections = {farText}, .patches = {{0x30000, {0xC3, 0xC2, 0xC1}}}}.Build(), "Far entry"},
        {"headers past a megabyte", TinyPe{.lfanew = 0x100100, .sections = {farText}, .patches = {{0x30000, {0xC3, 0xC2, 0xC1}}}}.Build(), "Far entry"},
        {"table claims rows past the end", TinyPe{.numberOfSections = 40, .sections = {core::testing::kText}}.Build(), "Unknown"},
        {"file ends inside the entry bytes", TinyPe{.sections = {endingText}, .patches = {{0x3FE, {0xC3, 0xC2}}}}.Build(), "Short"},
        {"entry point in no section", TinyPe{.entryPoint = 0x9000, .sections = {core::testing::kText}, .minimumSize = 0x600}.Build(), "Start"},
        {"MZ without PE", Text("MZ, and no more"), "Start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = scratch.Write(c.name, c.bytes);
        const auto result = cli::AnalyzePath(path, source);
        cli::FileResult whole;
        whole.file = path;
        const core::ByteView file(c.bytes);
        core::NtHeaders32 headers;
        ASSERT_TRUE(core::Analyze(file, headers, whole, nullptr, [&](std::uint32_t offset) {
            return core::MatchSignatures(signatures, file.Clamped(offset, core::kEntryBufferSize), nullptr);
        }));
        whole.details = core::DetailValues(headers, nullptr);
        EXPECT_EQ(cli::ToJson(result), cli::ToJson(whole));
        EXPECT_EQ(result.fields.at(core::ResultField::Information), c.information);
    }
}

}  // namespace
