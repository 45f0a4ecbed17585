// The dialogue with the term from GMP's own routine, in C's stdio: scanf
// reads the positions (%li takes the same prefixes for the base), printf
// and mpz_out_str write, and stdout's buffer goes out when full or at the
// end. The practical limit for the program's speed and memory.

#include <gmp.h>

#include <cstdio>

int main()
{
    long pos = 0;
    std::fputs("\nDigite ZERO para SAIR OU", stdout);
    std::fputs("\nDigite a posicao na serie de Fibo: ", stdout);
    while (std::scanf("%li", &pos) == 1 && pos != 0) {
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
