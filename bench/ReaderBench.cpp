// reader_bench: what no analysis of a mode can skip, as a floor for each of quarnel-cli's
// modes, and the check that the signature index names every file as the line scan does.
//
//   reader_bench read LIST [THREADS]     the default run's floor: open each file, read its DOS and
//                                        NT headers and its section table, read the 1,001 bytes at
//                                        the entry point, close it (two reads for most files: the
//                                        first page, the entry point)
//   reader_bench whole LIST [THREADS]    --hashes' floor: each file read whole, in 1 MB pieces, and
//                                        its MD5, SHA-1 and SHA-256 taken through OpenSSL's EVP
//                                        digests as `openssl dgst` takes them, one pass feeding all
//                                        three (--hashes also takes the ssdeep hash, the Authenticode
//                                        SHA-1 and SHA-256 and each section's MD5 and SHA-256, which
//                                        the floor leaves out: it is the least, not the same work)
//   reader_bench section LIST [THREADS]  --deep's floor: as `read`, then the entry point's section
//                                        read whole (its raw data within the file), 1 MB at a time
//   reader_bench compare SIGNS LIST      each file's Information through the index and through the
//                                        line scan; lists every file where they differ
//   reader_bench index SIGNS             reads and compiles SIGNS, prints its size and build time
//   reader_bench deep SIGNS LIST         streams each file through the deep scan for SIGNS' lines
//   reader_bench sections SIGNS LIST [ROUNDS]
//                                        what --deep adds, item by item: each file's entry section
//                                        read in 64 KB pieces and nothing else, the deep scan of the
//                                        sections held in memory, and both as quarnel-cli does them
//
// The floors run on THREADS threads (default 1), each taking the next 64 names of the list as
// it goes, each with a descriptor table of its own (Linux) as quarnel-cli's workers have: with
// one table for the process, its lock is most of the time at 15 threads. LIST holds one path a
// line. The floors print files, seconds and files per second; `compare` exits 1 when an answer
// differs.
#include <fcntl.h>
#ifdef __linux__
#include <sched.h>
#endif
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/headers/FileLayout.h"
#include "core/headers/PeImage.h"
#include "core/signatures/DeepScan.h"
#include "core/signatures/SignatureIndex.h"
#include "core/signatures/Signatures.h"
#include "core/testing/RecordingDisplay.h"

namespace {

std::vector<std::string> ReadList(const char* path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    std::vector<std::string> paths;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) paths.push_back(line);
    }
    return paths;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = in.tellg();
    if (!in || size < 0) throw std::runtime_error("cannot read " + path);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads `size` bytes at `offset`; what lies past the end of the file stays zero.
void ReadAt(int file, std::uint8_t* into, std::size_t size, std::uint64_t offset) {
    std::memset(into, 0, size);
    std::size_t done = 0;
    while (done < size) {
        const auto got = pread(file, into + done, size - done, static_cast<off_t>(offset + done));
        if (got <= 0) return;
        done += static_cast<std::size_t>(got);
    }
}

// What a floor reads of a file beyond its headers.
enum class Floor { Entry, Whole, Section };

// Bytes read in one piece: the whole-file and section floors read in pieces of this size.
constexpr std::size_t kPiece = 1 << 20;

// One thread's means of reading: a piece buffer and the three digests' contexts, made once.
struct Reading {
    std::vector<std::uint8_t> table;
    std::vector<std::uint8_t> piece = std::vector<std::uint8_t>(kPiece);
    struct FreeContext {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, FreeContext> md5{EVP_MD_CTX_new()}, sha1{EVP_MD_CTX_new()}, sha256{EVP_MD_CTX_new()};
    std::uint64_t sum = 0;    // gathers bytes so that nothing is left unread
    std::uint64_t bytes = 0;  // read in the pieces
};

// Reads [offset, offset + size) of `file` in pieces, each handed to `use`; stops at the end of
// the file.
template <typename Use>
void ReadPieces(int file, Reading& reading, std::uint64_t offset, std::uint64_t size, const Use& use) {
    while (size > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, reading.piece.size()));
        const auto got = pread(file, reading.piece.data(), want, static_cast<off_t>(offset));
        if (got <= 0) return;
        const auto n = static_cast<std::size_t>(got);
        use(std::span<const std::uint8_t>(reading.piece.data(), n));
        reading.bytes += n;
        offset += n;
        size -= n;
    }
}

