#pragma once

namespace cli {

// The commit the program was built from (12 hex digits), or "unknown" outside a git checkout.
const char* BuildCommit();

}  // namespace cli
