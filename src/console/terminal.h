// Terminal primitives shared by the pause, the clear and the progress line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The controlling terminal, opened for reading and writing; -1 without one,
// and at once, with no system call, once a call has found there is none.
int open_terminal();

// For a handler of SIGTSTP: stops the process as the default action would,
// and returns once it is continued, with the handler put back. Only
// async-signal-safe calls.
void stop_as_by_default();

// Writes all of text, going on after interruptions; false when it cannot.
bool write_all(int fd, std::string_view text);

// The terminfo string capability `name` of the terminal that TERM names,
// with its padding stripped: nullopt when TERM is unset or names no known
// terminal, "" when that terminal has no such capability. `fd` is the
// terminal it is for.
std::optional<std::string> terminal_string(const char* name, int fd);
