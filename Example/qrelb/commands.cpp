#include "commands.h"

#include "fetch.h"
#include "form_fields.h"
#include "forms.h"
#include "history.h"
#include "links.h"
#include "messages.h"
#include "page.h"
#include "saving.h"
#include "search.h"
#include "view.h"

#include "QrelUtil.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

static const size_t URL_MAX = 2048;           // longest word the URL prompt takes
static const size_t URL_BUFFER = URL_MAX + 1; // and its terminator
static const char no_page_before[] = "No page before this one";
static const char help_title[] = "QrelB keys";

const char help_intro[] =
    "A text browser for terminals that interpret ANSI escape sequences: http, https and\n"
    "news URLs. Without a URL it starts on its welcome page.\n"
    "\n"
    "Keys, each followed by Enter:\n";

const char help_options[] =
    "\n"
    "Options:\n"
    "  --cookies FILE  keep cookies in FILE (read at start, written at \"q\", mode 0600)\n"
    "  --dump          write the page as text on standard output and exit\n"
    "  --width N       the rows of --dump are N columns wide (8 to 4096; 80 unless given)\n"
    "  --links         --dump numbers the links and lists them under \"References\"\n"
    "  --type TYPE     the content type of the page on standard input (-); HTML unless given\n"
    "  -               the page is read from standard input, the keys from the terminal\n"
    "Proxies come from http_proxy, https_proxy and no_proxy.\n";

namespace {

// One word as "%s" reads it, into buf of URL_BUFFER bytes. 1: a word;
// 0: end of input before one; -1: longer than URL_MAX, consumed whole.
int read_word(char* buf) {
    int ch;
    do ch = getchar();
    while (ch != EOF && isspace(ch));
    if (ch == EOF) return 0;
    size_t n = 0;
    bool too_long = false;
    while (ch != EOF && !isspace(ch)) {
        if (n < URL_MAX)
            buf[n++] = (char)ch;
        else
            too_long = true;
        ch = getchar();
    }
    if (ch != EOF) ungetc(ch, stdin);
    buf[n] = '\0';
    return too_long ? -1 : 1;
}

void set_url(session& s, char* url) {
    free(s.url);
    s.url = url;
    page_set_allurl(s.url);
    s.acc = false;
}

kept_view kept; // where the page behind the page of keys was left

// "h" puts the page of keys in front of the page, which "q", "b" or any fetch
// brings back, shown from the row it was left at.
void help_show(void) {
    if (!page_help_shown()) kept = view_keep();
    page_show_help(std::string("<title>") + help_title + "</title><pre>" + help_intro + keys_text() + help_options +
                   "</pre>");
    view_set_top(0);
}

// "b": the page before this one, fetched again and shown from the row it
// was left at; the session's URL becomes the URL gone back to.
void go_back(session& s) {
    const char* to = history_url(history_size() - 2);
    int row = history_start(history_size() - 2);
    free(s.url);
    s.url = to ? __Qrel_Strdup(to) : nullptr;
    page_set_allurl(s.url);
    bool replaced = true;
    if (s.url && history_posted(history_size() - 2)) {
        show_reply_not_resent(s.url); // sending a form again is the user's choice, not "b"'s
    } else if (s.url) {
        access_site(s.url);
        replaced = fetch_replaced_page();
    } else {
        show_welcome_page();
    }
    if (replaced) {
        history_pop();
        view_set_top(row);
    }
}

// The handlers; `word` and `got` as read_word left them, for keys that take one.
void key_down(session& s, const char*, int) {
    s.rendered = false;
    view_set_top(screen_below(view_top()));
}

void key_up(session& s, const char*, int) {
    s.rendered = false;
    view_set_top(screen_above(view_top()));
}

void key_open(session& s, const char* word, int got) {
    // Nothing is fetched without a word. At the end of input the loop
    // prompts once more and its next read of a key meets the end too.
    if (got == 1)
        set_url(s, __Qrel_Strdup(word));
    else if (got < 0)
        fprintf(stderr, "URL too long\n");
}

void key_links(session& s, const char*, int) {
    link_numbers_toggle();
    s.rendered = false;
}

void key_follow(session& s, const char* word, int got) {
    if (got == 0) return;
    int field = link_field(word);
    char* target = field >= 0 ? field_press(field) : link_target(word);
    if (target) set_url(s, target);
}

// The rest of the line after "f N", its leading blanks skipped; the line
// end is left for the loop. Beyond FIELD_TEXT_MAX bytes it is read and dropped.
bool read_rest(std::string& text) {
    int ch = getchar();
    while (ch == ' ' || ch == '\t') ch = getchar();
    while (ch != EOF && ch != '\n' && ch != '\r') {
        if (text.size() < FIELD_TEXT_MAX) text.push_back((char)ch);
        ch = getchar();
    }
    if (ch != EOF) ungetc(ch, stdin);
    return !text.empty();
}

void key_field(session& s, const char* word, int got) {
    if (got == 0) return;
    std::string text;
    bool has_text = read_rest(text);
    int field = link_field(word);
    if (field < 0) {
        note_above_prompt((std::string("No field ") + word + " on this page").c_str());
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

struct key_entry {
    char key;
    const char* word; // the word it takes, as help names it; NULL: none
    const char* ask;  // written before the word is read; NULL: nothing
    void (*act)(session& s, const char* word, int got);
    const char* help;
};

// In the order help lists them.
const key_entry keys[] = {
    {'d', nullptr, nullptr, key_down, "page down"},
    {'u', nullptr, nullptr, key_up, "page up"},
    {'o', "URL", "URL: ", key_open, "open URL"},
    {'l', nullptr, nullptr, key_links, "show or hide link numbers"},
    {'g', "N", nullptr, key_follow, "follow link N, or press submit button N"},
    {'f', "N TEXT", nullptr, key_field,
     "set field N: TEXT, box/radio toggled, select's option TEXT"},
    {'b', nullptr, nullptr, key_back, "back to the page before (on this page of keys: back to the page)"},
    {'/', "WORD", nullptr, key_search, "go to the next row holding WORD"},
    {'n', nullptr, nullptr, key_next, "go to the next match"},
    {'s', "FILE", "File: ", key_save, "save the page's bytes as they arrived to FILE, a new file"},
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

void run_key(int c, session& s) {
    if (c == '\n' || c == '\r') return;
    int k = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    for (const key_entry& e : keys) {
        if (e.key != k) continue;
        char word[URL_BUFFER];
        int got = 0;
        if (e.word) {
            if (e.ask) {
                printf("%s", e.ask);
                fflush(stdout);
            }
            got = read_word(word);
        }
        e.act(s, e.word ? word : nullptr, got);
        return;
    }
    printf("What do you mean?\n");
}
