// The command line: the dialogue takes no arguments; --help and --version
// answer and end, as GNU programs do.
#pragma once

#include <optional>
#include <span>

// Answers the arguments after the program's name by the first of them:
// --help (or a prefix of it, from --h) writes the usage text and --version
// the version and licence on standard output; `--`, the end of options,
// lets the dialogue run when nothing follows it; any other argument, option
// or operand (one after `--` too), writes one line on standard error naming
// it. Returns the exit status: 0 after --help or --version, 1 when standard
// output cannot be written, 2 for an argument it does not take; none where
// the dialogue runs (no arguments, or `--` alone).
std::optional<int> answer_arguments(std::span<char* const> arguments);
