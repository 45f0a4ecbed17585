// The program in a real terminal: a private tmux server with an 80x24 pane.

#include "dialogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string first_prompt = "Digite ZERO para SAIR OU";
const std::string second_prompt = "Digite a posicao na serie de Fibo: ";

// The result line as a screen row: without the line break that starts it.
std::string result_row(int position, const std::string& term)
{
    return result_line(std::to_string(position), term).substr(1);
}

// Runs a command without a shell and returns its standard output.
std::string run(const std::vector<std::string>& args)
{
    std::array<int, 2> out{};
    if (pipe2(out.data(), O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    std::array<char, 4096> buffer{};
    for (ssize_t count = 0; (count = read(out[0], buffer.data(), buffer.size())) > 0;) {
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
    close(out[0]);
    waitpid(child, nullptr, 0);
    return text;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process state letter from /proc ('T' stopped, 'Z' ended), or 0 when gone.
char process_state(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '\0' : stat[paren + 2];
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

class Terminal : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("TMUX");
        std::string pattern = (std::filesystem::temp_directory_path() / "sarvolt-tty-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override
    {
        tmux({"kill-server"});
        std::filesystem::remove_all(dir_);
    }

    std::string tmux(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"tmux", "-S", (dir_ / "socket").string(), "-f", "/dev/null"});
        return run(args);
    }

    // Starts the program in the pane under a script that records the terminal's
    // settings before and after it, its pid and its exit status. `shell_before`
    // runs in the program's own shell just before it starts.
    void start(const std::string& redirect = "", const std::string& shell_before = "")
    {
        std::ofstream script(dir_ / "run.sh");
        script << "cd '" << dir_.string() << "'\n"
               << "stty -g > before\n"
               << "sh -c '" << shell_before << " echo $$ > pid; exec " << launcher_ << " \"$0\" " << redirect
               << "' '" << SARVOLT_PATH << "'\n"
               << "echo $? > status\n"
               << "stty -g > after\n"
               << "exec sleep 600\n"; // the screen stays as the program left it
        script.close();
        tmux({"new-session", "-d", "-x", std::to_string(width_), "-y", "24", "sh", (dir_ / "run.sh").string(),
              ";", "set-option", "-g", "status", "off"});
        ASSERT_TRUE(eventually([&] { return !read_file(dir_ / "pid").empty(); }));
        pid_ = std::stoi(read_file(dir_ / "pid"));
        if (redirect.find('>') == std::string::npos) {
            ASSERT_TRUE(eventually([&] { return screen().find("Fibo:") != std::string::npos; })) << screen();
        }
    }

    std::string screen() const { return tmux({"capture-pane", "-p"}); }

    void signal_program(int signal_number) const
    {
        ASSERT_GT(pid_, 1); // never a process group or every process
        kill(pid_, signal_number);
    }

    std::vector<std::string> rows() const
    {
        std::vector<std::string> lines;
        std::istringstream text(screen());
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Whether the screen shows only the prompt, as after a clear.
    bool cleared() const
    {
        return eventually(
            [&] { return rows().size() == 24 && rows()[2] + " " == second_prompt && rows()[4].empty(); });
    }

    bool shows(const std::string& text) const
    {
        return eventually([&] { return screen().find(text) != std::string::npos; });
    }

    void type(const std::string& text) const { tmux({"send-keys", "-l", text}); }
    void press(const std::string& key) const { tmux({"send-keys", key}); }

    std::string tty_settings() const
    {
        const std::string tty = tmux({"display-message", "-p", "#{pane_tty}"});
        return run({"stty", "-F", tty.substr(0, tty.find('\n')), "-a"});
    }

    // The status the script recorded once the program ended.
    std::string status() const
    {
        eventually([&] { return !read_file(dir_ / "after").empty(); });
        const std::string text = read_file(dir_ / "status");
        return text.substr(0, text.find('\n'));
    }

    bool settings_kept() const
    {
        return !read_file(dir_ / "before").empty() && read_file(dir_ / "before") == read_file(dir_ / "after");
    }

    // Whether the pause is on: raw settings stay and the screen keeps the result.
    bool pausing(const std::string& result) const
    {
        std::this_thread::sleep_for(200ms);
        const std::string settings = tty_settings();
        return screen().find(result) != std::string::npos && settings.find("-icanon") != std::string::npos &&
               settings.find("-echo ") != std::string::npos;
    }

    // Waits until the result is shown and the pause has begun: keys typed
    // before that are discarded.
    bool paused_at(const std::string& result) const { return shows(result) && paused_within(10s); }

    // Whether the pause's raw mode is on within `limit`.
    bool paused_within(std::chrono::milliseconds limit) const
    {
        return eventually([&] { return tty_settings().find("-icanon") != std::string::npos; }, limit);
    }

    std::string cursor() const { return tmux({"display-message", "-p", "#{cursor_x},#{cursor_y}"}); }

    // Starts an interactive shell with job control in the pane, its settings
    // recorded, on a cleared screen.
    void start_shell()
    {
        std::ofstream(dir_ / "run.sh") << "cd '" << dir_.string() << "'\n"
                                       << "PS1='$ ' exec bash --norc --noprofile -i\n";
        tmux({"new-session", "-d", "-x", std::to_string(width_), "-y", "24", "sh", (dir_ / "run.sh").string(),
              ";", "set-option", "-g", "status", "off"});
        ASSERT_TRUE(shows("$"));
        type("stty -g > before; clear\n");
        ASSERT_TRUE(eventually([&] { return rows().size() > 1 && rows()[1].empty(); }));
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int width_ = 80;       // of the pane that start() makes
    std::string launcher_; // a command that start() runs the program with
};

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

// A position whose term takes a few seconds on one CPU, so the progress
// line (shown after half a second) is seen on any machine.
constexpr int long_position = 200000000;
// Longer still, for tests that must act while the work goes on.
constexpr int longer_position = 500000000;

// The program runs on one CPU, the first it may use: on many, the terms
// above take a fraction of a second. Built with sanitizers it takes seconds
// on all of them, and minutes on one.
class TerminalProgress : public Terminal {
protected:
    void SetUp() override
    {
        Terminal::SetUp();
#ifndef SARVOLT_SANITIZED
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
        int first = 0;
        while (CPU_ISSET(first, &cpus) == 0) {
            ++first;
        }
        launcher_ = "taskset -c " + std::to_string(first);
#endif
    }

    bool progress_shown() const
    {
        const std::vector<std::string> screen_rows = rows();
        return std::any_of(screen_rows.begin(), screen_rows.end(), [](const std::string& row) {
            return row.find("Calculando: ") != std::string::npos;
        });
    }
};

// With output to a file the screen holds only what was typed: the line is
// drawn on the row after it and erased, the cursor back at that row's start.
TEST_F(TerminalProgress, ShowsDuringALongTermAndIsGoneWhenThePauseStarts)
{
    start("> output");
    type(std::to_string(long_position) + "\n");
    ASSERT_TRUE(eventually([&] { return rows().size() > 1 && rows()[1].rfind("Calculando: ", 0) == 0; }, 60s))
        << screen();
    ASSERT_TRUE(paused_within(300s));
    const std::vector<std::string> screen_rows = rows();
    ASSERT_EQ(screen_rows.size(), 24U);
    EXPECT_EQ(screen_rows[0], std::to_string(long_position));
    for (std::size_t row = 1; row < screen_rows.size(); ++row) {
        EXPECT_EQ(screen_rows[row], "") << "row " << row;
    }
    EXPECT_EQ(cursor(), "0,1\n");
    press("x");
    type("0\n");
    EXPECT_EQ(status(), "0");
    const std::string output = read_file(dir_ / "output");
    const std::string result_start = prompt + result_line(std::to_string(long_position), "");
    EXPECT_EQ(output.substr(0, result_start.size()), result_start);
    EXPECT_EQ(output.find("Calculando"), std::string::npos);
    EXPECT_TRUE(settings_kept());
}

TEST_F(TerminalProgress, WritesNothingWhenStandardErrorIsAFile)
{
    start("> output 2> errors");
    type(std::to_string(long_position) + "\n");
    bool seen = false;
    ASSERT_TRUE(eventually(
        [&] {
            seen = seen || progress_shown();
            return tty_settings().find("-icanon") != std::string::npos;
        },
        300s));
    EXPECT_FALSE(seen) << screen();
    press("x");
    type("0\n");
    EXPECT_EQ(status(), "0");
    EXPECT_EQ(read_file(dir_ / "errors"), "");
}

// The signal's handler erases the line before the signal ends the program:
// the shell's next prompt starts on a clean line.
TEST_F(TerminalProgress, InterruptDuringTheWorkEndsAtOnceWithTheLineErased)
{
    start("> output");
    type(std::to_string(long_position) + "\n");
    ASSERT_TRUE(eventually([&] { return progress_shown(); }, 60s)) << screen();
    signal_program(SIGINT);
    EXPECT_EQ(status(), "130");
    EXPECT_FALSE(progress_shown()) << screen();
    EXPECT_EQ(rows().size() > 1 ? rows()[1] : "", "");
    EXPECT_TRUE(settings_kept());
}

// People press a key during long work to see whether it is alive: that must
// not end the pause the moment the result is written.
TEST_F(TerminalProgress, KeysTypedDuringTheWorkDoNotEndThePause)
{
    start("> output");
    type(std::to_string(longer_position) + "\n");
    ASSERT_TRUE(eventually([&] { return progress_shown(); }, 60s)) << screen();
    type("x");
    press("Enter");
    ASSERT_TRUE(paused_within(300s));
    const std::string one_cycle = prompt + result_line(std::to_string(longer_position), "");
    ASSERT_TRUE(eventually([&] { return read_file(dir_ / "output").size() > one_cycle.size(); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_NE(tty_settings().find("-icanon"), std::string::npos) << "the pause ended by itself";
    EXPECT_EQ(read_file(dir_ / "output").find(prompt, one_cycle.size()), std::string::npos);
    press("y");
    EXPECT_TRUE(eventually(
        [&] { return read_file(dir_ / "output").find(prompt, one_cycle.size()) != std::string::npos; }));
    type("0\n");
    EXPECT_EQ(status(), "0");
    EXPECT_TRUE(settings_kept());
}

// In a narrow pane every redraw stays on its one row, within the width.
TEST_F(TerminalProgress, FitsANarrowTerminalOnOneRow)
{
    width_ = 30;
    start("> output");
    type(std::to_string(long_position) + "\n");
    ASSERT_TRUE(eventually([&] { return progress_shown(); }, 60s)) << screen();
    std::size_t most_rows = 0;
    std::string widest;
    ASSERT_TRUE(eventually(
        [&] {
            std::size_t with_share = 0;
            for (const std::string& row : rows()) {
                if (row.find('%') != std::string::npos) {
                    ++with_share;
                    widest = std::max(widest, row,
                                      [](const auto& a, const auto& b) { return a.size() < b.size(); });
                }
            }
            most_rows = std::max(most_rows, with_share);
            return tty_settings().find("-icanon") != std::string::npos;
        },
        300s));
    EXPECT_EQ(most_rows, 1U) << screen();
    EXPECT_LT(widest.size(), 30U) << widest;
    EXPECT_FALSE(progress_shown()) << screen();
    press("x");
    type("0\n");
    EXPECT_EQ(status(), "0");
}

// Rows that hold anything but the typed position: the progress line, or
// what a narrower terminal wrapped of an older one. (A terminal that
// rewraps may scroll the position's row away.)
std::size_t rows_with_text(const std::vector<std::string>& screen_rows, const std::string& position)
{
    return static_cast<std::size_t>(
        std::count_if(screen_rows.begin(), screen_rows.end(),
                      [&](const std::string& row) { return !row.empty() && row != position; }));
}

// A pane narrowed from 100 columns to 30 while the line's longest form is
// up: the terminal wraps that line onto two rows, and both go before the
// next one is drawn, which then keeps to one row; none is left at the
// pause, or after Ctrl+C.
class TerminalNarrowed : public TerminalProgress, public testing::WithParamInterface<bool> {};

TEST_P(TerminalNarrowed, LeavesOneRowOfProgressAndNoneAtTheEnd)
{
    const bool interrupted = GetParam();
    width_ = 100;
    start("> output");
    type(std::to_string(longer_position) + "\n");
    ASSERT_TRUE(eventually([&] { return screen().find("faltam cerca de") != std::string::npos; }, 60s))
        << screen();
    tmux({"resize-window", "-x", "30"});
    // From the first redraw after the resize, a tenth of a second at most.
    std::size_t most_rows = 0;
    for (int sample = 0; sample < 10 && tty_settings().find("-icanon") == std::string::npos; ++sample) {
        std::this_thread::sleep_for(200ms);
        most_rows = std::max(most_rows, rows_with_text(rows(), std::to_string(longer_position)));
    }
    EXPECT_EQ(most_rows, 1U) << screen();
    if (interrupted) {
        signal_program(SIGINT);
        EXPECT_EQ(status(), "130");
    } else {
        ASSERT_TRUE(paused_within(300s));
    }
    EXPECT_EQ(rows_with_text(rows(), std::to_string(longer_position)), 0U) << screen();
    if (!interrupted) {
        press("x");
        type("0\n");
        EXPECT_EQ(status(), "0");
    }
    EXPECT_TRUE(settings_kept());
}

INSTANTIATE_TEST_SUITE_P(Ends, TerminalNarrowed, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Interrupted") : std::string("Paused");
                         });

// Keys typed while the line is up are not echoed: the terminal's echo is
// off then, and on again, with every other setting, afterwards.
TEST_F(TerminalProgress, KeysTypedDuringTheWorkAreNeverShown)
{
    start("> output");
    type(std::to_string(longer_position) + "\n");
    ASSERT_TRUE(eventually([&] { return progress_shown(); }, 60s)) << screen();
    const std::string during = tty_settings();
    EXPECT_NE(during.find("-echo "), std::string::npos) << during;
    EXPECT_NE(during.find(" icanon"), std::string::npos) << "not yet the pause: " << during;
    type("abc");
    bool seen = false;
    for (int sample = 0; sample < 10; ++sample) {
        std::this_thread::sleep_for(100ms);
        seen = seen || screen().find("abc") != std::string::npos;
    }
    EXPECT_FALSE(seen) << screen();
    ASSERT_TRUE(paused_within(300s));
    EXPECT_EQ(screen().find("abc"), std::string::npos) << screen();
    press("x");
    type("0\n");
    EXPECT_EQ(status(), "0");
    EXPECT_TRUE(settings_kept());
}

// The seconds the line shows: "(12 s" in "Calculando: 42% (12 s, ...)".
int shown_seconds(const std::vector<std::string>& screen_rows)
{
    for (const std::string& row : screen_rows) {
        const std::size_t at = row.find("% (");
        if (row.find("Calculando: ") != std::string::npos && at != std::string::npos &&
            row.find(" s", at) != std::string::npos) {
            return std::stoi(row.substr(at + 3));
        }
    }
    return -1;
}

// Ctrl+Z during the work, under a shell with job control: the line goes
// (with the terminal's ^Z), and after fg it comes back without the stopped
// time in it.
TEST_F(TerminalProgress, StoppedDuringTheWorkErasesTheLineAndLeavesTheStopOutOfItsTimes)
{
    start_shell();
    type(std::string("sh -c 'echo $$ > pid; exec \"$0\" > output' ") + SARVOLT_PATH + "\n");
    ASSERT_TRUE(eventually([&] { return !read_file(dir_ / "pid").empty(); }));
    pid_ = std::stoi(read_file(dir_ / "pid"));
    type(std::to_string(longer_position) + "\n");
    int before_stop = -1;
    ASSERT_TRUE(eventually([&] { return (before_stop = shown_seconds(rows())) >= 0; }, 60s)) << screen();
    const auto first_seen = std::chrono::steady_clock::now();
    press("C-z");
    ASSERT_TRUE(eventually([&] { return process_state(pid_) == 'T'; }));
    ASSERT_TRUE(shows("Stopped"));
    EXPECT_FALSE(progress_shown()) << screen();
    EXPECT_EQ(screen().find("^Z"), std::string::npos) << screen();
    constexpr auto stopped_for = 4s;
    std::this_thread::sleep_for(stopped_for);
    type("fg\n");
    int after_stop = -1;
    ASSERT_TRUE(eventually([&] { return (after_stop = shown_seconds(rows())) >= 0; }, 60s)) << screen();
    const auto since_seen =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - first_seen).count();
    // What the line counted between the two readings is the time the
    // program ran, not the stop; whole seconds, so a second and a half of
    // margin.
    EXPECT_LE(after_stop - before_stop, since_seen - std::chrono::duration<double>(stopped_for).count() + 1.5)
        << screen();
    ASSERT_TRUE(paused_within(300s));
    press("x");
    type("0\n");
    ASSERT_TRUE(eventually([&] { return process_state(pid_) == '\0'; }));
    type("echo $? > status; stty -g > after\n");
    EXPECT_EQ(status(), "0");
    EXPECT_TRUE(settings_kept());
}

#ifdef SARVOLT_SANITIZED
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "sanitizers keep freed memory in quarantine"
#else
#define SKIP_UNDER_SANITIZERS() static_cast<void>(0)
#endif

long resident_kib(pid_t pid)
{
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// A dialogue waiting for a key or a position holds little memory, whatever
// term it showed last.
TEST_F(TerminalProgress, AnIdleDialogueGivesTheTermsMemoryBack)
{
    SKIP_UNDER_SANITIZERS();
    constexpr long idle_limit_kib = 64L * 1024;
    start("> output");
    type(std::to_string(long_position) + "\n");
    ASSERT_TRUE(paused_within(300s));
    EXPECT_LE(resident_kib(pid_), idle_limit_kib) << "during the pause";
    press("x");
    ASSERT_TRUE(eventually([&] { return tty_settings().find(" icanon") != std::string::npos; }));
    EXPECT_LE(resident_kib(pid_), idle_limit_kib) << "at the next prompt";
    type("0\n");
    EXPECT_EQ(status(), "0");
}

} // namespace
