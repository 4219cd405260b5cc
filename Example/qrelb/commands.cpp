#include "commands.h"

#include "fetch.h"
#include "form_fields.h"
#include "forms.h"
#include "history.h"
#include "input.h"
#include "links.h"
#include "messages.h"
#include "page.h"
#include "saving.h"
#include "search.h"
#include "targets.h"
#include "urls.h"
#include "view.h"

#include "QrelUtil.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

static const size_t URL_MAX = 2048; // longest word the URL prompt takes
static const char no_page_before[] = "No page before this one";
static const char help_title[] = "QrelB keys";

// Lines of at most 79 columns, for --help on a terminal of 80; the page of
// keys lays its paragraphs out to the window instead.
const char help_intro[] = "A text browser for terminals that interpret ANSI escape sequences: http, https\n"
                          "and news URLs. Without a URL it starts on its welcome page.\n"
                          "\n"
                          "Keys, each followed by Enter, one a line (a key's word is the rest of its\n"
                          "line); with --keys-at-once each acts when pressed, Space pages down too, the\n"
                          "arrows move a row, \":\" types a whole command line, and a word is typed on the\n"
                          "prompt row (Backspace, Ctrl-U; Enter ends it, Escape cancels it):\n";

// At most 79 columns a line too; the page of keys shows them as they are.
const char help_options[] =
    "\n"
    "Options:\n"
    "  --cookies FILE  keep cookies in FILE (read at start, written at \"q\", 0600)\n"
    "  --keys-at-once  each key acts when pressed (QRELB_KEYS=at-once too)\n"
    "  --dump          write the page as text on standard output and exit\n"
    "  --width N       --dump's rows are N columns wide (8 to 4096; 80 unless given)\n"
    "  --links         --dump numbers the links and lists them under \"References\"\n"
    "  --type TYPE     the content type of the page read from - (HTML unless given)\n"
    "  -               read the page from standard input, the keys from the terminal\n"
    "Proxies come from http_proxy, https_proxy and no_proxy.\n";

