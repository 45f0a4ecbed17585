// The command line's messages in the user's language, by gettext: --help,
// --version and every message on standard error. The dialogue's own texts
// are never translated: they are the program's screen in every locale.
#pragma once

// Takes the user's locale for messages and their character set only
// (LC_MESSAGES and LC_CTYPE), so that nothing else the program reads or
// writes changes with it, and finds the catalogs: the folder "locale" beside
// the program (a build tree), or the share/locale of its own prefix, or the
// configured one.
void start_messages();

// The message in the user's language, or `english` itself where there is
// no catalog for it.
const char* translated(const char* english);

// Marks a message for the catalogs where it is written, for translated()
// where it is used.
constexpr const char* marked(const char* english)
{
    return english;
}

// One line on standard error: standard output cannot be written, for the
// errno value `error`.
void report_output_error(int error);
