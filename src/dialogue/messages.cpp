/*
 * Sets up gettext at startup with catalogs located from the running executable, then looks
 * messages up by their English text.
 */
#include "dialogue/messages.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <libintl.h>

namespace {

// The catalogs' folder: the first of these that is a folder.
std::string catalogs_folder()
{
    std::error_code error;
    // The link names the real executable even when it was started through PATH or a symbolic link.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = program.parent_path() / "locale";
        const std::filesystem::path prefix = program.parent_path() / SARVOLT_BIN_TO_LOCALE;
        for (const std::filesystem::path& folder : {beside, prefix}) {
            // With an error code, a missing folder gives false instead of throwing.
            if (std::filesystem::is_directory(folder, error)) {
                return folder.string();
            }
        }
    }
    return SARVOLT_LOCALE_DIR;
}

} // namespace

void start_messages()
{
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    // gettext copies the path, so the temporary string may end with this statement.
    bindtextdomain("sarvolt", catalogs_folder().c_str());
    textdomain("sarvolt");
}

const char* translated(const char* english)
{
    return gettext(english);
}

void report_output_error(int error)
{
    std::fprintf(stderr, translated("sarvolt: standard output: %s\n"), std::strerror(error));
}
