// Random keyboard-like input against a model of the dialogue written here:
// the reading rules for a position, the four texts, and terms from GMP's own
// routine.

#include "dialogue.h"
#include "run_program.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

bool is_blank(char c)
{
    return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos;
}

int digit_value(char c, int base)
{
    const std::string_view digits = "0123456789abcdef";
    const std::size_t at = digits.find(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
    return at != std::string_view::npos && static_cast<int>(at) < base ? static_cast<int>(at) : -1;
}

// Reads one position at `at` as the dialogue does; nothing when no number is
// read (not a number, out of 32-bit range, end of input).
std::optional<std::int32_t> read_position(std::string_view input, std::size_t& at)
{
    while (at < input.size() && is_blank(input[at])) {
        ++at;
    }
    bool negative = false;
    if (at < input.size() && (input[at] == '+' || input[at] == '-')) {
        negative = input[at] == '-';
        ++at;
    }
    int base = 10;
    bool have_digit = false;
    if (at < input.size() && input[at] == '0') {
        ++at;
        if (at < input.size() && (input[at] == 'x' || input[at] == 'X')) {
            ++at;
            base = 16;
        } else {
            base = 8;
            have_digit = true; // the 0 itself: "08" is 0, with "8" left
        }
    }
    mpz_class value = 0;
    for (; at < input.size() && digit_value(input[at], base) >= 0; ++at) {
        value = value * base + digit_value(input[at], base);
        have_digit = true;
    }
    if (!have_digit) {
        return std::nullopt;
    }
    if (negative) {
        value = -value;
    }
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value.get_si());
}

std::string expected_output(std::string_view input)
{
    std::string out = prompt;
    std::size_t at = 0;
    for (auto position = read_position(input, at); position && *position != 0;
         position = read_position(input, at)) {
        mpz_class term = 1;
        if (*position > 0) {
            mpz_fib_ui(term.get_mpz_t(), static_cast<unsigned long>(*position));
        }
        out += result_line(std::to_string(*position), term.get_str()) + prompt;
    }
    return out;
}

// Keyboard-like tokens: an optional sign and base prefix, one to three
// digits, sometimes something that is not a digit, then a blank. A token has
// at most three digits, so positions stay small.
std::string random_input(std::mt19937& random)
{
    const auto pick = [&random](std::string_view choices) {
        return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
    };
    const auto chance = [&random](int in) { return std::uniform_int_distribution(0, in - 1)(random) == 0; };
    const std::array<std::string_view, 7> junk{"a", "F", ".", "x", "+", "\xc3\xa7", "\xc3\xa9"};
    std::string input;
    const int tokens = std::uniform_int_distribution(1, 10)(random);
    for (int i = 0; i < tokens; ++i) {
        if (chance(4)) {
            input += pick("+-");
        }
        if (chance(4)) {
            input += chance(2) ? "0x" : chance(2) ? "0X" : "0";
        }
        const int digits = std::uniform_int_distribution(chance(8) ? 0 : 1, 3)(random);
        for (int d = 0; d < digits; ++d) {
            input += pick(chance(3) ? "0123456789abcdefABCDEF" : "0123456789");
        }
        if (chance(6)) {
            input += junk[std::uniform_int_distribution<std::size_t>(0, junk.size() - 1)(random)];
        }
        input += pick(" \t\n\n\r");
    }
    return input;
}

TEST(DialogueModel, RandomInputMatchesTheModelAndEndsWithStatusZero)
{
    const char* seed_text = std::getenv("SARVOLT_FUZZ_SEED");
    const unsigned seed =
        seed_text != nullptr ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 2026U;
    std::mt19937 random(seed);
    for (int i = 0; i < 300; ++i) {
        const std::string input = random_input(random);
        const ProgramRun run = run_program(input);
        ASSERT_EQ(exit_status(run), 0) << "seed " << seed << ", input " << testing::PrintToString(input);
        ASSERT_EQ(run.out, expected_output(input))
            << "seed " << seed << ", input " << testing::PrintToString(input);
    }
}

} // namespace
