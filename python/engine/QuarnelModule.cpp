// The core for Python: the engine under the `quarnel` package (python/quarnel), which holds the
// documented API. Analyses run with the GIL released; a scan runs the record library's ordered worker pool
// on a thread of its own and hands each record to Python in the order the paths were given.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "record/FileAnalysis.h"
#include "record/FileReader.h"
#include "record/Inputs.h"
#include "record/RunOrdered.h"
#include "record/Groups.h"
#include "record/Record.h"
#include "record/Text.h"
#include "core/signatures/DeepScan.h"
#include "core/digest/FileHashes.h"
#include "core/bytes/FileSource.h"
#include "python/engine/ImageObject.h"
#include "python/engine/RecordBuilder.h"

namespace py = pybind11;

namespace {

// A signature file read and compiled once, shared by every analysis that names it. The deep
// scan's anchors are built the first time a deep scan asks for them.
class SignatureFile {
public:
    explicit SignatureFile(const std::string& path)
        : path_(path), set_(record::SignatureSet::Read(record::PathFromText(path))) {}

    const std::string& Path() const { return path_; }
    const record::SignatureSet& Set() const { return set_; }
    const core::DeepAnchors& Anchors() const {
        std::call_once(anchorsBuilt_, [this] { anchors_.emplace(*set_.index); });
        return *anchors_;
    }

private:
    std::string path_;
    record::SignatureSet set_;
    mutable std::once_flag anchorsBuilt_;
    mutable std::optional<core::DeepAnchors> anchors_;
};

using SignatureFilePtr = std::shared_ptr<const SignatureFile>;

// What every analysis of a call looks for; holds the signature files it points into.
struct AnalysisOptions {
    SignatureFilePtr signs, deepSigns;
    record::LayoutOptions layout;
    record::ExpandOptions expand;

    const record::SignatureSet& Signs() const {
        static const record::SignatureSet kNone;
        return signs ? signs->Set() : kNone;
    }
};

// Made once per call of the package, shared by the analyses of a scan; never changed after.
using OptionsPtr = std::shared_ptr<AnalysisOptions>;

OptionsPtr MakeOptions(SignatureFilePtr signs, bool entropy, bool loaderOffsets, const std::string& deep,
                       SignatureFilePtr deepSigns, const std::vector<std::string>& groups, bool recursive) {
    auto options = std::make_shared<AnalysisOptions>();
    options->signs = std::move(signs);
    options->layout.entropy = entropy;
    options->layout.loaderOffsets = loaderOffsets;
    options->expand.recursive = recursive;
    if (deep == "section" || deep == "file") {
        if (!deepSigns) throw py::value_error("a deep scan needs deep_signs");
        options->deepSigns = std::move(deepSigns);
        options->layout.deep = deep == "file" ? record::DeepScope::File : record::DeepScope::Section;
        options->layout.deepSignatures = &*options->deepSigns->Set().index;
        options->layout.deepAnchors = &options->deepSigns->Anchors();
    } else if (!deep.empty()) {
        throw py::value_error("deep is None, 'section' or 'file', not '" + deep + "'");
    }
    for (const auto& group : groups) {
        const auto named = std::find_if(record::kGroupRows.begin(), record::kGroupRows.end(),
                                        [&](const record::GroupRow& row) { return row.keyword == group; });
        if (named == record::kGroupRows.end()) throw py::value_error("no group named '" + group + "'");
        named->wanted(options->layout) = true;
    }
    return options;
}

// The analysis of bytes in memory or of an open file, as AnalyzePath gives it for a file's name.
record::FileReport AnalyzeSource(const core::FileSource& file, const std::string& name,
                                 const AnalysisOptions& options) {
    record::FileReport report;
    report.file = name;
    try {
        core::EntryIdentifier identify;
        const auto& signs = options.Signs();
        if (signs.index) identify = [&](core::ByteView atEntry) { return signs.Identify(atEntry); };
        report.analysis = core::AnalyzeImage(file, identify);
        record::FindLayout(file, options.layout, report);
        if (options.layout.hashes) report.hashes = record::HashReport(file, report);
    } catch (const std::exception& e) {  // out of memory, say
        report.analysis = core::Analysis{};
        report.analysis.error = e.what();
        report.layout = {};
        report.hashes.reset();
    }
    return report;
}

py::dict AnalyzePathObject(const py::bytes& path, const OptionsPtr& options) {
    const auto name = static_cast<std::string>(path);
    record::FileReport report;
    {
        py::gil_scoped_release released;
        report = record::AnalyzePath(name, options->Signs(), false, {}, options->layout);
    }
    return python::ToDict(report);
}

py::dict AnalyzeBytesObject(const py::buffer& data, const std::string& name, const OptionsPtr& options) {
    const auto info = data.request();
    if (info.ndim > 1 && !PyBuffer_IsContiguous(info.view(), 'C'))
        throw py::value_error("the bytes must be contiguous");
    const std::span bytes(static_cast<const std::uint8_t*>(info.ptr),
                          static_cast<std::size_t>(info.size * info.itemsize));
    record::FileReport report;
    {
        // The buffer stays pinned by `info` while the GIL is released.
        py::gil_scoped_release released;
        report = AnalyzeSource(core::MemorySource(core::ByteView(bytes)), name, *options);
    }
    return python::ToDict(report);
}

// The files named by a Python iterable, analysed by a pool of threads and handed back in order.
// The consumer (Next, holding the GIL) reads the paths a chunk at a time ahead of the pool;
// the pool's thread never touches Python. The consumer takes every finished record at once
// and turns them into Python values without the lock, while the pool runs ahead: a lock, a
// wake-up and a turn of the GIL for each record would cost as much as the conversion. What
// waits at any time is bounded: two chunks of names, the pool's window, kReadyLimit finished
// records and as many taken.
class Scan {
public:
    Scan(py::iterator paths, OptionsPtr options, unsigned threads, bool jsonText,
         std::chrono::microseconds readDelay = {})
        : paths_(std::move(paths)),
          options_(std::move(options)),
          threads_(threads),
          jsonText_(jsonText),
          readDelay_(readDelay) {
        runner_ = std::thread([this] { Run(); });
    }
    ~Scan() { Close(); }
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    py::object Next() {
        if (taken_.empty() && !Refill()) {
            Close();
            if (inputError_) {
                py::error_already_set error = std::move(*inputError_);
                inputError_.reset();
                throw error;
            }
            if (runnerError_) throw std::runtime_error(*runnerError_);
            throw py::stop_iteration();
        }
        Done done = std::move(taken_.front());
        taken_.pop_front();
        return jsonText_ ? py::object(py::str(done.json)) : py::object(python::ToDict(*done.report));
    }