// Each file read whole and digested by MD5, SHA-1 and SHA-256 in one pass.
void DigestWhole(int file, Reading& reading) {
    EVP_DigestInit_ex(reading.md5.get(), EVP_md5(), nullptr);
    EVP_DigestInit_ex(reading.sha1.get(), EVP_sha1(), nullptr);
    EVP_DigestInit_ex(reading.sha256.get(), EVP_sha256(), nullptr);
    ReadPieces(file, reading, 0, UINT64_MAX, [&](std::span<const std::uint8_t> piece) {
        for (auto* context : {reading.md5.get(), reading.sha1.get(), reading.sha256.get()})
            EVP_DigestUpdate(context, piece.data(), piece.size());
    });
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    for (auto* context : {reading.md5.get(), reading.sha1.get(), reading.sha256.get()}) {
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest.data(), &length);
        reading.sum += digest[0];
    }
}

// The bytes at the entry point of one file, found as the analysis finds them, in as few
// reads as it takes: the first page, which nearly always holds the headers and the section
// table, then the bytes at the entry point; for the section floor, then the entry point's
// section (the last that holds it, as the analysis takes it). Returns whether the file is a
// PE image.
bool ReadEntry(int file, Reading& reading, Floor floor) {
    std::array<std::uint8_t, 4096> head;
    ReadAt(file, head.data(), head.size(), 0);  // past the end of the file: zeros
    const auto bytesAt = [&](std::uint8_t* into, std::size_t size, std::uint64_t offset) {
        if (offset + size <= head.size()) {
            std::memcpy(into, head.data() + offset, size);
        } else {
            ReadAt(file, into, size, offset);
        }
    };
    const auto ntOffset = core::MzNtHeadersOffset(core::ByteView(std::span(head).first(core::kDosHeaderSize)));
    if (!ntOffset) return false;
    std::array<std::uint8_t, core::kNtHeadersSize> nt;
    bytesAt(nt.data(), nt.size(), *ntOffset);
    const core::ByteView headers(nt);
    if (headers.U32(0) != core::kPeSignature) return false;
    const std::size_t count = *headers.U16(6);
    const std::uint32_t entryPoint = *headers.U32(40);
    auto& table = reading.table;
    table.resize(count * core::kSectionHeaderSize);
    bytesAt(table.data(), table.size(), std::uint64_t{*ntOffset} + core::kFileHeaderEnd + *headers.U16(20));
    const core::ByteView rows(table);
    std::uint32_t entryOffset = 0;
    std::optional<core::SectionHeader> entrySection;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * core::kSectionHeaderSize;
        core::SectionHeader section;
        section.virtualSize = *rows.U32(at + 8);
        section.virtualAddress = *rows.U32(at + 12);
        section.sizeOfRawData = *rows.U32(at + 16);
        section.pointerToRawData = *rows.U32(at + 20);
        if (core::SectionHoldsEntryPoint(entryPoint, section.virtualAddress, section.virtualSize)) {
            entryOffset = core::EntryPointFileOffset(entryPoint, section);
            entrySection = section;
        }
    }
    std::array<std::uint8_t, core::kEntryBufferSize> atEntry;
    ReadAt(file, atEntry.data(), atEntry.size(), entryOffset);
    for (const auto b : atEntry) reading.sum += b;
    if (floor == Floor::Section && entrySection)
        ReadPieces(file, reading, entrySection->pointerToRawData, entrySection->sizeOfRawData,
                   [&](std::span<const std::uint8_t> piece) {
                       for (const auto b : piece) reading.sum += b;
                   });
    return true;
}

bool ReadOne(const std::string& path, Reading& reading, Floor floor) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    bool pe = true;
    if (floor == Floor::Whole)
        DigestWhole(file, reading);
    else
        pe = ReadEntry(file, reading, floor);
    close(file);
    return pe;
}

int Read(const char* listPath, unsigned threads, Floor floor) {
    const auto paths = ReadList(listPath);
    std::atomic<std::uint64_t> sum{0}, bytes{0};
    std::atomic<std::size_t> pe{0}, next{0};
    constexpr std::size_t kTaken = 64;
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
#ifdef __linux__
                unshare(CLONE_FILES);
#endif
                Reading reading;
                std::size_t myPe = 0;
                for (std::size_t first; (first = next.fetch_add(kTaken)) < paths.size();)
                    for (std::size_t i = first; i < std::min(paths.size(), first + kTaken); ++i)
                        myPe += ReadOne(paths[i], reading, floor);
                sum += reading.sum;
                bytes += reading.bytes;
                pe += myPe;
            });
        }
    }
    const double seconds = SecondsSince(start);
    std::printf("files %zu pe %zu seconds %.4f files/s %.0f MB %.1f (byte sum %llu)\n", paths.size(), pe.load(),
                seconds, static_cast<double>(paths.size()) / seconds, static_cast<double>(bytes.load()) / 1e6,
                static_cast<unsigned long long>(sum.load()));
    return 0;
}

