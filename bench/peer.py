"""The dialogue in Python's big integers: doubling, decimal output unlimited."""
import sys


def fib(n):
    # Pair (F(k), F(k+1)) from the top bit down.
    a, b = 0, 1
    for bit in bin(n)[2:]:
        a, b = a * (2 * b - a), a * a + b * b
        if bit == "1":
            a, b = b, a + b
    return a


def main():
    if hasattr(sys, "set_int_max_str_digits"):
        sys.set_int_max_str_digits(0)
    out = sys.stdout
    out.write("\nDigite ZERO para SAIR OU")
    out.write("\nDigite a posicao na serie de Fibo: ")
    for token in sys.stdin.read().split():
        pos = int(token, 0)
        if pos == 0:
            break
        out.write("\nPosicao = %d, Num. Fibonacci = %s" % (pos, fib(pos) if pos >= 3 else 1))
        out.write("\nDigite ZERO para SAIR OU")
        out.write("\nDigite a posicao na serie de Fibo: ")


main()
