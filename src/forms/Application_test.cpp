/*
 * Checks the error box's punctuation rule on a table of messages, and the window enumeration on
 * real windows of the test's own thread, including how an exception leaves it.
 */
#include "forms/Application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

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

TEST(ForEachThreadWindow, VisitsEveryWindowAndRaisesWhatTheVisitThrows) {
    std::vector<HWND> created;
    // Created without WS_VISIBLE, so nothing appears on screen; the enumeration reports hidden
    // windows too.
    for (int i = 0; i < 3; ++i)
        created.push_back(CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));

    std::vector<HWND> seen;
    forms::ForEachThreadWindow([&](HWND window) { seen.push_back(window); });
    // Tests for presence, not for an exact list: the thread may own other top-level windows.
    for (const HWND window : created) EXPECT_NE(std::find(seen.begin(), seen.end(), window), seen.end());

    // Thrown inside user32's enumeration, it arrives here, and nothing after it is visited.
    int visits = 0;
    try {
        forms::ForEachThreadWindow([&](HWND) {
            // With three windows alive a second visit is certain, and a third would follow if the
            // throw did not stop it.
            if (++visits == 2) throw std::runtime_error("second window");
        });
        // Unlike FAIL, this does not return, so the windows are still destroyed below.
        ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "second window");
    }
    EXPECT_EQ(visits, 2);
    for (const HWND window : created) DestroyWindow(window);
}

}  // namespace
