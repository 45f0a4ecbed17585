// The program in a real terminal: the screen, the key pause, the clear,
// the end, signals, stops and hangups.

#include "terminal.h"

namespace {

using namespace terminal_tests;

TEST_F(Terminal, ScreenAfterAClearHoldsThePromptTheTypedNumberAndTheResult)
{
    start();
    type("5\n");
    ASSERT_TRUE(paused_at(result_row(5, "5")));
    press("x");
    ASSERT_TRUE(cleared());
    type("7\n");
    ASSERT_TRUE(shows(result_row(7, "13")));
    const std::vector<std::string> screen_rows = rows();
    ASSERT_EQ(screen_rows.size(), 24U);
    EXPECT_EQ(screen_rows[0], "");
    EXPECT_EQ(screen_rows[1], first_prompt);
    EXPECT_EQ(screen_rows[2], second_prompt + "7");
    EXPECT_EQ(screen_rows[3], "");
    EXPECT_EQ(screen_rows[4], result_row(7, "13"));
    for (std::size_t row = 5; row < screen_rows.size(); ++row) {
        EXPECT_EQ(screen_rows[row], "") << "row " << row;
    }
    EXPECT_EQ(cursor(), std::to_string(result_row(7, "13").size()) + ",4\n");
}

TEST_F(Terminal, PauseWaitsWithEchoAndSignalKeysOffAndRestoresTheSettings)
{
    start();
    type("7\n");
    ASSERT_TRUE(shows(result_row(7, "13")));
    ASSERT_TRUE(pausing(result_row(7, "13")));
    const std::string settings = tty_settings();
    for (const char* flag : {"-isig", "-iexten", "-ixon", "-icrnl"}) {
        EXPECT_NE(settings.find(flag), std::string::npos) << flag;
    }
    press("q");
    ASSERT_TRUE(cleared());
    EXPECT_EQ(screen().find('q'), std::string::npos);
    EXPECT_NE(tty_settings().find(" icanon"), std::string::npos);
    type("0\n");
    EXPECT_EQ(status(), "0");
    EXPECT_TRUE(settings_kept());
}

// Positions typed ahead on one line; each key must end exactly one pause, so
// after key i the result for position i + 1 waits for the next key.
TEST_F(Terminal, EachKeyEndsExactlyOnePause)
{
    const std::vector<std::string> keys{"F5",
                                        "Up",
                                        "C-Up",
                                        "M-a",
                                        "Escape",
                                        "C-c",
                                        "C-z",
                                        "C-\\",
                                        "C-s",
                                        "Enter",
                                        "Home",
                                        "BTab",
                                        "F1",
                                        "PPage",
                                        "\xc3\xa7" /* ç */,
                                        "\xe2\x82\xac" /* € */,
                                        "\xf0\x9f\x98\x80" /* emoji */,
                                        "\xc3\xa9" /* é */};
    start();
    std::string line;
    for (std::size_t position = 1; position <= keys.size() + 1; ++position) {
        line += std::to_string(position) + " ";
    }
    type(line + "\n");
    std::vector<std::string> terms{"1", "1"};
    while (terms.size() < keys.size() + 1) {
        terms.push_back(
            std::to_string(std::stoll(terms[terms.size() - 1]) + std::stoll(terms[terms.size() - 2])));
    }
    ASSERT_TRUE(paused_at(result_row(1, terms[0])));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        if (static_cast<unsigned char>(key[0]) >= 0x80) {
            type(key);
        } else {
            press(key);
        }
        const auto position = static_cast<int>(i + 2);
        ASSERT_TRUE(shows(result_row(position, terms[i + 1]))) << "after " << key << "\n" << screen();
        EXPECT_TRUE(pausing(result_row(position, terms[i + 1]))) << "after " << key << "\n" << screen();
    }
    press("x");
    ASSERT_TRUE(cleared());
    type("0\n");
    EXPECT_EQ(status(), "0");
    EXPECT_TRUE(settings_kept());
}

TEST_F(Terminal, InputFromAFileWithKeysFromTheTerminal)
{
    std::ofstream(dir_ / "input") << "7\n9\n0\n";
    start("< input");
    ASSERT_TRUE(shows(result_row(7, "13")));
    ASSERT_TRUE(pausing(result_row(7, "13")));
    press("x");
    ASSERT_TRUE(shows(result_row(9, "34")));
    ASSERT_TRUE(pausing(result_row(9, "34")));
    press("x");
    EXPECT_EQ(status(), "0");
    EXPECT_TRUE(settings_kept());
    // Nothing was echoed after the last prompt, so the program ended its line.
    EXPECT_EQ(cursor(), "0,3\n");
}

