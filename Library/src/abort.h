// The abort flags the connection layer reads in every wait: the one of the
// exchange this thread runs (Qrel_Abort), and the process's flag for the
// connects of Qrel_Create (Qrel_Abort_Connects).
#pragma once

#include <atomic>

namespace qrel {

// True when the handle whose exchange this thread runs has been aborted, or
// when this thread is connecting for Qrel_Create while Qrel_Abort_Connects
// is in force: every wait and transfer of the connection layer gives up.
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

// While it lives, this thread's waits also look at the process's connect
// abort flag (around the connect and handshake of Qrel_Create).
class ConnectAbortScope {
public:
    ConnectAbortScope();
    ~ConnectAbortScope();
    ConnectAbortScope(const ConnectAbortScope&) = delete;
    ConnectAbortScope& operator=(const ConnectAbortScope&) = delete;

private:
    bool outer_;
};

// The process's connect abort flag: set and cleared from anywhere, a signal
// handler included.
void set_connects_aborted(bool on);
bool connects_aborted();

} // namespace qrel
