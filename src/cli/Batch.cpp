#include "Batch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "MappedFile.h"
#include "PeImage.h"
#include "PositionedFile.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotMz = "not an MZ executable";
constexpr const char* kEmpty = "the file is empty";

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    // In one read: a signature file of 50,000 lines is some 6 MB.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const auto size = in.tellg();
    if (size < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
}

void ListFolder(const fs::path& folder, bool recursive, std::vector<Input>& inputs) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
    if (error) {
        inputs.push_back({folder.string(), "cannot list the folder"});
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    for (const auto& entry : entries) {
        std::error_code ignored;
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
            if (recursive) ListFolder(entry.path(), recursive, inputs);
        } else if (!entry.is_directory(ignored)) {
            inputs.push_back({entry.path().string(), std::nullopt});
        }
    }
}

// Rows of a summary, most frequent name first.
std::vector<std::pair<std::string, std::size_t>> NamesByCount(const std::map<std::string, std::size_t>& names) {
    std::vector<std::pair<std::string, std::size_t>> rows(names.begin(), names.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return rows;
}

class Progress {
public:
    Progress(std::FILE* err, bool shown, std::size_t total) : err_(err), shown_(shown), total_(total) {}
    // Before the results' own output: the line is taken off the terminal first.
    void Clear() {
        if (!visible_) return;
        std::fputs(("\r" + std::string(width_, ' ') + "\r").c_str(), err_);
        std::fflush(err_);
        visible_ = false;
    }
    // At most ten times a second, and once at the end.
    bool Wanted(std::size_t done) {
        if (!shown_) return false;
        const auto now = std::chrono::steady_clock::now();
        if (done < total_ && now - last_ < std::chrono::milliseconds(100)) return false;
        last_ = now;
        return true;
    }
    void Show(std::size_t done) {
        const auto line = std::to_string(done) + " of " + std::to_string(total_) + " files";
        width_ = std::max(width_, line.size());
        std::fputs(("\r" + line).c_str(), err_);
        std::fflush(err_);
        visible_ = true;
    }

private:
    std::FILE* err_;
    bool shown_;
    std::size_t total_;
    bool visible_ = false;
    std::size_t width_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

SignatureSource::SignatureSource(const fs::path& path) {
    std::error_code ignored;
    if (!fs::is_regular_file(path, ignored)) return;
    const auto bytes = ReadWholeFile(path);
    if (!bytes) {
        error = "cannot read the signature file " + path.string();
        return;
    }
    index.emplace(core::ParseSignatures(*bytes));
}

namespace {

// The start of a file up to the end of its section table, or all of it when it ends sooner:
// every byte the analysis reads except those at the entry point. Nothing when that would be
// more than a few pages' worth (the NT headers far into the file, a table of thousands of
// sections): such a file is mapped instead.
std::optional<std::vector<std::uint8_t>> ReadHead(const PositionedFile& input) {
    constexpr std::uint64_t kFirstRead = 4096, kLargestHead = 1 << 20;
    std::vector<std::uint8_t> head;
    std::uint64_t wanted = std::min(input.size(), kFirstRead);
    while (wanted > head.size()) {
        if (wanted > kLargestHead) return std::nullopt;
        const auto had = head.size();
        head.resize(static_cast<std::size_t>(wanted));
        head.resize(had + input.ReadAt(had, std::span(head).subspan(had)));
        if (head.size() < wanted) break;  // the file got shorter since it was opened
        const core::ByteView view(head);
        const auto ntOffset = core::MzNtHeadersOffset(view);
        if (!ntOffset) break;
        std::uint64_t end = std::uint64_t{*ntOffset} + core::kNtHeadersSize;
        if (end <= head.size()) {
            const auto headers = core::ReadNtHeaders(view, *ntOffset);
            end = std::max(end, std::uint64_t{*ntOffset} + core::kFileHeaderEnd + headers.SizeOfOptionalHeader() +
                                    std::uint64_t{headers.NumberOfSections()} * core::kSectionHeaderSize);
        }
        wanted = std::min(end, input.size());
    }
    return head;
}

}  // namespace

FileResult AnalyzePath(const std::string& path, const SignatureSource& source) {
    FileResult result;
    result.file = path;
    try {
        const PositionedFile input(path);
        if (input.size() == 0) {
            result.error = kEmpty;
            return result;
        }
        const auto head = ReadHead(input);
        std::optional<MappedFile> mapped;
        if (!head) mapped.emplace(path);
        const core::ByteView file(head ? std::span<const std::uint8_t>(*head) : mapped->bytes());
        // The bytes at the entry point as the analysis sees them: those the file has, the
        // rest zero.
        std::array<std::uint8_t, core::kEntryBufferSize> atEntry{};
        std::size_t present = 0;
        core::NtHeaders32 headers;
        const bool analysed =
            core::Analyze(file, headers, result, nullptr, [&](std::uint32_t offset) -> std::string {
                present = input.ReadAt(offset, atEntry);
                if (!source.index) return source.error ? "" : "Signs.txt not found!";
                return source.index->EntryInformation(core::ByteView(std::span(atEntry).first(present)));
            });
        if (!analysed) {
            result.error = kNotMz;
            return result;
        }
        // The head may end before the entry point: its first bytes come from the bytes read there.
        result.fields[core::ResultField::FirstBytes] = core::BytesHexText(std::span(atEntry).first(4));
        if (source.error) {
            result.fields.erase(core::ResultField::Information);
            result.error = *source.error;
        }
        result.details = core::DetailValues(headers, nullptr);
    } catch (const std::exception& e) {
        result = FileResult{};
        result.file = path;
        result.error = e.what();
    }
    return result;
}

std::vector<Input> ExpandInputs(const std::vector<std::string>& arguments, bool recursive) {
    std::vector<Input> inputs;
    for (const auto& argument : arguments) {
        std::error_code ignored;
        if (fs::is_directory(argument, ignored)) {
            ListFolder(argument, recursive, inputs);
        } else {
            inputs.push_back({argument, std::nullopt});
        }
    }
    return inputs;
}

void Summary::Add(const FileResult& result) {
    ++files;
    const bool pe = result.fields.contains(core::ResultField::Entrypoint);
    if (result.error && *result.error != kNotMz && *result.error != kEmpty) {
        ++errors;
    } else if (!pe) {
        ++notPe;
    } else {
        ++analysed;
        const auto information = result.fields.find(core::ResultField::Information);
        ++names[information != result.fields.end() ? information->second : ""];
    }
}

std::string Summary::Text() const {
    std::string text = "Summary: " + std::to_string(files) + " files, " + std::to_string(analysed) + " analysed, " +
                       std::to_string(notPe) + " not PE, " + std::to_string(errors) + " errors\n";
    for (const auto& [name, count] : NamesByCount(names)) {
        auto number = std::to_string(count);
        text += "  " + std::string(number.size() < 7 ? 7 - number.size() : 0, ' ') + number + "  " + name + "\n";
    }
    return text;
}

std::string Summary::Json() const {
    std::string json = "{\"summary\":{\"files\":" + std::to_string(files) + ",\"analysed\":" + std::to_string(analysed) +
                       ",\"not_pe\":" + std::to_string(notPe) + ",\"errors\":" + std::to_string(errors) + ",\"names\":{";
    bool first = true;
    for (const auto& [name, count] : NamesByCount(names)) {
        json += (first ? "" : ",") + JsonString(name) + ":" + std::to_string(count);
        first = false;
    }
    return json + "}}}";
}

int RunBatch(const BatchOptions& options, const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    const SignatureSource source(options.signsPath);
    const auto inputs = ExpandInputs(arguments, options.recursive);
    Summary summary;
    Progress progress(err, options.progress && inputs.size() > 1, inputs.size());
    int status = 0;

    struct Analysed {
        FileResult result;
        std::string text;
    };
    const std::function<Analysed(std::size_t)> work = [&](std::size_t i) {
        Analysed done;
        if (inputs[i].error) {
            done.result.file = inputs[i].path;
            done.result.error = inputs[i].error;
        } else {
            done.result = AnalyzePath(inputs[i].path, source);
        }
        done.text = options.json ? ToJson(done.result) + "\n" : ToText(done.result);
        return done;
    };
    const std::function<void(std::size_t, Analysed&&)> emit = [&](std::size_t i, Analysed&& done) {
        if (done.result.error) status = 1;
        summary.Add(done.result);
        progress.Clear();
        std::fwrite(done.text.data(), 1, done.text.size(), out);
        if (progress.Wanted(i + 1)) {
            std::fflush(out);
            progress.Show(i + 1);
        }
    };
    RunOrdered(inputs.size(), options.threads, work, emit);
    progress.Clear();
    if (options.summary) {
        const auto text = options.json ? summary.Json() + "\n" : summary.Text();
        std::fwrite(text.data(), 1, text.size(), out);
    }
    std::fflush(out);
    return status;
}

}  // namespace cli
