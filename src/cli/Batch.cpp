#include "cli/Batch.h"

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#endif

#include "cli/Interruption.h"
#include "cli/Progress.h"
#include "record/Record.h"
#include "record/RunOrdered.h"
#include "cli/Summary.h"
#include "cli/Terminal.h"
#include "record/Text.h"
#include "cli/RecordNames.h"

namespace cli {
namespace {

// Writes all of `text`, or says why not.
std::optional<std::string> Write(std::FILE* out, std::string_view text) {
    if (text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size()) return std::nullopt;
    return ErrnoMessage(errno);
}

// Records on their way out, gathered into blocks of about kBlock bytes: a stream's own buffer
// of a few KB would make a system call of every record or two. Where the system writes
// several pieces in one call, a record is pointed at where its worker wrote it, not copied
// (the default run writes some 5 KB a file, a gigabyte over 200,000 files: copied on the one
// thread that writes, it cost as much as analysing them on all the others).
class GatheredOutput {
public:
    static constexpr std::size_t kBlock = 1 << 20;

    explicit GatheredOutput(std::FILE* out) : out_(out) {}

    // `text` stays where it is until Write has returned.
    void Add(std::string_view text) {
        if (text.empty()) return;
#ifdef _WIN32
        copied_.append(text);
#else
        pieces_.push_back({const_cast<char*>(text.data()), text.size()});
#endif
        bytes_ += text.size();
    }
    bool Full() const {
#ifdef _WIN32
        return bytes_ >= kBlock;
#else
        return bytes_ >= kBlock || pieces_.size() >= IOV_MAX;
#endif
    }

