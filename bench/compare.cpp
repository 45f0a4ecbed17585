// End-to-end benchmark: the program against the reference (the same dialogue
// with GMP's mpz_fib_ui and mpz_out_str, one thread) and a Python peer. Each
// run feeds "N\n0\n" through a pipe to a child in a new session, on a set of
// CPUs, with output to a file; the program's output must equal the
// reference's byte for byte. The program runs twice: once as in a pipeline,
// and once with standard error on a pseudo-terminal, so that its progress
// line is on and its cost shows. Runs are interleaved, in alternating order,
// so that the machine's drift falls on all commands alike.
//
// Usage: compare PROGRAM REFERENCE [PYTHON PEER_SCRIPT] [--runs R] [--rows CPUS:N ...] [--plot FILE.svg]
//   CPUS is "all", one CPU ("0") or a range ("0-1"); N may be 1e7 or 2^31-1,
//   and CPUS:N:KERNEL runs the row with SARVOLT_KERNEL=KERNEL;
//   or COUNTxN ("20000x1000"): that many positions from 1 to N, drawn with a
//   fixed seed, in one run, as a dialogue of many small terms costs it.
//   The default rows are the targets' own.
//   --plot FILE.svg also draws the median times of the single-position rows
//   against N, on log scales: the program on each set of CPUs, and the
//   reference (from the rows of the first set). It needs gnuplot (Debian
//   package gnuplot-nox).

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long parse_position(const std::string& text)
{
    return text == "2^31-1" ? 2147483647L : static_cast<long>(std::atof(text.c_str()));
}

struct Sample {
    double seconds = 0;     // wall time
    double cpu_seconds = 0; // user and system time of the child and its threads
    long peak_kib = 0;
};

struct Command {
    std::string name;
    std::vector<std::string> argv;
    bool stderr_on_terminal = false;
};

// The medians of a single-position row, for the plot.
struct Point {
    std::string cpus;
    long n = 0;
    double program = 0;
    double reference = 0;
};

// Writes the points as gnuplot data, one block per set of CPUs and the
// reference's last, and runs gnuplot on a script that draws them to `svg`.
bool plot(const std::vector<Point>& points, const std::filesystem::path& svg,
          const std::filesystem::path& scratch)
{
    if (svg.string().find_first_of("'\n") != std::string::npos) {
        std::fprintf(stderr, "the plot's path must not hold a quote or a line break\n");
        return false;
    }
    std::vector<std::string> sets;
    for (const Point& p : points) {
        if (std::find(sets.begin(), sets.end(), p.cpus) == sets.end()) {
            sets.push_back(p.cpus);
        }
    }
    if (sets.empty()) {
        return false;
    }
    std::ofstream data(scratch / "plot.dat");
    for (const std::string& set : sets) {
        for (const Point& p : points) {
            if (p.cpus == set) {
                data << p.n << ' ' << p.program << '\n';
            }
        }
        data << "\n\n";
    }
    for (const Point& p : points) {
        if (p.cpus == sets.front()) {
            data << p.n << ' ' << p.reference << '\n';
        }
    }
    data.close();
    std::ofstream script(scratch / "plot.gp");
    script << "set terminal svg size 800,520 dynamic font 'sans,13' background rgb 'white'\n"
           << "set output '" << svg.string() << "'\n"
           << "set logscale xy\nset format x '10^{%L}'\nset format y '10^{%L}'\n"
           << "set xlabel 'position'\nset ylabel 'seconds, median of runs'\n"
           << "set key left top\nset grid\n"
           << "plot ";
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const std::size_t colon = sets[i].find(':');
        const std::string cpus = sets[i].substr(0, colon);
        std::string title = cpus == "all" ? "sarvolt, all CPUs" : "sarvolt, CPUs " + cpus;
        if (colon != std::string::npos) {
            title += ", " + sets[i].substr(colon + 1) + " kernel";
        }
        script << "'" << (scratch / "plot.dat").string() << "' index " << i
               << " using 1:2 with linespoints title '" << title << "', ";
    }
    script << "'" << (scratch / "plot.dat").string() << "' index " << sets.size()
           << " using 1:2 with linespoints dashtype 2 title 'GMP mpz\\_fib\\_ui and mpz\\_out\\_str, one "
              "thread'\n";
    script.close();
    const pid_t child = fork();
    if (child == 0) {
        execlp("gnuplot", "gnuplot", (scratch / "plot.gp").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "gnuplot failed or is missing: apt-get install gnuplot-nox\n");
        return false;
    }
    std::printf("plot written to %s\n", svg.c_str());
    return true;
}

