#include "console/progress.h"

#include "console/terminal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr auto first_show = std::chrono::milliseconds(500); // quick work never flickers
constexpr auto redraw_every = std::chrono::milliseconds(100);

// Only globals reach a signal handler: the terminal's strings, what the
// line written last takes, whether the echo is off, and the handlers that
// were there before.
struct TerminalText {
    std::array<char, 32> text{};
    std::size_t length = 0;
    void set(const std::string& from)
    {
        length = std::min(from.size(), text.size());
        std::copy_n(from.begin(), length, text.begin());
    }
};
TerminalText erase_to_end; // the terminfo "el", or empty
TerminalText row_up;       // the terminfo "cuu1", or empty
std::string line_end;      // after the text: the erase to the end of the line, or nothing
std::size_t longest = 0;   // without an erase, shorter texts are padded to this
// The columns of the line written last, 0 when none is shown: at a width
// narrowed since, the terminal may have wrapped it onto several rows.
std::atomic<std::size_t> shown_columns{0};
CaughtSignals caught;
// The controlling terminal, whose echo is off while the line is up, and
// its settings as found.
int echo_fd = -1;
termios echo_found{};
std::atomic<bool> echo_off{false};
// Time the process spent stopped, which the line leaves out of its times,
// and when the stop under way began (0: none): until the handler has added
// it, a redraw would count it.
std::atomic<std::int64_t> stopped_ns{0};
std::atomic<std::int64_t> stop_began_ns{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free,
              "read and written by signal handlers");

std::int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe, unlike std::chrono's clocks
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Columns the terminal has; 80 when it does not say. Async-signal-safe.
std::size_t terminal_columns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return 80;
    }
    return size.ws_col;
}

void write_text(const char* text, std::size_t length)
{
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, text, length);
}

// Erases the rows that a line of `columns` columns takes at the terminal's
// width now, from the last up to its first, and leaves the cursor at the
// start of that one: CR and the erase to the end of the row, then a row up
// and the erase again for each row more. Without an erase, blanks over the
// longest text. Async-signal-safe.
void write_erase(std::size_t columns)
{
    const std::size_t rows_above = columns == 0 ? 0 : (columns - 1) / terminal_columns();
    write_text("\r", 1);
    if (erase_to_end.length == 0) {
        std::array<char, 256> blanks{};
        blanks.fill(' ');
        write_text(blanks.data(), std::min(longest, blanks.size()));
        write_text("\r", 1);
        return;
    }
    write_text(erase_to_end.text.data(), erase_to_end.length);
    for (std::size_t row = 0; row < rows_above && row_up.length != 0; ++row) {
        write_text(row_up.text.data(), row_up.length);
        write_text(erase_to_end.text.data(), erase_to_end.length);
    }
}

// The line gone from the screen, if one is shown. Async-signal-safe.
void erase_shown()
{
    if (const std::size_t columns = shown_columns.exchange(0); columns != 0) {
        write_erase(columns);
    }
}

// The terminal's echo as it was found. Async-signal-safe.
void restore_echo()
{
    if (echo_off.exchange(false)) {
        tcsetattr(echo_fd, TCSANOW, &echo_found);
    }
}

bool in_foreground(int fd)
{
    return tcgetpgrp(fd) == getpgrp();
}

// Keys typed during the work are not shown: they would stay on the line
// until the next redraw, and the pause discards them anyway. Only in the
// foreground, where changing the terminal's settings does not stop the
// process. Async-signal-safe. The flag goes first, so that a stop that
// comes before the change still puts the settings back.
void silence_echo()
{
    if (echo_fd < 0 || !in_foreground(echo_fd)) {
        return;
    }
    termios quiet = echo_found;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    echo_off = true;
    if (tcsetattr(echo_fd, TCSANOW, &quiet) != 0) {
        echo_off = false;
    }
}

// Erases even when no line is shown yet: the terminal's echo of ^C goes too,
// and the shell's prompt starts on a clean line.
extern "C" void erase_and_end(int signal_number)
{
    const std::size_t columns = shown_columns.exchange(0);
    write_erase(columns);
    restore_echo();
    restore_signal(caught, signal_number);
    raise(signal_number);
}

// Ctrl+Z: the line goes and the echo comes back before the process stops,
// as the default action would stop it; the line comes back at the next
// redraw once it is continued, and the echo goes again if that is in the
// foreground.
extern "C" void erase_and_stop(int /*signal_number*/)
{
    const int saved_errno = errno;
    erase_shown();
    const bool was_silent = echo_off;
    restore_echo();
    const std::int64_t stopped_at = monotonic_ns();
    stop_began_ns = stopped_at;
    stop_as_by_default();
    stopped_ns.fetch_add(monotonic_ns() - stopped_at);
    stop_began_ns = 0;
    if (was_silent) {
        silence_echo();
    }
    errno = saved_errno;
}

