// A large term is computed on every usable CPU while the plan for its digits
// is made beside it; then its conversion takes the term over. A small one
// is GMP's alone, with nothing set up for it.

#include "engine/term.h"

#include "engine/arithmetic/transform/buffers.h"
#include "engine/arithmetic/transform/kernel.h"
#include "engine/base/faults.h"
#include "engine/base/tuning.h"
#include "engine/base/work.h"
#include "engine/decimal/decimal.h"
#include "engine/fibo.h"
#include "engine/memory/allocation.h"
#include "engine/memory/memory.h"
#include "engine/threads/thread_pool.h"
#include "engine/threads/threads.h"

#include <gmpxx.h>

#include <atomic>
#include <optional>
#include <utility>

#include <unistd.h>

// What a large term holds from its start to its digits.
struct TermWork {
    explicit TermWork(unsigned threads) : threads(threads), start(work_snapshot().done) {}
    unsigned threads;
    double start;     // the meter when the term began
    double total = 0; // units, from the cost model, once the plan is made
    std::optional<DecimalPlan> plan;
};

namespace {

// The allocation hooks take no context: the position being computed and the
// caller's report are kept where they can reach them.
std::atomic<std::int32_t> computing{0};
void (*report_out_of_memory)(std::int32_t) = nullptr;

// Several threads may run out at once: the first one reports, the others
// wait for the end it brings.
[[noreturn]] void out_of_memory()
{
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) {
        for (;;) {
            pause();
        }
    }
    report_out_of_memory(computing.load(std::memory_order_relaxed));
    _exit(1); // the report was to end the process
}

} // namespace

const char* start_engine(void (*out_of_memory_at)(std::int32_t position),
                         void (*internal_error)(const char* what))
{
    const char* refused = nullptr;
    if (!choose_transform_kernel(&refused)) {
        return refused;
    }
    report_out_of_memory = out_of_memory_at;
    set_internal_error_report(internal_error);
    limit_thread_stacks();
    guard_memory(out_of_memory);
    return nullptr;
}

Term::Term(std::int32_t posicao) : posicao_(posicao)
{
    computing.store(posicao, std::memory_order_relaxed);
    if (small_term(posicao)) {
        return;
    }
    // The thread count is read once here and holds for the whole term.
    work_ = std::make_unique<TermWork>(term_threads(fibo_limbs(posicao)));
    memory_ = std::make_unique<MemoryPolicy>(fibo_limbs(posicao), work_->threads);
    start_workers(work_->threads - 1);
    // The powers of ten for the digits are made while the term is computed.
    work_->plan.emplace(fibo_digits(posicao), work_->threads);
    work_->total = fibo_work(posicao, work_->threads) + work_->plan->work();
}

Term::~Term()
{
    work_.reset();
    storage_.reset();
    release_transform_buffers();
    memory_.reset();
}

bool Term::long_work() const
{
    return work_ && work_->total >= progress_min_seconds / seconds_per_unit;
}

double Term::total_work() const
{
    return work_ ? work_->total : 0;
}

double Term::share_done(double seconds) const
{
    return work_ ? ::share_done(work_->start, work_->total, seconds) : 0;
}

std::string_view Term::digits()
{
    DecimalText text;
    if (!work_) {
        text = to_decimal(Fibo(posicao_, 1), 1);
    } else {
        mpz_class resp = Fibo(posicao_, work_->threads);
        memory_->for_digits();
        // The term itself is given up to the conversion, which frees it as
        // soon as it has read it.
        text = to_decimal(std::move(resp), *work_->plan);
    }
    storage_ = std::move(text.storage);
    return text.digits;
}
