#pragma once

#include <cstdio>

namespace cli {

// Whether the stream is a terminal (a console on Windows): a person reads it, so progress
// shows and output is not held back.
bool IsTerminal(std::FILE* stream);

}  // namespace cli
