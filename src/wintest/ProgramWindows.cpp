#include "wintest/ProgramWindows.h"

#include "gui/MessagePump.h"

QuarnelWindows& Program() {
    static QuarnelWindows* windows = [] {
        auto* created = new QuarnelWindows;  // lives as long as the process, as in the program
        StartUp(*created);
        created->main.Show();
        FlushMessages();
        return created;
    }();
    return *windows;
}
