/*
 * Answers whether the current thread should give up, from a per-thread pointer to one exchange's
 * flag and a process-wide connect flag that counts only inside a ConnectAbortScope.
 */
#include "abort.h"

namespace qrel {

namespace {

// Borrowed, so the flag must outlive the AbortScope that installed it.
thread_local const std::atomic<bool>* t_abort = nullptr;
thread_local bool t_connecting = false;
std::atomic<bool> g_connects_aborted{false};

static_assert(std::atomic<bool>::is_always_lock_free, "Qrel_Abort is called from signal handlers");

} // namespace

bool abort_requested() {
    return (t_abort && t_abort->load(std::memory_order_relaxed)) ||
        (t_connecting && g_connects_aborted.load(std::memory_order_relaxed));
}

AbortScope::AbortScope(const std::atomic<bool>* flag) : outer_(t_abort) { t_abort = flag; }

// Scopes must end in reverse order on the thread that made them, or a stale pointer is restored.
AbortScope::~AbortScope() { t_abort = outer_; }

ConnectAbortScope::ConnectAbortScope() : outer_(t_connecting) { t_connecting = true; }

// Restores instead of clearing, so an inner scope's end leaves an outer one in force.
ConnectAbortScope::~ConnectAbortScope() { t_connecting = outer_; }

// Stays set until a call with false, so later connects give up too.
void set_connects_aborted(bool on) { g_connects_aborted.store(on, std::memory_order_relaxed); }

bool connects_aborted() { return g_connects_aborted.load(std::memory_order_relaxed); }

} // namespace qrel
