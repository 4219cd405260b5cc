// The abort flag of the exchange this thread runs (Qrel_Abort), read by the
// connection layer in every wait.
#pragma once

#include <atomic>

namespace qrel {

// True when the handle whose exchange this thread runs has been aborted:
// every wait and transfer of the connection layer gives up.
bool abort_requested();

// Makes `flag` the one abort_requested reads on this thread while it lives;
// the one before comes back after (a handler may run an exchange of its own).
class AbortScope {
public:
    explicit AbortScope(const std::atomic<bool>* flag);
    ~AbortScope();
    AbortScope(const AbortScope&) = delete;
    AbortScope& operator=(const AbortScope&) = delete;

private:
    const std::atomic<bool>* outer_;
};

} // namespace qrel