struct Row {
    std::string cpus; // "all", "0", "0-1"
    long n = 0;
    long count = 1;          // positions in one run: N alone, or that many up to N
    std::string kernel = {}; // SARVOLT_KERNEL for the runs, or empty: the program's own choice
};

// CPUS:N or CPUS:N:KERNEL.
Row parse_row(const std::string& text)
{
    const std::size_t colon = text.find(':');
    const std::size_t second = text.find(':', colon + 1);
    const std::string what =
        text.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1);
    const std::string kernel = second == std::string::npos ? "" : text.substr(second + 1);
    const std::size_t times = what.find('x');
    if (times == std::string::npos) {
        return {text.substr(0, colon), parse_position(what), 1, kernel};
    }
    return {text.substr(0, colon), parse_position(what.substr(times + 1)),
            std::atol(what.substr(0, times).c_str()), kernel};
}

// The row's CPUs, and its kernel when it names one: the plot's sets.
std::string set_of(const Row& row)
{
    return row.kernel.empty() ? row.cpus : row.cpus + ":" + row.kernel;
}

std::string input_of(const Row& row)
{
    if (row.count == 1) {
        return std::to_string(row.n) + "\n0\n";
    }
    std::mt19937 draw(20261223);
    std::uniform_int_distribution<long> position(1, row.n);
    std::string input;
    for (long i = 0; i < row.count; ++i) {
        input += std::to_string(position(draw)) + "\n";
    }
    return input + "0\n";
}

// The CPUs of a row: "all" is this process's own affinity mask.
std::optional<cpu_set_t> cpu_set_of(const std::string& cpus)
{
    cpu_set_t set;
    if (cpus == "all") {
        if (sched_getaffinity(0, sizeof set, &set) != 0) {
            return std::nullopt;
        }
        return set;
    }
    CPU_ZERO(&set);
    const std::size_t dash = cpus.find('-');
    const int first = std::atoi(cpus.substr(0, dash).c_str());
    const int last = dash == std::string::npos ? first : std::atoi(cpus.substr(dash + 1).c_str());
    for (int cpu = first; cpu <= last; ++cpu) {
        CPU_SET(cpu, &set);
    }
    return set;
}

// A pseudo-terminal for the child's standard error, and a thread that
// drains it so that the child never waits on it.
struct ErrorTerminal {
    int master = -1;
    std::string slave;
    std::thread drain;

    bool open()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            return false;
        }
        slave = ptsname(master);
        drain = std::thread([fd = master] {
            std::array<char, 4096> buffer{};
            while (read(fd, buffer.data(), buffer.size()) > 0) {
            }
        });
        return true;
    }

    ~ErrorTerminal()
    {
        if (drain.joinable()) {
            drain.join(); // ends when the child's end closes
        }
        if (master >= 0) {
            close(master);
        }
    }
};

