// The command line, through pipes, with the program in a new session.

#include "run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test starts the built program with a list of arguments and checks its standard output,
// standard error and exit status. The same two lines of input are always supplied, so a dialogue
// started by mistake would have a position to answer and would show in the output. Wrong arguments
// come from a table; help, version, a lone `--` and an output that cannot be written have tests of
// their own, which share one helper.
struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string err; // exactly what standard error holds
};

// GoogleTest prints a failing case's parameter with this operator. It finds it by the type's
// namespace, so the two must stay in the same one.
std::ostream& operator<<(std::ostream& out, const ArgumentsCase& c)
{
    return out << c.name;
}

class WrongArguments : public testing::TestWithParam<ArgumentsCase> {};

// Nothing on standard output, one line naming the argument, status 2, and
// no dialogue: the input's positions are never read.
TEST_P(WrongArguments, AreOneLineOnStandardErrorAndStatusTwo)
{
    const ArgumentsCase& c = GetParam();
    ProgramIo io;
    io.arguments = c.arguments;
    const ProgramRun run = run_program("10\n0\n", io);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    // A child that was killed or crashed gives -1 here, so it cannot pass for a refusal.
    EXPECT_EQ(exit_status(run), 2);
}

// The expected text is compared whole, newline included. A lone dash counts as an operand, while
// `---` is an option that matches nothing. In wrong_before_help the first wrong argument decides,
// although a valid option follows it; the quotes around the argument keep even an empty one
// visible in the message.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WrongArguments,
    testing::Values(
        ArgumentsCase{"short_h", {"-h"}, "sarvolt: unrecognized option '-h'; try 'sarvolt --help'\n"},
        ArgumentsCase{
            "unknown_long", {"--bogus"}, "sarvolt: unrecognized option '--bogus'; try 'sarvolt --help'\n"},
        ArgumentsCase{"operand", {"100"}, "sarvolt: extra operand '100'; try 'sarvolt --help'\n"},
        ArgumentsCase{"lone_dash", {"-"}, "sarvolt: extra operand '-'; try 'sarvolt --help'\n"},
        ArgumentsCase{
            "too_short_a_prefix", {"---"}, "sarvolt: unrecognized option '---'; try 'sarvolt --help'\n"},
        // After the end of options an option is an operand.
        ArgumentsCase{"help_after_the_end",
                      {"--", "--help"},
                      "sarvolt: extra operand '--help'; try 'sarvolt --help'\n"},
        ArgumentsCase{
            "operand_after_the_end", {"--", "10"}, "sarvolt: extra operand '10'; try 'sarvolt --help'\n"},
        ArgumentsCase{"longer_than_help",
                      {"--helpme"},
                      "sarvolt: unrecognized option '--helpme'; try 'sarvolt --help'\n"},
        ArgumentsCase{"wrong_before_help",
                      {"--bogus", "--help"},
                      "sarvolt: unrecognized option '--bogus'; try 'sarvolt --help'\n"},
        ArgumentsCase{"empty", {""}, "sarvolt: extra operand ''; try 'sarvolt --help'\n"}),
    [](const testing::TestParamInfo<ArgumentsCase>& info) { return std::string(info.param.name); });

// Without a path, standard output is a pipe whose text comes back in the result's out; with one,
// it goes to that path.
ProgramRun run_with(const std::vector<std::string>& arguments, const std::string& output_path = "")
{
    ProgramIo io;
    io.arguments = arguments;
    io.output_path = output_path;
    return run_program("10\n0\n", io);
}

TEST(Options, HelpShowsUsageAndOptionsAndEndsWithStatusZero)
{
    // `--he` checks that a prefix of the option is enough. In the last list `--help` comes first
    // and wins, so the wrong option after it raises no error.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"--help"}, {"--he"}, {"--help", "--bogus"}}) {
        const ProgramRun run = run_with(arguments);
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the output begins with this line.
        EXPECT_EQ(run.out.rfind("Usage: sarvolt [OPTION]\n", 0), 0U) << run.out;
        EXPECT_NE(run.out.find("--version"), std::string::npos);
        EXPECT_NE(run.out.find("man sarvolt"), std::string::npos);
        EXPECT_EQ(run.out.find("Digite"), std::string::npos); // no dialogue
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(exit_status(run), 0);
    }
}

// `--` alone ends the options and runs the dialogue, as no argument does.
TEST(Options, TheEndOfOptionsAloneRunsTheDialogue)
{
    const ProgramRun plain = run_with({});
    const ProgramRun ended = run_with({"--"});
    // Comparing the two runs alone would also pass if both printed nothing; the known term, F(10)
    // = 55, shows that the dialogue really answered.
    EXPECT_NE(ended.out.find("Posicao = 10, Num. Fibonacci = 55"), std::string::npos) << ended.out;
    EXPECT_EQ(ended.out, plain.out);
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(exit_status(ended), 0);
}

TEST(Options, VersionIsTheProjectsWithItsLicence)
{
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"--version"}, {"--v"}}) {
        const ProgramRun run = run_with(arguments);
        // SARVOLT_VERSION must be a string literal, as it is joined to its neighbours at compile
        // time. The newline makes the version the end of the first line, so a longer one that
        // merely begins alike does not match.
        EXPECT_EQ(run.out.rfind("sarvolt " SARVOLT_VERSION "\n", 0), 0U) << run.out;
        EXPECT_NE(run.out.find("GPL-3.0-or-later"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(exit_status(run), 0);
    }
}

TEST(Options, UnwritableOutputIsReportedAsFailure)
{
    for (const char* option : {"--help", "--version"}) {
        // On Linux each write to /dev/full fails with ENOSPC, whose text ends the expected
        // message. Status 1 sets this failure apart from the 2 of a wrong argument.
        const ProgramRun run = run_with({option}, "/dev/full");
        EXPECT_EQ(run.err, "sarvolt: standard output: No space left on device\n") << option;
        EXPECT_EQ(exit_status(run), 1) << option;
    }
}

} // namespace