    // Stops the pool after the files being analysed now, whose reads end at once; the records
    // not taken are dropped.
    void Close() {
        stopReads_ = true;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            ready_.clear();
            changed_.notify_all();
        }
        if (runner_.joinable()) {
            py::gil_scoped_release released;
            runner_.join();
        }
        taken_.clear();
    }

private:
    static constexpr std::size_t kChunk = 4096;
    static constexpr std::size_t kReadyLimit = 1024;
    static constexpr std::size_t kWakeBatch = 32;
    static constexpr std::chrono::microseconds kGather{500};
    // How often a consumer waiting for records looks whether Python has a signal to raise
    // (Ctrl-C): the interpreter raises KeyboardInterrupt only when this thread runs Python.
    static constexpr std::chrono::milliseconds kSignalLook{50};

    struct Done {
        std::optional<record::FileReport> report;
        std::string json;
    };

    bool WantsNames() const { return !stopped_ && !inputEnded_ && chunks_.size() < 2; }

    // Moves every finished record to taken_, feeding names to the pool while it waits; false
    // once the pool has finished and everything was taken.
    bool Refill() {
        for (;;) {
            Feed();
            {
                std::lock_guard lock(mutex_);
                if (!taken_.empty()) return true;  // another Python thread took them meanwhile
                if (!ready_.empty()) {
                    taken_.swap(ready_);
                    if (producerWaits_) changed_.notify_all();
                    return true;
                }
                if (finished_) return false;
                if (WantsNames()) continue;
            }
            bool signalled = false;
            {
                // The GIL goes before the lock is taken and comes back after it is let go: another
                // Python thread may hold the one and want the other.
                py::gil_scoped_release released;
                std::unique_lock lock(mutex_);
                consumerWaits_ = true;
                const auto more = [&](std::size_t records) {
                    return ready_.size() >= records || finished_ || WantsNames();
                };
                while (!changed_.wait_for(lock, kSignalLook, [&] { return more(1); })) {
                    lock.unlock();
                    {
                        py::gil_scoped_acquire held;
                        signalled = PyErr_CheckSignals() != 0;
                    }
                    lock.lock();
                    if (signalled) break;
                }
                // Then a few more: a turn for each record would have the threads wake each other
                // for every file. One that comes alone waits at most kGather.
                if (!signalled) changed_.wait_for(lock, kGather, [&] { return more(kWakeBatch); });
                consumerWaits_ = false;
            }
            if (signalled) {
                // Ctrl-C: the scan stops as close() stops it, and the interpreter's exception
                // goes up.
                py::error_already_set raised;
                Close();
                throw raised;
            }
        }
    }

