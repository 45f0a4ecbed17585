// Standard input for std::cin, read with read(2), keeping what the dialogue
// needs at its end: whether the last read brought a line that ended.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <streambuf>

// A class: it is a stream buffer, as std::cin takes one. Its own state only.
class LineInput : public std::streambuf {
public:
    // `before_waiting` is flushed before each read(2), and only then: what
    // it holds is on its way before the dialogue waits for input, and a
    // position already read is answered without a write of its own.
    explicit LineInput(std::ostream& before_waiting) : before_waiting_(before_waiting) {}

    // How many reads of standard input have brought bytes so far.
    std::uint64_t reads() const { return reads_; }

    // Whether a read after the first `reads` ones brought bytes, and the
    // last of them was a line break.
    bool line_ended_since(std::uint64_t reads) const { return reads_ > reads && last_ == '\n'; }

protected:
    // Reads what standard input has, up to the buffer's size (at a terminal,
    // one line), going on after interruptions; end of input, or an error,
    // ends the stream.
    int_type underflow() override;

private:
    std::ostream& before_waiting_;
    std::array<char, 65536> buffer_{};
    std::uint64_t reads_ = 0;
    char last_ = '\n';
};
