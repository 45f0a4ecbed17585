// A progress line for long work, on standard error and only when that is a
// terminal (as wget, curl and pv do), so standard output never holds any of
// it. It shows only once the work has gone on for half a second, is
// rewritten in place at most ten times a second within the terminal's
// width, and is erased before the caller writes again, with the cursor back
// where it was. A stop (Ctrl+Z) erases it and leaves the stopped time out of
// its times; it is drawn again once the program is back in the foreground.
//
// Written to standard error:
//   CR                  cursor to the start of the line
//   the terminfo "el"   erase to the end of the line (ECMA-48 ESC [ K when
//                       TERM is unset or unknown; blanks on a terminal
//                       without it)
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A class: it owns the thread that redraws the line, and the signal
// handlers that erase it when a signal ends or stops the program meanwhile.
class ProgressLine {
public:
    // `share(seconds)` gives the part of the work done after `seconds`, 0 to
    // 1; it is called from the line's own thread. Starts that thread only
    // when standard error is a terminal.
    explicit ProgressLine(std::function<double(double seconds)> share);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() { finish(); }

    // Stops the line and erases it; the cursor is where it was before.
    // Harmless twice.
    void finish();

private:
    void run();

    std::function<double(double)> share_;
    std::mutex lock_;
    std::condition_variable stop_;
    bool stopping_ = false; // guarded by lock_
    std::thread thread_;
};

// Erases the line at once if one is shown, from any thread; for a message
// that must start on a clean line as the program ends.
void erase_progress_line();

// The text of the line after `seconds` with `share` of the work done, in
// at most `width` columns: "Calculando: 42% (3 s, faltam cerca de 4 s)",
// or where that does not fit the first that does of "Calculando: 42%
// (faltam cerca de 4 s)", "Calculando: 42% (faltam 4 s)", "42% (faltam 4
// s)", "Calculando: 42%", "42%" and "". The estimate of the time left comes
// once 5% and a second have gone.
std::string progress_text(double share, double seconds, std::size_t width);
