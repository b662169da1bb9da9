#include "cli/NameList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "record/FileReader.h"
#include "cli/RecordNames.h"

namespace {

// A list given `chunk` bytes a read (names cut across reads), failing with `failure` once
// `failAt` bytes were given.
cli::ListReader Chunks(std::string bytes, std::size_t chunk, std::size_t failAt = std::string::npos,
                       std::string failure = "") {
    auto at = std::make_shared<std::size_t>(0);
    return [=](std::span<char> into) -> std::size_t {
        if (*at >= failAt) throw cli::FileError(failure);
        const auto n = std::min({chunk, into.size(), bytes.size() - *at});
        std::memcpy(into.data(), bytes.data() + *at, n);
        *at += n;
        return n;
    };
}

using Names = std::vector<std::string>;

TEST(NameList, NamesAcrossReadsAndSeparators) {
    struct Case {
        std::string list;
        bool nul;
        Names names;
    } cases[] = {
        {"a.exe\nb c.dll\r\n\n\nd\n", false, {"a.exe", "b c.dll", "d"}},
        {"last without feed", false, {"last without feed"}},
        {std::string("x\0y\0\0z", 6), true, {"x", "y", "z"}},
        {std::string("\0\0\0", 3), true, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
            SCOPED_TRACE(c.list + " / " + std::to_string(chunk));
            EXPECT_EQ(cli::ReadNameList(Chunks(c.list, chunk), c.nul), c.names);
        }
    }
}

// A list is read whole or refused with the reason: a read error, a name longer than any path,
// a list that does not end (a device of zeros, say).
TEST(NameList, AListThatCannotBeReadWholeIsRefusedWithItsReason) {
    const cli::NameListLimits small{.name = 16, .total = 1000};
    struct Case {
        cli::ListReader reader;
        bool nul;
        const char* reason;
    } cases[] = {
        {Chunks("a\nb\nc\n", 2, 4, "Input/output error"), false, "Input/output error"},
        {Chunks(std::string(17, 'n') + "\n", 5), false, "name 1 is longer than 16 bytes: not a list of names"},
        {Chunks("ok\n" + std::string(40, '\0'), 7), false, "name 2 is longer than 16 bytes: not a list of names"},
        {Chunks(std::string(2000, '\0'), 64), true, "the list is larger than 1,000 bytes, the most that is read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        try {
            (void)cli::ReadNameList(c.reader, c.nul, small);
            ADD_FAILURE() << "the list was taken";
        } catch (const cli::FileError& e) {
            EXPECT_STREQ(e.what(), c.reason);
        }
    }
}

}  // namespace
