#include "fetch.h"

#include "arriving.h"
#include "cookie_jar.h"
#include "history.h"
#include "local.h"
#include "messages.h"
#include "page.h"
#include "progress.h"
#include "signals.h"

#include "QrelHTTP.h"
#include "QrelNNTP.h"
#include "QrelURL.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

static const char user_agent[] = "LibQrel/2.18ZN QrelB/";
static const char no_page[] = "No page";
static const char interrupted_connect[] = "Interrupted while connecting";
static const char clear_password[] = "Not connected: a news password is sent only over TLS: use nntps://";

namespace {

QrelURL* global_u = nullptr; // the URL of the fetch running
bool page_replaced = false;
bool news_login = false;    // the news URL gave a user name: the library logs in
long long body_length = -1; // the reply's Content-Length; -1: none
bool ended_by_us = false;   // the page was full: the fetch was ended here
bool url_known = false;     // the page's URL after redirects is set for this reply
bool redirected = false;    // this reply's body is a redirect's, most likely followed: not drawn
bool post_next = false;     // the next fetch sends a form
std::string post_type, post_body;
bool posted = false;          // the last fetch sent a body
bool post_became_get = false; // and a redirect turned it into a GET
page left;                    // the page the last fetch replaced
bool quiet = false;
std::string cut_reason; // why the last fetch ended before its reply did

void count(long long bytes) {
    if (!quiet) progress_count(bytes);
}

void say(const char* line) {
    if (!quiet) fputs(line, stderr);
}

// The end of a fetch: Ctrl-C ends the browser again, and the row is free.
void fetch_over(void) {
    signals_fetch_end();
    if (!quiet) progress_end();
}

// n with a comma between each three digits.
std::string grouped(long long n) {
    std::string d = std::to_string(n);
    for (int i = (int)d.size() - 3; i > 0; i -= 3) d.insert((size_t)i, ",");
    return d;
}

// What arrived is the page, but it is not all: said on the row above the
// prompt, with the counts where known, so that a cut page never passes for
// a whole one.
void say_incomplete(const char* why) {
    std::string t = std::string("Incomplete: ") + (why && *why ? why : "the connection ended early") + " (" +
        grouped(page_incoming().datalen());
    if (body_length >= 0) t += " of " + grouped(body_length);
    t += " bytes)";
    set_failure(t.c_str(), nullptr);
}

bool is_news(const QrelURL* u) {
    for (const char* p : {"news", "nntp", "nntps", "snews"})
        if (strcasecmp(u->protocol, p) == 0) return true;
    return false;
}

// A news password goes only where TLS keeps it from the wire.
bool password_in_clear(const QrelURL* u) {
    return u->password && (strcasecmp(u->protocol, "news") == 0 || strcasecmp(u->protocol, "nntp") == 0);
}

} // namespace

bool fetch_replaced_page(void) { return page_replaced; }
void fetch_set_quiet(bool on) { quiet = on; }
const char* fetch_cut_reason(void) { return cut_reason.c_str(); }

void fetch_post_next(const std::string& type, const std::string& body) {
    post_next = true;
    post_type = type;
    post_body = body;
}

void fetch_enter_history(const char* given) {
    bool as_get = posted && post_became_get && !page_now().url.empty();
    history_push(as_get ? page_now().url.c_str() : given);
    history_set_posted(posted && !post_became_get);
}

page fetch_take_left_page(void) {
    page p = std::move(left);
    left = page();
    return p;
}

// Every reply of a redirect chain begins the page anew: its body and type
// are the last reply's alone, whether or not that reply is a redirect (one
// the library does not follow is shown like any other reply).
void status_handler(Qrel* qrel, int st) {
    (void)qrel;
    page_restart();
    arriving_restart();
    url_known = false;
    redirected = st == 301 || st == 302 || st == 303 || st == 307 || st == 308;
    if (st == 301 || st == 302 || st == 303) post_became_get = true; // as the library follows them
    body_length = -1;
}

void header_handler(Qrel* qrel, char* key, char* value) {
    (void)qrel;
    if (strcasecmp(key, "content-length") == 0) {
        char* end = nullptr;
        long long n = strtoll(value, &end, 10);
        body_length = end != value && *end == '\0' && n >= 0 ? n : -1;
        return;
    }
    if (strcasecmp(key, "content-type") != 0) return;
    page_set_ctype(value);
}

void data_handler(Qrel* qrel, char* data, size_t size) {
    if (!url_known) { // a page laid out as it arrives resolves its links against it
        url_known = true;
        char* at = Qrel_Get_URL(qrel);
        if (at) page_set_url(at);
        free(at);
    }
    // A page that cannot grow has no use for more: end the fetch rather than
    // read an endless body to its end.
    if (!page_append(data, size) || page_incoming().datalen() == PAGE_MAX) {
        ended_by_us = true;
        Qrel_Disconnect(qrel);
    }
    count(page_incoming().datalen());
    if (!redirected) arriving_more();
}

void nntpresp_handler(Qrel* qrel, int status, char* data) {
    count(page_incoming().datalen()); // a group of many short heads is many replies
    switch (status) {
    case 200:
    case 201: { // posting prohibited changes nothing: the page only reads
        size_t n = strlen(data);
        std::string hyp(n + 5, '-'); // the greeting underlined
        hyp.front() = '\n';
        hyp.back() = '\n';
        page_append(data, n);
        page_append(hyp.data(), hyp.size());
        Qrel_Set_Method(qrel, "GROUP");
        Qrel_Set_Path(qrel, global_u->path + 1);
        Qrel_NNTP_Send_Request(qrel);
        break;
    }
    case 211:
    case 223:
        Qrel_Set_Method(qrel, "HEAD");
        Qrel_NNTP_Send_Request(qrel);
        break;
    case 221:
        Qrel_Set_Method(qrel, "NEXT");
        Qrel_NNTP_Send_Request(qrel);
        break;
    case 281: // the library's own log-in and its replies: the view goes on
    case 381:
    case 480:
        if (news_login) break;
        Qrel_NNTP_Disconnect(qrel);
        break;
    default:
        Qrel_NNTP_Disconnect(qrel);
        break;
    }
}

