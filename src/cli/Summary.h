#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "record/Report.h"
#include "cli/RecordNames.h"

namespace cli {

// What a run counts for its summary.
struct Summary {
    std::size_t files = 0;
    std::size_t analysed = 0;                  // PE images
    std::size_t notPe = 0;                     // empty, no "MZ", or "MZ" without a PE signature
    std::size_t errors = 0;                    // could not be read
    std::size_t unlistedFolders = 0;           // folders whose files could not be listed
    std::map<std::string, std::size_t> names;  // identifications of the analysed images, when named
    std::optional<std::size_t> packed;         // when the entropy was measured
    // With the signatures read: the files whose signed digest does not match the file's.
    std::optional<std::size_t> badSignatures;
    // Files per family: the strongest detection's kind and name ("packer: UPX"), of files with one.
    std::map<std::string, std::size_t> families;
    // Set when a signal stopped the run early: its name, how many of the run's inputs were
    // done (their records written whole) and how many it was given.
    std::optional<std::string> interrupted;
    std::size_t done = 0, listed = 0;

    // What Add takes of one report, made where the report is (a worker thread) so that the
    // thread counting it needs no more than this. Refilled in place: its texts keep their room.
    struct Counted {
        core::Outcome outcome = core::Outcome::Error;
        bool named = false, detected = false, packed = false, badSignature = false;
        std::string name, family;

        void Fill(const FileReport& report);
        void Fill(const core::Analysis& analysis);  // nothing packed
    };

    void Add(const core::Analysis& analysis);
    void Add(const FileReport& report);
    void Add(const Counted& counted);
    void AddUnlistedFolder() { ++unlistedFolders; }
    std::string Text() const;
    std::string Json() const;
};

}  // namespace cli
