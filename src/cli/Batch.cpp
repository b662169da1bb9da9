#include "cli/Batch.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "cli/FileReader.h"
#include "core/PeImage.h"
#include "cli/Text.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cli {
namespace {

namespace fs = std::filesystem;

// A link to a folder, or on Windows a junction: entered only when asked, since it can lead
// back to a folder above it.
bool IsFolderLink(const fs::directory_entry& entry) {
    std::error_code ignored;
    if (entry.is_symlink(ignored)) return true;
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(entry.path().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
#endif
    return false;
}

class FolderLister {
public:
    FolderLister(const ExpandOptions& options, std::vector<Input>& inputs) : options_(options), inputs_(inputs) {}

    void List(const fs::path& folder) {
        // A folder already on the way down is a loop through a link.
        std::error_code error;
        const auto canonical = fs::weakly_canonical(folder, error);
        const bool tracked = !error;
        if (tracked && !visiting_.insert(canonical).second) return;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            entries.push_back(*it);
        if (error) {
            inputs_.push_back({folder.native(), "cannot list the folder: " + error.message()});
        } else {
            std::sort(entries.begin(), entries.end(),
                      [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
            for (const auto& entry : entries) Take(entry);
        }
        if (tracked) visiting_.erase(canonical);
    }

private:
    void Take(const fs::directory_entry& entry) {
        std::error_code ignored;
        // Types from the folder listing: nothing in the folder is opened before it is known
        // to be a regular file.
        if (entry.is_directory(ignored)) {
            if (options_.recursive && (options_.followLinks || !IsFolderLink(entry))) List(entry.path());
        } else if (entry.is_regular_file(ignored)) {
            inputs_.push_back({entry.path().native(), std::nullopt, FileLook{false, true, std::nullopt}});
        }
    }

    const ExpandOptions& options_;
    std::vector<Input>& inputs_;
    std::set<fs::path> visiting_;
};

// Reads a file a page at a time and keeps the last two pages read: an analysis asks for the
// DOS header, the NT headers twice, the section table, the first bytes at the entry point and
// the 1,000 bytes there, and in a batch each read costs more as a system call than as bytes.
// Usually that is two reads: the headers' page and the entry point's.
class PageCache final : public core::FileSource {
public:
    explicit PageCache(const core::FileSource& file) : file_(file), size_(file.Size()) {}

    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (offset >= size_) return 0;
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
        if (wanted > kPageSize) return file_.ReadAt(offset, out);
        for (const auto& page : pages_) {
            if (page.size >= wanted && offset >= page.at && offset - page.at <= page.size - wanted) {
                std::memcpy(out.data(), page.bytes.data() + (offset - page.at), wanted);
                return wanted;
            }
        }
        // The file's own reader tells a file that got shorter since it was opened. A page at
        // the start, where the headers and the section table are; elsewhere enough for the
        // bytes at the entry point, asked for as 4 and then 1,000, or an overlay's first bytes:
        // every byte read is a byte the system copies.
        auto& page = pages_[next_];
        next_ = (next_ + 1) % pages_.size();
        page.at = offset;
        const std::size_t fill = offset == 0 ? kPageSize : std::max(wanted, kSpotSize);
        page.size = file_.ReadAt(
            offset,
            std::span(page.bytes).first(static_cast<std::size_t>(std::min<std::uint64_t>(fill, size_ - offset))));
        const auto got = std::min(wanted, page.size);
        std::memcpy(out.data(), page.bytes.data(), got);
        return got;
    }

private:
    static constexpr std::size_t kPageSize = 4096;
    static constexpr std::size_t kSpotSize = 1024;
    static_assert(core::kEntryBytes + 4 <= kSpotSize);
    struct Page {
        std::uint64_t at = 0;
        std::size_t size = 0;
        std::array<std::uint8_t, kPageSize> bytes;
    };
    const core::FileSource& file_;
    const std::uint64_t size_;
    mutable std::array<Page, 2> pages_;
    mutable std::size_t next_ = 0;
};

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

// Writes all of `text`, or says why not.
std::optional<std::string> Write(std::FILE* out, const std::string& text) {
    if (text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size()) return std::nullopt;
    return SystemMessage(errno);
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

SignatureSet SignatureSet::Read(const fs::path& path) {
    SignatureSet set;
    set.index.emplace(core::ParseSignatures(ReadSmallFile(path, core::kSignatureFileLimit)));
    return set;
}

std::string SignatureSet::Identify(core::ByteView atEntry) const { return index->EntryInformation(atEntry); }

void FindLayout(const core::FileSource& file, const LayoutOptions& options, FileReport& report) {
    const auto& analysis = report.analysis;
    if (analysis.outcome != core::Outcome::Analysed || !analysis.image) return;
    const auto& image = *analysis.image;
    auto& layout = report.layout;
    layout.overlay = core::FindOverlay(file, image);
    layout.overlayChecked = true;
    if (options.entropy) layout.entropy = core::MeasureEntropy(file, image);
    if (options.loaderOffsets) {
        layout.loaderShown = true;
        layout.loaderEntry = core::LoaderEntryOffset(image);
    }
    if (options.deep != DeepScope::None && options.deepSignatures && options.deepAnchors) {
        auto& deep = layout.deep.emplace();
        deep.scope = options.deep;
        if (options.deep == DeepScope::File)
            deep.scanned = {0, file.Size()};
        else if (image.entrySection)
            deep.scanned = core::SectionRawRange(image.sections[*image.entrySection], file.Size());
        if (deep.scanned.size > 0) {
            if (const auto found =
                    core::DeepScanRange(*options.deepSignatures, *options.deepAnchors, file, deep.scanned))
                deep.match = DeepFinding::Match{found->match.Information(), found->match.lineNumber, found->offset};
        }
    }
}

FileReport AnalyzePath(const NativeName& name, const SignatureSet& signs, bool windowTexts, const FileLook& seen,
                       const LayoutOptions& layout) {
    FileReport report;
    report.file = NameText(name);
    try {
        const FileReader reader(name, seen);
        const PageCache file(reader);
        core::EntryIdentifier identify;
        if (signs.index) identify = [&](core::ByteView atEntry) { return signs.Identify(atEntry); };
        report.analysis = core::AnalyzeImage(file, identify);
        FindLayout(file, layout, report);
        if (windowTexts) {
            auto& texts = report.texts.emplace();
            core::NtHeaders32 headers;
            const bool mz =
                file.Size() > 0 &&
                core::Analyze(file, headers, texts, nullptr, [&](std::uint32_t offset) -> std::string {
                    if (!signs.index) return "Signs.txt not found!";
                    return signs.Identify(core::ByteView(core::ReadClamped(file, offset, core::kEntryBytes)));
                });
            if (mz)
                texts.details = core::DetailValues(headers, nullptr);
            else
                texts.error = file.Size() == 0 ? "the file is empty" : "not an MZ executable";
        }
    } catch (const std::exception& e) {
        report.analysis = core::Analysis{};
        report.analysis.outcome = core::Outcome::Error;
        report.analysis.error = e.what();
        report.texts.reset();
        report.layout = {};
    }
    return report;
}

std::vector<Input> ExpandInputs(std::vector<NativeName> arguments, const ExpandOptions& options) {
    std::vector<Input> inputs;
    inputs.reserve(arguments.size());
    FolderLister lister(options, inputs);
    for (auto& argument : arguments) {
        const auto seen = LookAt(argument);
        if (seen.folder) {
            lister.List(fs::path(argument));
        } else {
            inputs.push_back({std::move(argument), std::nullopt, seen});
        }
    }
    return inputs;
}

void Summary::Add(const core::Analysis& analysis) {
    ++files;
    switch (analysis.outcome) {
    case core::Outcome::Error: ++errors; break;
    case core::Outcome::NotPe: ++notPe; break;
    case core::Outcome::Analysed:
        ++analysed;
        ++names[analysis.identification ? EightBitToUtf8(*analysis.identification) : std::string()];
        break;
    }
}

void Summary::Add(const FileReport& report) {
    Add(report.analysis);
    if (report.layout.entropy && report.layout.entropy->packed) packed = packed.value_or(0) + 1;
}

std::string Summary::Text() const {
    std::string text = "Summary: " + std::to_string(files) + " files, " + std::to_string(analysed) + " analysed, " +
                       std::to_string(notPe) + " not PE, " + std::to_string(errors) + " errors";
    if (packed) text += ", " + std::to_string(*packed) + " packed";
    text += "\n";
    for (const auto& [name, count] : NamesByCount(names)) {
        auto number = std::to_string(count);
        text +=
            "  " + std::string(number.size() < 7 ? 7 - number.size() : 0, ' ') + number + "  " + Printable(name) + "\n";
    }
    return text;
}

std::string Summary::Json() const {
    std::string json = "{\"summary\":{\"files\":" + std::to_string(files) +
                       ",\"analysed\":" + std::to_string(analysed) + ",\"not_pe\":" + std::to_string(notPe) +
                       ",\"errors\":" + std::to_string(errors);
    if (packed) json += ",\"packed\":" + std::to_string(*packed);
    json += ",\"names\":{";
    bool first = true;
    for (const auto& [name, count] : NamesByCount(names)) {
        json += (first ? "" : ",") + JsonString(name) + ":" + std::to_string(count);
        first = false;
    }
    return json + "}}}";
}

int RunBatch(const BatchOptions& options, const SignatureSet& signs, std::vector<NativeName> arguments, std::FILE* out,
             std::FILE* err) {
    const auto inputs = ExpandInputs(std::move(arguments), options.expand);
    Summary summary;
    if (options.layout.entropy) summary.packed = 0;
    Progress progress(err, options.progress && inputs.size() > 1, inputs.size());
    std::optional<std::string> writeError;

    struct Analysed {
        FileReport report;
        std::string text;
    };
    const bool windowTexts = options.format == OutputFormat::JsonTexts;
    const std::function<Analysed(std::size_t)> work = [&](std::size_t i) {
        Analysed done;
        try {
            if (inputs[i].error) {
                done.report.file = NameText(inputs[i].name);
                done.report.analysis.error = *inputs[i].error;
            } else {
                done.report = AnalyzePath(inputs[i].name, signs, windowTexts, inputs[i].seen, options.layout);
            }
            done.text = Format(done.report, options.format, options.details);
        } catch (const std::exception& e) {  // out of memory while formatting, say
            done.report.analysis = core::Analysis{};
            done.report.analysis.error = e.what();
            done.text.clear();
        }
        return done;
    };
    // Unless the output is a terminal, records go out some 64 KB at a time: the stream's own
    // buffer of a few KB would make a system call of every record or two.
    constexpr std::size_t kGathered = 64 * 1024;
    const bool gather = !IsTerminal(out);
    std::string pending;
    if (gather) pending.reserve(2 * kGathered);  // grown once, not through every doubling below
    const auto writePending = [&] {
        if (!writeError) writeError = Write(out, pending);
        pending.clear();
    };
    const auto say = [&](const std::string& text) { std::fputs((text + "\n").c_str(), err); };
    const std::function<bool(std::size_t, Analysed &&)> emit = [&](std::size_t i, Analysed&& done) {
        try {
            summary.Add(done.report);
            progress.Clear();
            if (done.report.analysis.outcome == core::Outcome::Error) {
                writePending();  // the records before it first, as far as the stream goes
                say("quarnel-cli: " + Printable(done.report.file) + ": " + Printable(done.report.analysis.error));
            }
            if (gather) {
                pending += done.text;
                if (pending.size() >= kGathered) writePending();
            } else {
                writeError = Write(out, done.text);
            }
            if (!writeError && progress.Wanted(i + 1)) {
                writePending();
                if (!writeError && std::fflush(out) != 0) writeError = SystemMessage(errno);
                progress.Show(i + 1);
            }
        } catch (const std::exception& e) {
            writeError = e.what();
        }
        return !writeError;
    };
    const std::function<std::size_t(const Analysed&)> bytes = [](const Analysed& done) {
        return done.text.size() + sizeof done;
    };
    if (options.format == OutputFormat::Csv) writeError = Write(out, CsvHeader() + "\r\n");
    if (!writeError) RunOrdered(inputs.size(), options.threads, work, emit, bytes);
    writePending();
    progress.Clear();
    if (options.summary && !writeError) {
        switch (options.format) {
        case OutputFormat::Text:
        case OutputFormat::Brief: writeError = Write(out, summary.Text()); break;
        case OutputFormat::Json:
        case OutputFormat::JsonTexts: writeError = Write(out, summary.Json() + "\n"); break;
        case OutputFormat::Csv: std::fputs(summary.Text().c_str(), err); break;  // rows only on the output
        }
    }
    if (!writeError && std::fflush(out) != 0) writeError = SystemMessage(errno);
    if (writeError) {
        say("quarnel-cli: cannot write the output: " + *writeError);
        return 1;
    }
    return summary.errors ? 1 : 0;
}

}  // namespace cli
