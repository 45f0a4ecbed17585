/*
 * Holds one process-wide report for fatal faults, with a message on standard error and an exit
 * when none is set or it returns.
 */
#include "engine/base/faults.h"

#include <cstdio>

#include <unistd.h>

namespace {

void (*internal_error_report)(const char*) = nullptr; // set once, before any thread

} // namespace

void set_internal_error_report(void (*report)(const char* what))
{
    internal_error_report = report;
}

void internal_error(const char* what)
{
    if (internal_error_report != nullptr) {
        internal_error_report(what);
    }
    std::fprintf(stderr, "sarvolt: internal error: %s\n", what);
    // Unlike exit, runs no static destructors, whose objects other threads may still be using.
    _exit(internal_error_status);
}
