#include "page.h"

#include <new>
#include <strings.h>

static const char welcome_page[] =
    "<html><head><title>Welcome to QrelB</title></head><body><h1>Welcome to QrelB</h1><hr>"
    "QrelB is a test application for the LibQrel, which works as a basic browser.</body></html>";
static const char html_type[] = "text/html";

namespace {

page store;
page incoming;               // the page a fetch is filling
bool incoming_shown = false; // it is `store`, still filling; `replaced` is the page it replaced
page replaced;
page aside; // the page behind the page of keys
bool help_shown = false;
unsigned generation = 0;
const char* allurl = nullptr;

void page_changed(void) { ++generation; }

page& filling(void) { return incoming_shown ? store : incoming; }

// The page the fetch's page replaced early is the store's again; the fetch's
// is `incoming` again.
void unshow(void) {
    if (!incoming_shown) return;
    incoming = std::move(store);
    store = std::move(replaced);
    replaced = page();
    incoming_shown = false;
    page_changed();
}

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
    unshow();
    incoming = page();
    incoming.url = url;
    incoming.given = url;
}

void page_restart(void) {
    unshow();
    incoming.databuf.release();
    incoming.ctype.clear();
    incoming.ctype_params.clear(); // a redirect's charset is not the page's
}

const page& page_incoming(void) { return filling(); }

bool page_append(const char* bytes, size_t n) {
    page& pg = filling();
    size_t room = (size_t)(PAGE_MAX - pg.datalen());
    bool fits = n <= room;
    if (!fits) n = room;
    if (n == 0) return fits;
    try {
        pg.databuf.append(bytes, n);
    } catch (const std::bad_alloc&) {
        return false; // out of memory: the page ends here, as it is
    }
    return fits;
}

void page_set_ctype(const char* value) {
    page& pg = filling();
    pg.ctype = value;
    pg.ctype_params.clear();
    size_t semi = pg.ctype.find(';');
    if (semi != std::string::npos) {
        pg.ctype_params = pg.ctype.substr(semi + 1);
        pg.ctype.resize(semi);
    }
}

void page_set_url(const char* url) { filling().url = url; }

void page_show_incoming(void) {
    if (incoming_shown) return;
    replaced = std::move(store);
    store = std::move(incoming);
    incoming = page();
    incoming_shown = true;
    page_changed();
}

page page_commit(void) {
    if (incoming_shown) {
        page left = std::move(replaced);
        replaced = page();
        incoming_shown = false;
        page_changed(); // whole now: what was made of the page while it grew is checked again
        return left;
    }
    page left = std::move(store);
    store = std::move(incoming);
    incoming = page();
    page_changed();
    return left;
}

void page_drop_incoming(void) {
    unshow();
    incoming = page();
}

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
