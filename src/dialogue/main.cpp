// Asks for a position in the Fibonacci series and shows its term, exactly,
// until zero or text that is not a number is entered.

#include "console/console.h"
#include "console/progress.h"
#include "dialogue/line_input.h"
#include "dialogue/messages.h"
#include "dialogue/options.h"
#include "engine/base/faults.h"
#include "engine/term.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <span>
#include <string_view>

#include <unistd.h>

namespace {

// Looked up at the start: with no memory left, the catalog may not load,
// and an internal error may come from inside the allocation functions.
const char* out_of_memory_format = nullptr;
const char* internal_error_format = nullptr;

// What the user already has stays written; then one line, and status 1.
[[noreturn]] void out_of_memory(std::int32_t pos)
{
    erase_progress_line();
    std::cout.flush();
    std::array<char, 256> message{};
    const int length = std::snprintf(message.data(), message.size(), out_of_memory_format, pos);
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, message.data(), static_cast<std::size_t>(std::max(0, length)));
    _exit(1);
}

// A check of the engine's own failed: what the user has stays written, the
// progress line goes, and one line says so.
[[noreturn]] void report_internal_error(const char* what)
{
    erase_progress_line();
    std::cout.flush();
    std::fprintf(stderr, internal_error_format, what);
    _exit(internal_error_status);
}

// Computes the term at `pos` and writes the result line. Everything the term
// took goes before the return, so none of it is held through the pause.
void show_term(std::int32_t pos)
{
    Term resp(pos);
    std::optional<ProgressLine> progress;
    if (resp.long_work()) {
        progress.emplace([&resp](double seconds) { return resp.share_done(seconds); });
    }
    const std::string_view digits = resp.digits();
    if (progress) {
        progress->finish(); // gone before the result is written
    }
    std::cout << "\nPosicao = " << pos << ", Num. Fibonacci = " << digits;
}

} // namespace

int main(int argc, char* argv[])
{
    start_messages();
    if (const std::optional<int> status =
            answer_arguments(std::span(argv, static_cast<std::size_t>(argc)).subspan(1))) {
        return *status;
    }
    out_of_memory_format = translated("sarvolt: not enough memory for the term at position %d\n");
    internal_error_format = translated("sarvolt: internal error: %s\n");
    if (const char* kernel = start_engine(out_of_memory, report_internal_error)) {
        std::fprintf(
            stderr,
            translated("sarvolt: SARVOLT_KERNEL=%s: not a kernel this CPU runs (avx512, avx2 or gmp)\n"),
            kernel);
        return 2;
    }
    // On a terminal every output operation shows at once; elsewhere output is
    // buffered and flushed when the dialogue is about to wait for input (not
    // at each read of what is already there), before the pause, and at exit.
    const bool on_terminal = isatty(STDOUT_FILENO) != 0;
    if (on_terminal) {
        std::cout << std::unitbuf;
    }
    // Outlives main, as std::cin, which reads it, does.
    static LineInput input(std::cout);
    std::cin.rdbuf(&input);
    std::cin.tie(nullptr);
    // Positions in decimal, octal (010) or hexadecimal (0x1A), by prefix.
    std::cin.unsetf(std::ios::basefield);

    std::int32_t pos = 0;
    std::uint64_t reads_before = 0;
    // No number read (text, out of range, end of input) ends it like zero.
    const auto ask = [&] {
        std::cout << "\nDigite ZERO para SAIR OU";
        std::cout << "\nDigite a posicao na serie de Fibo: ";
        reads_before = input.reads();
        return static_cast<bool>(std::cin >> pos) && pos != 0;
    };
    while (ask() && std::cout) {
        show_term(pos);
        getch();
        clrscr();
    }

    // The shell's prompt starts on a row of its own: the last line is ended
    // unless the user's Enter, echoed by the terminal, already ended it.
    if (on_terminal && !(isatty(STDIN_FILENO) != 0 && input.line_ended_since(reads_before))) {
        std::cout << '\n';
    }
    // A dialogue that could not be written is not a success.
    if (!std::cout.flush() || std::ferror(stdout) != 0) {
        report_output_error(errno);
        return 1;
    }
    return 0;
}
