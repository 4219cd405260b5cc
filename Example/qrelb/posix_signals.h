/* The POSIX signal calls the browser makes. Elsewhere they are the system's;
 * on Windows they are made of what Windows has: Ctrl-C and termination
 * through the C runtime's signal() (whose one-shot handlers are re-armed
 * here, as sigaction's stay), the interval timer as a timer-queue timer that
 * runs the SIGALRM handler on a pool thread. SIGHUP and SIGQUIT never arrive
 * on Windows; their handlers are kept and not called. Nothing is ever
 * blocked, so the masks are only kept. */
#ifndef QRELB_POSIX_SIGNALS_H
#define QRELB_POSIX_SIGNALS_H

#include <signal.h>

#ifdef _WIN32
#include <windows.h>

#include <string.h>
#include <sys/time.h> /* struct timeval */

#define SIGHUP 1
#define SIGQUIT 3
#define SIGALRM 14
#define SA_RESTART 0x10000000
#define SIG_BLOCK 0
#define SIG_UNBLOCK 1
#define SIG_SETMASK 2
#define ITIMER_REAL 0

typedef unsigned long long sigset_t;

struct sigaction {
    void (*sa_handler)(int);
    sigset_t sa_mask;
    int sa_flags;
};

struct itimerval {
    struct timeval it_interval;
    struct timeval it_value;
};

/* The signal numbers used stay below this. */
#define POSIX_SIGNALS_COUNT 32

static inline int sigemptyset(sigset_t* set) {
    *set = 0;
    return 0;
}

static inline int sigaddset(sigset_t* set, int sig) {
    if (sig <= 0 || sig >= POSIX_SIGNALS_COUNT) return -1;
    *set |= 1ull << sig;
    return 0;
}

static inline int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
    (void)how;
    (void)set;
    if (old) *old = 0;
    return 0;
}

static inline void (**posix_signal_slot(int sig))(int) {
    static void (*handlers[POSIX_SIGNALS_COUNT])(int);
    return &handlers[sig];
}

/* The C runtime resets a handler to SIG_DFL before it calls it. */
static inline void posix_signal_trampoline(int sig) {
    signal(sig, posix_signal_trampoline);
    void (*h)(int) = *posix_signal_slot(sig);
    if (h && h != SIG_DFL && h != SIG_IGN) h(sig);
}

static inline int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
    if (sig <= 0 || sig >= POSIX_SIGNALS_COUNT) return -1;
    void (**slot)(int) = posix_signal_slot(sig);
    if (old) {
        old->sa_handler = *slot ? *slot : SIG_DFL;
        old->sa_mask = 0;
        old->sa_flags = 0;
    }
    if (!act) return 0;
    *slot = act->sa_handler;
    if (sig == SIGINT || sig == SIGTERM) {
        void (*h)(int) = act->sa_handler;
        signal(sig, h == SIG_DFL || h == SIG_IGN ? h : posix_signal_trampoline);
    }
    return 0;
}

static inline VOID CALLBACK posix_alarm_tick(PVOID param, BOOLEAN fired) {
    (void)param;
    (void)fired;
    void (*h)(int) = *posix_signal_slot(SIGALRM);
    if (h && h != SIG_DFL && h != SIG_IGN) h(SIGALRM);
}

static inline DWORD posix_timeval_ms(const struct timeval* t) {
    return (DWORD)(t->tv_sec * 1000 + t->tv_usec / 1000);
}

/* One interval timer; a zero value stops it (waiting for a tick that runs). */
static inline int setitimer(int which, const struct itimerval* value, struct itimerval* old) {
    static HANDLE timer = NULL;
    if (which != ITIMER_REAL) return -1;
    if (old) memset(old, 0, sizeof *old);
    if (timer) {
        DeleteTimerQueueTimer(NULL, timer, INVALID_HANDLE_VALUE);
        timer = NULL;
    }
    if (value->it_value.tv_sec == 0 && value->it_value.tv_usec == 0) return 0;
    DWORD due = posix_timeval_ms(&value->it_value);
    if (due == 0) due = 1;
    return CreateTimerQueueTimer(&timer, NULL, posix_alarm_tick, NULL, due,
                                 posix_timeval_ms(&value->it_interval), WT_EXECUTEDEFAULT)
        ? 0
        : -1;
}

#endif /* _WIN32 */

#endif