int Compare(const char* signsPath, const char* listPath) {
    const auto signatures = core::ParseSignatures(ReadFile(signsPath));
    const core::SignatureIndex index(signatures);
    std::size_t analysed = 0, named = 0, differing = 0;
    for (const auto& path : ReadList(listPath)) {
        const auto bytes = ReadFile(path);
        const core::ByteView file(bytes);
        core::testing::RecordingDisplay display;
        std::string byIndex, byLines;
        const bool pe = core::ShowAnalysis(core::AnalyzeImage(file, nullptr), display, [&](std::uint32_t offset) {
            const auto atEntry = file.Clamped(offset, core::kEntryBufferSize);
            byIndex = index.EntryInformation(atEntry);
            byLines = core::MatchSignatures(signatures, atEntry, nullptr);
            return byLines;
        });
        if (!pe) continue;
        ++analysed;
        named += byLines != "Unknown";
        if (byIndex != byLines) {
            ++differing;
            std::printf("differs: %s: index \"%s\", line scan \"%s\"\n", path.c_str(), byIndex.c_str(),
                        byLines.c_str());
        }
    }
    std::printf("%zu files analysed, %zu named, %zu answers differ\n", analysed, named, differing);
    return differing == 0 ? 0 : 1;
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Parses and compiles the file five times and keeps the fastest of each, in CPU time: the
// machine's other load then hardly shows.
int Index(const char* signsPath) {
    const auto bytes = ReadFile(signsPath);
    double parsing = 1e9, compiling = 1e9;
    std::optional<core::SignatureIndex> index;
    for (int round = 0; round < 5; ++round) {
        index.reset();
        const double start = ThreadCpuSeconds();
        auto parsed = core::ParseSignatures(bytes);
        const double parsedAt = ThreadCpuSeconds();
        index.emplace(std::move(parsed));
        parsing = std::min(parsing, parsedAt - start);
        compiling = std::min(compiling, ThreadCpuSeconds() - parsedAt);
    }
    const auto& signatures = index->signatures();
    const std::size_t kept = signatures.text.capacity() + signatures.lines.capacity() * sizeof(core::SignatureLine);
    std::printf(
        "%zu lines, %zu bytes: parsed in %.1f ms, compiled in %.1f ms (CPU); signatures %.1f MB, index %.1f MB\n",
        signatures.lines.size(), bytes.size(), parsing * 1e3, compiling * 1e3, static_cast<double>(kept) / 1e6,
        static_cast<double>(index->IndexBytes()) / 1e6);
    return 0;
}

// Streams each file through the deep scan in 64 KB pieces, as a whole-file scan would read
// it, and reports the bytes per second and how many files a line was found in.
int Deep(const char* signsPath, const char* listPath) {
    const core::SignatureIndex index(core::ParseSignatures(ReadFile(signsPath)));
    const core::DeepAnchors anchors(index);
    std::vector<std::uint8_t> piece(1 << 16);
    std::uint64_t bytes = 0;
    std::size_t files = 0, found = 0;
    const double start = ThreadCpuSeconds();
    for (const auto& path : ReadList(listPath)) {
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) continue;
        ++files;
        core::AnchoredDeepScanner scanner(index, anchors);
        for (std::uint64_t at = 0;;) {
            const auto got = pread(file, piece.data(), piece.size(), static_cast<off_t>(at));
            if (got <= 0) break;
            at += static_cast<std::uint64_t>(got);
            bytes += static_cast<std::uint64_t>(got);
            if (scanner.Feed(std::span(piece).first(static_cast<std::size_t>(got)))) break;
        }
        found += scanner.Finish().has_value();
        close(file);
    }
    const double seconds = ThreadCpuSeconds() - start;
    std::printf("%zu files, %.1f MB scanned in %.2f s of CPU (%.0f MB/s), a line found in %zu\n", files,
                static_cast<double>(bytes) / 1e6, seconds, static_cast<double>(bytes) / 1e6 / seconds, found);
    return 0;
}

