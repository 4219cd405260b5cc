// QrelB: a basic text browser for terminals that interpret ANSI escape
// sequences. main: the arguments, start-up and the command loop; the rooms
// it calls are named in the includes.

#include "commands.h"
#include "cookie_jar.h"
#include "dump.h"
#include "fetch.h"
#include "history.h"
#include "input.h"
#include "local.h"
#include "messages.h"
#include "options.h"
#include "page.h"
#include "screen.h"
#include "search.h"
#include "signals.h"
#include "targets.h"
#include "view.h"

#include "QrelCore.h"
#include "QrelUtil.h"

#include "../common/standard_descriptors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static const char lib_version[] = "2.18ZN";
#ifdef _WIN32
static const char keys_device[] = "CONIN$";
#else
static const char keys_device[] = "/dev/tty";
#endif

// After a key that set a URL: it is fetched, and the page shown from its top.
static void fetch_given(session& s) {
    if (s.acc || s.url == nullptr) return;
    help_leave();                  // a fetch leaves the page of keys
    history_set_start(view_top()); // the row to come back to
    view_set_top(0);
    view_forget_top();
    search_forget_match();
    access_site(s.url);
    if (fetch_replaced_page()) {
        history_keep_page(fetch_take_left_page()); // for "b", without a fetch
        fetch_enter_history(s.url);
        if (!s.place.empty()) view_go_to_place(s.place);
    } else {
        // Nothing came: the URL is again that of the page shown, which a raw
        // page's title names.
        const char* shown = history_url(history_size() - 1);
        free(s.url);
        s.url = shown ? __Qrel_Strdup(shown) : nullptr;
        page_set_allurl(s.url);
    }
    s.place.clear();
    s.acc = true;
    s.rendered = false;
}

static const char usage_lines[] =
    "usage: %s [--version] [--help] [--keys-at-once] [--cookies FILE] [--type TYPE] [URL | PATH | -]\n"
    "usage: %s --dump [--width N] [--links] [--cookies FILE] [--type TYPE] URL | PATH | -\n";
// --dump: the page written as text, no terminal taken. 0: written; 2:
// nothing could be fetched or written, and why; 1: the cookie file could not be
// read or written.
static int run_dump(const options& o, const char* prog) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); // rows end in "\n", as they do elsewhere
#endif
    fetch_set_quiet(true);
    Qrel_Do_Debug(false);
    Qrel_Library_Init();
    if (!cookie_jar_open(o.cookies)) return 1;
    bool read;
    if (o.source == "-") {
        page_set_allurl(o.source.c_str());
        read = read_standard_input(o.type.c_str());
    } else {
        char* file = file_url_of_argument(o.source.c_str()); // reachable until exit: the raw title names it
        const char* url = file ? file : o.source.c_str();
        page_set_allurl(url);
        access_site(url);
        read = fetch_replaced_page();
    }
    if (!read || !page_now().present()) {
        const char* why = failure_text();
        fprintf(stderr, "%s: %s\n", prog, *why ? why : "No page");
        return 2;
    }
    if (*fetch_cut_reason()) fprintf(stderr, "%s: the page is cut short: %s\n", prog, fetch_cut_reason());
    if (!dump_page(stdout, o.width, o.links)) {
        fprintf(stderr, "%s: the page could not be written\n", prog);
        return 2;
    }
    return cookie_jar_close() ? 0 : 1;
}

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) return 1;
    show_welcome_page();

    options o = read_options(argc, argv);
    switch (o.mode) {
    case run_mode::help:
        printf(usage_lines, argv[0], argv[0]);
        printf("%s%s%s", help_intro, keys_text().c_str(), help_options);
        return fflush(stdout) == 0 ? 0 : 2;
    case run_mode::version:
        printf("LibQrel %s\n", lib_version);
        return 0;
    case run_mode::usage_error:
        fprintf(stderr, "%s: %s\n", argv[0], o.error.c_str());
        return 1;
    case run_mode::browse:
        break;
    }
    if (o.dump) return run_dump(o, argv[0]);

    session s;
    const char* keys_env = getenv("QRELB_KEYS");
    bool keys_at_once = o.keys_at_once || (keys_env && strcmp(keys_env, "at-once") == 0);
    if (o.has_source) {
        char* file = o.source == "-" ? nullptr : file_url_of_argument(o.source.c_str());
        std::string given = o.source;
        if (file == nullptr && given != "-")
            s.place = split_fragment(given); // a place: the library fetches no fragment
        s.url = file ? file : __Qrel_Strdup(given.c_str());
        page_set_allurl(s.url); // reachable until exit
    }

    Qrel_Do_Debug(false);
    Qrel_Library_Init();
    if (!cookie_jar_open(o.cookies)) return 1;
    install_signal_handlers();
    history_push(nullptr);

    if (o.source == "-") {
        bool read = read_standard_input(o.type.c_str());
        // The page came on standard input: the keys come from the terminal.
        if (freopen(keys_device, "r", stdin) == nullptr) {
            fprintf(stderr, "%s: no terminal to read keys from: %s: %s\n", argv[0], keys_device,
                    strerror(errno));
            return 1;
        }
        if (read) history_push(s.url);
        s.acc = true;
    } else if (s.url != nullptr) {
        access_site(s.url);
        if (fetch_replaced_page()) {
            fetch_take_left_page(); // the welcome page: built in
            history_push(s.url);
        } else {
            s.place.clear();
        }
        s.acc = true;
    }

    screen_open();
    if (keys_at_once) input_keys_at_once(); // a terminal only: piped keys stay lines
    view_keys_at_once(input_at_once());
    clear_console();
    view_set_top(0);
    view_read_window();
    if (!s.place.empty()) view_go_to_place(s.place);
    s.place.clear();

    bool prompt_due = true;
    for (;;) {
        if (!s.rendered) {
            view_read_window(); // a resized window is drawn at its new size
            clear_console();
            render_site();
            draw_failure();
            search_checked();
            s.rendered = true;
            prompt_due = true;
        }
        draw_note();
        if (prompt_due) draw_prompt(s.acc);
        command_line c;
        input_result got = input_command(c);
        if (got == INPUT_END) {
            printf("\n");
            break;
        }
        if (got == INPUT_RESIZED) {
            if (screen_resized()) s.rendered = false;
            continue;
        }
        prompt_due = c.key != 0;                  // after an empty line the prompt stands as it was
        if (c.key != 0) clear_failure();          // a new command: the last one's failure is old news
        if (screen_resized()) s.rendered = false; // even an empty line redraws it
        // A terminal that echoes has moved its cursor down a row with the line's end.
        if (c.key != 0 && input_echoes()) s.rendered = false;
        // Keys at once: a word typed or a message lay over the page's last row.
        if (c.key != 0 && view_at_once()) s.rendered = false;
        run_command(c, s);
        if (s.quit) break;
        fetch_given(s);
    }
    fflush(stdout); // the stream's bytes belong on the browser's screen, before the margins return
    screen_restore();
    return cookie_jar_close() ? 0 : 1;
}