    // Writes what was added, or says why it could not.
    std::optional<std::string> Write() {
        if (bytes_ == 0) return std::nullopt;
        bytes_ = 0;
#ifdef _WIN32
        auto failed = cli::Write(out_, copied_);
        copied_.clear();
        return failed;
#else
        // What the stream holds (a CSV header) goes first.
        if (std::fflush(out_) != 0) {
            pieces_.clear();
            return ErrnoMessage(errno);
        }
        const int file = fileno(out_);
        std::size_t first = 0;
        std::optional<std::string> failed;
        while (first < pieces_.size()) {
            const auto n = std::min<std::size_t>(pieces_.size() - first, IOV_MAX);
            const auto wrote = writev(file, pieces_.data() + first, static_cast<int>(n));
            if (wrote < 0) {
                if (errno == EINTR) continue;
                failed = ErrnoMessage(errno);
                break;
            }
            // A part written: on from where it stopped.
            auto left = static_cast<std::size_t>(wrote);
            while (first < pieces_.size() && left >= pieces_[first].iov_len) left -= pieces_[first++].iov_len;
            if (left > 0) {
                pieces_[first].iov_base = static_cast<char*>(pieces_[first].iov_base) + left;
                pieces_[first].iov_len -= left;
            }
        }
        pieces_.clear();
        return failed;
#endif
    }

private:
    std::FILE* out_;
    std::size_t bytes_ = 0;
#ifdef _WIN32
    std::string copied_;
#else
    std::vector<iovec> pieces_;
#endif
};

// One file's result, in a slot the run reuses: everything the writing thread needs, made on
// the worker thread (the report itself stays there).
struct Analysed {
    std::string text;  // the record at its start: `length` bytes
    std::size_t length = 0;
    Summary::Counted counted;  // the outcome always; the rest when a summary is wanted
    bool unlisted = false;     // a folder that could not be listed
    std::string problem;       // for a file that could not be read: the line for the error stream
};

// A slot's text above this is let go once written: the slots of a run keep the room of
// ordinary records only.
constexpr std::size_t kKeptRoom = 32 * 1024;

bool leaveRunMemory = false;

}  // namespace

void LeaveRunMemoryToExit() { leaveRunMemory = true; }

int RunBatch(const BatchOptions& options, const SignatureSet& signs, std::vector<NativeName> arguments, std::FILE* out,
             std::FILE* err, bool* written) {
    const Interruption interruption;
    const auto& stop = Interruption::Stop();
    // Reads of the run's threads end once it is stopped: a large file's hashes do not hold
    // the stop back. This thread's too (it analyses when the run has one thread).
    StopReadsWhen(&stop);
    struct NoMoreStops {
        ~NoMoreStops() { StopReadsWhen(nullptr); }
    } noMoreStops;
    auto inputs = ExpandInputParts(std::move(arguments), options.expand, options.threads);
    Summary summary;
    if (options.layout.entropy) summary.packed = 0;
    Progress progress(err, options.progress && inputs.size() > 1, inputs.size());
    std::optional<std::string> writeError;

    const bool windowTexts = options.format == OutputFormat::JsonTexts;
    OrderedSteps<Analysed> steps;
    steps.work = [&](std::size_t i, Analysed& done) {
        FileReport report;
        done.length = 0;
        try {
            if (inputs[i].error) {
                report.file = NameText(inputs[i].name);
                report.analysis.error = *inputs[i].error;
            } else {
                report = AnalyzePath(inputs[i].name, signs, windowTexts, inputs[i].seen, options.layout);
            }
            done.length = FormatInPlace(report, options.format, options.details, done.text);
        } catch (const std::exception& e) {  // out of memory while formatting, say
            report.analysis = core::Analysis{};
            report.analysis.error = e.what();
            done.length = 0;
        }
        done.unlisted = inputs[i].error.has_value();
        if (options.summary) {
            done.counted.Fill(report);
        } else {
            done.counted = {};
            done.counted.outcome = report.analysis.outcome;
            done.counted.badSignature = SignatureFails(report.layout);  // for the exit status
        }
        if (report.analysis.outcome == core::Outcome::Error)
            done.problem = "quarnel-cli: " + Printable(report.file) + ": " + Printable(report.analysis.error) + "\n";
    };
    const bool gather = !IsTerminal(out);
    GatheredOutput gathered(out);
    std::vector<Analysed*> held;  // emitted since the last flush
    const auto writeGathered = [&] {
        auto failed = gathered.Write();
        if (!writeError) writeError = std::move(failed);
    };
    std::size_t emitted = 0;  // records handed to the output
    steps.emit = [&](std::size_t i, Analysed& done) {
        ++emitted;
        // Its input is no longer needed: let go here, on the thread that made most names,
        // while the workers go on, rather than all at once when the run ends (some 3 ms of
        // frees over 30,000 names, after the last record).
        {
            auto& input = inputs[i];
            NativeName().swap(input.name);
            input.error.reset();
            input.seen = {};
        }
        try {
            if (done.unlisted)
                summary.AddUnlistedFolder();
            else
                summary.Add(done.counted);
            progress.Clear();
            const std::string_view text(done.text.data(), done.length);
            if (done.counted.outcome == core::Outcome::Error) {
                writeGathered();  // the records before it first, as far as the stream goes
                std::fputs(done.problem.c_str(), err);
            }
            if (writeError) return false;
            if (gather) {
                gathered.Add(text);
                held.push_back(&done);
                if (gathered.Full()) writeGathered();
            } else {
                writeError = Write(out, text);
            }
            if (!writeError && progress.Wanted(i + 1)) {
                writeGathered();
                if (!writeError && std::fflush(out) != 0) writeError = ErrnoMessage(errno);
                progress.Show(i + 1);
            }
            if (options.afterRecord) options.afterRecord(i);
        } catch (const std::exception& e) {
            writeError = e.what();
        }
        return !writeError;
    };
    steps.flush = [&] {
        writeGathered();
        for (auto* done : held)
            if (done->text.size() > kKeptRoom) std::string().swap(done->text);
        held.clear();
        return !writeError;
    };
    steps.bytes = [](const Analysed& done) { return done.text.size() + sizeof done; };
    steps.workerStarts = [&] {
        UseOwnDescriptorTable();
        StopReadsWhen(&stop);
    };
    steps.interrupted = [&] { return stop.load(); };
    // Records gathered for the output anyway need not wake the writing thread one by one.
    if (gather) steps.gather = 64;
    steps.leaveSlots = leaveRunMemory;
    struct LeaveInputs {
        InputParts& inputs;
        ~LeaveInputs() {
            if (leaveRunMemory) new InputParts(std::move(inputs));  // left for the system to take back
        }
    } leaveInputs{inputs};
    if (options.format == OutputFormat::Csv || options.format == OutputFormat::CsvTyped)
        writeError = Write(out, CsvHeader() + "\r\n");
    if (!writeError) RunOrdered(inputs.size(), options.threads, steps);
    progress.Clear();
    const int signal = Interruption::Signal();
    if (signal) {
        summary.interrupted = Interruption::SignalName(signal);
        summary.done = emitted;
        summary.listed = inputs.size();
    }
#ifdef SIGPIPE
    const bool outputClosed = signal == SIGPIPE;
#else
    const bool outputClosed = false;
#endif
    if (options.summary && !writeError && !outputClosed) {
        switch (options.format) {
        case OutputFormat::Text:
        case OutputFormat::Brief: writeError = Write(out, summary.Text()); break;
        case OutputFormat::Json:
        case OutputFormat::JsonTexts: writeError = Write(out, summary.Json() + "\n"); break;
        case OutputFormat::Csv:
        case OutputFormat::CsvTyped: std::fputs(summary.Text().c_str(), err); break;  // rows only on the output
        }
    }
    if (!writeError && !outputClosed && std::fflush(out) != 0) writeError = ErrnoMessage(errno);
    if (written) *written = !writeError;
    if (signal) {
        // What a closed pipe did to the writes is the signal's doing, not the output's fault.
        if (writeError && !outputClosed)
            std::fputs(("quarnel-cli: cannot write the output: " + *writeError + "\n").c_str(), err);
        std::fputs(("quarnel-cli: interrupted by " + *summary.interrupted + " after " + std::to_string(emitted) +
                    " of " + std::to_string(inputs.size()) + " files\n")
                       .c_str(),
                   err);
        return 128 + signal;
    }
    if (writeError) {
        std::fputs(("quarnel-cli: cannot write the output: " + *writeError + "\n").c_str(), err);
        return 1;
    }
    if (options.verifySignatures && summary.badSignatures) return 1;
    return summary.errors || summary.unlistedFolders ? 1 : 0;
}

}  // namespace cli
