// The exported Qrel_* calls that are not protocol specific; they are thin and
// forward to the handle's engine.
#include "handle.h"

#include "QrelFTP.h"
#include "QrelHTTP.h"
#include "QrelNNTP.h"
#include "abort.h"
#include "bounds.h"
#include "debug.h"
#include "pool.h"
#include "protocols.h"
#include "text.h"
#include "url.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Process-wide defaults, copied into a handle when Qrel_Create makes it; changing them later
// leaves existing handles as they were.
std::atomic<int> g_connect_timeout_ms{qrel::kConnectTimeoutMs};
std::atomic<int> g_idle_timeout_ms{qrel::kIdleTimeoutMs};

// Gives 0 for "keep the default": the variable is unset, empty, not wholly a number, not positive
// or above the limit. "1500" gives 1500, while "1500ms" stops the parse at the "m" and gives 0.
int env_ms(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (*end || ms <= 0 || ms > qrel::kMaxEnvTimeoutMs) return 0;
    return static_cast<int>(ms);
}

// The environment is read once per process, so later changes to it go unnoticed. Qrel_Create and
// Qrel_Set_Default_Timeouts come through here too, which makes an explicit Qrel_Library_Init
// optional.
void init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(0, nullptr);
        if (int ms = env_ms("QREL_CONNECT_TIMEOUT_MS")) g_connect_timeout_ms = ms;
        if (int ms = env_ms("QREL_IDLE_TIMEOUT_MS")) g_idle_timeout_ms = ms;
    });
}

} // namespace

