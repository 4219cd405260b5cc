#include "fetch.h"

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

namespace {

QrelURL* global_u = nullptr; // the URL of the fetch running
bool isredir = false;        // the reply is a redirect: its body is dropped
bool page_replaced = false;
page left; // the page the last fetch replaced

// The end of a fetch: Ctrl-C ends the browser again, and the row is free.
void fetch_over(void) {
    signals_fetch_end();
    progress_end();
}

} // namespace

bool fetch_replaced_page(void) { return page_replaced; }

page fetch_take_left_page(void) {
    page p = std::move(left);
    left = page();
    return p;
}

void status_handler(Qrel* qrel, int st) {
    (void)qrel;
    isredir = st >= 300 && st <= 399;
}

void header_handler(Qrel* qrel, char* key, char* value) {
    (void)qrel;
    if (strcasecmp(key, "content-type") != 0) return;
    page_set_ctype(value);
}

void data_handler(Qrel* qrel, char* data, size_t size) {
    if (isredir) return;
    // A page that cannot grow has no use for more: end the fetch rather than
    // read an endless body to its end.
    if (!page_append(data, size) || page_incoming().datalen() == PAGE_MAX) Qrel_Disconnect(qrel);
    progress_count(page_incoming().datalen());
}

void nntpresp_handler(Qrel* qrel, int status, char* data) {
    progress_count(page_incoming().datalen()); // a group of many short heads is many replies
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
    default:
        Qrel_NNTP_Disconnect(qrel);
        break;
    }
}

void access_site(const char* url) {
    page_replaced = false;
    signals_fetch_begin();
    progress_begin(url);
    QrelURL* u = Qrel_Parse_URL(url);
    global_u = u;
    if (u == nullptr) {
        fetch_over();
        fprintf(stderr, "Failed to parse\n");
        set_failure("Failed to parse", Qrel_Last_Error());
        return;
    }
    Qrel* qrel = Qrel_Create(u->protocol, u->host, u->port);
    if (qrel == nullptr) {
        fetch_over();
        fprintf(stderr, "Failed to connect\n");
        set_failure("Failed to connect", Qrel_Last_Error());
        Qrel_Free_URL(u);
        global_u = nullptr;
        return;
    }
    signals_fetch_handle(qrel);
    if (signals_fetch_interrupted()) {
        // Ctrl-C while connecting, before there was a handle to abort: the
        // page stays as it was.
        fetch_over();
        Qrel_Free(qrel);
        Qrel_Free_URL(u);
        global_u = nullptr;
        return;
    }
    // A redirect that ended the last fetch must not drop this page's data.
    isredir = false;
    page_begin(url);

    Qrel_Set_Method(qrel, "GET");
    Qrel_Set_Path(qrel, u->path);
    Qrel_Set_Header(qrel, "User-Agent", user_agent);
    Qrel_HTTP_Enable_Redirect(qrel);
    Qrel_On(qrel, "status", (void*)status_handler);
    Qrel_On(qrel, "header", (void*)header_handler);
    Qrel_On(qrel, "nntpresp", (void*)nntpresp_handler);
    Qrel_On(qrel, "data", (void*)data_handler);

    int sent = Qrel_Send_Request(qrel); // -1 after Ctrl-C: what arrived is the page
    fetch_over();
    // The page's links are relative to where the redirects led.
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
    } else {
        // Nothing arrived of a fetch that failed, looped in redirects or was
        // interrupted: the page and the history stay as they were.
        page_drop_incoming();
        if (signals_fetch_interrupted())
            set_failure("Interrupted", "nothing arrived");
        else
            set_failure(no_page, Qrel_Last_Error());
    }
    Qrel_Free(qrel);
    printf("%d bytes\n", got);
    Qrel_Free_URL(u);
    global_u = nullptr;
}
