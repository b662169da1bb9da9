#pragma once

// The renderers of what lies beyond the headers (core::ImageDetails): JSON members, readable
// text sections and flat CSV columns.

#include <string>
#include <vector>

#include "core/ImageDetails.h"

namespace cli {

// Readable sections, each line indented by two spaces and ending in a line feed.
std::string DetailsText(const core::ImageDetails& details);

// The CSV columns: imphash, company and product; empty when not read.
inline constexpr const char* kDetailsCsvHeader = "imphash,company_name,product_name";
std::vector<std::string> DetailsCsv(const core::ImageDetails* details);

}  // namespace cli
