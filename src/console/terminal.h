// Terminal primitives shared by the pause, the clear and the progress line.
#pragma once

#include <array>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>

// The controlling terminal, opened for reading and writing; -1 without one,
// and at once, with no system call, once a call has found there is none.
int open_terminal();

// The signals the pause and the progress line catch, to put the terminal
// right before the program goes: those whose default action ends it
// (SIGINT, SIGQUIT, SIGTERM, SIGHUP), and the stop (SIGTSTP). Holds the
// actions they replaced; a signal found ignored (under nohup, in a
// background job) stays ignored and is not caught.
inline constexpr std::array<int, 5> caught_signals{SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
struct CaughtSignals {
    std::array<struct sigaction, caught_signals.size()> previous{};
    std::array<bool, caught_signals.size()> caught{};
};

// Installs `end` for the ending signals and `stop` for SIGTSTP, keeping
// their actions in `saved`, which must outlive the handlers.
void catch_signals(CaughtSignals& saved, void (*end)(int), void (*stop)(int));

// For a handler of an ending signal about to raise it again: puts back the
// action it replaced. Async-signal-safe.
void restore_signal(const CaughtSignals& saved, int signal_number);

// Puts back every action replaced; harmless twice.
void restore_signals(CaughtSignals& saved);

// For a handler of SIGTSTP: stops the process as the default action would,
// and returns once it is continued, with the handler put back. Only
// async-signal-safe calls.
void stop_as_by_default();

// Writes all of text, going on after interruptions; false when it cannot.
bool write_all(int fd, std::string_view text);

// The terminfo string capability `name` of the terminal that TERM names,
// with its padding stripped: nullopt when TERM is unset or names no known
// terminal, or terminfo cannot be loaded; "" when that terminal has no such
// capability. `fd` is the terminal it is for.
std::optional<std::string> terminal_string(const char* name, int fd);