namespace {

const char what_do_you_mean[] = "What do you mean?";

// The word a key takes: the rest of its line, or when there is none the next
// line that holds one. 1: a word; 0: end of input before one; -1: longer
// than URL_MAX (not used).
int take_word(const command_line& c, std::string& word, const char* label) {
    bool too_long = c.too_long;
    word = c.rest;
    while (word.empty() && !too_long) {
        input_result r = input_word_line(word, too_long, label);
        if (r == INPUT_END || r == INPUT_CANCELLED) return 0;
        if (input_at_once() && word.empty()) return 0; // Enter alone: nothing
    }
    return too_long || word.size() > URL_MAX ? -1 : 1;
}

void set_url(session& s, char* url) {
    free(s.url);
    s.url = url;
    page_set_allurl(s.url);
    s.acc = false;
}

// The page shown is the one `url` (no fragment) names: its URL after redirects.
bool names_page_shown(const std::string& url) {
    if (page_help_shown() || !page_now().present()) return false;
    std::string here = page_now().url;
    split_fragment(here);
    return !here.empty() && here == url;
}

// A URL to go to (a heap string, taken over): a fragment on the page shown
// moves the window there, and the history records the move; any other URL
// is fetched, and opens at its fragment.
void go_to(session& s, char* target) {
    std::string url = target;
    free(target);
    std::string place = split_fragment(url);
    if (!place.empty() && names_page_shown(url)) {
        int left = view_top();
        if (!view_go_to_place(place)) return;
        int row = view_top();
        view_set_top(left);
        history_set_start(left);
        history_push_move(url.c_str());
        view_set_top(row);
        search_forget_match();
        s.rendered = false;
        return;
    }
    set_url(s, __Qrel_Strdup(url.c_str()));
    s.place = place;
}

kept_view kept; // where the page behind the page of keys was left

// Text of ours as HTML paragraphs (an empty line between two), so that its
// rows break where the window needs them, not where its lines end.
std::string paragraphs(const char* text) {
    std::string html = "<p>";
    for (const char* p = text; *p; ++p) {
        if (p[0] == '\n' && p[1] == '\n') {
            html += "</p><p>";
            ++p;
        } else if (*p == '<') {
            html += "&lt;";
        } else if (*p == '&') {
            html += "&amp;";
        } else {
            html += *p; // a line end is a blank there
        }
    }
    return html + "</p>";
}

// "h" puts the page of keys in front of the page, which "q", "b" or any fetch
// brings back, shown from the row it was left at.
void help_show(void) {
    if (!page_help_shown()) kept = view_keep();
    page_show_help(std::string("<title>") + help_title + "</title>" + paragraphs(help_intro) + "<pre>" +
                   keys_text() + help_options + "</pre>");
    view_set_top(0);
}

// "b": the page before this one, from memory when it was kept, else fetched
// again, shown from the row it was left at; the session's URL becomes the URL
// gone back to. A fetch that brings nothing leaves the page and the history.
void go_back(session& s) {
    int i = history_size() - 2;
    if (history_is_move(i + 1)) { // the same page, at the row left
        history_pop();
        view_set_top(history_start(i));
        return;
    }
    const char* to = history_url(i);
    int row = history_start(i);
    char* url = to ? __Qrel_Strdup(to) : nullptr;
    page kept;
    bool replaced = true;
    if (url == nullptr) {
        show_welcome_page();
    } else if (history_take_page(i, kept)) {
        page_restore(std::move(kept)); // a reply to a POST too: shown, not sent again
    } else if (history_posted(i)) {
        show_reply_not_resent(url); // sending a form again is the user's choice, not "b"'s
    } else {
        page_set_allurl(url);
        access_site(url);
        replaced = fetch_replaced_page();
        fetch_take_left_page(); // the page gone back from: nothing comes back to it
    }
    if (!replaced) {
        page_set_allurl(s.url);
        free(url);
        return;
    }
    free(s.url);
    s.url = url;
    page_set_allurl(s.url);
    history_pop();
    view_set_top(row);
}

// The handlers; `word` and `got` as take_word left them, for keys that take one.
// Paging stops at the ends of the page, and says so.
void key_down(session& s, const char*, int) {
    if (view_at_end()) {
        note_above_prompt("End of page");
        return;
    }
    s.rendered = false;
    view_set_top(screen_below(view_top()));
}

void key_up(session& s, const char*, int) {
    if (view_top() == 0) {
        note_above_prompt("Top of page");
        return;
    }
    s.rendered = false;
    view_set_top(screen_above(view_top()));
}

// With keys at once the arrows move a row.
void row_down(session& s) {
    if (view_at_end()) {
        note_above_prompt("End of page");
        return;
    }
    s.rendered = false;
    view_set_top(view_top() + 1);
}

void row_up(session& s) {
    if (view_top() == 0) {
        note_above_prompt("Top of page");
        return;
    }
    s.rendered = false;
    view_set_top(view_top() - 1);
}

void key_top(session& s, const char*, int) {
    if (view_top() != 0) s.rendered = false;
    view_set_top(0);
}

void key_end(session& s, const char*, int) {
    int last = view_last_screen();
    if (last != view_top()) s.rendered = false;
    view_set_top(last);
}

void key_open(session& s, const char* word, int got) {
    // Nothing is fetched without a word. At the end of input the loop
    // prompts once more and its next read of a key meets the end too.
    if (got < 0) {
        fprintf(stderr, "URL too long\n");
        note_above_prompt("URL too long");
    } else if (got == 1 && strpbrk(word, " \t")) {
        note_above_prompt("A URL holds no blanks");
    } else if (got == 1) {
        go_to(s, __Qrel_Strdup(word));
    }
}

void key_links(session& s, const char*, int) {
    link_numbers_toggle();
    s.rendered = false;
}

void key_follow(session& s, const char* word, int got) {
    if (got == 0) return;
    int field = link_field(word);
    if (field >= 0) { // a submit button: its form is sent
        char* target = field_press(field);
        if (target) set_url(s, target);
        return;
    }
    char* target = link_target(word);
    if (target == nullptr) return;
    // The library's URL has no fragment: the link's own names the place.
    std::string href = link_href(atoi(word) - 1);
    std::string place = split_fragment(href);
    size_t end = place.find_last_not_of(" \t\r\n\f");
    place.resize(end == std::string::npos ? 0 : end + 1);
    if (place.empty()) {
        set_url(s, target);
        return;
    }
    std::string with = std::string(target) + "#" + place;
    free(target);
    go_to(s, __Qrel_Strdup(with.c_str()));
}

// "f N TEXT" takes the rest of its line as its word: N, then TEXT after the
// blanks that follow it. A line cut at its bound gives the TEXT it kept.
void split_field_word(const char* word, std::string& number, std::string& text) {
    const char* p = word;
    while (*p == ' ' || *p == '\t') ++p;
    const char* n = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    number.assign(n, (size_t)(p - n));
    while (*p == ' ' || *p == '\t') ++p;
    text.assign(p, strnlen(p, FIELD_TEXT_MAX));
}

void key_field(session& s, const char* word, int got) {
    if (got == 0) return;
    std::string number, text;
    split_field_word(word, number, text);
    bool has_text = !text.empty();
    int field = link_field(number.c_str());
    if (field < 0) {
        note_above_prompt((std::string("No field ") + number + " on this page").c_str());
        return;
    }
    std::string no = field_key(field, text, has_text);
    if (!no.empty()) {
        note_above_prompt(no.c_str());
        return;
    }
    s.rendered = false;
}

void key_back(session& s, const char*, int) {
    if (page_help_shown()) { // as "q" there
        help_leave();
    } else if (history_size() < 2) {
        note_above_prompt(no_page_before);
        return;
    } else {
        go_back(s);
    }
    search_forget_match();
    s.rendered = false;
}

void key_search(session& s, const char* word, int got) {
    if (got == 0) return;
    search_set_word(word);
    if (search_from(view_top() + 1)) s.rendered = false;
}

void key_next(session& s, const char*, int) {
    if (!search_has_word()) {
        note_above_prompt("Nothing to find yet: \"/ WORD\" finds WORD");
        return;
    }
    if (search_from(search_next_from())) s.rendered = false;
}

void key_save(session&, const char* word, int got) {
    if (got == 0) return;
    if (got < 0) {
        note_above_prompt("File name too long");
        return;
    }
    if (page_help_shown()) { // the page of keys is not a page that arrived
        note_above_prompt("Nothing to save on the page of keys");
        return;
    }
    note_above_prompt(save_page(word).c_str());
}

void key_help(session& s, const char*, int) {
    help_show();
    search_forget_match();
    s.rendered = false;
}

void key_quit(session& s, const char*, int) {
    if (!page_help_shown()) {
        s.quit = true;
        return;
    }
    help_leave(); // the page of keys gives way to the page
    search_forget_match();
    s.rendered = false;
}

// "i": where the page came from; "i N": where link N goes.
void key_info(session&, const char* word, int got) {
    if (got == 1) {
        char* target = link_target(word);
        if (target == nullptr) return; // the note says why
        int n = atoi(word);
        std::string href = link_href(n - 1);
        std::string place = split_fragment(href);
        std::string to = target;
        if (!place.empty()) to += "#" + place;
        free(target);
        char* shown = masked_url(to.c_str());
        std::string text = link_text(n - 1);
        note_above_prompt(
            ("Link " + std::to_string(n) + (text.empty() ? "" : " (" + text + ")") + ": " + shown).c_str());
        free(shown);
        return;
    }
    const page& p = page_now();
    std::string what;
    if (page_help_shown()) {
        what = "The page of keys";
    } else if (p.url.empty()) {
        what = "The welcome page, built in";
    } else {
        char* shown = masked_url(p.url.c_str());
        what = shown;
        free(shown);
    }
    what += ", " + (p.ctype.empty() ? std::string("no type") : p.ctype) + ", " + std::to_string(p.datalen()) +
        " bytes";
    note_above_prompt(what.c_str());
}

struct key_entry {
    char key;
    const char* word; // the word it takes, as help names it; NULL: none
    const char* ask;  // written before the word is read; NULL: nothing
    void (*act)(session& s, const char* word, int got);
    const char* help;
};

// In the order help lists them; a line of help is at most 79 columns.
const key_entry keys[] = {
    {'d', nullptr, nullptr, key_down, "page down (Down, PageDown)"},
    {'u', nullptr, nullptr, key_up, "page up (Up, PageUp)"},
    {'t', nullptr, nullptr, key_top, "go to the top of the page (Home)"},
    {'e', nullptr, nullptr, key_end, "go to the end of the page: its last screen (End)"},
    {'o', "URL", "URL: ", key_open, "open URL (at its #place when it names one)"},
    {'l', nullptr, nullptr, key_links, "show or hide link numbers"},
    {'g', "N", nullptr, key_follow, "follow link N (on this page: moved to) or press submit button N"},
    {'f', "N TEXT", nullptr, key_field, "set field N: TEXT, box/radio toggled, select's option TEXT"},
    {'b', nullptr, nullptr, key_back, "back to the page before (on this page of keys: back to the page)"},
    {'/', "WORD", nullptr, key_search, "go to the next row holding WORD"},
    {'n', nullptr, nullptr, key_next, "go to the next match"},
    {'s', "FILE", "File: ", key_save, "save the page's bytes as they arrived to FILE, a new file"},
    {'i', "[N]", nullptr, key_info, "show the page's URL, type and size (i N: where link N goes)"},
    {'h', nullptr, nullptr, key_help, "show the keys"},
    {'q', nullptr, nullptr, key_quit, "quit (on this page of keys: back to the page)"},
};

} // namespace

