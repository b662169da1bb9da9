/*
 * Keeps one progress line on a terminal stream by going back with a carriage return: Wanted limits
 * how often it is redrawn, Show writes it over the old one and Clear blanks it.
 */
#include "cli/Progress.h"

#include <algorithm>
#include <string>

namespace cli {

void Progress::Clear() {
    if (!visible_) return;
    std::fputs(("\r" + std::string(width_, ' ') + "\r").c_str(), err_);
    std::fflush(err_);
    visible_ = false;
}

bool Progress::Wanted(std::size_t done) {
    if (!shown_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (done < total_ && now - last_ < std::chrono::milliseconds(100)) return false;
    last_ = now;
    return true;
}

void Progress::Show(std::size_t done) {
    const auto line = std::to_string(done) + " of " + std::to_string(total_) + " files";
    // Remembers the widest line drawn, so Clear's spaces cover it.
    width_ = std::max(width_, line.size());
    std::fputs(("\r" + line).c_str(), err_);
    std::fflush(err_);
    visible_ = true;
}

}  // namespace cli
