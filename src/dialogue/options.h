// The command line: the dialogue takes no arguments; --help and --version
// answer and end, as GNU programs do.
#pragma once

#include <span>

// Answers the arguments after the program's name by the first of them:
// --help (or a prefix of it, from --h) writes the usage text and --version
// the version and licence on standard output; any other argument, option
// or operand, writes one line on standard error naming it.
// Returns the exit status: 0 after --help or --version, 1 when standard
// output cannot be written, 2 for an argument it does not take.
// Precondition: `arguments` is not empty (without arguments the dialogue runs).
int answer_arguments(std::span<char* const> arguments);
