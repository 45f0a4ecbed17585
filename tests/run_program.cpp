/*
 * Forks a child, rewires its standard descriptors as ProgramIo asks and replaces it with the
 * program, while the parent feeds the input and gathers both outputs in one poll loop. The loop
 * normally ends when both outputs reach their end, or else when the deadline passes; then the
 * child is reaped and its raw wait status goes into ProgramRun, for exit_status to read. The
 * child's setup has to come before execv, and a failed reopen, limit or execv ends it with status
 * 126 or 127.
 */
#include "run_program.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// dup2 onto itself keeps close-on-exec, which a pipe end that landed on a
// standard descriptor (the test run with one closed) would otherwise carry.
void place(int from, int to)
{
    if (from == to) {
        fcntl(to, F_SETFD, 0);
    } else {
        dup2(from, to);
    }
}

void reopen(int fd, const std::string& path, int flags)
{
    const int opened = open(path.c_str(), flags | O_CLOEXEC);
    // _exit, since exit would run the test process's handlers and flush its copied buffers a
    // second time.
    if (opened < 0 || dup2(opened, fd) < 0) {
        _exit(126);
    }
    close(opened);
}

} // namespace

ProgramRun run_program(const std::string& input, const ProgramIo& io, int timeout_seconds)
{
    std::array<int, 2> in{-1, -1};
    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    ProgramRun run;
    // Close-on-exec drops these originals at execv: a child that kept in[1] would hold its own
    // input open and never see it end.
    if (pipe2(in.data(), O_CLOEXEC) != 0 || pipe2(out.data(), O_CLOEXEC) != 0 ||
        pipe2(err.data(), O_CLOEXEC) != 0) {
        return run;
    }
    const pid_t child = fork();
    if (child == 0) {
        setsid(); // no controlling terminal: the pause must not wait for a person
        switch (io.input) {
        case ProgramIo::Input::pipe:
            place(in[0], STDIN_FILENO);
            break;
        case ProgramIo::Input::closed:
            close(STDIN_FILENO);
            break;
        case ProgramIo::Input::path:
            reopen(STDIN_FILENO, io.input_path, O_RDONLY);
            break;
        }
        if (io.output_path.empty()) {
            place(out[1], STDOUT_FILENO);
        } else {
            reopen(STDOUT_FILENO, io.output_path, O_WRONLY);
        }
        place(err[1], STDERR_FILENO);
        // Set after the fork, the limit binds the child alone, and it lasts through execv.
        if (io.address_space_bytes != 0) {
            const rlimit limit{io.address_space_bytes, io.address_space_bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(126);
            }
        }
        // An earlier call leaves SIGPIPE ignored in the parent, and ignored signals pass through
        // fork and execv.
        signal(SIGPIPE, SIG_DFL);
        std::vector<std::string> words{"sarvolt"};
        words.insert(words.end(), io.arguments.begin(), io.arguments.end());
        // argv points into words, so words must be complete before the pointers are taken.
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execv(SARVOLT_PATH, argv.data());
        _exit(127);
    }
    // While the parent held a writing end, reading that pipe would never reach its end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The parent must not die when the child stops reading its input early.
    signal(SIGPIPE, SIG_IGN);

    std::string_view pending = input;
    if (io.input != ProgramIo::Input::pipe) {
        pending = {};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        if (pending.empty() && in[1] >= 0) {
            close(in[1]);
            in[1] = -1;
        }
        // poll passes over negative descriptors and reports no events for them, so -1 retires a
        // finished pipe.
        std::array<pollfd, 3> watch{
            {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}, {in[1], POLLOUT, 0}}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(child, SIGKILL);
            break;
        }
        if (poll(watch.data(), watch.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        std::array<char, 65536> buffer{};
        const auto drain = [&](const pollfd& source, std::string& into, bool& open) {
            // A hang-up without data still has to be read: read then returns 0, which marks the
            // output as ended.
            if ((source.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                return;
            }
            const ssize_t count = read(source.fd, buffer.data(), buffer.size());
            if (count > 0) {
                into.append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                open = false;
            }
        };
        drain(watch[0], run.out, out_open);
        drain(watch[1], run.err, err_open);
        if ((watch[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t count = write(in[1], pending.data(), pending.size());
            if (count > 0) {
                pending.remove_prefix(static_cast<std::size_t>(count));
            } else if (errno != EINTR) {
                pending = {}; // the child closed its input
            }
        }
    }
    for (const int fd : {in[1], out[0], err[0]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    waitpid(child, &run.status, 0);
    return run;
}

int exit_status(const ProgramRun& run)
{
    // A status left at -1, or set by a killing signal, is no normal exit, so both give -1.
    return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}
