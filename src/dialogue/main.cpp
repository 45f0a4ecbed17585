// Asks for a position in the Fibonacci series and shows its term, exactly,
// until zero or text that is not a number is entered.

#include "console/console.h"
#include "engine/decimal.h"
#include "engine/fibo.h"
#include "engine/thread_pool.h"

#include <gmpxx.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <unistd.h>

int main()
{
    // On a terminal every output operation shows at once, so the result is on
    // screen before the pause; elsewhere output is buffered and flushed before
    // each read (std::cin is tied to std::cout) and at exit.
    if (isatty(STDOUT_FILENO) != 0) {
        std::cout << std::unitbuf;
    }
    // Positions in decimal, octal (010) or hexadecimal (0x1A), by prefix.
    std::cin.unsetf(std::ios::basefield);

    std::int32_t pos = 0;
    std::cout << "\nDigite ZERO para SAIR OU";
    std::cout << "\nDigite a posicao na serie de Fibo: ";
    // No number read (text, out of range, end of input) ends it like zero.
    while (std::cin >> pos && pos != 0 && std::cout) {
        // The powers of ten for the digits are made while the term is computed.
        DecimalPlan plan(fibo_digits(pos), usable_cpus());
        const mpz_class resp = Fibo(pos);
        // operator<< on mpz_class would convert on one thread and copy the
        // digits twice more, which shows in time and memory at large positions.
        const DecimalText digits = to_decimal(resp, plan);
        std::cout << "\nPosicao = " << pos << ", Num. Fibonacci = " << digits.digits;
        getch();
        clrscr();
        std::cout << "\nDigite ZERO para SAIR OU";
        std::cout << "\nDigite a posicao na serie de Fibo: ";
    }

    // A dialogue that could not be written is not a success.
    if (!std::cout.flush() || std::ferror(stdout) != 0) {
        const int error = errno;
        std::cerr << "sarvolt: standard output: " << std::strerror(error) << '\n';
        return 1;
    }
    return 0;
}
