// Divide and conquer over powers of ten (engine/decimal/plan.h). Each split
// gives its high half to the pool as a task and keeps the low half on this
// thread. Each node writes only its own slice of the text, so nothing is
// shared but the powers. The leading zeros of the whole are skipped once, at
// the end.
//
// A node carries a thread budget: the root has them all, and each split
// shares it between the halves (split_threads), which use it in their
// multiplications (engine/arithmetic/multiply.h). From budget 1 on, nodes are plain one-thread
// tasks, which the pool's threads take as they come free. A conversion on
// one thread goes a level at a time instead (convert_by_levels), for its
// peak memory.

#include "engine/decimal/decimal.h"

#include "engine/base/work.h"
#include "engine/decimal/cost.h"
#include "engine/decimal/division.h"
#include "engine/decimal/plan.h"
#include "engine/memory/allocation.h"
#include "engine/threads/thread_pool.h"

#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct Conversion {
    Conversion(std::size_t digits, unsigned threads) : plan(digits, threads) {}
    Plan plan;
    TaskGroup making; // the plan's powers and reciprocals
    TaskGroup tasks;  // the nodes
};

namespace {

// Exactly `width` digits of 0 <= y < 10^width at out, zero-padded. GMP's
// raw digits, made into text in the one copy to their place: mpz_get_str
// would make its own text, to be measured and copied again.
void write_piece(const mpz_class& y, std::size_t width, char* out)
{
    const auto limbs = static_cast<mp_size_t>(mpz_size(y.get_mpz_t()));
    std::size_t length = 0;
    std::unique_ptr<unsigned char[]> raw;
    if (limbs > 0) {
        // mpn_get_str clobbers its input and may write leading zeros, up to
        // the digits the limbs can hold (under 20 a limb), and one more.
        std::vector<mp_limb_t> copy(mpz_limbs_read(y.get_mpz_t()), mpz_limbs_read(y.get_mpz_t()) + limbs);
        raw = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(limbs) * 20 + 2);
        length = mpn_get_str(raw.get(), 10, copy.data(), limbs);
    }
    // Past `width`, only leading zeros.
    const std::size_t skipped = length > width ? length - width : 0;
    const std::size_t kept = length - skipped;
    std::memset(out, '0', width - kept);
    char* digits = out + width - kept;
    for (std::size_t i = 0; i < kept; ++i) {
        digits[i] = static_cast<char>('0' + raw[skipped + i]);
    }
}

// What a level holds, once its last node is split.
void release_level(Level& by)
{
    release(by.odd_power);
    release(by.reciprocal);
    by.reciprocal_transform.release();
    by.odd_power_transform.release();
}

// One split, counted on the meter. The top split is a long stretch of few
// large products: the meter goes on through it by time rather than stand
// still.
mpz_class metered_divide(Node node, const Level& by, bool top, double work, unsigned threads,
                         unsigned low_threads, const std::function<void(Node)>& give_high)
{
    std::optional<OpaqueWork> long_step;
    if (top) {
        long_step.emplace(work);
    }
    mpz_class low = divide(std::move(node), by, threads, low_threads, give_high);
    if (!top) {
        add_work(work);
    }
    return low; // the long step adds its work as it ends
}

// A piece's digits at out, counted on the meter.
void metered_piece(const Conversion& c, const mpz_class& piece, char* out, unsigned threads)
{
    write_piece(piece, c.plan.piece_digits, out);
    add_work(c.plan.steps.piece(threads));
}

// Each split lets go of what it has split, the root included, so no level
// outlives its use.
void convert(Conversion& c, Node node, std::size_t level, char* out, unsigned threads)
{
    for (; level > 0; --level) {
        Level& by = c.plan.levels[level - 1];
        const SplitThreads halves = split_threads(threads);
        const bool top = level == c.plan.levels.size();
        const double work = c.plan.steps.split(level, threads);
        mpz_class low = metered_divide(
            std::move(node), by, top, work, threads, halves.low, [&c, level, out, halves](Node high) {
                c.tasks.run([&c, high = std::move(high), level, out, halves]() mutable {
                    convert(c, std::move(high), level - 1, out, halves.high);
                });
            });
        if (--by.users == 0) {
            release_level(by);
        }
        threads = halves.low;
        node = std::make_shared<const mpz_class>(std::move(low));
        out += by.half_digits;
    }
    metered_piece(c, *node, out, threads);
}

