/*
 * Feeds FindRustMarks short made-up byte strings and compares the path, version and commit it
 * returns, then looks commits up through RustReleaseOfCommit. The strings put panic text and path
 * in either order, since the two are searched for independently. A rejected commit or version
 * leaves its own field empty without undoing the find.
 */
#include "core/detect/evidence/Rust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::Bytes;

TEST(RustMarks, APanicTextAndALibraryPathWithTheVersionOrCommit) {
    using namespace std::string_literals;
    const std::string panic = "called `Option::unwrap()` on a `None` value";
    // Forty hex digits, the length FindRustMarks asks for before the closing slash. The release
    // table has no row for it, which the second test relies on.
    const std::string commit = "4b91a6ea7258a947e59c6522cd5898e7c0a6a88f";
    struct Case {
        const char* what;
        std::string bytes;
        bool found;
        // Expected fields, compared only when found is true.
        std::string path, version, commit;
    };
    // The commit ending in "_" has forty good digits but fails on the 41st character. The panic
    // text cut by three characters has its first backquote at index 4, under the seven that
    // "called " needs before it.
    const Case cases[] = {
        {"a distribution's build", "\0"s + panic + "destruction/usr/src/rustc-1.63.0/library/std/src/thread/local.rs\0",
         true, "library/std/src/thread/local.rs", "1.63.0", ""},
        {"an official build", "/rustc/" + commit + "/library/core/src/str/mod.rs" + panic, true,
         "library/core/src/str/mod.rs", "", commit},
        {"before 1.47", panic + "src/libcore/option.rs", true, "src/libcore/option.rs", "", ""},
        {"an official build for Windows", panic + "/rustc/" + commit + "\\library\\core\\src\\str\\mod.rs", true,
         "library\\core\\src\\str\\mod.rs", "", commit},
        {"a commit closed by neither slash", panic + "/rustc/" + commit + "_library\\core\\src\\lib.rs", true,
         "library\\core\\src\\lib.rs", "", ""},
        {"a path alone", "library/core/src/str/mod.rs", false, "", "", ""},
        {"a panic text alone", panic, false, "", "", ""},
        {"a commit that is not one", panic + "/rustc/4b91a6ea/library/core/src/lib.rs", true, "library/core/src/lib.rs",
         "", ""},
        {"a version cut by the end", panic + "library/core/src/lib.rs /usr/src/rustc-1.63", true,
         "library/core/src/lib.rs", "", ""},
        {"a panic text cut by the start", panic.substr(3) + "library/core/src/lib.rs", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = Bytes(c.bytes);
        const auto marks = core::FindRustMarks(ByteView(bytes));
        ASSERT_EQ(marks.has_value(), c.found);
        if (!marks) continue;
        EXPECT_EQ(marks->sourcePath, c.path);
        EXPECT_EQ(marks->version, c.version);
        EXPECT_EQ(marks->commit, c.commit);
    }
}

TEST(RustMarks, TheReleaseOfAKnownCommitOnly) {
    EXPECT_EQ(core::RustReleaseOfCommit("eeb90cda1969383f56a2637cbd3037bdf598841c"), "1.81.0");
    // Thirty-nine digits: the lookup compares whole strings, so a prefix of a known commit finds
    // nothing.
    EXPECT_EQ(core::RustReleaseOfCommit("eeb90cda1969383f56a2637cbd3037bdf598841"), "");  // cut
    EXPECT_EQ(core::RustReleaseOfCommit("4b91a6ea7258a947e59c6522cd5898e7c0a6a88f"), "");
    EXPECT_EQ(core::RustReleaseOfCommit(""), "");
}

}  // namespace
