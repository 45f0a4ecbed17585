// Measures the engine's crossovers and cost shares on this machine and prints
// the whole of src/engine/base/tuning.h with them (standard output), with each
// size's medians on standard error. The one-CPU rows are measured in a child
// restricted to one CPU, as a one-CPU process converts a term: it starts no
// thread. Rows marked "end to end" in the header are set by whole runs
// instead (bench/sweep, doc/tuning.md).
//
// Usage: tune > tuning.h   (about a minute; compare, then copy over
//        src/engine/base/tuning.h what the end-to-end runs confirm)

#include "engine/arithmetic/multiply.h"
#include "engine/arithmetic/transform/kernel.h"
#include "engine/arithmetic/transform/product.h"
#include "engine/base/tuning.h"
#include "engine/base/work.h"
#include "engine/decimal/decimal.h"
#include "engine/decimal/division.h"
#include "engine/decimal/plan.h"
#include "engine/memory/allocation.h"
#include "engine/memory/large_blocks.h"
#include "engine/threads/thread_pool.h"
#include "engine/threads/threads.h"

#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// More threads must gain this much to be worth their cost to the others.
constexpr double more_threads_margin = 0.05;

double seconds_of(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes its own copy to sort. The list must not be empty, and an even count would give the upper
// of the two middle values; race always passes an odd count.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Both times are in seconds. In a crossover, a is the method used at small sizes and b the one
// that may take over above some size.
struct Race {
    double a = 0;
    double b = 0;
};

// Medians of interleaved runs of a and b, in alternating order, as many as
// fit in about a fifth of a second each (5 to 41).
Race race(const std::function<void()>& a, const std::function<void()>& b)
{
    // These first runs are left out of the medians, so they also absorb one-off costs such as a
    // result growing to its full size. The slower side sets the number of runs.
    const double once = std::max(seconds_of(a), seconds_of(b));
    // The low bit is set to make the count odd, so that the median is a real run: 0.01 s a run
    // gives 20, which becomes 21. Both limits are odd already. The floor of 1e-6 s keeps the
    // quotient small enough for an int.
    const int runs = std::clamp(static_cast<int>(0.2 / std::max(once, 1e-6)), 5, 41) | 1;
    std::vector<double> times_a;
    std::vector<double> times_b;
    for (int run = 0; run < runs; ++run) {
        // The side that goes first changes with each run, so neither one always inherits the
        // caches and clock speed the other leaves.
        if (run % 2 == 0) {
            times_a.push_back(seconds_of(a));
            times_b.push_back(seconds_of(b));
        } else {
            times_b.push_back(seconds_of(b));
            times_a.push_back(seconds_of(a));
        }
    }
    return {median(times_a), median(times_b)};
}

// Sizes from `from` to about `to`, each `factor` times the last. The factor must be above 1 and
// `from` positive, or the loop does not end.
std::vector<long> sweep(long from, long to, double factor)
{
    std::vector<long> sizes;
    // The running size stays unrounded, so rounding does not build up: 500 by 1.12 gives 500, 560,
    // 627, 702. The slack of 1.0001 keeps a last size that floating-point error puts just past the
    // end.
    for (double size = static_cast<double>(from); size <= static_cast<double>(to) * 1.0001; size *= factor) {
        sizes.push_back(std::lround(size));
    }
    return sizes;
}

// The least size of the sweep from which b beats a there and at every larger
// size, by `margin` (0.03: by 3%); -1 when b never stays ahead. Each size's
// medians go to stderr.
long crossover(const char* what, const std::vector<long>& sizes, const std::function<Race(long)>& at,
               double margin = 0)
{
    std::fprintf(stderr, "%s\n%10s %12s %12s %7s\n", what, "limbs", "a (ms)", "b (ms)", "b/a");
    // Start of the present run of wins for b. With wins at 560 and 702 but a loss at 627 between
    // them, it goes 560, -1, 702, so one lucky size low in the sweep does not set the threshold.
    long from = -1;
    for (const long size : sizes) {
        const Race r = at(size);
        std::fprintf(stderr, "%10ld %12.4f %12.4f %7.3f\n", size, r.a * 1e3, r.b * 1e3, r.b / r.a);
        // With a margin of 0.05, b must take less than 95% of a's time. A tie counts as a loss,
        // even with no margin.
        if (r.b < r.a * (1 - margin)) {
            from = from < 0 ? size : from;
        } else {
            from = -1;
        }
    }
    return from;
}

// Two significant digits, as the header keeps them.
long rounded(long value)
{
    if (value < 100) {
        return value;
    }
    // The scale is the power of ten that leaves two digits before the point: 34567 has scale 1000,
    // 34.567 rounds to 35, and the result is 35000.
    const double scale = std::pow(10.0, std::floor(std::log10(static_cast<double>(value))) - 1);
    return std::lround(static_cast<double>(value) / scale) * static_cast<long>(scale);
}

// What was measured, by name, as the header's text; the one-CPU child
// writes its own to its parent as "name value" lines.
std::map<std::string, std::string> measured;

// Records a threshold for the header, or nothing when the crossover is -1: with no entry in
// `measured`, print_header falls back on the value compiled in.
void print_row(const char* name, long value, long was)
{
    if (value < 0) {
        std::fprintf(stderr, "%s: not crossed in the sweep; kept at %ld\n", name, was);
        return;
    }
    std::fprintf(stderr, "%s = %ld (was %ld)\n", name, rounded(value), was);
    measured[name] = std::to_string(rounded(value));
}

// Declared ahead because print_mib_row needs it; the definition stands with the header's printing.
std::string bytes_text(std::size_t bytes, const char* type);

// A row in MiB, kept in the header as a shift.
void print_mib_row(const char* name, long mib, std::size_t was)
{
    if (mib < 0) {
        std::fprintf(stderr, "%s: not crossed in the sweep; kept at %zu MiB\n", name, was >> 20);
        return;
    }
    std::fprintf(stderr, "%s = %ld MiB (was %zu MiB)\n", name, rounded(mib), was >> 20);
    // The rounding is done in MiB, before the shift, so the bytes remain a whole number of MiB:
    // 180 becomes std::size_t{180} << 20.
    measured[name] = bytes_text(static_cast<std::size_t>(rounded(mib)) << 20, "std::size_t");
}

// Three significant digits; whole values as integers.
std::string text_of(double value)
{
    std::array<char, 32> text{};
    // Whole values need their own format, since three significant digits would turn 4000 into
    // 4e+03. A fraction such as 0.6543 becomes 0.654.
    if (value == std::round(value) && std::abs(value) < 1e6) {
        std::snprintf(text.data(), text.size(), "%.0f", value);
    } else {
        std::snprintf(text.data(), text.size(), "%.3g", value);
    }
    return text.data();
}

// A share has no "not crossed" case, so unlike a threshold it is always recorded and always
// replaces the header's value.
void print_share(const char* name, double value, double was)
{
    std::fprintf(stderr, "%s = %s (was %s)\n", name, text_of(value).c_str(), text_of(was).c_str());
    measured[name] = text_of(value);
}

// One generator for the whole process, created at the first draw. It is not seeded, so its
// sequence repeats from run to run, and the order of the draws decides which numbers a measurement
// gets. Its state has no lock: draw before a race starts, not inside threaded work.
gmp_randclass& random_source()
{
    static gmp_randclass random(gmp_randinit_default);
    return random;
}

// Uniform over all values of that many limbs, so the top limb may by chance be zero and the number
// shorter than asked. Code that needs the exact length must read it with mpz_size.
mpz_class random_limbs(long limbs)
{
    return random_source().get_z_bits(static_cast<mp_bitcnt_t>(limbs) * GMP_NUMB_BITS);
}

// The kernel a process on this CPU takes, as the rows that follow hold for it.
void use_best_kernel()
{
    const std::vector<const TransformKernel*> runnable = runnable_kernels();
    set_transform_kernel(runnable.empty() ? nullptr : runnable.front());
}

// Rounds down, so a power of ten with this many digits after its 1 still fits in the limbs: one
// limb of 64 bits gives 64 / 3.3219 = 19.27, hence 19.
std::size_t digits_of_limbs(long limbs)
{
    return static_cast<std::size_t>(static_cast<double>(limbs) * GMP_NUMB_BITS / std::log2(10.0));
}

// One split of a random 0 <= y < P^2 by the level, its halves let go.
void split_once(const mpz_class& y, const Level& by, unsigned low_threads)
{
    // The dividend is copied for each run because divide takes shared ownership of it, while the
    // caller uses the same y again. The copy is part of the time on both sides of a race. The
    // callback gets the high half and ignores it.
    const mpz_class low =
        divide(std::make_shared<const mpz_class>(y), by, 1, low_threads, [](const Node&) {});
}

mpz_class below_square_of(const Level& by)
{
    // The level keeps its power without the factors of two, and the shift puts them back, as 1000
    // is 125 << 3. A y below the power's square has a quotient below the power, so both halves of
    // the split fit in half_digits digits.
    mpz_class power = by.odd_power << by.half_digits;
    mpz_class bound = power * power;
    return random_source().get_z_range(bound);
}

// ---- Several CPUs: products, paired squarings, the parallel conversion ----

void tune_threads(unsigned cpus)
{
    // The steps' thresholds hold where GMP takes every product.
    set_transform_kernel(nullptr);
    const long karatsuba =
        crossover("GMP (a) against Karatsuba's three products on 3 threads (b), n by 0.7n limbs",
                  sweep(500, 12000, 1.12), [](long n) {
                      const mpz_class x = random_limbs(n * 10 / 7);
                      const mpz_class y = random_limbs(n);
                      mpz_class r;
                      return race([&] { mpz_mul(r.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t()); },
                                  [&] { karatsuba_multiply(r, x, y, 3); });
                  });
    print_row("threaded_karatsuba_threshold_limbs", karatsuba, threaded_karatsuba_threshold_limbs);
    // On 5 threads both steps end in GMP's products, as Karatsuba's does on 3.
    const long toom3 = crossover("Karatsuba's step (a) against Toom-3's (b) on 5 threads, n by n limbs",
                                 sweep(500, 12000, 1.12), [](long n) {
                                     const mpz_class x = random_limbs(n);
                                     const mpz_class y = random_limbs(n);
                                     mpz_class r;
                                     return race([&] { karatsuba_multiply(r, x, y, 5); },
                                                 [&] { toom3_multiply(r, x, y, 5); });
                                 });
    print_row("threaded_toom3_threshold_limbs", toom3, threaded_toom3_threshold_limbs);
    use_best_kernel();
    const long paired = crossover(
        "two squarings, one after the other on every thread (a) against side by side on half each (b)",
        sweep(1000, 64000, 1.25), [cpus](long n) {
            const mpz_class x = random_limbs(n);
            const mpz_class y = random_limbs(n);
            mpz_class r;
            mpz_class s;
            return race(
                [&] {
                    multiply(r, x, x, cpus);
                    multiply(s, y, y, cpus);
                },
                [&] {
                    TaskGroup half;
                    half.run([&] { multiply(s, y, y, cpus / 2); });
                    multiply(r, x, x, cpus - cpus / 2);
                    half.wait();
                });
        });
    print_row("paired_squaring_threshold_limbs", paired, paired_squaring_threshold_limbs);
    const long parallel = crossover("mpz_get_str (a) against the split on every thread (b)",
                                    sweep(1000, 16000, 1.2), [cpus](long n) {
                                        const mpz_class x = random_limbs(n);
                                        std::vector<char> text(mpz_sizeinbase(x.get_mpz_t(), 10) + 2);
                                        return race([&] { mpz_get_str(text.data(), 10, x.get_mpz_t()); },
                                                    [&] { split_decimal(x, cpus); });
                                    });
    print_row("parallel_decimal_threshold_limbs", parallel, parallel_decimal_threshold_limbs);
    const long populated = crossover(
        "a fresh block of 2 MB pages, MiB: first touched on one thread (a) against backed on every thread "
        "first (b)",
        sweep(8, 512, 1.41), [cpus](long mib) {
            const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
            const auto touched = [bytes, cpus](bool backed_first) {
                // An anonymous mapping's descriptor is -1, which cppcheck's model of mmap does not allow.
                constexpr int no_file = -1;
                const std::size_t length = bytes + huge_page_bytes;
                constexpr int flags = MAP_PRIVATE | MAP_ANONYMOUS;
                // cppcheck-suppress invalidFunctionArg
                void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, flags, no_file, 0);
                if (mapped == MAP_FAILED) {
                    return;
                }
                const auto start = reinterpret_cast<std::uintptr_t>(mapped); // NOLINT(*-reinterpret-cast)
                // NOLINTNEXTLINE(*-reinterpret-cast, *-int-to-ptr)
                auto* block = reinterpret_cast<char*>(huge_page_at_or_above(start));
                madvise(block, bytes, MADV_HUGEPAGE);
                if (backed_first) {
                    populate(block, bytes, cpus);
                }
                std::memset(block, 1, bytes);
                munmap(mapped, length);
            };
            return race([&] { touched(false); }, [&] { touched(true); });
        });
    print_mib_row("populated_block_bytes", populated, populated_block_bytes);
}

