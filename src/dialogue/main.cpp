// Asks for a position in the Fibonacci series and shows its term, exactly,
// until zero or text that is not a number is entered.

#include "console/console.h"
#include "console/progress.h"
#include "dialogue/line_input.h"
#include "dialogue/options.h"
#include "engine/decimal.h"
#include "engine/fibo.h"
#include "engine/memory.h"
#include "engine/thread_pool.h"
#include "engine/work.h"

#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <span>
#include <utility>

#include <unistd.h>

namespace {

// Work below this shows no progress line and starts no thread for one: a
// tenth of a second on one thread (a unit is about 21 ns).
constexpr double progress_min_work = 5e6;

// The position whose term is being computed, for the message when memory
// runs out: the allocation hooks that report it take no context.
std::int32_t computing = 0;

// What the user already has stays written; then one line, and status 1.
// Several threads may run out at once: the first one reports, the others
// wait for its exit.
[[noreturn]] void out_of_memory()
{
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) {
        for (;;) {
            pause();
        }
    }
    erase_progress_line();
    std::cout.flush();
    std::array<char, 96> message{};
    const int length = std::snprintf(message.data(), message.size(),
                                     "sarvolt: not enough memory for the term at position %d\n", computing);
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, message.data(), static_cast<std::size_t>(std::max(0, length)));
    _exit(1);
}

void write_result(std::int32_t pos, const DecimalText& digits)
{
    std::cout << "\nPosicao = " << pos << ", Num. Fibonacci = " << digits.digits;
}

// Computes the term at `pos` and writes the result line. Everything the term
// took goes before the return, so none of it is held through the pause.
void show_term(std::int32_t pos)
{
    computing = pos;
    if (small_term(pos)) {
        write_result(pos, to_decimal(Fibo(pos), 1));
        return;
    }
    const unsigned threads = usable_cpus();
    const double work = fibo_work(pos, threads) + decimal_work(fibo_digits(pos), threads);
    std::optional<ProgressLine> progress;
    if (work >= progress_min_work) {
        const double start = work_snapshot().done;
        progress.emplace([start, work](double seconds) { return share_done(start, work, seconds); });
    }
    prepare_memory_for(fibo_limbs(pos));
    // The powers of ten for the digits are made while the term is computed.
    DecimalPlan plan(fibo_digits(pos), threads);
    mpz_class resp = Fibo(pos);
    prepare_memory_for_digits(fibo_limbs(pos));
    // operator<< on mpz_class would convert on one thread and copy the
    // digits twice more, which shows in time and memory at large
    // positions; the term itself is given up to the conversion.
    const DecimalText digits = to_decimal(std::move(resp), plan);
    if (progress) {
        progress->finish(); // gone before the result is written
    }
    write_result(pos, digits);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1) {
        return answer_arguments(std::span(argv, static_cast<std::size_t>(argc)).subspan(1));
    }
    guard_memory(out_of_memory);
    // On a terminal every output operation shows at once; elsewhere output is
    // buffered and flushed before each read (std::cin is tied to std::cout),
    // before the pause, and at exit.
    const bool on_terminal = isatty(STDOUT_FILENO) != 0;
    if (on_terminal) {
        std::cout << std::unitbuf;
    }
    // Outlives main, as std::cin, which reads it, does.
    static LineInput input;
    std::cin.rdbuf(&input);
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
        return_memory_after(fibo_limbs(pos));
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
        const int error = errno;
        std::cerr << "sarvolt: standard output: " << std::strerror(error) << '\n';
        return 1;
    }
    return 0;
}
