#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>

namespace cli {

// A line on a terminal saying how many of the run's files are done.
class Progress {
public:
    // `shown`: whether there is a line at all (a terminal, more than one file).
    Progress(std::FILE* err, bool shown, std::size_t total) : err_(err), shown_(shown), total_(total) {}
    // Before the results' own output: the line is taken off the terminal first.
    void Clear();
    // At most ten times a second, and once at the end.
    bool Wanted(std::size_t done);
    void Show(std::size_t done);

private:
    std::FILE* err_;
    bool shown_;
    std::size_t total_;
    bool visible_ = false;
    std::size_t width_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace cli
