// The terminal tests' fixture: a private tmux server with an 80x24 pane
// (Terminal), running the program built with the tests, and the same on one
// CPU for the progress line (TerminalProgress).
#pragma once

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

namespace terminal_tests {

using namespace std::chrono_literals;

inline const std::string first_prompt = "Digite ZERO para SAIR OU";
inline const std::string second_prompt = "Digite a posicao na serie de Fibo: ";

// The result line as a screen row: without the line break that starts it.
inline std::string result_row(int position, const std::string& term)
{
    return result_line(std::to_string(position), term).substr(1);
}

// Runs a command without a shell and returns its standard output.
inline std::string run(const std::vector<std::string>& args)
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

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process state letter from /proc ('T' stopped, 'Z' ended), or 0 when gone.
inline char process_state(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '\0' : stat[paren + 2];
}

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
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

// A position whose term takes a few seconds on one CPU, so the progress
// line (shown after half a second) is seen on any machine. Built with
// sanitizers the engine is about ten times slower.
#ifdef SARVOLT_SANITIZED
inline constexpr int long_position = 20000000;
inline constexpr int longer_position = 50000000; // for tests that act while the work goes on
#else
inline constexpr int long_position = 200000000;
inline constexpr int longer_position = 500000000;
#endif
// The longest a test waits for such a term, within ctest's TIMEOUT of 120 s
// for the whole test (tests/CMakeLists.txt): a wide margin, as a machine
// with two CPUs runs other tests beside it.
inline constexpr auto work_limit = 90s;

// The program runs on one CPU, the first it may use, so the terms above
// take as long on a machine of two CPUs as on one of many.
class TerminalProgress : public Terminal {
protected:
    void SetUp() override
    {
        Terminal::SetUp();
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
        int first = 0;
        while (CPU_ISSET(first, &cpus) == 0) {
            ++first;
        }
        launcher_ = "taskset -c " + std::to_string(first);
    }

    bool progress_shown() const
    {
        const std::vector<std::string> screen_rows = rows();
        return std::any_of(screen_rows.begin(), screen_rows.end(), [](const std::string& row) {
            return row.find("Calculando: ") != std::string::npos;
        });
    }
};

} // namespace terminal_tests
