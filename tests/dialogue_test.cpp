// The dialogue through pipes, with the program in a new session.

#include "dialogue.h"
#include "engine/base/tuning.h"
#include "positions.h"
#include "run_program.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>

namespace {

struct DialogueCase {
    const char* name;
    std::string input;
    std::vector<std::pair<std::string, std::string>> cycles; // position shown, term shown
};

std::ostream& operator<<(std::ostream& out, const DialogueCase& c)
{
    return out << c.name;
}

class Dialogue : public testing::TestWithParam<DialogueCase> {};

TEST_P(Dialogue, WritesExactlyTheTextsAndEndsWithStatusZero)
{
    const DialogueCase& c = GetParam();
    std::string expected = prompt;
    for (const auto& [position, term] : c.cycles) {
        expected += result_line(position, term) + prompt;
    }
    const ProgramRun run = run_program(c.input);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(exit_status(run), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Dialogue,
    testing::Values(
        // Zero in its spellings ends at once.
        DialogueCase{"zero", "0\n", {}}, DialogueCase{"minus_zero", "-0\n", {}},
        DialogueCase{"plus_zero", "+0\n", {}}, DialogueCase{"double_zero", "00\n", {}},
        DialogueCase{"hex_zero", "0x0\n", {}},
        // A 0 before a digit that is not octal reads as 0.
        DialogueCase{"zero_eight", "08\n", {}}, DialogueCase{"zero_nine", "09\n", {}},
        // Text that is not a number ends it like zero.
        DialogueCase{"letters", "abc\n", {}}, DialogueCase{"sign_then_blank", "- 5\n", {}},
        DialogueCase{"hex_without_digit", "0xg\n", {}}, DialogueCase{"point_first", ".5\n", {}},
        // Bases and signs; the position shown is the value read.
        DialogueCase{"octal", "010\n", {{"8", "21"}}},
        DialogueCase{"hexadecimal", "0x1A\n", {{"26", "121393"}}},
        DialogueCase{"hexadecimal_upper_prefix", "0X1a\n0\n", {{"26", "121393"}}},
        DialogueCase{"negative", "-5\n", {{"-5", "1"}}}, DialogueCase{"plus_sign", "+7\n0\n", {{"7", "13"}}},
        // Several cycles, and the first terms.
        DialogueCase{"several_cycles",
                     "1\n2\n3\n4\n10\n20\n0\n",
                     {{"1", "1"}, {"2", "1"}, {"3", "2"}, {"4", "3"}, {"10", "55"}, {"20", "6765"}}},
        DialogueCase{"past_32_bits",
                     "46\n47\n48\n0\n",
                     {{"46", "1836311903"}, {"47", "2971215073"}, {"48", "4807526976"}}},
        // The rest of a line is taken by the next read.
        DialogueCase{"two_on_a_line", "7 9\n0\n", {{"7", "13"}, {"9", "34"}}},
        DialogueCase{"number_then_letters", "12abc\n5\n", {{"12", "144"}}},
        DialogueCase{"decimal_point", "3.5\n", {{"3", "2"}}},
        DialogueCase{"zero_ends_mid_line", "6 0 7\n", {{"6", "8"}}},
        // Blank lines and carriage returns are white space.
        DialogueCase{"blank_lines", "\n\n \t\v\f\r 4\n0\n", {{"4", "3"}}},
        DialogueCase{"crlf_lines", "7\r\n0\r\n", {{"7", "13"}}},
        // End of input before a zero ends it.
        DialogueCase{"empty_input", "", {}}, DialogueCase{"only_blanks", "\n \n", {}},
        DialogueCase{"no_zero", "5\n6\n", {{"5", "5"}, {"6", "8"}}},
        DialogueCase{"no_final_newline", "5", {{"5", "5"}}},
        // Numbers outside 32 bits read as no number.
        DialogueCase{"just_above_range", "2147483648\n", {}},
        DialogueCase{"just_below_range", "-2147483649\n", {}},
        DialogueCase{"would_wrap_to_one", "4294967297\n", {}},
        DialogueCase{"hex_above_range", "0x80000000\n", {}},
        DialogueCase{"after_a_cycle", "5\n99999999999\n7\n", {{"5", "5"}}},
        DialogueCase{"smallest_position", "-2147483648\n0\n", {{"-2147483648", "1"}}}),
    [](const testing::TestParamInfo<DialogueCase>& info) { return std::string(info.param.name); });

// Every "Posicao = P, Num. Fibonacci = T" in the output, in order.
std::vector<std::pair<std::string, std::string>> results(const std::string& out)
{
    const std::string before_position = "\nPosicao = ";
    const std::string before_term = ", Num. Fibonacci = ";
    std::vector<std::pair<std::string, std::string>> found;
    for (std::size_t at = out.find(before_position); at != std::string::npos;
         at = out.find(before_position, at + 1)) {
        const std::size_t position = at + before_position.size();
        const std::size_t comma = out.find(before_term, position);
        const std::size_t term = comma + before_term.size();
        const std::size_t end = out.find('\n', term);
        found.emplace_back(out.substr(position, comma - position), out.substr(term, end - term));
    }
    return found;
}

std::string reference_term(unsigned long position)
{
    mpz_class term;
    mpz_fib_ui(term.get_mpz_t(), position);
    return term.get_str();
}

void expect_terms(const std::vector<unsigned long>& positions)
{
    std::string input;
    for (const unsigned long position : positions) {
        input += std::to_string(position) + "\n";
    }
    const ProgramRun run = run_program(input + "0\n");
    ASSERT_EQ(exit_status(run), 0);
    const auto shown = results(run.out);
    ASSERT_EQ(shown.size(), positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        EXPECT_EQ(shown[i].first, std::to_string(positions[i]));
        EXPECT_EQ(shown[i].second, reference_term(positions[i])) << "position " << positions[i];
    }
}

TEST(Terms, MatchTheLibraryAtEveryPositionUpToFiveHundred)
{
    std::vector<unsigned long> positions;
    for (unsigned long position = 1; position <= 500; ++position) {
        positions.push_back(position);
    }
    expect_terms(positions);
}

// Powers of two and all-ones positions take each branch of the bit steps.
TEST(Terms, MatchTheLibraryAtLargePositions)
{
    expect_terms({999999, 1000000, 1000001, 1U << 20U, (1U << 20U) - 1, 1234567});
}

// Terms just below and just above each size from which the engine changes
// its way: threads at all, the transform's products, the split on one CPU.
TEST(Terms, MatchTheLibraryAcrossTheEnginesThresholds)
{
    std::vector<unsigned long> positions;
    for (const long limbs : {paired_squaring_threshold_limbs, parallel_decimal_threshold_limbs,
                             threaded_transform_threshold_limbs, one_thread_decimal_threshold_limbs}) {
        // 200 positions are about 2 limbs.
        const auto at = static_cast<unsigned long>(position_of_limbs(static_cast<double>(limbs)));
        positions.push_back(at - 200);
        positions.push_back(at + 200);
    }
    expect_terms(positions);
}

// Faults around the program.

// An address-space limit cannot be set under AddressSanitizer, whose shadow
// memory alone is terabytes of it.
#ifdef SARVOLT_SANITIZED
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "address-space limits do not apply under sanitizers"
#else
#define SKIP_UNDER_SANITIZERS() static_cast<void>(0)
#endif

TEST(Faults, TooLittleMemoryForTheTermIsOneLineAndStatusOne)
{
    SKIP_UNDER_SANITIZERS();
    ProgramIo io;
    io.address_space_bytes = 400UL << 20;
    const ProgramRun run = run_program("1000000000\n0\n", io);
    EXPECT_EQ(exit_status(run), 1);
    EXPECT_EQ(run.err, "sarvolt: not enough memory for the term at position 1000000000\n");
    EXPECT_EQ(run.out, prompt); // what was written stays written
}

// Room for the term's own numbers, if not for a thread a CPU: the workers
// that can start do the work, and the term is exact.
TEST(Faults, ALimitWithRoomForTheTermStillGivesTheExactTerm)
{
    SKIP_UNDER_SANITIZERS();
    ProgramIo io;
    io.address_space_bytes = 120UL << 20;
    const ProgramRun run = run_program("10000000\n0\n", io);
    EXPECT_EQ(exit_status(run), 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, prompt + result_line("10000000", reference_term(10000000)) + prompt);
}

TEST(Faults, UnwritableOutputIsReportedAsFailure)
{
    ProgramIo io;
    io.output_path = "/dev/full";
    const ProgramRun run = run_program("5\n0\n", io);
    EXPECT_NE(exit_status(run), 0);
    EXPECT_EQ(run.err, "sarvolt: standard output: No space left on device\n");
}

TEST(Faults, ClosedInputEndsLikeEndOfInput)
{
    ProgramIo io;
    io.input = ProgramIo::Input::closed;
    const ProgramRun run = run_program("", io);
    EXPECT_EQ(run.out, prompt);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(exit_status(run), 0);
}

TEST(Faults, UnreadableInputEndsLikeEndOfInput)
{
    ProgramIo io;
    io.input = ProgramIo::Input::path;
    io.input_path = "/";
    const ProgramRun run = run_program("", io);
    EXPECT_EQ(run.out, prompt);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(exit_status(run), 0);
}

} // namespace
