#include "cli/Batch.h"

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "cli/Progress.h"
#include "record/RunOrdered.h"
#include "cli/Summary.h"
#include "cli/Terminal.h"
#include "record/Text.h"
#include "cli/RecordNames.h"

namespace cli {
namespace {

// Writes all of `text`, or says why not.
std::optional<std::string> Write(std::FILE* out, const std::string& text) {
    if (text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size()) return std::nullopt;
    return ErrnoMessage(errno);
}

}  // namespace

int RunBatch(const BatchOptions& options, const SignatureSet& signs, std::vector<NativeName> arguments, std::FILE* out,
             std::FILE* err, bool* written) {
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
            if (inputs[i].error)
                summary.AddUnlistedFolder();
            else
                summary.Add(done.report);
            progress.Clear();
            if (done.report.analysis.outcome == core::Outcome::Error) {
                writePending();  // the records before it first, as far as the stream goes
                say("quarnel-cli: " + Printable(done.report.file) + ": " + Printable(done.report.analysis.error));
            }
            if (gather && done.text.size() >= kGathered) {
                // A record as large as the gathered text goes out as it is, not copied first.
                writePending();
                if (!writeError) writeError = Write(out, done.text);
            } else if (gather) {
                pending += done.text;
                if (pending.size() >= kGathered) writePending();
            } else {
                writeError = Write(out, done.text);
            }
            if (!writeError && progress.Wanted(i + 1)) {
                writePending();
                if (!writeError && std::fflush(out) != 0) writeError = ErrnoMessage(errno);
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
    if (options.format == OutputFormat::Csv || options.format == OutputFormat::CsvTyped)
        writeError = Write(out, CsvHeader() + "\r\n");
    if (!writeError) RunOrdered(inputs.size(), options.threads, work, emit, bytes);
    writePending();
    progress.Clear();
    if (options.summary && !writeError) {
        switch (options.format) {
        case OutputFormat::Text:
        case OutputFormat::Brief: writeError = Write(out, summary.Text()); break;
        case OutputFormat::Json:
        case OutputFormat::JsonTexts: writeError = Write(out, summary.Json() + "\n"); break;
        case OutputFormat::Csv:
        case OutputFormat::CsvTyped: std::fputs(summary.Text().c_str(), err); break;  // rows only on the output
        }
    }
    if (!writeError && std::fflush(out) != 0) writeError = ErrnoMessage(errno);
    if (written) *written = !writeError;
    if (writeError) {
        say("quarnel-cli: cannot write the output: " + *writeError);
        return 1;
    }
    if (options.verifySignatures && summary.badSignatures) return 1;
    return summary.errors || summary.unlistedFolders ? 1 : 0;
}

}  // namespace cli
