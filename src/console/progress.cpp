#include "console/progress.h"

#include "console/terminal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>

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
constexpr std::array<int, 4> ending_signals{SIGINT, SIGQUIT, SIGTERM, SIGHUP};
std::array<struct sigaction, ending_signals.size()> previous{};
std::array<bool, ending_signals.size()> caught{};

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
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
        if (ending_signals[i] == signal_number) {
            sigaction(signal_number, &previous[i], nullptr);
        }
    }
    raise(signal_number);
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

std::string progress_text(double share, double seconds)
{
    const int percent = std::clamp(static_cast<int>(share * 100), 0, 99);
    std::string text = "Calculando: " + std::to_string(percent) + "% (" + duration_text(seconds);
    // An estimate of the time left once there is something to go on.
    const double left = share > 0 ? seconds * (1 - share) / share : 0;
    if (share >= 0.05 && seconds >= 1 && left >= 0.5) {
        text += ", faltam cerca de " + duration_text(left);
    }
    return text + ")";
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
    prepare_erase(progress_text(0.99, 3599).size());
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
        sigaction(ending_signals[i], nullptr, &previous[i]);
        caught[i] = previous[i].sa_handler != SIG_IGN; // nohup's ignored signals stay ignored
        if (caught[i]) {
            struct sigaction action {};
            action.sa_handler = erase_and_end;
            sigemptyset(&action.sa_mask);
            sigaction(ending_signals[i], &action, nullptr);
        }
    }
    try {
        thread_ = std::thread(&ProgressLine::run, this);
    } catch (const std::exception&) {
        // No thread to spare: the work goes on without a progress line.
    }
}

void ProgressLine::run()
{
    const auto start = std::chrono::steady_clock::now();
    double most = 0; // the share shown never goes back
    std::unique_lock held(lock_);
    if (stop_.wait_for(held, first_show, [this] { return stopping_; })) {
        return;
    }
    do {
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        most = std::max(most, std::min(0.99, share_(seconds.count())));
        std::string line(1, '\r');
        line += progress_text(most, seconds.count());
        if (line_end.empty()) {
            line.resize(std::max(line.size(), longest + 1), ' ');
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
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
        if (caught[i]) {
            sigaction(ending_signals[i], &previous[i], nullptr);
            caught[i] = false;
        }
    }
}
