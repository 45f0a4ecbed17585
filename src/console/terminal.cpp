#include "console/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <term.h>
#include <unistd.h>

namespace {

// terminfo, loaded when a terminal first asks for a capability: a run with
// no terminal (a pipe, a file) never maps the library, and starts sooner.
struct Terminfo {
    decltype(&setupterm) setup = nullptr;
    decltype(&tigetstr) get_string = nullptr;
    decltype(&set_curterm) set_current = nullptr;
    decltype(&del_curterm) remove = nullptr;
};

template <typename Function> bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(
        dlsym(library, name)); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    return function != nullptr;
}

// Null when the library cannot be loaded: then no terminal is known.
const Terminfo* terminfo()
{
    static const Terminfo* const loaded = []() -> const Terminfo* {
        static Terminfo functions;
        // TINFO_SONAME: the library's own name, found when the build was configured.
        void* library = dlopen(TINFO_SONAME, RTLD_NOW | RTLD_LOCAL);
        const bool usable = library != nullptr && resolve(library, "setupterm", functions.setup) &&
                            resolve(library, "tigetstr", functions.get_string) &&
                            resolve(library, "set_curterm", functions.set_current) &&
                            resolve(library, "del_curterm", functions.remove);
        return usable ? &functions : nullptr;
    }();
    return loaded;
}

// Padding ($<...>) only delays output on terminals that need it.
std::string without_padding(std::string_view capability)
{
    std::string text;
    for (std::size_t i = 0; i < capability.size(); ++i) {
        if (capability.substr(i, 2) == "$<") {
            const std::size_t end = capability.find('>', i);
            if (end != std::string_view::npos) {
                i = end;
                continue;
            }
        }
        text += capability[i];
    }
    return text;
}

} // namespace

int open_terminal()
{
    // A process without a controlling terminal never gains one by this open
    // (O_NOCTTY), so once that is known the system is not asked again.
    static bool none = false;
    if (none) {
        return -1;
    }
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    none = fd < 0 && errno == ENXIO;
    return fd;
}

void catch_signals(CaughtSignals& saved, void (*end)(int), void (*stop)(int))
{
    for (std::size_t i = 0; i < caught_signals.size(); ++i) {
        const int signal_number = caught_signals[i];
        sigaction(signal_number, nullptr, &saved.previous[i]);
        saved.caught[i] = saved.previous[i].sa_handler != SIG_IGN;
        if (saved.caught[i]) {
            struct sigaction action {};
            action.sa_handler = signal_number == SIGTSTP ? stop : end;
            sigemptyset(&action.sa_mask);
            sigaction(signal_number, &action, nullptr);
        }
    }
}

void restore_signal(const CaughtSignals& saved, int signal_number)
{
    for (std::size_t i = 0; i < caught_signals.size(); ++i) {
        if (caught_signals[i] == signal_number) {
            sigaction(signal_number, &saved.previous[i], nullptr);
        }
    }
}

void restore_signals(CaughtSignals& saved)
{
    for (std::size_t i = 0; i < caught_signals.size(); ++i) {
        if (saved.caught[i]) {
            sigaction(caught_signals[i], &saved.previous[i], nullptr);
            saved.caught[i] = false;
        }
    }
}

void stop_as_by_default()
{
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    struct sigaction handler {};
    sigaction(SIGTSTP, &by_default, &handler);
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGTSTP);
    std::raise(SIGTSTP); // pending: the signal is blocked while its handler runs
    // cppcheck-suppress unreachableCode ; raise returns once the signal is handled
    sigprocmask(SIG_UNBLOCK, &stop_set, nullptr); // the process stops here
    sigaction(SIGTSTP, &handler, nullptr);        // continued
}

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::optional<std::string> terminal_string(const char* name, int fd)
{
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        return std::nullopt;
    }
    const Terminfo* const library = terminfo();
    int error = 0;
    // With an error pointer, setupterm reports an unknown terminal instead of
    // exiting the process.
    if (library == nullptr || library->setup(term, fd, &error) != 0) {
        return std::nullopt;
    }
    std::string wanted(name);
    const char* capability = library->get_string(wanted.data());
    std::string sequence;
    // (char*)-1 is tigetstr's answer for a name that is not a string capability.
    if (capability != nullptr &&
        capability != reinterpret_cast<char*>(-1)) { // NOLINT(performance-no-int-to-ptr)
        sequence = without_padding(capability);
    }
    library->remove(library->set_current(nullptr));
    return sequence;
}
