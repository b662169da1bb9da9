#include "gui/MessagePump.h"

#include <windows.h>

#include "forms/Application.h"

bool PumpMessage() {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    if (msg.message == WM_QUIT) {
        // Taken here, the quit would be lost and the main loop would never end: it is posted
        // again, and whatever called the pump ends now instead of writing to closed windows.
        PostQuitMessage(static_cast<int>(msg.wParam));
        throw forms::Quitting{static_cast<int>(msg.wParam)};
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return true;
}

void FlushMessages() {
    while (PumpMessage()) {
    }
}