void access_site(const char* url) {
    page_replaced = false;
    cut_reason.clear();
    posted = post_next;
    post_became_get = false;
    post_next = false;
    std::string type = std::move(post_type), body = std::move(post_body);
    if (strcmp(url, "-") == 0 && show_standard_input()) { // "b" back to it
        posted = false;                                   // nothing is sent to standard input or a file
        left = page_commit();
        page_replaced = true;
        return;
    }
    if (is_file_url(url)) {
        posted = false;
        page_replaced = read_local(url);
        if (page_replaced)
            left = page_commit();
        else
            page_drop_incoming();
        if (!page_replaced)
            say("Failed to open\n");
        else if (!quiet)
            printf("%d bytes\n", page_now().datalen());
        return;
    }
    signals_fetch_begin();
    if (!quiet) progress_begin(url);
    QrelURL* u = Qrel_Parse_URL(url);
    global_u = u;
    if (u == nullptr) {
        fetch_over();
        say("Failed to parse\n");
        set_failure("Failed to parse", Qrel_Last_Error());
        return;
    }
    if (password_in_clear(u)) {
        fetch_over();
        set_failure(clear_password, nullptr);
        Qrel_Free_URL(u);
        global_u = nullptr;
        return;
    }
    signals_fetch_connect();
    Qrel* qrel = Qrel_Create(u->protocol, u->host, u->port);
    if (qrel == nullptr && (signals_fetch_interrupted() || strcmp(Qrel_Last_Error(), "interrupted") == 0)) {
        // Ctrl-C ended the connect: no failure of the server's, and the page stays.
        fetch_over();
        set_failure(interrupted_connect, nullptr);
        Qrel_Free_URL(u);
        global_u = nullptr;
        return;
    }
    if (qrel == nullptr) {
        fetch_over();
        say("Failed to connect\n");
        set_failure("Failed to connect", Qrel_Last_Error());
        Qrel_Free_URL(u);
        global_u = nullptr;
        return;
    }
    if (!signals_fetch_handle(qrel)) {
        // Ctrl-C as the connect ended, before there was a handle to abort:
        // the page stays as it was.
        fetch_over();
        set_failure(interrupted_connect, nullptr);
        Qrel_Free(qrel);
        Qrel_Free_URL(u);
        global_u = nullptr;
        return;
    }
    page_begin(url);

    news_login = is_news(u) && u->username && *u->username;
    if (news_login) {
        Qrel_NNTP_Set_Username(qrel, u->username);
        if (u->password) Qrel_NNTP_Set_Password(qrel, u->password);
    }
    Qrel_Set_Method(qrel, posted ? "POST" : "GET");
    if (posted) Qrel_HTTP_Set_Body(qrel, type.c_str(), body.data(), body.size());
    bool web = strcmp(u->protocol, "http") == 0 || strcmp(u->protocol, "https") == 0;
    if (web && cookie_jar()) Qrel_HTTP_Set_Cookies(qrel, cookie_jar());
    Qrel_Set_Path(qrel, u->path);
    Qrel_Set_Header(qrel, "User-Agent", user_agent);
    Qrel_HTTP_Enable_Redirect(qrel);
    Qrel_HTTP_Accept_Compressed(qrel);
    Qrel_On(qrel, "status", (void*)status_handler);
    Qrel_On(qrel, "header", (void*)header_handler);
    Qrel_On(qrel, "nntpresp", (void*)nntpresp_handler);
    Qrel_On(qrel, "data", (void*)data_handler);

    ended_by_us = false;
    body_length = -1;
    url_known = false;
    redirected = false;
    arriving_begin(!quiet);
    int sent = Qrel_Send_Request(qrel); // -1 after Ctrl-C: what arrived is the page
    if (sent != 0 && Qrel_Last_Error()) cut_reason = Qrel_Last_Error();
    fetch_over();
    if (sent != 0 && page_incoming().present() && !ended_by_us && !signals_fetch_interrupted())
        say_incomplete(Qrel_Last_Error());
    // The page's links, and a raw page's title, name where the redirects led.
    char* at = Qrel_Get_URL(qrel);
    if (at) {
        page_set_url(at);
        free(at);
    }
    int got = page_incoming().datalen();
    if (got > 0 || (sent >= 0 && !signals_fetch_interrupted())) {
        // A page, or a reply that holds none: it replaces the page.
        if (got == 0) set_failure(no_page, Qrel_Last_Error());
        left = page_commit();
        page_replaced = true;
        arriving_end(true);
    } else {
        // Nothing arrived of a fetch that failed, looped in redirects or was
        // interrupted: the page and the history stay as they were.
        arriving_end(false);
        page_drop_incoming();
        if (signals_fetch_interrupted())
            set_failure("Interrupted", "nothing arrived");
        else
            set_failure(no_page, Qrel_Last_Error());
    }
    Qrel_Free(qrel);
    if (!quiet) printf("%d bytes\n", got);
    Qrel_Free_URL(u);
    global_u = nullptr;
}
