// struct Qrel: settings, handler table and the engine for its protocol.
#pragma once

#include "QrelCore.h"
#include "connection.h"
#include "debug.h"
#include "engine.h"
#include "http_options.h"
#include "last_error.h"
#include "wire.h"

#include <atomic>
#include <cstddef>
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
    qrel::HttpOptions http_options; // body, cookies, proxy
    bool accept_compressed = false; // Accept-Encoding sent, Content-Encoding undone
    std::optional<std::string> ftp_username;
    std::optional<std::string> ftp_password;
    bool ftp_explicit_tls = false; // AUTH TLS before the log-in
    std::optional<std::string> nntp_username;
    std::optional<std::string> nntp_password;
    std::size_t nntp_window = 1; // commands in flight at once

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

    // Where the last request went, after the redirects followed (Qrel_Get_URL).
    std::optional<std::string> last_url;
    void* user_data = nullptr; // the program's, never looked at

    // HTTP: connections fit for another request are kept in the pool
    // (Qrel_HTTP_Keep_Connection; QREL_NO_CONNECTION_POOL turns it off).
    bool keep_connection = true;
    std::unique_ptr<qrel::Wire> kept_wire; // taken from the pool by Qrel_Create, in place of conn

    std::unique_ptr<qrel::Connection> conn; // made by Qrel_Create
    std::unique_ptr<qrel::Engine> engine;
};