std::string keys_text(void) {
    std::string t;
    char line[128];
    for (const key_entry& k : keys) {
        std::string name(1, k.key);
        if (k.word) name = name + " " + k.word;
        snprintf(line, sizeof line, "  %-9s %s\n", name.c_str(), k.help);
        t += line;
    }
    return t;
}

void help_leave(void) {
    if (!page_help_shown()) return;
    page_leave_help();
    view_come_back(kept);
}

void run_command(const command_line& c, session& s) {
    int k = c.key;
    switch (k) {
    case 0:
        return; // an empty line
    case KEY_NOTHING:
        return;
    case KEY_ARROW_DOWN:
        if (input_at_once()) {
            row_down(s);
            return;
        }
        k = 'd';
        break;
    case KEY_ARROW_UP:
        if (input_at_once()) {
            row_up(s);
            return;
        }
        k = 'u';
        break;
    case KEY_SPACE:
    case KEY_PAGE_DOWN:
        k = 'd';
        break;
    case KEY_PAGE_UP:
        k = 'u';
        break;
    case KEY_HOME:
        k = 't';
        break;
    case KEY_END:
        k = 'e';
        break;
    case KEY_OTHER:
        return;
    default:
        if (k >= 'A' && k <= 'Z') k = k - 'A' + 'a';
    }
    for (const key_entry& e : keys) {
        if (e.key != k) continue;
        std::string word;
        int got = 0;
        if (e.word) {
            std::string label = e.ask ? e.ask : std::string(1, e.key) + " ";
            if (e.ask && !input_at_once()) { // at once, the word's own row shows it
                printf("%s", e.ask);
                fflush(stdout);
            }
            // A word in brackets is optional: only the rest of the line gives it.
            if (e.word[0] == '[')
                got = c.rest.empty() && !c.too_long ? 0 : (word = c.rest, c.too_long ? -1 : 1);
            else
                got = take_word(c, word, label.c_str());
        }
        e.act(s, e.word ? word.c_str() : nullptr, got);
        // Text after a key that takes none is not run as more keys.
        if (!e.word && (!c.rest.empty() || c.too_long)) note_above_prompt(what_do_you_mean);
        return;
    }
    note_above_prompt(what_do_you_mean);
}
