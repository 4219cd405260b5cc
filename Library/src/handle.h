// struct Qrel: settings, handler table and the engine for its protocol.
#pragma once

#include "QrelCore.h"
#include "connection.h"
#include "engine.h"
#include "last_error.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Qrel {
    std::string protocol; // lower case
    std::string host;
    int port = 0;
    bool tls = false;

    std::string method;
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> headers; // in the order set
    bool follow_redirects = false;
    std::optional<std::string> ftp_username;
    std::optional<std::string> ftp_password;

    Qrel_Status_Handler on_status = nullptr;
    Qrel_Header_Handler on_header = nullptr;
    Qrel_Data_Handler on_data = nullptr;
    Qrel_Reply_Handler on_nntpresp = nullptr;
    Qrel_Reply_Handler on_ftpresp = nullptr;

    int connect_timeout_ms = 0;
    int idle_timeout_ms = 0;

    // Set by Qrel_Abort, possibly from a signal handler or another thread;
    // never cleared: an aborted handle's exchange is over.
    std::atomic<bool> aborted{false};

    std::unique_ptr<qrel::Connection> conn; // made by Qrel_Create
    std::unique_ptr<qrel::Engine> engine;
};

namespace qrel {

// Protocol names the library speaks; false for any other.
struct ProtocolInfo {
    enum Kind { Http, Nntp, Ftp } kind;
    bool tls;
};
bool protocol_info(const std::string& lower_name, ProtocolInfo* out);

// True when the handle whose exchange this thread runs has been aborted
// (Qrel_Abort): every wait and transfer of the connection layer gives up.
bool abort_requested();

// Debug lines on standard error, one per line sent or received; control
// bytes are shown escaped. `dir` is "> " for sent, "< " for received, "* "
// for the library's own notes (debug_note).
bool debug_enabled();
void debug_line(const char* dir, const char* data, std::size_t n);
void debug_note(const std::string& text);
// The bytes as a debug line shows them: CR and LF dropped; C0 controls,
// DEL, C1 controls (U+0080-U+009F as UTF-8) and every byte that is not part
// of well-formed UTF-8 (a lone 0x9b among them) as "\xHH".
std::string debug_text(const char* data, std::size_t n);

} // namespace qrel
