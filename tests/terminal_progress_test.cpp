// The program in a real terminal during long work: the progress line, keys
// typed meanwhile, resizes, signals and stops, and the memory kept after.

#include "terminal.h"

namespace {

using namespace terminal_tests;

// With output to a file the screen holds only what was typed: the line is
// drawn on the row after it and erased, the cursor back at that row's start.
TEST_F(TerminalProgress, ShowsDuringALongTermAndIsGoneWhenThePauseStarts)
{
    start("> output");
    type(std::to_string(long_position) + "\n");
    ASSERT_TRUE(eventually([&] { return rows().size() > 1 && rows()[1].rfind("Calculando: ", 0) == 0; }, 60s))
        << screen();
    ASSERT_TRUE(paused_within(work_limit));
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
        work_limit));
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
    ASSERT_TRUE(paused_within(work_limit));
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
        work_limit));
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
        ASSERT_TRUE(paused_within(work_limit));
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
    ASSERT_TRUE(paused_within(work_limit));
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
    constexpr int stopped_seconds = 10;
    std::this_thread::sleep_for(std::chrono::seconds(stopped_seconds));
    type("fg\n");
    int after_stop = -1;
    ASSERT_TRUE(eventually([&] { return (after_stop = shown_seconds(rows())) >= 0; }, 60s)) << screen();
    const auto since_seen =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - first_seen).count();
    // Between the two readings the program ran for well under a second or
    // two, and stood stopped for ten: counted, the stop would show as ten
    // seconds more. Judged at half the stop, so no second either way tips it.
    EXPECT_LT(after_stop - before_stop, stopped_seconds / 2)
        << "the readings " << since_seen << " s apart: " << screen();
    ASSERT_TRUE(paused_within(work_limit));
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
    ASSERT_TRUE(paused_within(work_limit));
    EXPECT_LE(resident_kib(pid_), idle_limit_kib) << "during the pause";
    press("x");
    ASSERT_TRUE(eventually([&] { return tty_settings().find(" icanon") != std::string::npos; }));
    EXPECT_LE(resident_kib(pid_), idle_limit_kib) << "at the next prompt";
    type("0\n");
    EXPECT_EQ(status(), "0");
}

} // namespace