    // Takes the next names from the iterable while fewer than two chunks wait; an error of the
    // iterable ends the input and is raised once the records before it are out.
    void Feed() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!WantsNames()) return;
            }
            std::vector<record::NativeName> chunk;
            bool ended = false;
            try {
                while (chunk.size() < kChunk) {
                    if (paths_ == py::iterator::sentinel()) {
                        ended = true;
                        break;
                    }
                    chunk.push_back(static_cast<std::string>(py::reinterpret_borrow<py::bytes>(*paths_)));
                    ++paths_;
                }
            } catch (py::error_already_set& e) {
                inputError_.emplace(std::move(e));
                ended = true;
            }
            std::lock_guard lock(mutex_);
            if (!chunk.empty()) chunks_.push_back(std::move(chunk));
            if (ended) inputEnded_ = true;
            changed_.notify_all();
        }
    }

    void Run() {
        try {
            for (;;) {
                std::vector<record::NativeName> chunk;
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return stopped_ || !chunks_.empty() || inputEnded_; });
                    if (stopped_ || chunks_.empty()) break;
                    chunk = std::move(chunks_.front());
                    chunks_.pop_front();
                    if (consumerWaits_) changed_.notify_all();  // it may feed the next chunk now
                }
                if (!RunChunk(std::move(chunk))) break;
            }
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex_);
            runnerError_ = e.what();
        }
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

    // False once the consumer has stopped the scan.
    bool RunChunk(std::vector<record::NativeName> chunk) {
        const auto inputs = record::ExpandInputs(std::move(chunk), options_->expand);
        const auto& options = *options_;
        const std::function<Done(std::size_t)> work = [&](std::size_t i) {
            Done done;
            auto& report = done.report.emplace();
            if (inputs[i].error) {
                report.file = record::NameText(inputs[i].name);
                report.analysis.error = *inputs[i].error;
            } else {
                report = record::AnalyzePath(inputs[i].name, options.Signs(), false, inputs[i].seen, options.layout);
            }
            if (jsonText_) {
                done.json = record::ToJson(report);
                done.report.reset();
            }
            return done;
        };
        bool going = true;
        record::OrderedSteps<std::optional<Done>> steps;
        steps.work = [&](std::size_t i, std::optional<Done>& slot) { slot.emplace(work(i)); };
        steps.emit = [&](std::size_t, std::optional<Done>& slot) {
            std::unique_lock lock(mutex_);
            if (!stopped_ && ready_.size() >= kReadyLimit) {
                producerWaits_ = true;
                changed_.wait(lock, [&] { return stopped_ || ready_.size() < kReadyLimit; });
                producerWaits_ = false;
            }
            if (stopped_) return going = false;
            ready_.push_back(std::move(*slot));
            slot.reset();
            if (consumerWaits_ && (ready_.size() == 1 || ready_.size() == kWakeBatch)) changed_.notify_all();
            return true;
        };
        // A record goes out as soon as it and those before it are done; once the scan is closed
        // the files being read end at their next read.
        steps.interrupted = [&] { return stopReads_.load(); };
        steps.workerStarts = [&] {
            record::UseOwnDescriptorTable();
            record::StopReadsWhen(&stopReads_);
            if (readDelay_.count() > 0)
                record::BeforeEachRead([delay = readDelay_] { std::this_thread::sleep_for(delay); });
        };
        // One thread: the runner analyses itself, and its reads stop with the scan too.
        record::StopReadsWhen(&stopReads_);
        if (readDelay_.count() > 0 && threads_ <= 1)
            record::BeforeEachRead([delay = readDelay_] { std::this_thread::sleep_for(delay); });
        record::RunOrdered(inputs.size(), threads_, steps);
        return going && !stopReads_.load();
    }

    py::iterator paths_;
    const OptionsPtr options_;
    const unsigned threads_;
    const bool jsonText_;
    const std::chrono::microseconds readDelay_;  // tests' slow reads
    std::atomic<bool> stopReads_{false};
    // Touched with the GIL held only.
    std::optional<py::error_already_set> inputError_;
    std::deque<Done> taken_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<record::NativeName>> chunks_;
    std::deque<Done> ready_;
    bool inputEnded_ = false, stopped_ = false, finished_ = false;
    bool consumerWaits_ = false, producerWaits_ = false;
    std::optional<std::string> runnerError_;
    std::thread runner_;
};

}  // namespace

