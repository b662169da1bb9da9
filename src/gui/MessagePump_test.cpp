/*
 * Checks when the message queue is drained while results are shown or details are formatted, and
 * what a quit does on the way. A RecordingDisplay keeps what arrives, and the PumpingDisplay
 * around it calls the pump it was given. Two tests pass FlushMessages and work on the thread's
 * real queue; the other two pass a lambda that only records or counts the calls. The queue is
 * shared by the whole thread, so the tests that post to it also check that it ends up empty.
 */
#include "gui/MessagePump.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/RecordingDisplay.h"
#include "forms/Application.h"
#include "gui/DetailsWindow.h"
#include "gui/PumpingDisplay.h"

namespace {

using core::ResultField;
using core::testing::RecordingDisplay;

// PM_NOREMOVE leaves a waiting message where it is, so asking does not change what a later check
// sees.
bool QueueEmpty() {
    MSG msg;
    return !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

TEST(Pump, ShownNumbersDrainTheQueue) {
    RecordingDisplay shown;
    PumpingDisplay display(shown, FlushMessages);
    // Thread messages have no window, so dispatching them does nothing. Three are posted because a
    // pump that took only one would leave two behind.
    for (int i = 0; i < 3; ++i) PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 0, 0);
    display.SetField(ResultField::Entrypoint, "FFFFFFFF");
    EXPECT_TRUE(QueueEmpty());

    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 0, 0);
    display.AppendSectionRow({".text", "00001000", "00000200", "00000400", "00000200", "60000020"});
    EXPECT_TRUE(QueueEmpty());
    EXPECT_EQ(shown.rows.size(), 1u);
    EXPECT_FALSE(PumpMessage());
}

// Every number the analysis shows pumps once, before it is written; each byte of the first
// bytes counts as one. Names, the linker version and the section count do not pump, and
// Information pumps in its own scan.
TEST(Pump, OncePerNumberShownBeforeItIsWritten) {
    RecordingDisplay shown;
    std::vector<std::string> events;
    // Notes how many writes had reached the inner display when the pump ran.
    PumpingDisplay display(shown, [&] { events.push_back("pump " + std::to_string(shown.order.size())); });
    struct Case {
        ResultField field;
        const char* text;
        int pumps;
    } cases[] = {
        {ResultField::Subsystem, "Win32 GUI", 0}, {ResultField::Entrypoint, "00001000", 1},
        {ResultField::LinkerInfo, "2.25", 0},     {ResultField::EpSection, ".text", 0},
        {ResultField::FileOffset, "00000400", 1}, {ResultField::FirstBytes, "60BE0070", 4},
        {ResultField::Information, "Unknown", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        events.clear();
        // The inner display keeps its writes from case to case, so the count is taken afresh here.
        // All four pumps for "60BE0070" must report this same number, which puts them ahead of the
        // write.
        const auto before = shown.order.size();
        display.SetField(c.field, c.text);
        ASSERT_EQ(events.size(), static_cast<std::size_t>(c.pumps));
        for (const auto& event : events) EXPECT_EQ(event, "pump " + std::to_string(before));  // before the write
        EXPECT_EQ(shown.Field(c.field), c.text);
    }
    events.clear();
    display.SetSectionCount("Number of sections: 2");
    display.ClearSectionRows();
    EXPECT_TRUE(events.empty());
    display.AppendSectionRow({".data", "00002000", "00000100", "00000600", "00000200", "C0000040"});
    // Six texts, of which the section name does not pump: 6 - 1 = 5.
    EXPECT_EQ(events.size(), 5u);
}

TEST(Pump, DetailsPumpOncePerNumberFormatted) {
    core::NtHeaders32 pe32;
    pe32.bytes[0] = 'P';
    pe32.bytes[1] = 'E';
    // Offset 24 is where the optional header starts, after the 4-byte signature and the 20-byte
    // file header. Its magic is little-endian, low byte first.
    pe32.bytes[24] = 0x0B;  // Magic 0x10B
    pe32.bytes[25] = 0x01;
    auto pe64 = pe32;
    pe64.bytes[24] = 0x0B;  // Magic 0x20B: no BaseOfData to format
    pe64.bytes[25] = 0x02;
    for (const auto& [headers, expected] : {std::pair(pe32, 26), std::pair(pe64, 25)}) {
        int pumps = 0;
        const auto values = FormatDetails(headers, [&] { ++pumps; });
        EXPECT_EQ(values.size(), core::kDetailCount);
        EXPECT_EQ(pumps, expected);
    }
}

TEST(Pump, QuitIsPostedAgainAndEndsWhatRunsInThePump) {
    // Through each of the ways the analysis pumps.
    RecordingDisplay shown;
    PumpingDisplay display(shown, FlushMessages);
    const std::function<void()> pumps[] = {
        [] { FlushMessages(); }, [] { PumpMessage(); }, [&] { display.SetField(ResultField::FileOffset, "00000001"); },
        [&] { display.SetField(ResultField::FirstBytes, "0A0B"); }, [] { FormatDetails({}, FlushMessages); }};
    for (std::size_t i = 0; i < std::size(pumps); ++i) {
        SCOPED_TRACE(i);
        // Codes 5 to 9, one for each way of pumping, so a code left from an earlier round cannot
        // pass for this one.
        const int exitCode = static_cast<int>(i) + 5;
        PostQuitMessage(exitCode);
        std::optional<int> raised;
        try {
            pumps[i]();
        } catch (const forms::Quitting& quitting) {
            raised = quitting.exitCode;
        }
        EXPECT_EQ(raised, exitCode);
        // Still there for the main loop, with its exit code.
        MSG msg;
        // PM_REMOVE takes the quit out again; otherwise the next round would start with it still
        // pending.
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(msg.wParam, static_cast<WPARAM>(exitCode));
        EXPECT_TRUE(QueueEmpty());
    }
}

}  // namespace