// Through a pipe (tee, a pager) the output is buffered: it must still be on
// the screen while the pause waits.
TEST_F(Terminal, OutputThroughAPipeShowsTheResultDuringThePause)
{
    start("| cat");
    type("30\n");
    ASSERT_TRUE(paused_at(result_row(30, "832040"))) << screen();
    EXPECT_TRUE(pausing(result_row(30, "832040")));
    press("x");
    ASSERT_TRUE(cleared());
    type("0\n");
    EXPECT_EQ(status(), "0");
    EXPECT_TRUE(settings_kept());
}

struct EndCase {
    const char* name;
    const char* typed; // literal text, then
    const char* key;   // a key by name, or ""
    int paused_at = 0; // a position whose result waits for a key first, or 0
    const char* term = "";
};

std::ostream& operator<<(std::ostream& out, const EndCase& c)
{
    return out << c.name;
}

class TerminalEnd : public Terminal, public testing::WithParamInterface<EndCase> {};

// The shell's next prompt must start on a row of its own, right below the
// program's prompt line: never on it, and with no blank row between.
TEST_P(TerminalEnd, LeavesTheCursorAtTheStartOfTheRowBelowThePrompt)
{
    const EndCase& c = GetParam();
    start();
    type(c.typed);
    if (c.paused_at != 0) {
        ASSERT_TRUE(paused_at(result_row(c.paused_at, c.term)));
        press("x");
    }
    if (*c.key != '\0') {
        press(c.key);
    }
    EXPECT_EQ(status(), "0");
    EXPECT_EQ(cursor(), "0,3\n") << screen();
    EXPECT_TRUE(settings_kept());
}

