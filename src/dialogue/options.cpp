#include "dialogue/options.h"

#include "dialogue/messages.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// In English here, and in the user's language by the catalogs (po/).
constexpr const char* usage =
    marked("Usage: sarvolt [OPTION]\n"
           "Ask for positions in the Fibonacci series and show each term, exactly.\n"
           "\n"
           "The dialogue is in Portuguese: type a position and Enter; the program shows\n"
           "the position and its term, waits for any key and clears the screen. Zero, or\n"
           "anything that is not a number, ends it. Positions are 32-bit signed numbers,\n"
           "in decimal, octal (010) or hexadecimal (0x1A).\n"
           "\n"
           "      --help     show this help and exit\n"
           "      --version  show the version and the licence, and exit\n"
           "\n"
           "Exit status: 0 when the dialogue ends, 1 when standard output cannot be\n"
           "written or memory runs out, 2 for an argument it does not take.\n"
           "The manual page has the details: man sarvolt\n");

constexpr const char* licence =
    marked("Licence: GPL-3.0-or-later (GNU General Public License, version 3 or later).\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n");

// GNU's rule: an option may be abbreviated to any prefix that names only it.
bool names(std::string_view argument, std::string_view option)
{
    // Three characters are the least that tell the options apart: "--" begins both, "--v" only
    // one. "--helpx" fails, being longer than the option.
    return argument.size() >= 3 && option.starts_with(argument);
}

int answer(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        report_output_error(errno);
        return 1;
    }
    return 0;
}

} // namespace

std::optional<int> answer_arguments(std::span<char* const> arguments)
{
    // The first argument decides: help before a wrong argument still helps,
    // and a wrong one before help is an error. After the end of options,
    // whatever follows is an operand, and nothing is the dialogue.
    if (arguments.empty()) {
        return std::nullopt;
    }
    std::string_view argument = arguments.front();
    const bool after_end = argument == "--";
    if (after_end) {
        if (arguments.size() == 1) {
            return std::nullopt;
        }
        argument = arguments[1];
    } else if (names(argument, "--help")) {
        return answer(translated(usage));
    } else if (names(argument, "--version")) {
        return answer(std::string("sarvolt " SARVOLT_VERSION "\n") + translated(licence));
    }
    const bool option = !after_end && argument.size() > 1 && argument.front() == '-';
    std::fprintf(stderr,
                 option ? translated("sarvolt: unrecognized option '%.*s'; try 'sarvolt --help'\n")
                        : translated("sarvolt: extra operand '%.*s'; try 'sarvolt --help'\n"),
                 static_cast<int>(argument.size()), argument.data());
    return 2;
}
