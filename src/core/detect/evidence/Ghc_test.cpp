/*
 * Checks that the runtime's entry alone decides whether anything is found, and that a path adds a
 * version only when it is complete.
 */
#include "core/detect/evidence/Ghc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::Bytes;

TEST(GhcMarks, TheRuntimesEntryAndTheVersionOfABuildPath) {
    const std::string rts = "[(\"GHC RTS\", \"YES\")\n,(\"GHC version\", ";
    struct Case {
        const char* what;
        std::string bytes;
        bool found;
        std::string version;
    };
    // The path may stand before or after the entry, as each is searched for from the start. "9.2"
    // has one dot where two are needed, and "9.2.5" at the very end has no separator after it, so
    // both leave the version empty.
    const Case cases[] = {
        {"Cabal's old store path", rts + "C:\\sr\\x86_64-windows-ghc-8.4.3\\elm-0.19.1", true, "8.4.3"},
        {"Cabal's newer build path", "dist\\build\\x86_64-windows\\ghc-9.2.5\\elm-format-0.8.7\\" + rts, true, "9.2.5"},
        {"the runtime alone", rts, true, ""},
        {"a version of two numbers", rts + "x86_64-windows-ghc-9.2\\x", true, ""},
        {"a version cut by the end", rts + "x86_64-windows-ghc-9.2.5", true, ""},
        {"a path without the runtime", "x86_64-windows-ghc-8.4.3\\elm", false, ""},
        {"the entry's text cut", "(\"GHC RTS\", \"YE", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = Bytes(c.bytes);
        const auto marks = core::FindGhcMarks(ByteView(bytes));
        ASSERT_EQ(marks.has_value(), c.found);
        if (marks) {
            EXPECT_EQ(marks->version, c.version);
        }
    }
}

}  // namespace