// ---- One CPU: the divisions, the one-thread conversion, the cost shares ----

// Where each kernel this CPU runs beats GMP's mpn_mul_n on one thread, n by
// n limbs.
void tune_kernels()
{
    const struct {
        const TransformKernel* kernel;
        bool runs;
        const char* row;
        long was;
    } kernels[] = {
        {&avx512_kernel, cpu_has_avx512(), "avx512_transform_threshold_limbs",
         avx512_transform_threshold_limbs},
        {&avx2_kernel, cpu_has_avx2(), "avx2_transform_threshold_limbs", avx2_transform_threshold_limbs}};
    for (const auto& k : kernels) {
        if (!k.runs) {
            std::fprintf(stderr, "%s: this CPU lacks the kernel; kept\n", k.row);
            continue;
        }
        set_transform_kernel(k.kernel);
        const std::string what = std::string("mpn_mul_n (a) against the ") + k.kernel->name +
                                 " kernel's transform (b), n by n limbs, one thread";
        const long crossing = crossover(what.c_str(), sweep(200, 8000, 1.12), [](long n) {
            const mpz_class a = random_limbs(n);
            const mpz_class b = random_limbs(n);
            std::vector<mp_limb_t> out(2 * static_cast<std::size_t>(n));
            const mp_srcptr a_limbs = mpz_limbs_read(a.get_mpz_t());
            const mp_srcptr b_limbs = mpz_limbs_read(b.get_mpz_t());
            const auto size = static_cast<std::size_t>(n);
            return race([&] { mpn_mul_n(out.data(), a_limbs, b_limbs, n); },
                        [&] { transform_multiply(out.data(), a_limbs, size, b_limbs, size, 1); });
        });
        print_row(k.row, crossing, k.was);
    }
    use_best_kernel();
}