// Columns the line may take: one less than the terminal has, so that it
// never reaches the last column, where some terminals wrap at once.
std::size_t usable_width()
{
    return terminal_columns() - 1;
}

// The terminal's own erase to the end of the line and move a row up, or
// ECMA-48's (ESC [ K, ESC [ A) when TERM is unset or unknown.
void prepare_erase(std::size_t blanks)
{
    const std::optional<std::string> el = terminal_string("el", STDERR_FILENO);
    const std::optional<std::string> cuu1 = terminal_string("cuu1", STDERR_FILENO);
    line_end = el ? *el : "\x1b[K";
    erase_to_end.set(line_end);
    row_up.set(cuu1 ? *cuu1 : "\x1b[A");
    longest = blanks;
}

std::string duration_text(double seconds)
{
    const long whole = std::lround(std::max(0.0, seconds));
    std::array<char, 32> text{};
    if (whole < 60) {
        std::snprintf(text.data(), text.size(), "%ld s", whole);
    } else {
        std::snprintf(text.data(), text.size(), "%ld min %02ld s", whole / 60, whole % 60);
    }
    return text.data();
}

} // namespace

std::string progress_text(double share, double seconds, std::size_t width)
{
    const int percent = std::clamp(static_cast<int>(share * 100), 0, 99);
    const std::string done = std::to_string(percent) + "%";
    const std::string label = "Calculando: ";
    std::vector<std::string> forms;
    // An estimate of the time left once there is something to go on.
    const double left = share > 0 ? seconds * (1 - share) / share : 0;
    if (share >= 0.05 && seconds >= 1 && left >= 0.5) {
        const std::string left_text = duration_text(left);
        forms = {label + done + " (" + duration_text(seconds) + ", faltam cerca de " + left_text + ")",
                 label + done + " (faltam cerca de " + left_text + ")",
                 label + done + " (faltam " + left_text + ")", done + " (faltam " + left_text + ")"};
    } else {
        forms = {label + done + " (" + duration_text(seconds) + ")"};
    }
    forms.push_back(label + done);
    forms.push_back(done);
    for (const std::string& form : forms) {
        if (form.size() <= width) {
            return form;
        }
    }
    return "";
}

void erase_progress_line()
{
    erase_shown();
    restore_echo();
}

ProgressLine::ProgressLine(std::function<double(double seconds)> share) : share_(std::move(share))
{
    if (isatty(STDERR_FILENO) == 0) {
        return;
    }
    prepare_erase(progress_text(0.99, 3599, usable_width()).size());
    catch_signals(caught, erase_and_end, erase_and_stop);
    echo_fd = open_terminal();
    if (echo_fd >= 0 && tcgetattr(echo_fd, &echo_found) == 0) {
        silence_echo();
    }
    try {
        thread_ = std::thread(&ProgressLine::run, this);
    } catch (const std::exception&) {
        // No thread to spare: the work goes on without a progress line.
    }
}

void ProgressLine::run()
{
    const std::int64_t start_ns = monotonic_ns();
    const std::int64_t stopped_before = stopped_ns.load();
    double most = 0; // the share shown never goes back
    std::unique_lock held(lock_);
    if (stop_.wait_for(held, first_show, [this] { return stopping_; })) {
        return;
    }
    do {
        // Not while a stop is under way, nor in the background, where the
        // terminal is the shell's (a terminal that is not the controlling
        // one has no foreground to ask about).
        const pid_t foreground = tcgetpgrp(STDERR_FILENO);
        if (stop_began_ns != 0 || (foreground != -1 && foreground != getpgrp())) {
            continue;
        }
        const std::int64_t running_ns = monotonic_ns() - start_ns - (stopped_ns.load() - stopped_before);
        const double seconds = static_cast<double>(running_ns) / 1e9;
        most = std::max(most, std::min(0.99, share_(seconds)));
        // The terminal's width now: it may have changed since the last redraw.
        // The terminal's width now: it may have changed since the last
        // redraw, and a narrower one may have wrapped the last line onto
        // rows that go first.
        const std::size_t width = usable_width();
        if (const std::size_t last = shown_columns.exchange(0); last > width) {
            write_erase(last);
        }
        std::string line(1, '\r');
        line += progress_text(most, seconds, width);
        if (line_end.empty()) {
            line.resize(std::max(line.size(), std::min(longest, width) + 1), ' ');
        }
        // Counted before the write, so that a signal meanwhile erases it.
        shown_columns = std::max<std::size_t>(line.size() - 1, 1);
        line += line_end;
        write_all(STDERR_FILENO, line);
    } while (!stop_.wait_for(held, redraw_every, [this] { return stopping_; }));
}

void ProgressLine::finish()
{
    {
        const std::scoped_lock held(lock_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    erase_progress_line();
    restore_signals(caught);
    if (echo_fd >= 0) {
        close(echo_fd);
        echo_fd = -1;
    }
}
