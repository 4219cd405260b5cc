// struct Qrel: settings, handler table and the engine for its protocol.
#pragma once

#include "QrelCore.h"
#include "connection.h"
#include "debug.h"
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
    bool accept_compressed = false; // Accept-Encoding sent, Content-Encoding undone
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

    // Where the last request went, after the redirects followed (Qrel_Get_URL).
    std::optional<std::string> last_url;
    void* user_data = nullptr; // the program's, never looked at

    std::unique_ptr<qrel::Connection> conn; // made by Qrel_Create
    std::unique_ptr<qrel::Engine> engine;
};