void tune_one_cpu()
{
    tune_kernels();
    const long reciprocal =
        crossover("2n-by-n split: GMP's division (a) against the reciprocal (b), one thread",
                  sweep(150, 4000, 1.2), [](long n) {
                      Level gmp;
                      Level by;
                      make_lone_level(gmp, digits_of_limbs(n), false);
                      make_lone_level(by, digits_of_limbs(n), true);
                      const mpz_class y = below_square_of(by);
                      return race([&] { split_once(y, gmp, 1); }, [&] { split_once(y, by, 1); });
                  });
    print_row("reciprocal_division_threshold_limbs", reciprocal, reciprocal_division_threshold_limbs);
    const long one_thread = crossover(
        "mpz_get_str (a) against the split on one thread (b)", sweep(10000, 160000, 1.2), [](long n) {
            const mpz_class x = random_limbs(n);
            std::vector<char> text(mpz_sizeinbase(x.get_mpz_t(), 10) + 2);
            return race([&] { mpz_get_str(text.data(), 10, x.get_mpz_t()); }, [&] { split_decimal(x, 1); });
        });
    print_row("one_thread_decimal_threshold_limbs", one_thread, one_thread_decimal_threshold_limbs);

    // Shares of one product of two different n-limb numbers, the engine's
    // own on one thread, as the steps' products are: the geometric mean
    // over a few sizes. GMP's division splits only nodes below the
    // reciprocal's threshold, so its share is measured there.
    const std::vector<long> sizes{4000, 16000, 64000};
    const std::vector<long> gmp_division_sizes{150, 300, 600};
    struct Shares {
        double squaring = 0;
        double gmp_division = 0;
        double reciprocal_division = 0;
        double modular_remainder = 0;
        double seconds_per_unit = 0;
    } logs;
    std::fprintf(stderr, "shares of a product of n by n limbs, one thread\n%10s %9s %9s %9s %9s %12s\n",
                 "limbs", "square", "GMP div", "recip", "modular", "ns per unit");
    for (const long n : sizes) {
        const mpz_class x = random_limbs(n);
        const mpz_class y = random_limbs(n);
        mpz_class r;
        Level gmp;
        Level by;
        // A power of n limbs, as the shares are counted by the divisor's size.
        make_lone_level(gmp, digits_of_limbs(n), false);
        make_lone_level(by, digits_of_limbs(n), true);
        const mpz_class z = below_square_of(by);
        const auto product = [&] { multiply(r, x, y, 1); };
        const Race square = race(product, [&] { multiply(r, x, x, 1); });
        const Race whole_remainder = race(product, [&] { split_once(z, by, 2); });
        const Race modular = race(product, [&] { split_once(z, by, 1); });
        const double unit = (square.a + whole_remainder.a + modular.a) / 3;
        const double per_unit = unit / multiply_work(static_cast<double>(n));
        std::fprintf(stderr, "%10ld %9.3f %9s %9.3f %9.3f %12.2f\n", n, square.b / unit, "-",
                     whole_remainder.b / unit, modular.b / unit, per_unit * 1e9);
        logs.squaring += std::log(square.b / unit);
        logs.reciprocal_division += std::log(whole_remainder.b / unit);
        logs.modular_remainder += std::log(modular.b / unit);
        logs.seconds_per_unit += std::log(per_unit);
    }
    for (const long n : gmp_division_sizes) {
        const mpz_class x = random_limbs(n);
        const mpz_class y = random_limbs(n);
        mpz_class r;
        Level gmp;
        make_lone_level(gmp, digits_of_limbs(n), false);
        const mpz_class z = below_square_of(gmp);
        const Race gmp_division = race([&] { multiply(r, x, y, 1); }, [&] { split_once(z, gmp, 1); });
        std::fprintf(stderr, "%10ld %9s %9.3f\n", n, "-", gmp_division.b / gmp_division.a);
        logs.gmp_division += std::log(gmp_division.b / gmp_division.a);
    }
    const auto mean = [](double sum_of_logs, const std::vector<long>& over) {
        return std::exp(sum_of_logs / static_cast<double>(over.size()));
    };
    print_share("squaring_share", mean(logs.squaring, sizes), squaring_share);
    print_share("gmp_division_share", mean(logs.gmp_division, gmp_division_sizes), gmp_division_share);
    print_share("reciprocal_division_share", mean(logs.reciprocal_division, sizes),
                reciprocal_division_share);
    print_share("modular_remainder_division_share", mean(logs.modular_remainder, sizes),
                modular_remainder_division_share);

    // GMP's conversion: its share at the base size, and what each doubling
    // adds, by least squares over the doublings.
    std::fprintf(stderr, "mpz_get_str against a product of its size, one thread\n%10s %9s\n", "limbs",
                 "share");
    double sum_x = 0;
    double sum_y = 0;
    double sum_xx = 0;
    double sum_xy = 0;
    const std::vector<long> decimal_sizes = sweep(static_cast<long>(gmp_decimal_base_limbs), 64000, 2);
    for (const long n : decimal_sizes) {
        const mpz_class x = random_limbs(n);
        const mpz_class y = random_limbs(n);
        mpz_class r;
        std::vector<char> text(mpz_sizeinbase(x.get_mpz_t(), 10) + 2);
        const Race times = race([&] { mpz_mul(r.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t()); },
                                [&] { mpz_get_str(text.data(), 10, x.get_mpz_t()); });
        const double share = times.b / times.a;
        const double doublings = std::log2(static_cast<double>(n) / gmp_decimal_base_limbs);
        std::fprintf(stderr, "%10ld %9.3f\n", n, share);
        sum_x += doublings;
        sum_y += share;
        sum_xx += doublings * doublings;
        sum_xy += doublings * share;
    }
    const auto count = static_cast<double>(decimal_sizes.size());
    const double slope = (count * sum_xy - sum_x * sum_y) / (count * sum_xx - sum_x * sum_x);
    print_share("gmp_decimal_share", (sum_y - slope * sum_x) / count, gmp_decimal_share);
    print_share("gmp_decimal_share_per_doubling", slope, gmp_decimal_share_per_doubling);
    print_share("seconds_per_unit", mean(logs.seconds_per_unit, sizes), seconds_per_unit);
}