INSTANTIATE_TEST_SUITE_P(Ends, TerminalEnd,
                         testing::Values(EndCase{"zero_and_enter", "0\n", ""},
                                         EndCase{"text_and_enter", "abc\n", ""},
                                         EndCase{"end_of_input", "", "C-d"},
                                         EndCase{"text_after_a_number", "12abc\n", "", 12, "144"},
                                         EndCase{"zero_after_a_number", "7 0\n", "", 7, "13"}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Terminal, ZeroEndsWithStatusZeroAndNoClear)
{
    start();
    type("5\n");
    ASSERT_TRUE(paused_at(result_row(5, "5")));
    press("x");
    ASSERT_TRUE(cleared());
    type("0\n");
    EXPECT_EQ(status(), "0");
    const std::vector<std::string> screen_rows = rows();
    ASSERT_GE(screen_rows.size(), 3U);
    EXPECT_EQ(screen_rows[1], first_prompt);
    EXPECT_EQ(screen_rows[2], second_prompt + "0");
    EXPECT_TRUE(settings_kept());
}

struct TermCase {
    const char* name;
    const char* shell_before; // sets TERM for the program
    bool clears;
};

std::ostream& operator<<(std::ostream& out, const TermCase& c)
{
    return out << c.name;
}

class TerminalType : public Terminal, public testing::WithParamInterface<TermCase> {};

TEST_P(TerminalType, ClearsWithTheTerminalsOwnStringOrNotAtAll)
{
    // Lines scrolled off first, to see that the clear keeps the scrollback.
    start("", std::string("seq 60; ") + GetParam().shell_before);
    type("5\n");
    ASSERT_TRUE(paused_at(result_row(5, "5")));
    const auto history = [&] { return std::stoi(tmux({"display-message", "-p", "#{history_size}"})); };
    const int history_before = history();
    ASSERT_GT(history_before, 0);
    press("x");
    if (GetParam().clears) {
        EXPECT_TRUE(cleared()) << screen();
        EXPECT_GE(history(), history_before);
    } else {
        // Not cleared: the next prompt follows the result on the next row.
        EXPECT_TRUE(eventually([&] {
            const std::vector<std::string> screen_rows = rows();
            const auto at = std::find(screen_rows.begin(), screen_rows.end(), result_row(5, "5"));
            return at != screen_rows.end() && at + 1 != screen_rows.end() && *(at + 1) == first_prompt;
        })) << screen();
    }
    type("0\n");
    EXPECT_EQ(status(), "0");
}

INSTANTIATE_TEST_SUITE_P(Types, TerminalType,
                         testing::Values(TermCase{"xterm", "TERM=xterm-256color; export TERM;", true},
                                         TermCase{"screen", "TERM=screen; export TERM;", true},
                                         TermCase{"unknown", "TERM=no-such-terminal; export TERM;", true},
                                         TermCase{"unset", "unset TERM;", true},
                                         TermCase{"dumb", "TERM=dumb; export TERM;", false}),
                         [](const testing::TestParamInfo<TermCase>& info) {
                             return std::string(info.param.name);
                         });

// Output to a file, keys and the clear at the terminal.
TEST_F(Terminal, RedirectedOutputHoldsOnlyTheDialoguesTexts)
{
    start("> output");
    type("7\n");
    ASSERT_TRUE(pausing("7"));
    press("x");
    type("0\n");
    EXPECT_EQ(status(), "0");
    EXPECT_EQ(read_file(dir_ / "output"), prompt + result_line("7", "13") + prompt);
}

struct SignalCase {
    int signal_number;
    const char* status;
};

std::ostream& operator<<(std::ostream& out, const SignalCase& c)
{
    return out << "SIG" << sigabbrev_np(c.signal_number);
}

class TerminalSignal : public Terminal, public testing::WithParamInterface<SignalCase> {};

TEST_P(TerminalSignal, DuringThePauseRestoresTheSettingsAndDiesByTheSignal)
{
    start();
    type("7\n");
    ASSERT_TRUE(shows(result_row(7, "13")));
    ASSERT_TRUE(pausing(result_row(7, "13")));
    signal_program(GetParam().signal_number);
    EXPECT_EQ(status(), GetParam().status);
    EXPECT_TRUE(settings_kept());
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignal,
                         testing::Values(SignalCase{SIGTERM, "143"}, SignalCase{SIGHUP, "129"},
                                         SignalCase{SIGQUIT, "131"}, SignalCase{SIGINT, "130"}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return std::string(sigabbrev_np(info.param.signal_number));
                         });

// Under a shell with job control, where a stop really stops the program.
TEST_F(Terminal, StoppedDuringThePauseAndBroughtBackTakesOneUnechoedKey)
{
    start_shell();
    type(std::string("sh -c 'echo $$ > pid; exec \"$0\"' ") + SARVOLT_PATH + "\n");
    ASSERT_TRUE(shows("Fibo:"));
    pid_ = std::stoi(read_file(dir_ / "pid"));
    type("7 9\n");
    ASSERT_TRUE(shows(result_row(7, "13")));
    ASSERT_TRUE(pausing(result_row(7, "13")));

    signal_program(SIGTSTP);
    ASSERT_TRUE(eventually([&] { return process_state(pid_) == 'T'; }));
    ASSERT_TRUE(shows("Stopped"));
    type("fg\n");
    ASSERT_TRUE(eventually([&] { return process_state(pid_) != 'T'; }));
    ASSERT_TRUE(pausing(result_row(7, "13")));
    press("F5");
    ASSERT_TRUE(shows(result_row(9, "34")));
    EXPECT_TRUE(pausing(result_row(9, "34")));
    press("x");
    ASSERT_TRUE(cleared());
    type("0\n");
    ASSERT_TRUE(eventually([&] { return process_state(pid_) == '\0'; }));
    type("echo $? > status; stty -g > after\n");
    EXPECT_EQ(status(), "0");
    EXPECT_TRUE(settings_kept());
}

class TerminalHangup : public Terminal, public testing::WithParamInterface<bool> {};

// The window closes during the pause, with SIGHUP ignored (as under nohup) or not.
TEST_P(TerminalHangup, DuringThePauseEndsTheProgramPromptly)
{
    // Twice in CI the sanitized program was still running (state R) 30 s
    // after the hang-up, in its exit: the leak check's stop-the-world, which
    // spins while its helper runs, is the part that can. Leaks are checked
    // by the other tests.
    const std::string no_leak_check = "export ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\";";
    start("", no_leak_check + (GetParam() ? "trap \"\" HUP;" : ""));
    type("7\n");
    ASSERT_TRUE(shows(result_row(7, "13")));
    ASSERT_TRUE(pausing(result_row(7, "13")));
    tmux({"kill-pane"});
    // Promptly, but a sanitized build among fifteen others can take seconds
    // to exit.
    EXPECT_TRUE(eventually(
        [&] {
            const char state = process_state(pid_);
            return state == '\0' || state == 'Z';
        },
        30s))
        << "state " << process_state(pid_);
}

INSTANTIATE_TEST_SUITE_P(Hangup, TerminalHangup, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("HupIgnored") : std::string("HupDefault");
                         });

} // namespace
