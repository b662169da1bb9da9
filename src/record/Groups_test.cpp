#include "record/Groups.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string SourceFile(const std::string& path) {
    std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/" + path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every option of the table, and no other group's, in a list that cannot iterate the table.
TEST(Groups, TheCompletionOffersEveryGroupsOption) {
    const auto completion = SourceFile("tools/release/completion/quarnel-cli.bash");
    for (const auto& row : record::kGroupRows)
        EXPECT_TRUE(
            std::regex_search(completion, std::regex("(^|[\\s\"'])" + std::string(row.option) + "([\\s\"']|$)")))
            << row.option;
}

// The man page has an entry for each group's option, in the table's order.
TEST(Groups, TheManPageListsEveryGroupInTheTablesOrder) {
    const auto page = SourceFile("docs/quarnel-cli.1");
    std::size_t previous = 0;
    for (const auto& row : record::kGroupRows) {
        // roff writes a dash in an option as "\-".
        std::string escaped;
        for (const char c : row.option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        const auto at = page.find("\n.B " + escaped + "\n");
        ASSERT_NE(at, std::string::npos) << row.option;
        EXPECT_GT(at, previous) << row.option << " out of the table's order";
        previous = at;
    }
}

// The schema document describes each group's member.
TEST(Groups, TheSchemaDocumentNamesEveryGroupsKey) {
    const auto doc = SourceFile("docs/json.md");
    for (const auto& row : record::kGroupRows)
        EXPECT_NE(doc.find("`" + std::string(row.key) + "`"), std::string::npos) << row.key;
}

TEST(Groups, KeysOptionsAndKeywordsAreEachOnce) {
    std::set<std::string_view> keys, options, keywords;
    for (const auto& row : record::kGroupRows) {
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_TRUE(options.insert(row.option).second) << row.option;
        EXPECT_TRUE(keywords.insert(row.keyword).second) << row.keyword;
        EXPECT_FALSE(row.help.empty()) << row.option;
        // The keyword is the option without its dashes, as a Python name.
        std::string keyword(row.option.substr(2));
        for (auto& c : keyword)
            if (c == '-') c = '_';
        EXPECT_EQ(row.keyword, keyword);
    }
}

// Each row's flag is its own: asking for one group asks for no other.
TEST(Groups, EachRowAsksForItsGroupAlone) {
    for (std::size_t i = 0; i < record::kGroupRows.size(); ++i) {
        record::LayoutOptions options;
        record::kGroupRows[i].wanted(options) = true;
        for (std::size_t j = 0; j < record::kGroupRows.size(); ++j)
            EXPECT_EQ(record::kGroupRows[j].wanted(options), i == j) << record::kGroupRows[i].option;
    }
}

}  // namespace