// The same on one thread, a level at a time: each level's powers, reciprocals
// and kept transforms go as soon as its last node is split. Depth first, a
// level's nodes wait for the whole tree below the first one, and every
// level's transforms are held at once.
void convert_by_levels(Conversion& c, Node root, char* out)
{
    struct Placed {
        Node node;
        std::size_t at; // where its digits start in out
    };
    std::vector<Placed> nodes{{std::move(root), 0}};
    for (std::size_t level = c.plan.levels.size(); level > 0; --level) {
        Level& by = c.plan.levels[level - 1];
        const bool top = level == c.plan.levels.size();
        const double work = c.plan.steps.split(level, 1);
        std::vector<Placed> halves;
        halves.reserve(2 * nodes.size());
        for (Placed& placed : nodes) {
            Node high;
            mpz_class low = metered_divide(std::move(placed.node), by, top, work, 1, 1,
                                           [&high](Node made) { high = std::move(made); });
            halves.push_back({std::move(high), placed.at});
            halves.push_back({std::make_shared<const mpz_class>(std::move(low)), placed.at + by.half_digits});
        }
        nodes = std::move(halves);
        release_level(by);
    }
    for (Placed& placed : nodes) {
        metered_piece(c, *placed.node, out + placed.at, 1);
        placed.node.reset();
    }
}

DecimalText gmp_decimal(const mpz_class& x)
{
    const std::size_t digits_bound = mpz_sizeinbase(x.get_mpz_t(), 10);
    auto storage = std::make_unique_for_overwrite<char[]>(digits_bound + 2);
    {
        // Counted from the digits, as DecimalPlan::work() counts it.
        const OpaqueWork whole(gmp_decimal_work(limbs_of_digits(digits_bound)));
        mpz_get_str(storage.get(), 10, x.get_mpz_t());
    }
    const std::string_view digits(storage.get());
    return {std::move(storage), digits};
}

bool gmp_alone(const mpz_class& x, unsigned threads)
{
    return converted_by_gmp_alone(static_cast<long>(mpz_size(x.get_mpz_t())), threads);
}

} // namespace

DecimalPlan::DecimalPlan(std::size_t digits, unsigned threads)
    : threads_(threads), work_(gmp_decimal_work(limbs_of_digits(digits)))
{
    if (converted_by_gmp_alone(digits, threads)) {
        return;
    }
    conversion_ = std::make_unique<Conversion>(digits, threads);
    work_ = conversion_->plan.steps.total();
    Conversion& c = *conversion_;
    c.making.run([&c] { make_powers(c.plan); });
}

DecimalPlan::~DecimalPlan()
{
    if (conversion_) {
        conversion_->making.wait();
    }
}

namespace {

// x >= 0 by the tree of a plan made for at least its digits, the plan used up.
DecimalText convert_all(Conversion& c, mpz_class&& x)
{
    c.making.wait();
    const std::size_t width = c.plan.width();
    auto storage = std::make_unique_for_overwrite<char[]>(width);
    use_huge_pages(storage.get(), width);
    if (c.plan.threads == 1) {
        convert_by_levels(c, std::make_shared<const mpz_class>(std::move(x)), storage.get());
    } else {
        convert(c, std::make_shared<const mpz_class>(std::move(x)), c.plan.levels.size(), storage.get(),
                c.plan.threads);
        c.tasks.wait();
    }
    std::size_t start = 0;
    while (start + 1 < width && storage[start] == '0') {
        ++start;
    }
    const std::string_view digits(storage.get() + start, width - start);
    return {std::move(storage), digits};
}

} // namespace

DecimalText to_decimal(mpz_class&& x, DecimalPlan& plan)
{
    const unsigned threads = plan.threads_;
    if (gmp_alone(x, threads)) {
        return gmp_decimal(x);
    }
    if (mpz_sgn(x.get_mpz_t()) < 0) {
        const DecimalText magnitude = to_decimal(-x, plan);
        auto storage = std::make_unique_for_overwrite<char[]>(magnitude.digits.size() + 1);
        storage[0] = '-';
        magnitude.digits.copy(storage.get() + 1, magnitude.digits.size());
        const std::string_view digits(storage.get(), magnitude.digits.size() + 1);
        return {std::move(storage), digits};
    }
    // At least the number's digits (mpz_sizeinbase may give one more).
    const std::size_t bound = mpz_sizeinbase(x.get_mpz_t(), 10);
    if (!plan.conversion_ || plan.conversion_->plan.width() < bound) {
        DecimalPlan own(bound, threads);
        return to_decimal(std::move(x), own);
    }
    DecimalText text = convert_all(*plan.conversion_, std::move(x));
    plan.conversion_.reset(); // used up
    return text;
}

DecimalText to_decimal(const mpz_class& x, unsigned threads)
{
    if (gmp_alone(x, threads)) {
        return gmp_decimal(x);
    }
    DecimalPlan plan(mpz_sizeinbase(x.get_mpz_t(), 10), threads);
    return to_decimal(mpz_class(x), plan);
}

DecimalText split_decimal(const mpz_class& x, unsigned threads)
{
    const std::size_t bound = mpz_sizeinbase(x.get_mpz_t(), 10);
    if (levels_for(bound) == 0) {
        return gmp_decimal(x); // one piece: nothing to split
    }
    Conversion c(bound, threads);
    make_powers(c.plan);
    return convert_all(c, mpz_class(x));
}
