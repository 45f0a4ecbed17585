// The dialogue with the term from GMP's own routine, written by mpz_out_str:
// the practical limit for the program's speed and memory.

#include <gmp.h>

#include <cstdio>
#include <iostream>

int main()
{
    std::cin.unsetf(std::ios::basefield);
    long pos = 0;
    std::fputs("\nDigite ZERO para SAIR OU", stdout);
    std::fputs("\nDigite a posicao na serie de Fibo: ", stdout);
    while (std::fflush(stdout) == 0 && std::cin >> pos && pos != 0) {
        mpz_t term;
        mpz_init(term);
        mpz_fib_ui(term, pos < 1 ? 1UL : static_cast<unsigned long>(pos));
        std::printf("\nPosicao = %ld, Num. Fibonacci = ", pos);
        mpz_out_str(stdout, 10, term);
        mpz_clear(term);
        std::fputs("\nDigite ZERO para SAIR OU", stdout);
        std::fputs("\nDigite a posicao na serie de Fibo: ", stdout);
    }
    return 0;
}
