/*
 * Checks which GCC marks count as whole and that a version is listed once.
 */
#include "core/detect/evidence/Gcc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::Bytes;

TEST(GccVersions, FindsEachMarkOnceAndOnlyWholeOnes) {
    using namespace std::string_literals;
    // The third mark repeats the first, not the one just before it, so the search of the list
    // drops it, not the quick skip.
    const auto bytes = Bytes("xxGCC: (GNU) 12-posix\0\0\0\0GCC: (GNU) 12 20220819\0GCC: (GNU) 12-posix\0"s +
                             "GCC: (GNU) \0GCC: (GNU) 8.3-win32 20190406"s);
    const auto versions = core::FindGccVersions(ByteView(bytes));
    EXPECT_EQ(versions, (std::vector<std::string>{"12-posix", "12 20220819"}));  // the cut one and the empty one not
}

}  // namespace
