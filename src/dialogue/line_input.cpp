/*
 * Refills std::cin from descriptor 0, flushing the prompt's stream before it may block and
 * recording how each successful read ended.
 */
#include "dialogue/line_input.h"

#include <cerrno>

#include <unistd.h>

LineInput::int_type LineInput::underflow()
{
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    before_waiting_.flush();
    for (;;) {
        const ssize_t count = read(STDIN_FILENO, buffer_.data(), buffer_.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return traits_type::eof();
        }
        ++reads_;
        // The count is at least 1 here, so the index cannot wrap.
        last_ = buffer_[static_cast<std::size_t>(count) - 1];
        setg(buffer_.data(), buffer_.data(), buffer_.data() + count);
        return traits_type::to_int_type(*gptr());
    }
}