extern "C" {

int Qrel_Library_Init(void) {
    init_once();
    return 0;
}

void Qrel_Do_Debug(bool on) { qrel::set_debug(on); }

void Qrel_Set_Default_Timeouts(int connect_ms, int idle_ms) {
    // Must come first: otherwise the first Qrel_Create would read the environment later and
    // overwrite the values set here.
    init_once();
    if (connect_ms > 0) g_connect_timeout_ms = connect_ms;
    if (idle_ms > 0) g_idle_timeout_ms = idle_ms;
}

const char* Qrel_Last_Error(void) { return qrel::last_error().c_str(); }

// Connects before it returns, so this connect runs under the default timeout and Qrel_Set_Timeouts
// can only affect later ones. The caller owns the handle and gives it back with Qrel_Free; on null
// the reason is in Qrel_Last_Error.
Qrel* Qrel_Create(const char* protocol, const char* host, int port) {
    init_once();
    qrel::set_last_error("");
    if (!protocol || !host || !*host || port < 1 || port > 65535) {
        qrel::set_last_error("no host or port to connect to");
        return nullptr;
    }
    std::string proto = qrel::ascii_lower(protocol);
    const qrel::Protocol* info = qrel::find_protocol(proto);
    if (!info) {
        qrel::set_last_error("unknown protocol: " + proto);
        return nullptr;
    }

    // Until the release at the end the handle is owned here, so each early return frees it. Its
    // fields are filled before connecting because the HTTP calls below take the whole handle.
    auto q = std::make_unique<Qrel>();
    q->protocol = proto;
    q->host = host;
    q->port = port;
    q->tls = info->tls;
    q->connect_timeout_ms = g_connect_timeout_ms;
    q->idle_timeout_ms = g_idle_timeout_ms;

    std::string err;
    q->keep_connection = qrel::pool_enabled_by_environment();
    {
        qrel::ConnectAbortScope scope;
        if (!qrel::connects_aborted()) {
            // An http handle takes a kept connection of its route, else
            // connects over that route (proxies too).
            if (info->engine != qrel::EngineKind::Http)
                q->conn = qrel::Connection::open(q->host, port, info->tls, q->connect_timeout_ms, &err);
            else if (!qrel::take_kept_connection(*q))
                q->conn = qrel::open_http_connection(*q, &err);
        }
    }
    // A connection made just as the abort came is not handed out either:
    // the caller asked that no connect go on.
    if (qrel::connects_aborted()) {
        q->conn.reset();
        q->kept_wire.reset();
        qrel::set_last_error("interrupted");
        return nullptr;
    }
    // Either one will do: a kept HTTP connection arrives as kept_wire and leaves conn empty.
    if (!q->conn && !q->kept_wire) {
        qrel::fail_with(err);
        return nullptr;
    }
    switch (info->engine) {
    case qrel::EngineKind::Http:
        q->engine = qrel::make_http_engine();
        break;
    case qrel::EngineKind::Nntp:
        q->engine = qrel::make_nntp_engine();
        break;
    case qrel::EngineKind::Ftp:
        q->engine = qrel::make_ftp_engine();
        break;
    }
    return q.release();
}

void Qrel_Free(Qrel* qrel) { delete qrel; }

// Zero or a negative value leaves that timeout unchanged, so one can be set without the other.
void Qrel_Set_Timeouts(Qrel* qrel, int connect_ms, int idle_ms) {
    if (!qrel) return;
    if (connect_ms > 0) qrel->connect_timeout_ms = connect_ms;
    if (idle_ms > 0) qrel->idle_timeout_ms = idle_ms;
}

// Null becomes the empty method, for which the HTTP engine picks POST when a body is set and GET
// otherwise.
void Qrel_Set_Method(Qrel* qrel, const char* method) {
    if (qrel) qrel->method = method ? method : "";
}

void Qrel_Set_Path(Qrel* qrel, const char* path) {
    if (qrel) qrel->path = path ? path : "";
}

void Qrel_Set_Header(Qrel* qrel, const char* name, const char* value) {
    if (!qrel || !name) return;
    std::string n = name, v = value ? value : "";
    for (auto& h : qrel->headers)
        if (qrel::iequals(h.first, n)) {
            // Replaced in place, spelling included: "accept" set after "Accept" leaves one entry
            // at the old position. A null value stores an empty one and does not remove the
            // header.
            h = {n, v};
            return;
        }
    qrel->headers.emplace_back(n, v);
}

// The pointer is cast without a check, so the handler must have the signature that belongs to the
// event. Unknown event names are ignored.
void Qrel_On(Qrel* qrel, const char* event, void* handler) {
    if (!qrel || !event) return;
    std::string e = event;
    if (e == "status")
        qrel->on_status = reinterpret_cast<Qrel_Status_Handler>(handler);
    else if (e == "header")
        qrel->on_header = reinterpret_cast<Qrel_Header_Handler>(handler);
    else if (e == "data")
        qrel->on_data = reinterpret_cast<Qrel_Data_Handler>(handler);
    else if (e == "nntpresp")
        qrel->on_nntpresp = reinterpret_cast<Qrel_Reply_Handler>(handler);
    else if (e == "ftpresp")
        qrel->on_ftpresp = reinterpret_cast<Qrel_Reply_Handler>(handler);
}

int Qrel_Send_Request(Qrel* qrel) {
    qrel::set_last_error("");
    if (!qrel || !qrel->engine) {
        qrel::set_last_error("no connection handle");
        return -1;
    }
    // Set before the run, so Qrel_Get_URL has an answer even when the exchange fails; the HTTP
    // engine updates it as it follows redirects.
    qrel->last_url = qrel::absolute_url(qrel->protocol, qrel->host, qrel->port, qrel->path);
    int r = -1;
    if (!qrel->aborted) {
        qrel::AbortScope scope(&qrel->aborted);
        r = qrel->engine->run(*qrel);
    }
    // An abort outranks the engine's result: even a run that returned 0 is reported as -1. The
    // flag stays set, so later requests on this handle fail here without running.
    if (qrel->aborted) {
        qrel::set_last_error("interrupted");
        return -1;
    }
    return r;
}

// The copy comes from malloc and belongs to the caller. Null means no request has been sent yet or
// memory ran out.
char* Qrel_Get_URL(Qrel* qrel) {
    if (!qrel || !qrel->last_url) return nullptr;
    char* out = static_cast<char*>(std::malloc(qrel->last_url->size() + 1));
    if (out) std::memcpy(out, qrel->last_url->c_str(), qrel->last_url->size() + 1);
    return out;
}

void Qrel_Set_User_Data(Qrel* qrel, void* data) {
    if (qrel) qrel->user_data = data;
}

void* Qrel_Get_User_Data(Qrel* qrel) { return qrel ? qrel->user_data : nullptr; }

void Qrel_Abort(Qrel* qrel) {
    // Relaxed order is enough, as the flag stands alone and no other data is handed over with it.
    if (qrel) qrel->aborted.store(true, std::memory_order_relaxed);
}

void Qrel_Abort_Connects(void) { qrel::set_connects_aborted(true); }

void Qrel_Clear_Abort_Connects(void) { qrel::set_connects_aborted(false); }

void Qrel_Disconnect(Qrel* qrel) {
    if (qrel && qrel->engine) qrel->engine->disconnect(*qrel);
}

void Qrel_HTTP_Enable_Redirect(Qrel* qrel) {
    if (qrel) qrel->follow_redirects = true;
}

void Qrel_HTTP_Accept_Compressed(Qrel* qrel) {
    if (qrel) qrel->accept_compressed = true;
}

// Method and path must be set before this call, since the engine builds the command from their
// present values. An engine that does not override queue_command ignores it.
void Qrel_NNTP_Send_Request(Qrel* qrel) {
    if (qrel && qrel->engine) qrel->engine->queue_command(*qrel);
}

void Qrel_NNTP_Disconnect(Qrel* qrel) {
    if (qrel && qrel->engine) qrel->engine->disconnect(*qrel);
}

// Null is ignored, but an empty name counts as set: the default password is then empty instead of
// "anonymous@".
void Qrel_FTP_Set_Username(Qrel* qrel, const char* username) {
    if (qrel && username) qrel->ftp_username = username;
}

void Qrel_FTP_Set_Password(Qrel* qrel, const char* password) {
    if (qrel && password) qrel->ftp_password = password;
}

// Takes effect at the server's greeting, so set it before Qrel_Send_Request. A handle already on
// TLS sends no AUTH, and a refusal ends the conversation before the log-in.
void Qrel_FTP_Use_TLS(Qrel* qrel) {
    if (qrel) qrel->ftp_explicit_tls = true;
}

void Qrel_NNTP_Set_Username(Qrel* qrel, const char* username) {
    if (qrel && username) qrel->nntp_username = username;
}

void Qrel_NNTP_Set_Password(Qrel* qrel, const char* password) {
    if (qrel && password) qrel->nntp_password = password;
}

void Qrel_NNTP_Set_Pipeline(Qrel* qrel, int commands) {
    if (!qrel) return;
    // Values below 1 are caught before the cast, where -1 would turn into a huge unsigned number
    // and come out as the maximum. So 0 and -1 both give 1, one command at a time.
    qrel->nntp_window = commands < 1
        ? 1
        : std::min<std::size_t>(static_cast<std::size_t>(commands), qrel::kMaxPipelinedCommands);
}

void Qrel_FTP_Send_Request(Qrel* qrel) {
    if (qrel && qrel->engine) qrel->engine->queue_command(*qrel);
}

void Qrel_FTP_Disconnect(Qrel* qrel) {
    if (qrel && qrel->engine) qrel->engine->disconnect(*qrel);
}

} // extern "C"
