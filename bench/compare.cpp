// End-to-end benchmark: the program against the reference (and a Python peer),
// each fed "N\n0\n" through a pipe in a new session, output to /dev/null, interleaved so
// that the machine's drift falls on all of them alike.
//
// Usage: compare PROGRAM REFERENCE [PYTHON PEER_SCRIPT] [--runs R] [--sizes N,N,...]

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Sample {
    double seconds = 0;     // wall time
    double cpu_seconds = 0; // user and system time, steadier on a shared machine
    long peak_kib = 0;
};

struct Command {
    std::string name;
    std::vector<std::string> argv;
};

std::optional<Sample> run_once(const Command& command, const std::string& input)
{
    std::array<int, 2> in{};
    if (pipe(in.data()) != 0) {
        return std::nullopt;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        signal(SIGPIPE, SIG_DFL);
        const int out = open("/dev/null", O_WRONLY);
        dup2(in[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        close(in[0]);
        close(in[1]);
        std::vector<char*> argv;
        argv.reserve(command.argv.size() + 1);
        for (const std::string& arg : command.argv) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    // A few bytes: the pipe holds them all, so this never waits on the child.
    const bool written = write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(in[1]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !written || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const auto seconds_of = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return Sample{elapsed.count(), seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime), usage.ru_maxrss};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Decimal digits of F(n): floor(n log10(phi) - log10(sqrt 5)) + 1.
long digits_of_term(long n)
{
    const long double phi = (1.0L + std::sqrt(5.0L)) / 2.0L;
    return static_cast<long>(std::floor(n * std::log10(phi) - std::log10(std::sqrt(5.0L)))) + 1;
}

std::string format_time(double seconds)
{
    char text[32];
    if (seconds < 1) {
        std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
    } else {
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN); // a child that dies at once must not take the benchmark with it
    std::vector<std::string> args(argv + 1, argv + argc);
    int runs = 5;
    std::vector<long> sizes{100000, 1000000, 10000000, 50000000};
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size()) {
            runs = std::max(1, std::atoi(args[++i].c_str()));
        } else if (args[i] == "--sizes" && i + 1 < args.size()) {
            sizes.clear();
            std::stringstream list(args[++i]);
            for (std::string item; std::getline(list, item, ',');) {
                sizes.push_back(static_cast<long>(std::atof(item.c_str())));
            }
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2 && positional.size() != 4) {
        std::fprintf(stderr,
                     "usage: compare PROGRAM REFERENCE [PYTHON PEER_SCRIPT] [--runs R] [--sizes N,...]\n");
        return 2;
    }
    std::vector<Command> commands{{"program", {positional[0]}}, {"reference", {positional[1]}}};
    if (positional.size() == 4) {
        commands.push_back({"python", {positional[2], positional[3]}});
    }

    std::printf("cores: %u, runs per size: %d\n", std::thread::hardware_concurrency(), runs);
    std::printf("%10s %10s %12s %12s %12s %9s %9s %10s %10s %10s %9s\n", "N", "digits", "program",
                "reference", "python", "ratio", "cpu ratio", "prog MiB", "ref MiB", "py MiB", "mem ratio");
    bool python_on = commands.size() == 3;
    for (const long n : sizes) {
        const std::string input = std::to_string(n) + "\n0\n";
        std::vector<std::vector<Sample>> samples(commands.size());
        std::vector<double> ratios;
        std::vector<double> cpu_ratios;
        for (int run = 0; run < runs; ++run) {
            // The order alternates too, so that no command always follows the same one.
            for (std::size_t i = 0; i < commands.size(); ++i) {
                const std::size_t c = run % 2 == 0 ? i : commands.size() - 1 - i;
                if (c == 2 && (!python_on || (run > 0 && samples[2].front().seconds > 10))) {
                    continue; // a slow peer is timed once
                }
                const auto sample = run_once(commands[c], input);
                if (!sample) {
                    std::fprintf(stderr, "%s failed at N = %ld\n", commands[c].name.c_str(), n);
                    return 1;
                }
                samples[c].push_back(*sample);
            }
            ratios.push_back(samples[0].back().seconds / samples[1].back().seconds);
            cpu_ratios.push_back(samples[0].back().cpu_seconds / samples[1].back().cpu_seconds);
        }
        const auto median_of = [&](std::size_t c, double (*field)(const Sample&)) {
            std::vector<double> values;
            for (const Sample& s : samples[c]) {
                values.push_back(field(s));
            }
            return median(values);
        };
        const auto times = [&](std::size_t c) {
            return median_of(c, [](const Sample& s) { return s.seconds; });
        };
        const auto peak = [&](std::size_t c) {
            return median_of(c, [](const Sample& s) { return static_cast<double>(s.peak_kib) / 1024; });
        };
        const bool have_python = commands.size() == 3 && !samples[2].empty();
        std::printf("%10ld %10ld %12s %12s %12s %9.3f %9.3f %10.1f %10.1f %10s %9.3f\n", n, digits_of_term(n),
                    format_time(times(0)).c_str(), format_time(times(1)).c_str(),
                    have_python ? format_time(times(2)).c_str() : "skipped", median(ratios),
                    median(cpu_ratios), peak(0), peak(1),
                    have_python ? std::to_string(static_cast<int>(peak(2))).c_str() : "-", peak(0) / peak(1));
        std::fflush(stdout);
        if (have_python && samples[2].front().seconds > 60) {
            python_on = false;
            std::printf("python took over a minute at N = %ld: skipped at larger N\n", n);
        }
    }
    return 0;
}
