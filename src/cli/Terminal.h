#pragma once

#include <cstdio>

namespace cli {

// Whether the stream is a terminal (a console on Windows): a person reads it, so progress
// shows and output is not held back.
bool IsTerminal(std::FILE* stream);

// The columns of the terminal `stream` writes to; 80 when it is no terminal or does not say.
unsigned TerminalWidth(std::FILE* stream);

}  // namespace cli