// Runs this program again, restricted to the CPU it is on, and takes the
// one-CPU rows it measures.
bool run_on_one_cpu()
{
    int rows[2];
    if (pipe(rows) != 0) {
        return false;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(rows[0]);
        // Only standard output is sent to the pipe. Standard error stays as it is, so the child's
        // tables appear along with the parent's.
        dup2(rows[1], STDOUT_FILENO);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        // The mask is set before the exec and survives it, so the new program finds a single CPU
        // from its first line on.
        sched_setaffinity(0, sizeof one, &one);
        // A fresh program is needed, not just the forked copy: fork carries over only the calling
        // thread, so pool threads started by the threaded rows would be missing. The /proc link
        // finds this same binary whatever the PATH or working directory.
        execl("/proc/self/exe", "tune", "--one-cpu", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent has to close its write end, or the reading loop would never see the end of the
    // file.
    close(rows[1]);
    FILE* from_child = fdopen(rows[0], "r");
    std::array<char, 256> line{};
    while (from_child != nullptr && std::fgets(line.data(), line.size(), from_child) != nullptr) {
        std::string text(line.data());
        const std::size_t space = text.find(' ');
        if (space != std::string::npos) {
            // Splits at the first space only, since a value may hold spaces itself, as
            // std::size_t{180} << 20 does. In "squaring_share 0.66" the space is at 14 and the
            // line break at 19, so 19 - 14 - 1 = 4 characters are taken.
            measured[text.substr(0, space)] = text.substr(space + 1, text.find('\n') - space - 1);
        }
    }
    if (from_child != nullptr) {
        std::fclose(from_child);
    }
    int status = 0;
    // Waiting comes after the pipe is drained; the other way round, a child blocked on a full pipe
    // would never exit.
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes a byte count as a C++ expression with the largest shift of 10, 20 or 30 that divides it
// exactly; 1536 is no multiple of 1024 and stays a plain number.
std::string bytes_text(std::size_t bytes, const char* type)
{
    int shift = 0;
    // For 3145728 the shift goes to 10, then 20, and stops because 2^30 does not divide it; the
    // count left is 3.
    while (shift < 30 && bytes % (std::size_t{1} << (shift + 10)) == 0) {
        shift += 10;
    }
    if (shift == 0) {
        return std::to_string(bytes);
    }
    const std::string count = std::to_string(bytes >> shift);
    // The type is put in braces so that the shift is done in that type: 4 << 30 would overflow an
    // int. Int rows go without, so their values must fit in an int.
    return (std::strcmp(type, "int") == 0 ? count : std::string(type) + "{" + count + "}") + " << " +
           std::to_string(shift);
}

// src/engine/base/tuning.h, the one table of the rows: read as it stands
// and printed again, its opening comment dated, each measured row with this
// run's value unless the header marks it "end to end" (set by whole runs,
// which a crossover alone must not undo), every other line as it is.
bool print_header(unsigned cpus, const char* date)
{
    std::ifstream header(SARVOLT_TUNING_HEADER);
    if (!header) {
        std::fprintf(stderr, "tune: cannot read %s\n", SARVOLT_TUNING_HEADER);
        return false;
    }
    const std::string row_start = "inline constexpr ";
    bool opening = true;
    for (std::string line; std::getline(header, line);) {
        if (opening) {
            if (line.rfind("//", 0) == 0) {
                continue;
            }
            std::printf("// The engine's tuning: every threshold, cost share and memory constant.\n"
                        "// Printed by bench/tune, x86-64 with %u CPUs, %s; the rows marked \"end to\n"
                        "// end\" come from whole runs instead (bench/sweep) and are printed as\n"
                        "// they were (doc/tuning.md). \"15 CPUs\": a value that depends on the count, set\n"
                        "// there; the others fit 2 CPUs as well.\n",
                        cpus, date);
            opening = false;
        }
        // "inline constexpr TYPE NAME = VALUE; // NOTE"
        const std::size_t equals = line.find(" = ");
        const std::size_t end = line.find(';');
        if (line.rfind(row_start, 0) == 0 && equals != std::string::npos && end != std::string::npos) {
            const std::string declared = line.substr(0, equals);
            const std::string name = declared.substr(declared.rfind(' ') + 1);
            const std::string note = line.substr(end + 1);
            const auto found = measured.find(name);
            if (found != measured.end() && note.find("end to end") == std::string::npos) {
                std::printf("%s = %s;%s\n", declared.c_str(), found->second.c_str(), note.c_str());
                continue;
            }
            if (found != measured.end()) {
                std::fprintf(stderr, "%s: set end to end; kept at %s\n", name.c_str(),
                             line.substr(equals + 3, end - equals - 3).c_str());
            }
        }
        std::printf("%s\n", line.c_str());
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--one-cpu") == 0) {
        tune_one_cpu();
        for (const auto& [name, value] : measured) {
            std::printf("%s %s\n", name.c_str(), value.c_str());
        }
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr, "usage: tune > tuning.h\n");
        return 2;
    }
    const unsigned cpus = usable_cpus();
    if (cpus > 1) {
        tune_threads(cpus);
    } else {
        std::fprintf(stderr, "one CPU: the threaded rows are kept as they are\n");
    }
    if (!run_on_one_cpu()) {
        std::fprintf(stderr, "tune: the one-CPU part failed\n");
        return 1;
    }
    std::array<char, 32> date{};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date.data(), date.size(), "%Y-%m-%d", &local);
    return print_header(cpus, date.data()) ? 0 : 1;
}
