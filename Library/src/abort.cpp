/*
 * Scopes swap a per-thread flag pointer in and back out, so they must end in reverse order of
 * creation.
 */
#include "abort.h"

namespace qrel {

namespace {

thread_local const std::atomic<bool>* t_abort = nullptr;

static_assert(std::atomic<bool>::is_always_lock_free, "Qrel_Abort is called from signal handlers");

} // namespace

// Outside any scope the pointer is null, which reads as not aborted.
bool abort_requested() { return t_abort && t_abort->load(std::memory_order_relaxed); }

AbortScope::AbortScope(const std::atomic<bool>* flag) : outer_(t_abort) { t_abort = flag; }

AbortScope::~AbortScope() { t_abort = outer_; }

} // namespace qrel