std::optional<Sample> run_once(const Command& command, const std::string& input, const cpu_set_t& cpus,
                               const std::string& kernel, const std::filesystem::path& output)
{
    std::array<int, 2> in{};
    if (pipe(in.data()) != 0) {
        return std::nullopt;
    }
    ErrorTerminal terminal;
    if (command.stderr_on_terminal && !terminal.open()) {
        return std::nullopt;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        signal(SIGPIPE, SIG_DFL);
        if (!kernel.empty()) {
            setenv("SARVOLT_KERNEL", kernel.c_str(), 1); // the reference reads none of it
        }
        if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
            _exit(126);
        }
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        if (command.stderr_on_terminal) {
            // O_NOCTTY: a terminal on stderr only, never the one the pause reads.
            const int err = open(terminal.slave.c_str(), O_WRONLY | O_NOCTTY);
            dup2(err, STDERR_FILENO);
        }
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
    // What the pipe cannot hold waits for the child, which reads every
    // position before it ends.
    std::size_t written_bytes = 0;
    while (written_bytes < input.size()) {
        const ssize_t count = write(in[1], input.data() + written_bytes, input.size() - written_bytes);
        if (count <= 0) {
            break;
        }
        written_bytes += static_cast<std::size_t>(count);
    }
    const bool written = written_bytes == input.size();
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

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) {
        return false;
    }
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> one(1 << 20);
    std::vector<char> two(1 << 20);
    while (first && second) {
        first.read(one.data(), static_cast<std::streamsize>(one.size()));
        second.read(two.data(), static_cast<std::streamsize>(two.size()));
        if (first.gcount() != second.gcount() ||
            !std::equal(one.begin(), one.begin() + first.gcount(), two.begin())) {
            return false;
        }
    }
    return true;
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
    std::array<char, 32> text{};
    if (seconds < 1) {
        std::snprintf(text.data(), text.size(), "%.1f ms", seconds * 1000);
    } else {
        std::snprintf(text.data(), text.size(), "%.2f s", seconds);
    }
    return text.data();
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN); // a child that dies at once must not take the benchmark with it
    std::vector<std::string> args(argv + 1, argv + argc);
    int runs = 5;
    std::vector<Row> rows{{"all", 100000},      {"all", 1000000},     {"all", 10000000}, {"all", 50000000},
                          {"all", 2147483647},  {"0-1", 50000000},    {"0", 10000000},   {"0", 50000000},
                          {"all", 1000, 20000}, {"all", 100000, 3000}};
    std::vector<std::string> positional;
    std::string plot_path;
    std::vector<Point> points;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--plot" && i + 1 < args.size()) {
            plot_path = args[++i];
        } else if (args[i] == "--runs" && i + 1 < args.size()) {
            runs = std::max(1, std::atoi(args[++i].c_str()));
        } else if (args[i] == "--rows") {
            rows.clear();
            while (i + 1 < args.size() && args[i + 1].find(':') != std::string::npos) {
                rows.push_back(parse_row(args[++i]));
            }
        } else {
            positional.push_back(args[i]);
        }
    }
    if ((positional.size() != 2 && positional.size() != 4) || rows.empty()) {
        std::fprintf(stderr, "usage: compare PROGRAM REFERENCE [PYTHON PEER_SCRIPT] [--runs R] [--rows "
                             "CPUS:N ...] [--plot FILE.svg]\n");
        return 2;
    }
    std::vector<Command> commands{
        {"program", {positional[0]}}, {"reference", {positional[1]}}, {"progress", {positional[0]}, true}};
    if (positional.size() == 4) {
        commands.push_back({"python", {positional[2], positional[3]}});
    }
    constexpr std::size_t python = 3;
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("compare." + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);

    const std::optional<cpu_set_t> own = cpu_set_of("all");
    std::printf("CPUs in this process's mask: %d; runs per row: %d (one where a run takes over a minute)\n",
                own ? CPU_COUNT(&*own) : 0, runs);
    std::printf("%8s %12s %10s %10s %10s %10s %10s %10s %7s %7s %8s %8s %7s %10s %7s\n", "CPUs", "N",
                "digits", "program", "prog CPU", "reference", "ref CPU", "python", "ratio", "CPU rt",
                "prog MiB", "ref MiB", "mem rt", "progress", "cost");
    bool python_on = commands.size() > python;
    int status = 0;
    for (const Row& row : rows) {
        const std::optional<cpu_set_t> cpus = cpu_set_of(row.cpus);
        if (!cpus) {
            std::fprintf(stderr, "no such CPUs: %s\n", row.cpus.c_str());
            return 2;
        }
        const bool python_row = python_on && row.cpus == "all" && row.count == 1;
        const std::string input = input_of(row);
        std::vector<std::vector<Sample>> samples(commands.size());
        std::vector<double> ratios;
        std::vector<double> cpu_ratios;
        std::vector<double> progress_ratios;
        for (int run = 0; run < runs; ++run) {
            if (run > 0 && samples[1].front().seconds > 60) {
                break; // a row that takes minutes is run once
            }
            // The order alternates too, so that no command always follows the same one.
            for (std::size_t i = 0; i < commands.size(); ++i) {
                const std::size_t c = run % 2 == 0 ? i : commands.size() - 1 - i;
                if (c == python && (!python_row || (run > 0 && samples[python].front().seconds > 10))) {
                    continue; // a slow peer is timed once
                }
                const auto sample =
                    run_once(commands[c], input, *cpus, row.kernel, scratch / commands[c].name);
                if (!sample) {
                    std::fprintf(stderr, "%s failed at N = %ld\n", commands[c].name.c_str(), row.n);
                    return 1;
                }
                samples[c].push_back(*sample);
            }
            for (const char* name : {"program", "progress"}) {
                if (!same_file(scratch / name, scratch / "reference")) {
                    std::printf("N = %ld on CPUs %s: the %s run's digits differ from the reference's\n",
                                row.n, row.cpus.c_str(), name);
                    status = 1;
                }
            }
            ratios.push_back(samples[0].back().seconds / samples[1].back().seconds);
            cpu_ratios.push_back(samples[0].back().cpu_seconds / samples[1].back().cpu_seconds);
            progress_ratios.push_back(samples[2].back().seconds / samples[0].back().seconds);
        }
        const auto median_of = [&](std::size_t c, double (*field)(const Sample&)) {
            std::vector<double> values;
            for (const Sample& s : samples[c]) {
                values.push_back(field(s));
            }
            return median(values);
        };
        const auto wall = [](const Sample& s) { return s.seconds; };
        const auto cpu = [](const Sample& s) { return s.cpu_seconds; };
        const auto peak = [](const Sample& s) { return static_cast<double>(s.peak_kib) / 1024; };
        const bool have_python = commands.size() > python && !samples[python].empty();
        const std::string n_text =
            row.count == 1 ? std::to_string(row.n) : std::to_string(row.count) + "x" + std::to_string(row.n);
        const std::string digits_text = row.count == 1 ? std::to_string(digits_of_term(row.n)) : "-";
        std::printf("%8s %12s %10s %10s %10s %10s %10s %10s %7.3f %7.3f %8.1f %8.1f %7.3f %10s %7.3f\n",
                    set_of(row).c_str(), n_text.c_str(), digits_text.c_str(),
                    format_time(median_of(0, wall)).c_str(), format_time(median_of(0, cpu)).c_str(),
                    format_time(median_of(1, wall)).c_str(), format_time(median_of(1, cpu)).c_str(),
                    have_python ? format_time(median_of(python, wall)).c_str() : "-", median(ratios),
                    median(cpu_ratios), median_of(0, peak), median_of(1, peak),
                    median_of(0, peak) / median_of(1, peak), format_time(median_of(2, wall)).c_str(),
                    median(progress_ratios));
        std::fflush(stdout);
        if (row.count == 1) {
            points.push_back({set_of(row), row.n, median_of(0, wall), median_of(1, wall)});
        }
        // Python's conversion to decimal is quadratic: ten seconds at one
        // size is many minutes at the next.
        if (have_python && samples[python].front().seconds > 10) {
            python_on = false;
            std::printf("python took over ten seconds at N = %ld: skipped at larger N\n", row.n);
        }
    }
    if (!plot_path.empty() && !plot(points, plot_path, scratch)) {
        status = 1;
    }
    std::filesystem::remove_all(scratch);
    return status;
}
