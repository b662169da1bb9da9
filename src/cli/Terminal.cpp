/*
 * Asks the system whether a stream is a terminal and how many columns it shows, falling back to
 * 80.
 */
#include "cli/Terminal.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace cli {

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

unsigned TerminalWidth(std::FILE* stream) {
    constexpr unsigned kDefault = 80;
    if (!IsTerminal(stream)) return kDefault;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!GetConsoleScreenBufferInfo(handle, &info)) return kDefault;
    // Both edges belong to the window, hence the + 1: Left 0 and Right 119 are 120 columns.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<unsigned>(columns) : kDefault;
#else
    winsize size{};
    // The call can succeed and still give 0 columns, which counts as not known.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefault;
    return size.ws_col;
#endif
}

}  // namespace cli
