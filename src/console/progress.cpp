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
#include <unistd.h>

namespace {

constexpr auto first_show = std::chrono::milliseconds(500); // quick work never flickers
constexpr auto redraw_every = std::chrono::milliseconds(100);

// Only globals reach a signal handler: the erase sequence, whether a line is
// on the screen, and the handlers that were there before.
std::array<char, 64> erase_text{};
std::size_t erase_length = 0;
std::string line_end;    // after the text: the erase to the end of the line, or nothing
std::size_t longest = 0; // without an erase, shorter texts are padded to this
std::atomic<bool> shown{false};
CaughtSignals caught;
// Time the process spent stopped, which the line leaves out of its times,
// and when the stop under way began (0: none): until the handler has added
// it, a redraw would count it.
std::atomic<std::int64_t> stopped_ns{0};
std::atomic<std::int64_t> stop_began_ns{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read and written by signal handlers");

std::int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe, unlike std::chrono's clocks
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void write_erase()
{
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, erase_text.data(), erase_length);
}

// Erases even when no line is shown yet: the terminal's echo of ^C goes too,
// and the shell's prompt starts on a clean line.
extern "C" void erase_and_end(int signal_number)
{
    shown = false;
    write_erase();
    restore_signal(caught, signal_number);
    raise(signal_number);
}

// Ctrl+Z: the line goes before the process stops, as the default action
// would stop it, and comes back at the next redraw once it is continued.
extern "C" void erase_and_stop(int /*signal_number*/)
{
    const int saved_errno = errno;
    shown = false;
    write_erase();
    const std::int64_t stopped_at = monotonic_ns();
    stop_began_ns = stopped_at;
    stop_as_by_default();
    stopped_ns.fetch_add(monotonic_ns() - stopped_at);
    stop_began_ns = 0;
    errno = saved_errno;
}

// Columns the line may take: one less than the terminal has, so that it
// never reaches the last column, where some terminals wrap at once; 79 when
// the terminal does not say.
std::size_t usable_width()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return 79;
    }
    return size.ws_col - std::size_t{1};
}

// CR, then the terminal's own erase to the end of the line.
void prepare_erase(std::size_t blanks)
{
    const std::optional<std::string> el = terminal_string("el", STDERR_FILENO);
    line_end = el ? *el : "\x1b[K";
    longest = blanks;
    std::string text(1, '\r');
    if (line_end.empty()) {
        text.append(blanks, ' ').push_back('\r');
    } else {
        text += line_end;
    }
    erase_length = std::min(text.size(), erase_text.size());
    std::copy_n(text.begin(), erase_length, erase_text.begin());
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
    if (shown.exchange(false)) {
        write_erase();
    }
}

ProgressLine::ProgressLine(std::function<double(double seconds)> share) : share_(std::move(share))
{
    if (isatty(STDERR_FILENO) == 0) {
        return;
    }
    prepare_erase(progress_text(0.99, 3599, usable_width()).size());
    catch_signals(caught, erase_and_end, erase_and_stop);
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
        const std::size_t width = usable_width();
        std::string line(1, '\r');
        line += progress_text(most, seconds, width);
        if (line_end.empty()) {
            line.resize(std::max(line.size(), std::min(longest, width) + 1), ' ');
        }
        line += line_end;
        shown = true;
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
}
