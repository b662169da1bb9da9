#pragma once

// The message pump: long work on the user interface thread drains the queue as it goes, so
// the windows repaint and stay clickable without a thread of their own.

// Takes one message of the calling thread, if any, and dispatches it. The quit message is
// posted again for the main loop and raises forms::Quitting, which ends the caller.
bool PumpMessage();
// Pumps until the thread's queue is empty (or the quit message comes).
void FlushMessages();
