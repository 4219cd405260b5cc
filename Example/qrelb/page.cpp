#include "page.h"

#include <new>
#include <strings.h>

static const char welcome_page[] =
    "<html><head><title>Welcome to QrelB</title></head><body><h1>Welcome to QrelB</h1><hr>"
    "QrelB is a test application for the LibQrel, which works as a basic browser.</body></html>";
static const char html_type[] = "text/html";

namespace {

page store;
page incoming; // the page a fetch is filling
page aside;    // the page behind the page of keys
bool help_shown = false;
unsigned generation = 0;
const char* allurl = nullptr;

void page_changed(void) { ++generation; }

} // namespace

bool page::is_html() const { return strcasecmp(ctype.c_str(), html_type) == 0; }

const page& page_now(void) { return store; }
unsigned page_generation(void) { return generation; }

void show_welcome_page(void) {
    store.databuf.assign(welcome_page, sizeof welcome_page - 1);
    store.ctype = html_type;
    store.ctype_params.clear();
    store.url.clear();
    store.given.clear();
    page_changed();
}

void page_begin(const char* url) {
    incoming = page();
    incoming.url = url;
    incoming.given = url;
}

void page_restart(void) {
    incoming.databuf.release();
    incoming.ctype.clear();
    incoming.ctype_params.clear(); // a redirect's charset is not the page's
}

const page& page_incoming(void) { return incoming; }

bool page_append(const char* bytes, size_t n) {
    size_t room = (size_t)(PAGE_MAX - incoming.datalen());
    bool fits = n <= room;
    if (!fits) n = room;
    if (n == 0) return fits;
    try {
        incoming.databuf.append(bytes, n);
    } catch (const std::bad_alloc&) {
        return false; // out of memory: the page ends here, as it is
    }
    return fits;
}

void page_set_ctype(const char* value) {
    incoming.ctype = value;
    incoming.ctype_params.clear();
    size_t semi = incoming.ctype.find(';');
    if (semi != std::string::npos) {
        incoming.ctype_params = incoming.ctype.substr(semi + 1);
        incoming.ctype.resize(semi);
    }
}

void page_set_url(const char* url) { incoming.url = url; }

page page_commit(void) {
    page left = std::move(store);
    store = std::move(incoming);
    incoming = page();
    page_changed();
    return left;
}

void page_drop_incoming(void) { incoming = page(); }

void page_restore(page&& kept) {
    store = std::move(kept);
    page_changed();
}

void page_show_help(const std::string& html) {
    if (!help_shown) {
        aside = std::move(store);
        store.url = aside.url;
        help_shown = true;
    }
    store.databuf.assign(html.data(), html.size());
    store.ctype = html_type;
    store.ctype_params.clear();
    page_changed();
}

bool page_help_shown(void) { return help_shown; }

void page_leave_help(void) {
    if (!help_shown) return;
    store = std::move(aside);
    aside = page();
    help_shown = false;
    page_changed();
}

void page_set_allurl(const char* url) { allurl = url; }

const char* page_title_url(void) {
    if (allurl && !store.url.empty() && store.given == allurl) return store.url.c_str();
    return allurl;
}
