// Faults the engine cannot go on from: a check of its own that failed,
// which is a bug. Found on any thread, deep in the work, with nothing to
// return through, so the report is one process-wide function.
#pragma once

// The exit status of an internal error.
inline constexpr int internal_error_status = 3;

// Sets the report of an internal error (engine/term.h's start_engine does):
// it must end the process. Call before any thread is started.
void set_internal_error_report(void (*report)(const char* what));

// Ends the process by the report set, or, without one, with the line
// "sarvolt: internal error: WHAT" on standard error and status
// internal_error_status.
[[noreturn]] void internal_error(const char* what);
