#pragma once

// The command line is written over the record's types and texts (src/record): its files name
// them as their own, cli::FileReport as record::FileReport.

namespace record {}

namespace cli {
using namespace ::record;
}  // namespace cli
