#include "forms/Application.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorBox, FullStopOnlyWhenTheLastCharacterSortsAfterIt) {
    struct Case {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Read beyond end of file", "Read beyond end of file."},
        {"I/O error 32", "I/O error 32."},
        {"Already ends.", "Already ends."},
        {"Ends in a bracket)", "Ends in a bracket)"},  // ')' sorts before '.'
        {"Ends in a dash-", "Ends in a dash-"},
        {"C:\\PLUGINS\\X.DLL", "C:\\PLUGINS\\X.DLL."},
        {"caf\xE9", "caf\xE9."},  // 8-bit characters sort after '.'
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(forms::ErrorBoxText(c.message), c.shown) << c.message;
}

}  // namespace
