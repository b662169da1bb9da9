#include "record/PageCache.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/testing/CountingSource.h"

namespace {

using core::testing::CountingSource;

// Each read's bytes, the reads that reached the file, and whether a view of them is kept after.
TEST(PageCache, KeepsTheHeadersPageAndTheLastSmallReads) {
    std::vector<std::uint8_t> file(0x9100);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
    const CountingSource source(file);
    const record::PageCache cache(source);
    struct Case {
        const char* what;
        std::uint64_t offset;
        std::size_t count;
        std::size_t got;    // bytes given
        std::size_t reads;  // that reached the file so far
        bool held;          // kept after the read: a view of it given without a read
    };
    const Case cases[] = {
        {"DOS header", 0, 64, 64, 1, true},
        {"NT headers, same page", 0x80, 248, 248, 1, true},
        {"4 bytes at the entry point", 0x5000, 4, 4, 2, true},
        {"the 1,000 there", 0x5000, 1000, 1000, 2, true},
        {"the overlay's first 4 KB: straight to the file", 0x7000, 4096, 4096, 3, false},
        {"again: nothing kept of it", 0x7000, 64, 64, 4, true},
        {"another small read", 0x8000, 16, 16, 5, true},
        {"the headers' page stays", 0x40, 0x800, 0x800, 5, true},
        {"across the headers' page end", 0xFF0, 32, 32, 6, true},
        {"past the end of the file", 0x9100, 16, 0, 6, true},
        {"cut by the end of the file", 0x90F0, 64, 16, 7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> out(c.count, 0xEE);
        ASSERT_EQ(cache.ReadAt(c.offset, out), c.got);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.got),
                               file.begin() + static_cast<std::ptrdiff_t>(c.offset)));
        EXPECT_EQ(source.reads, c.reads);
        const auto held = cache.Held(c.offset, c.count);
        ASSERT_EQ(held.has_value(), c.held);
        if (held) {
            EXPECT_EQ(held->size(), c.got);
            EXPECT_TRUE(std::equal(held->bytes().begin(), held->bytes().end(),
                                   file.begin() + static_cast<std::ptrdiff_t>(c.offset)));
        }
        EXPECT_EQ(source.reads, c.reads);  // a view, not a read
    }
    // The 4 KB read straight from the file is not kept; the headers' page is, whole.
    EXPECT_FALSE(cache.Held(0x7000, 4096));
    EXPECT_EQ(cache.Held(0, 4096)->size(), 4096u);
}

}  // namespace