// A file read at offsets with pread, as quarnel-cli's reader reads it.
class PreadSource final : public core::FileSource {
public:
    PreadSource(int file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        std::size_t done = 0;
        while (done < out.size()) {
            const auto got = pread(file_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    int file_;
    std::uint64_t size_;
};

// The section that holds each file's entry point, as --deep scans it, timed three ways in
// alternating rounds (the fastest round of each, in the thread's CPU time): read only, scanned
// from memory only, read and scanned.
int Sections(const char* signsPath, const char* listPath, int rounds) {
    const core::SignatureIndex index(core::ParseSignatures(ReadFile(signsPath)));
    const core::DeepAnchors anchors(index);
    struct Section {
        std::string path;
        core::FileRange range;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Section> sections;
    std::uint64_t total = 0;
    for (const auto& path : ReadList(listPath)) {
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) continue;
        const auto size = static_cast<std::uint64_t>(lseek(file, 0, SEEK_END));
        const PreadSource source(file, size);
        const auto image = core::ReadPeImage(source);
        if (image && image->entrySection) {
            const auto range = core::SectionRawRange(image->sections[*image->entrySection], size);
            if (range.size > 0) {
                Section section{path, range, std::vector<std::uint8_t>(static_cast<std::size_t>(range.size))};
                section.bytes.resize(source.ReadAt(range.offset, section.bytes));
                total += section.bytes.size();
                sections.push_back(std::move(section));
            }
        }
        close(file);
    }
    double readOnly = 1e9, scanOnly = 1e9, both = 1e9;
    std::size_t found = 0;
    std::vector<std::uint8_t> piece(64 * 1024);
    for (int round = 0; round < rounds; ++round) {
        double start = ThreadCpuSeconds();
        std::uint64_t sum = 0;
        for (const auto& section : sections) {
            const int file = open(section.path.c_str(), O_RDONLY | O_CLOEXEC);
            for (std::uint64_t at = section.range.offset; at < section.range.End();) {
                const auto got =
                    pread(file, piece.data(), std::min<std::uint64_t>(piece.size(), section.range.End() - at),
                          static_cast<off_t>(at));
                if (got <= 0) break;
                sum += piece[0];
                at += static_cast<std::uint64_t>(got);
            }
            close(file);
        }
        readOnly = std::min(readOnly, ThreadCpuSeconds() - start);
        start = ThreadCpuSeconds();
        found = 0;
        for (const auto& section : sections) {
            const core::MemorySource source{core::ByteView(section.bytes)};
            found += core::DeepScanRange(index, anchors, source, {0, section.bytes.size()}).has_value();
        }
        scanOnly = std::min(scanOnly, ThreadCpuSeconds() - start);
        start = ThreadCpuSeconds();
        for (const auto& section : sections) {
            const int file = open(section.path.c_str(), O_RDONLY | O_CLOEXEC);
            const PreadSource source(file, static_cast<std::uint64_t>(lseek(file, 0, SEEK_END)));
            sum += core::DeepScanRange(index, anchors, source, section.range).has_value();
            close(file);
        }
        both = std::min(both, ThreadCpuSeconds() - start);
        if (sum == 0) std::printf("(nothing read)\n");
    }
    const double megabytes = static_cast<double>(total) / 1e6;
    std::printf("%zu sections, %.1f MB, a line found in %zu; fastest of %d rounds, CPU:\n", sections.size(), megabytes,
                found, rounds);
    std::printf("  read only      %7.2f ms  %6.0f MB/s\n", readOnly * 1e3, megabytes / readOnly);
    std::printf("  scan only      %7.2f ms  %6.0f MB/s (from memory; includes the scanner's copy)\n", scanOnly * 1e3,
                megabytes / scanOnly);
    std::printf("  read and scan  %7.2f ms  %6.0f MB/s\n", both * 1e3, megabytes / both);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        const std::optional<Floor> floor = mode == "read"      ? std::optional(Floor::Entry)
                                           : mode == "whole"   ? std::optional(Floor::Whole)
                                           : mode == "section" ? std::optional(Floor::Section)
                                                               : std::nullopt;
        if (floor && (argc == 3 || argc == 4))
            return Read(argv[2], argc == 4 ? static_cast<unsigned>(std::max(1, std::atoi(argv[3]))) : 1, *floor);
        if (mode == "compare" && argc == 4) return Compare(argv[2], argv[3]);
        if (mode == "index" && argc == 3) return Index(argv[2]);
        if (mode == "deep" && argc == 4) return Deep(argv[2], argv[3]);
        if (mode == "sections" && (argc == 4 || argc == 5))
            return Sections(argv[2], argv[3], argc == 5 ? std::max(1, std::atoi(argv[4])) : 5);
        std::fputs(
            "usage: reader_bench read|whole|section LIST [THREADS] | compare SIGNS LIST | index SIGNS | deep SIGNS "
            "LIST | sections SIGNS LIST [ROUNDS]\n",
            stderr);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reader_bench: %s\n", e.what());
        return 1;
    }
}