PYBIND11_MODULE(_quarnel, m) {
    m.doc() = "The engine under the quarnel package; use quarnel's own functions.";

    // A file the system would not read: the reason, which the package raises as quarnel.Error.
    // Kept to the end of the process: released after the interpreter's end, it would crash.
    static auto* fileError = new py::exception<record::FileError>(m, "FileError", PyExc_OSError);
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const record::FileError& e) {
            (*fileError)(e.what());
        }
    });

    py::class_<SignatureFile, std::shared_ptr<SignatureFile>>(m, "SignatureFile")
        .def(py::init([](const py::bytes& path) {
                 const auto name = static_cast<std::string>(path);
                 py::gil_scoped_release released;
                 return std::make_shared<SignatureFile>(name);
             }),
             py::arg("path"))
        .def_property_readonly("path", [](const SignatureFile& file) { return py::bytes(file.Path()); });

    py::class_<AnalysisOptions, std::shared_ptr<AnalysisOptions>>(m, "Options")
        .def(py::init([](SignatureFilePtr signs, bool entropy, bool loaderOffsets, const std::string& deep,
                         SignatureFilePtr deepSigns, const std::vector<std::string>& groups, bool recursive) {
                 return MakeOptions(std::move(signs), entropy, loaderOffsets, deep, std::move(deepSigns), groups,
                                    recursive);
             }),
             py::arg("signs"), py::arg("entropy"), py::arg("loader_offsets"), py::arg("deep"), py::arg("deep_signs"),
             py::arg("groups"), py::arg("recursive"));

    m.def("analyze_path", &AnalyzePathObject, py::arg("path"), py::arg("options"));
    m.def("analyze_bytes", &AnalyzeBytesObject, py::arg("data"), py::arg("name"), py::arg("options"));

    py::class_<Scan>(m, "Scan")
        // read_delay: seconds each read of the scan waits first; the tests' slow reader.
        .def(py::init([](const py::iterable& paths, OptionsPtr options, unsigned threads, bool jsonText,
                         double readDelay) {
                 return std::make_unique<Scan>(py::iter(paths), std::move(options), std::max(threads, 1u), jsonText,
                                               std::chrono::microseconds(static_cast<std::int64_t>(readDelay * 1e6)));
             }),
             py::arg("paths"), py::arg("options"), py::arg("threads"), py::arg("json_text"),
             py::arg("read_delay") = 0.0)
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Scan::Next)
        .def("close", &Scan::Close);

    // A folder's files as a scan lists them: sorted by name, subfolders' files in place when recursive.
    m.def(
        "list_files",
        [](const py::bytes& folder, bool recursive) {
            std::vector<record::NativeName> arguments{static_cast<std::string>(folder)};
            std::vector<record::Input> inputs;
            {
                py::gil_scoped_release released;
                inputs = record::ExpandInputs(std::move(arguments), {recursive, false});
            }
            py::list names;
            for (const auto& input : inputs) {
                if (input.error) throw record::FileError(*input.error);
                names.append(py::bytes(input.name));
            }
            return names;
        },
        py::arg("folder"), py::arg("recursive"));

    m.attr("schema") = record::kJsonSchemaVersion;
    // The package's keywords for the groups, in the table's order; `group_rows` the whole table
    // (keyword, record key, quarnel-cli option, help), which the package's tests compare its
    // signatures and stubs with.
    py::tuple groups(record::kGroupRows.size()), rows(record::kGroupRows.size());
    for (std::size_t i = 0; i < record::kGroupRows.size(); ++i) {
        const auto& row = record::kGroupRows[i];
        groups[i] = py::str(std::string(row.keyword));
        rows[i] = py::make_tuple(std::string(row.keyword), std::string(row.key), std::string(row.option),
                                 std::string(row.help));
    }
    m.attr("groups") = groups;
    m.attr("group_rows") = rows;
    m.attr("version") = QUARNEL_VERSION;

    python::RegisterImage(m, [](py::handle options) -> python::ImageAnalysis {
        auto held = options.cast<OptionsPtr>();
        return [held](const core::FileSource& file, const std::string& name) {
            record::FileReport report;
            {
                py::gil_scoped_release released;
                report = AnalyzeSource(file, name, *held);
            }
            return python::ToDict(report);
        };
    });
}
