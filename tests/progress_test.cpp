// The progress line's text, by a table of shares, times and widths.

#include "console/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
    const char* name;
    double share;
    double seconds;
    std::size_t width;
    std::string text;
};

std::ostream& operator<<(std::ostream& out, const TextCase& c)
{
    return out << c.name;
}

class ProgressText : public testing::TestWithParam<TextCase> {};

TEST_P(ProgressText, IsTheLongestFormThatFitsTheWidth)
{
    const TextCase& c = GetParam();
    const std::string text = progress_text(c.share, c.seconds, c.width);
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.size(), c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, ProgressText,
    testing::Values(
        // 42% after 3 s: 4 s to go.
        TextCase{"wide", 0.42, 3, 79, "Calculando: 42% (3 s, faltam cerca de 4 s)"},
        TextCase{"exactly_the_whole", 0.42, 3, 42, "Calculando: 42% (3 s, faltam cerca de 4 s)"},
        TextCase{"one_short_of_the_whole", 0.42, 3, 41, "Calculando: 42% (faltam cerca de 4 s)"},
        TextCase{"no_elapsed_time", 0.42, 3, 37, "Calculando: 42% (faltam cerca de 4 s)"},
        TextCase{"short_estimate", 0.42, 3, 29, "Calculando: 42% (faltam 4 s)"},
        TextCase{"no_label", 0.42, 3, 27, "42% (faltam 4 s)"},
        TextCase{"share_and_label", 0.42, 3, 15, "Calculando: 42%"},
        TextCase{"share_alone", 0.42, 3, 14, "42%"}, TextCase{"nothing_fits", 0.42, 3, 2, ""},
        TextCase{"minutes", 0.25, 100, 79, "Calculando: 25% (1 min 40 s, faltam cerca de 5 min 00 s)"},
        // No estimate before 5% and a second, nor under half a second to go.
        TextCase{"too_early_for_an_estimate", 0.04, 3, 79, "Calculando: 4% (3 s)"},
        TextCase{"too_soon_for_an_estimate", 0.5, 0.7, 79, "Calculando: 50% (1 s)"},
        TextCase{"nearly_done", 0.99, 30, 79, "Calculando: 99% (30 s)"},
        TextCase{"early_and_narrow", 0.04, 3, 19, "Calculando: 4%"},
        // The share shown stays below 100% until the line goes.
        TextCase{"whole_share", 1.0, 30, 79, "Calculando: 99% (30 s)"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

} // namespace
