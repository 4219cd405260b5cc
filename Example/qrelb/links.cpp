#include "links.h"

#include "layout.h"
#include "local.h"
#include "messages.h"
#include "page.h"
#include "text_cells.h"
#include "urls.h"

#include "QrelTag.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static const size_t LINK_TEXT_MAX = 256; // bytes of a link's text kept for messages

namespace {

struct page_link {
    std::string href, text;
    int field = -1; // a form field numbered with the links: its index
};

std::vector<page_link> links;
unsigned known_generation = ~0u; // the page whose links are recorded
int links_laid = 0;              // links met by this layout
bool link_text_open = false;     // the last link's text is being read
bool has_base = false;           // the page's `base`, resolved
std::string base;
bool link_numbers = false;

bool links_known(void) { return known_generation == page_generation(); }

const char* page_url(void) {
    const std::string& u = page_now().url;
    return u.empty() ? nullptr : u.c_str();
}

} // namespace

void links_begin(void) {
    links_laid = 0;
    link_text_open = false;
    if (links_known()) return;
    links.clear();
    has_base = false;
    base.clear();
}

void links_end(void) {
    link_text_open = false;
    known_generation = page_generation();
}

bool link_text_is_open(void) { return link_text_open; }

// The link's text, its white space runs made one blank, cut at LINK_TEXT_MAX.
void link_text_append(const char* t) {
    if (!link_text_open) return;
    std::string& text = links.back().text;
    for (const char* p = t; *p && text.size() < LINK_TEXT_MAX; ++p) {
        bool white = is_white((unsigned char)*p);
        if (white && (text.empty() || text.back() == ' ')) continue;
        text.push_back(white ? ' ' : *p);
    }
}

void link_close(void) { link_text_open = false; }

static void lay_number(void);

void link_open(char* attr) {
    link_close(); // an open link ends where the next begins
    char* href = Qrel_Tag_Attr(attr, "href");
    if (href == nullptr) return;
    if (!links_known()) {
        links.push_back(page_link{href, ""});
        link_text_open = true;
    }
    free(href);
    lay_number();
}

void link_number_field(int field) {
    link_close();
    if (!links_known()) links.push_back(page_link{"", "", field});
    lay_number();
}

static void lay_number(void) {
    links_laid++;
    if (link_numbers) {
        char mark[24];
        snprintf(mark, sizeof mark, "[%d]", links_laid);
        int was = layout_style();
        layout_set_style(0);
        layout_counting(false); // ours, and only there while numbers are shown
        lay_string(mark);
        layout_counting(true);
        layout_set_style(was);
    }
}

// The first `base` with an href is the document's.
void link_base_element(char* attr) {
    if (links_known() || has_base) return;
    char* href = Qrel_Tag_Attr(attr, "href");
    if (href == nullptr) return;
    char* to = resolve_link(page_url(), href);
    if (to) {
        has_base = true;
        base = to;
        free(to);
    }
    free(href);
}

bool link_numbers_shown(void) { return link_numbers; }
void link_numbers_toggle(void) { link_numbers = !link_numbers; }

int link_count(void) { return (int)links.size(); }
const char* link_href(int i) { return links[(size_t)i].href.c_str(); }
const char* link_text(int i) { return links[(size_t)i].text.c_str(); }
const char* link_base_url(void) { return has_base ? base.c_str() : page_url(); }

// The number `word` names, from 1; 0 when it names none.
static long number_of(const char* word) {
    char* end = nullptr;
    errno = 0;
    long n = strtol(word, &end, 10);
    bool number = end != word && *end == '\0' && errno == 0;
    return number && n >= 1 && n <= link_count() ? n : 0;
}

int link_field(const char* word) {
    long n = number_of(word);
    return n > 0 ? links[(size_t)n - 1].field : -1;
}

char* link_target(const char* word) {
    long n = number_of(word);
    bool number = n > 0;
    if (!number || n < 1 || n > link_count()) {
        std::string t = std::string("No link ") + word + " on this page";
        note_above_prompt(t.c_str());
        return nullptr;
    }
    char* target = resolve_link(link_base_url(), link_href((int)n - 1));
    if (target == nullptr || is_unfollowed(target)) {
        std::string t = "Link " + std::to_string(n) + " (" + link_text((int)n - 1) +
            ") is not followed: " + (target ? target : "relative, and the page has no URL");
        note_above_prompt(t.c_str());
        free(target);
        return nullptr;
    }
    // As graphical browsers do: a page from the network opens no file here.
    if (is_file_url(target) && page_url() && !is_file_url(page_url())) {
        std::string t = "Link " + std::to_string(n) + " (" + link_text((int)n - 1) +
            ") is not followed: a page from the network opens no local file";
        note_above_prompt(t.c_str());
        free(target);
        return nullptr;
    }
    return target;
}
