/*
 * Runs FindVersionAfter over installer texts, whole and damaged, with the prefix and stops that
 * fit each.
 */
#include "core/detect/evidence/EvidenceText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::Bytes;

TEST(FindVersionAfter, InstallersVersionTexts) {
    struct Case {
        std::string text;
        const char* prefix;
        const char* stops;
        std::optional<std::string> version;
    };
    // With "<-" as stops, "3.08-3+deb12u1" ends at the hyphen and gives "3.08". The forty nines
    // reach the limit of 24 characters before their "<" and are refused.
    const Case cases[] = {
        {std::string("Inno Setup Setup Data (5.5.7) (u)"), "Inno Setup Setup Data (", ")", "5.5.7"},
        {"Inno Setup Setup Data (5.5.7", "Inno Setup Setup Data (", ")", std::nullopt},  // cut
        {"Inno Setup Setup Data (x)", "Inno Setup Setup Data (", ")", std::nullopt},     // no number
        {"<description>Nullsoft Install System v3.08-3+deb12u1</description>", "Nullsoft Install System v", "<-",
         "3.08"},
        {"Nullsoft Install System v" + std::string(40, '9') + "<", "Nullsoft Install System v", "<", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::FindVersionAfter(ByteView(Bytes(c.text)), c.prefix, c.stops), c.version);
    }
}

}  // namespace
