// Key decoding: how a stream of bytes from the terminal splits into key presses.

#include "console/keys.h"
#include "key_split.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace {

std::span<const unsigned char> bytes_of(const std::string& text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The key lengths, checking that each key is the same whether its bytes
// arrive one by one or all at once.
std::vector<std::size_t> split(const std::string& text)
{
    std::vector<std::size_t> lengths;
    std::size_t offset = 0;
    for (const SplitKey& key : split_keys(bytes_of(text))) {
        EXPECT_TRUE(key.at_once == key.length || (key.at_once == 0 && offset + key.length == text.size()))
            << "at offset " << offset;
        lengths.push_back(key.length);
        offset += key.length;
    }
    return lengths;
}

struct KeyCase {
    const char* name;
    std::string bytes;
    std::vector<std::size_t> keys;
};

std::ostream& operator<<(std::ostream& out, const KeyCase& c)
{
    return out << c.name;
}

class KeyDecoding : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoding, SplitsIntoWholeKeys)
{
    EXPECT_EQ(split(GetParam().bytes), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoding,
    testing::Values(
        // Keys of one byte.
        KeyCase{"letter", "a", {1}}, KeyCase{"two_letters", "ab", {1, 1}}, KeyCase{"ctrl_c", "\x03", {1}},
        KeyCase{"enter", "\r", {1}}, KeyCase{"delete", "\x7f", {1}},
        // Cursor and function keys, with and without modifiers.
        KeyCase{"up", "\x1b[A", {3}}, KeyCase{"up_application_mode", "\x1bOA", {3}},
        KeyCase{"f1", "\x1bOP", {3}}, KeyCase{"f5", "\x1b[15~", {5}}, KeyCase{"ctrl_up", "\x1b[1;5A", {6}},
        KeyCase{"home", "\x1b[1~", {4}}, KeyCase{"shift_tab", "\x1b[Z", {3}},
        KeyCase{"ctrl_f1_ss3", "\x1bO5P", {4}}, KeyCase{"rxvt_f1", "\x1b[11~", {5}},
        KeyCase{"rxvt_shift_insert", "\x1b[2$", {4}}, KeyCase{"rxvt_ctrl_f1", "\x1b[11^", {5}},
        KeyCase{"linux_console_f1", "\x1b[[A", {4}}, KeyCase{"up_then_letter", "\x1b[Ax", {3, 1}},
        // Alt with a key, and Escape alone.
        KeyCase{"alt_a",
                "\x1b"
                "a",
                {2}},
        KeyCase{"escape", "\x1b", {1}}, KeyCase{"alt_escape", "\x1b\x1b", {2}},
        KeyCase{"alt_up", "\x1b\x1b[A", {4}}, KeyCase{"alt_c_cedilla", "\x1b\xc3\xa7", {3}},
        KeyCase{"three_escapes", "\x1b\x1b\x1b", {2, 1}},
        // UTF-8 characters.
        KeyCase{"c_cedilla", "\xc3\xa7", {2}}, KeyCase{"e_acute", "\xc3\xa9", {2}},
        KeyCase{"euro", "\xe2\x82\xac", {3}}, KeyCase{"emoji", "\xf0\x9f\x98\x80", {4}},
        KeyCase{"c_cedilla_then_letter",
                "\xc3\xa7"
                "a",
                {2, 1}},
        // Invalid UTF-8: a byte that breaks the pattern starts the next key.
        KeyCase{"lead_then_letter",
                "\xc3"
                "a",
                {1, 1}},
        KeyCase{"lead_then_lead", "\xe2\xc3\xa7", {1, 2}}, KeyCase{"lone_continuation", "\xa7", {1}},
        KeyCase{"cut_euro", "\xe2\x82", {2}}, KeyCase{"byte_never_a_lead", "\xff\xc0", {1, 1}},
        // Unknown or broken sequences.
        KeyCase{"unknown_csi", "\x1b[?99;1;2q", {10}}, KeyCase{"cut_csi", "\x1b[1;5", {5}},
        KeyCase{"csi_broken_by_control", "\x1b[1\x03", {3, 1}},
        KeyCase{"ss3_broken_by_escape", "\x1bO\x1b[A", {2, 3}},
        KeyCase{"endless_csi", "\x1b[" + std::string(40, '1'), {32, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(KeyLength, NeedsBytesAndNeverReportsMoreThanItHas)
{
    EXPECT_EQ(key_length({}), 0U);
    EXPECT_EQ(key_length(bytes_of("\x1b[")), 0U);
    EXPECT_EQ(key_length(bytes_of("\xf0\x9f\x98")), 0U);
    EXPECT_EQ(key_length(bytes_of("\x1b[" + std::string(100, ';'))), key_max_bytes);
}

} // namespace
