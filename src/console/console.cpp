// Key pause and screen clear for POSIX terminals, on the controlling terminal.
//
// Escape sequences written to the terminal:
//   the terminfo "clear" string  blank the screen, cursor to the top left
//   ESC [ H                      cursor to the top left (when TERM is unknown)
//   ESC [ 2 J                    blank the whole screen (when TERM is unknown)
// Nothing else is written; the pause only reads.

#include "console/console.h"
#include "console/keys.h"
#include "console/terminal.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// ---- Terminal primitives ----

// How long a byte that may continue a key (after Escape, inside a sequence or
// a UTF-8 character) is awaited before the key is taken as it stands.
constexpr int continuation_wait_ms = 50;

// True when a byte can be read within the wait (or the terminal hung up,
// which the read that follows reports).
bool byte_arrives(int fd)
{
    pollfd watch{fd, POLLIN, 0};
    for (;;) {
        const int ready = poll(&watch, 1, continuation_wait_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready != 0;
    }
}

termios raw_from(const termios& mode)
{
    termios raw = mode;
    raw.c_lflag &= ~(ICANON                      // a key at a time, not a line
                     | ECHO                      // the key is not shown
                     | ISIG                      // Ctrl+C, Ctrl+Z, Ctrl+\ are keys, not signals
                     | IEXTEN);                  // Ctrl+V, Ctrl+O are keys too
    raw.c_iflag &= ~(IXON                        // Ctrl+S, Ctrl+Q are keys, not flow control
                     | ICRNL | INLCR | IGNCR     // Enter arrives as sent, never dropped
                     | BRKINT                    // a break is no signal
                     | ISTRIP | INPCK | PARMRK); // bytes arrive whole and unmarked
    raw.c_cc[VMIN] = 1;                          // each read waits for at least one byte
    raw.c_cc[VTIME] = 0;                         // with no timeout
    return raw;
}

// ---- Restoring the terminal when a signal ends or stops the pause ----

// Signal handlers can reach the terminal only through these; they are set
// before the handlers are installed and stay valid until they are removed.
volatile std::sig_atomic_t pause_fd = -1;
termios saved_mode{};
termios raw_mode{};
CaughtSignals caught;

extern "C" void end_by_signal(int signal_number)
{
    tcsetattr(pause_fd, TCSANOW, &saved_mode);
    restore_signal(caught, signal_number);
    std::raise(signal_number); // delivered, with the action it had, on return
}

extern "C" void stop_by_signal(int /*signal_number*/)
{
    const int saved_errno = errno;
    tcsetattr(pause_fd, TCSANOW, &saved_mode);
    stop_as_by_default();
    // Continued: back to the pause.
    tcsetattr(pause_fd, TCSANOW, &raw_mode);
    errno = saved_errno;
}

// ---- Reading one key ----

// A byte read past the end of one key is the start of the next one.
int carried_byte = -1;

int read_key(int fd)
{
    std::array<unsigned char, key_max_bytes> key{};
    std::size_t have = 0;
    if (carried_byte >= 0) {
        key[have++] = static_cast<unsigned char>(carried_byte);
        carried_byte = -1;
    }
    for (;;) {
        if (have > 0) {
            const std::size_t length = key_length(std::span(key).first(have));
            if (length > 0) {
                if (length < have) {
                    carried_byte = key[length]; // one byte at most: reads are byte by byte
                }
                return key[0];
            }
            if (!byte_arrives(fd)) {
                return key[0];
            }
        }
        unsigned char byte = 0;
        const ssize_t count = read(fd, &byte, 1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return -1; // hung up: no key will ever come
        }
        key[have++] = byte;
    }
}

std::string clear_sequence(int fd)
{
    const std::optional<std::string> clear = terminal_string("clear", fd);
    return clear ? *clear : "\x1b[H\x1b[2J";
}

} // namespace

int getch()
{
    const int fd = open_terminal();
    if (fd < 0) {
        return -1;
    }
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) {
        close(fd);
        return -1;
    }
    pause_fd = fd;
    saved_mode = mode;
    raw_mode = raw_from(mode);

    catch_signals(caught, end_by_signal, stop_by_signal);

    // What standard output holds must be on the screen while the pause
    // waits, whatever standard output is (a pipe to a pager or tee, say).
    std::cout.flush();
    std::fflush(stdout);
    // Keys typed before the pause (during a long term, say) are thrown away,
    // so that only a key pressed after the result ends it; before the switch,
    // so that a key pressed once the terminal is raw always counts.
    tcflush(fd, TCIFLUSH);
    carried_byte = -1;
    int key = -1;
    if (tcsetattr(fd, TCSANOW, &raw_mode) == 0) {
        key = read_key(fd);
    }
    tcsetattr(fd, TCSANOW, &saved_mode);

    restore_signals(caught);
    pause_fd = -1;
    close(fd);
    return key;
}

void clrscr()
{
    const int fd = open_terminal();
    if (fd < 0) {
        return;
    }
    // The clear goes to the terminal directly, so what standard output holds
    // must reach it first.
    std::cout.flush();
    std::fflush(stdout);
    write_all(fd, clear_sequence(fd));
    close(fd);
}
