#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/display/AnalysisDisplay.h"
#include "core/authenticode/Authenticode.h"
#include "core/authenticode/SignatureList.h"
#include "core/digest/FileHashes.h"
#include "core/headers/FileLayout.h"
#include "core/headers/PeImage.h"

namespace record {

// What the windows would show after an analysis, recorded text by text.
struct WindowTexts : core::AnalysisDisplay {
    std::map<core::ResultField, std::string> fields;
    std::optional<std::string> sectionsLabel;
    std::optional<std::vector<core::SectionRow>> sections;  // set once the rows were rewritten
    std::optional<std::vector<core::DetailValue>> details;
    std::optional<std::string> error;  // what the front end says instead of a window

    void SetField(core::ResultField field, const std::string& text) override { fields[field] = text; }
    void SetSectionCount(const std::string& text) override { sectionsLabel = text; }
    void ClearSectionRows() override { sections.emplace(); }
    void AppendSectionRow(const core::SectionRow& row) override { sections->push_back(row); }
};

// What a deep scan reads: the raw data of the entry point's section, or the whole file.
enum class DeepScope { None, Section, File };

// A deep scan's answer: the first signature line that matches at the lowest offset of the
// range scanned.
struct DeepFinding {
    DeepScope scope = DeepScope::Section;
    core::FileRange scanned;  // empty when the entry point lies in no section with raw data
    struct Match {
        std::string name;          // as the signature file has it; "Unknown" for a nameless line
        std::size_t line = 0;      // 1 for the file's first line
        std::uint64_t offset = 0;  // in the file
    };
    std::optional<Match> match;
};

// What an analysis found beyond the entry point, each part only when it was looked for.
struct LayoutFindings {
    bool overlayChecked = false;
    std::optional<core::Overlay> overlay;  // nothing also when there is no overlay
    std::optional<core::EntropyReport> entropy;
    bool loaderShown = false;                      // the loader's view was asked for
    std::optional<core::LoaderEntry> loaderEntry;  // none when no section holds the entry point
    std::optional<DeepFinding> deep;
    bool signatureChecked = false;                   // the security directory was asked for
    std::optional<core::SignatureReport> signature;  // nothing for an unsigned image
    std::vector<core::ImageSignature> signatures;    // every one of its signatures, nested ones too
};

// One file of a run: its name as the run reports it, and what its analysis found.
struct FileReport {
    std::string file;  // UTF-8 on Windows; elsewhere the bytes the system gave
    core::Analysis analysis;
    std::optional<WindowTexts> texts;        // only when the window texts were asked for
    LayoutFindings layout;                   // PE images only
    std::optional<core::FileHashes> hashes;  // of every file read, when asked for
};

// The texts the windows show for the report's analysis, rendered from it (the file is not
// read again).
void FillWindowTexts(FileReport& report);

// The names and texts of a report's values that more than one output format writes.
const char* OutcomeName(core::Outcome outcome);           // "analysed", "not_pe", "error"
const char* PackedReasonName(core::PackedReason reason);  // "high_entropy_section", ...; "" for none
const char* DeepScopeName(DeepScope scope);               // "section", "file"
// "0x" and 8 hex digits, 16 when the value needs them.
std::string HexText(std::uint64_t value);
// Entropy in bits per byte, to four decimals: enough to tell 7.0 from 7.0001.
std::string EntropyText(double value);
// The name of the section holding the entry point, as UTF-8; empty when none does.
std::string EntrySectionName(const core::PeImage& image);
// Why a file is no PE image, as the readable forms say it.
std::string NotPeText(const core::Analysis& analysis);
// A detection as the readable forms show it: "GCC (12)", "UPX (3.96)", "NSIS".
std::string DetectionText(const core::Detection& detection);
// The signature's state as the brief and readable forms name it: "unsigned", "signed, sha256
// digest ok", "signed, sha256 digest does NOT match", "signed, digest not checked".
std::string SignatureState(const LayoutFindings& layout);
// Whether any signature's signed digest does not match the file's.
bool SignatureFails(const LayoutFindings& layout);
// All detections in one line: "compiler: GCC (12); linker: GNU ld (2.40)"; empty when none.
std::string DetectionsText(const std::vector<core::Detection>& detections);

}  // namespace record
