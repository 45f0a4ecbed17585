// Runs the built program as a child with no controlling terminal.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1; // raw wait status
};

// What the child's standard input and output are.
struct ProgramIo {
    enum class Input { pipe, closed, path } input = Input::pipe;
    std::string input_path;                // with Input::path
    std::string output_path;               // empty: a pipe, read into ProgramRun::out
    unsigned long address_space_bytes = 0; // RLIMIT_AS in the child; 0: none
    std::vector<std::string> arguments;    // after the program's name
};

// Starts the program in a new session, feeds `input` through a pipe (closed
// afterwards), and collects its output until it exits. A child that outlives
// `timeout_seconds` is killed, which the status shows.
ProgramRun run_program(const std::string& input, const ProgramIo& io = {}, int timeout_seconds = 120);

// The exit status when the child exited normally, -1 otherwise.
int exit_status(const ProgramRun& run);
