/*
 * One handler serves all four ending signals and chooses by a flag: during a fetch SIGINT marks it
 * interrupted and aborts it, otherwise the terminal is restored and the process ends. The fetch
 * calls run in the order begin, connect, handle, end, and share three variables with the handler.
 */
#include "signals.h"

#include "progress.h"
#include "screen.h"

#include "posix_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

std::atomic<Qrel*> fetch_handle{nullptr};
volatile sig_atomic_t fetching = 0;
volatile sig_atomic_t fetch_interrupted = 0;
const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void on_ending_signal(int sig) {
    // Kept because the handler may land between a failed call and the test of its errno.
    int saved = errno;
    if (sig == SIGINT && fetching) {
        fetch_interrupted = 1;
        Qrel_Abort_Connects(); // a Qrel_Create still connecting
        Qrel* q = fetch_handle;
        if (q) Qrel_Abort(q);
        errno = saved;
        return;
    }
    screen_restore();
    if (sig == SIGINT) _exit(0);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    // A signal is blocked while its handler runs, so without this raise would leave it pending and
    // _exit would report a plain exit instead of death by the signal.
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    raise(sig);
    _exit(128 + sig); // not reached: the signal has ended the process
}

} // namespace

void install_signal_handlers(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : ending_signals) sigaddset(&sa.sa_mask, sig); // one at a time
    for (int sig : ending_signals) {
        // A signal the browser was started to ignore (nohup, a background
        // job) stays ignored.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    sa.sa_handler = on_progress_timer;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
}

void signals_fetch_begin(void) {
    fetch_interrupted = 0;
    fetching = 1;
}

void signals_fetch_connect(void) { Qrel_Clear_Abort_Connects(); }

bool signals_fetch_handle(Qrel* qrel) {
    // Stored before the flag is read: a Ctrl-C between the two is caught by the handler, the test
    // below or both.
    fetch_handle = qrel;
    // Ctrl-C while Qrel_Create ran found no handle to abort.
    if (!fetch_interrupted) return true;
    Qrel_Abort(qrel);
    return false;
}

void signals_fetch_end(void) {
    fetch_handle = nullptr;
    fetching = 0;
}

bool signals_fetch_interrupted(void) { return fetch_interrupted != 0; }
