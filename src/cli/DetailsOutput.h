#pragma once

// The readable text of what lies beyond the headers (core::ImageDetails); the JSON record
// writes it in JsonRecord.h, the CSV rows take the import hash, company and product.

#include <string>

#include "core/directories/ImageDetails.h"

namespace cli {

// Readable sections, each line indented by two spaces and ending in a line feed.
std::string DetailsText(const core::ImageDetails& details);

}  // namespace cli
