#pragma once

// A run over many files: analysed on several threads, reported in input order.

#include <cstdio>
#include <functional>
#include <vector>

#include "record/FileAnalysis.h"
#include "record/FileReader.h"
#include "cli/Formats.h"
#include "record/Inputs.h"
#include "cli/RecordNames.h"

namespace cli {

struct BatchOptions {
    OutputFormat format = OutputFormat::Text;
    bool details = false;
    bool summary = false;
    bool progress = false;  // a progress line on `err`, for a terminal
    unsigned threads = 1;
    ExpandOptions expand;
    LayoutOptions layout;
    bool verifySignatures = false;  // a signature whose digest does not match makes the status 1
    // Called on the writing thread once the record of input i went to the output (gathered,
    // perhaps not yet written): tests deliver a signal at a chosen record there.
    std::function<void(std::size_t i)> afterRecord;
};

// For a program that ends as soon as its run returns: what a run holds at its end (the
// records' rooms, the names) is left to the system, which takes the memory back at once,
// rather than freed piece by piece after the last record. Not for builds that look for leaks.
void LeaveRunMemoryToExit();

// Analyses every input and writes the reports in input order to `out`, errors to `err`, then
// the summary. Returns 0 when every file was analysed or is no PE image, 1 when one could not
// be read or the output could not be written (or, with verifySignatures, a signature does not
// match). `written`, when given, tells whether all of the output was written. SIGINT, SIGTERM or
// a closed output pipe stop the run at the next record: the records written are whole, the
// summary and the error stream say how many were done, and the status is 128 + the signal's
// number.
int RunBatch(const BatchOptions& options, const SignatureSet& signs, std::vector<NativeName> arguments, std::FILE* out,
             std::FILE* err, bool* written = nullptr);

}  // namespace cli
