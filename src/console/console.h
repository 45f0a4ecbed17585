// Key pause and screen clear for POSIX terminals.
//
// Both act on the controlling terminal (/dev/tty), never on standard input or
// output, so they work the same when the dialogue is redirected.
#pragma once

// Waits for one key press at the terminal and consumes all of its bytes:
// no echo, no Enter; Ctrl+C, Ctrl+Z, Ctrl+\ and Ctrl+S end the wait like any
// key. Flushes standard output first, so what it holds is on the screen
// during the wait. Keys typed before the call are discarded: only a key
// pressed during the wait ends it. The terminal's settings are restored
// before returning, and also when a signal ends the program during the wait.
// Returns the key's first byte; -1 at once when there is no controlling
// terminal or it cannot be set up for one key, and -1 when it hangs up.
int getch();

// Blanks the terminal's screen in its current colours and puts the cursor at
// the top left, using the terminal's own terminfo "clear" string (ECMA-48 when
// TERM is unset or unknown). Flushes standard output first so the order of
// output is kept. Does nothing, not even the flush, with no controlling
// terminal; writes nothing on a terminal that cannot clear.
void clrscr();
