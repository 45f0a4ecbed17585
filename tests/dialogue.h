// The dialogue's texts as a user sees them, for building expected output.
#pragma once

#include <string>
#include <string_view>

inline const std::string prompt = "\nDigite ZERO para SAIR OU\nDigite a posicao na serie de Fibo: ";

inline std::string result_line(std::string_view position, std::string_view term)
{
    return "\nPosicao = " + std::string(position) + ", Num. Fibonacci = " + std::string(term);
}
