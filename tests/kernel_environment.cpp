// Linked into the engine's tests: the products' kernel chosen as the
// program chooses it, from SARVOLT_KERNEL or the CPU (tests/CMakeLists.txt
// runs each suite once for each). A kernel this CPU lacks skips them all.

#include "engine/arithmetic/transform/kernel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class KernelEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        const char* refused = nullptr;
        if (!choose_transform_kernel(&refused)) {
            GTEST_SKIP() << "this CPU has no kernel " << refused;
        }
    }
};

// NOLINTNEXTLINE(cert-err58-cpp): GoogleTest's own registration idiom
const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new KernelEnvironment);

} // namespace
