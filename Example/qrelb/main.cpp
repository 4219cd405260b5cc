// QrelB: a basic text browser for terminals that interpret ANSI escape
// sequences. main: the arguments, start-up and the command loop; the rooms
// it calls are named in the includes.

#include "commands.h"
#include "cookie_jar.h"
#include "fetch.h"
#include "history.h"
#include "input.h"
#include "messages.h"
#include "page.h"
#include "screen.h"
#include "search.h"
#include "signals.h"
#include "targets.h"
#include "view.h"

#include "QrelCore.h"
#include "QrelUtil.h"

#include "../common/standard_descriptors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static const char lib_version[] = "2.18ZN";

// After a key that set a URL: it is fetched, and the page shown from its top.
static void fetch_given(session& s) {
    if (s.acc || s.url == nullptr) return;
    help_leave(); // a fetch leaves the page of keys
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

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) return 1;
    show_welcome_page();

    session s;
    const char* cookies_file = nullptr;
    const char* keys_env = getenv("QRELB_KEYS");
    bool keys_at_once = keys_env && strcmp(keys_env, "at-once") == 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            printf("usage: %s [--version] [--help] [--keys-at-once] [--cookies FILE] [URL]\n%s%s%s", argv[0],
                   help_intro, keys_text().c_str(), help_options);
            return fflush(stdout) == 0 ? 0 : 2;
        }
        if (strcmp(argv[i], "--keys-at-once") == 0) {
            keys_at_once = true;
            continue;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("LibQrel %s\n", lib_version);
            return 0;
        }
        if (strcmp(argv[i], "--cookies") == 0 || strncmp(argv[i], "--cookies=", 10) == 0) {
            if (argv[i][9] == '=') {
                cookies_file = argv[i] + 10;
            } else if (i + 1 < argc) {
                cookies_file = argv[++i];
            } else {
                fprintf(stderr, "%s: --cookies needs a FILE\n", argv[0]);
                return 1;
            }
            continue;
        }
        if (argv[i][0] == '-') {
            fprintf(stderr, "%s: unknown option: %s\n", argv[0], argv[i]);
            return 1;
        }
        if (s.url != nullptr) {
            free(s.url);
            fprintf(stderr, "%s: garbage argument found\n", argv[0]);
            return 1;
        }
        std::string given = argv[i];
        s.place = split_fragment(given); // the library fetches no fragment: it names a place
        s.url = __Qrel_Strdup(given.c_str());
        page_set_allurl(s.url); // reachable until exit
    }

    Qrel_Do_Debug(false);
    Qrel_Library_Init();
    if (!cookie_jar_open(cookies_file)) return 1;
    install_signal_handlers();
    history_push(nullptr);

    if (s.url != nullptr) {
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
        prompt_due = c.key != 0; // after an empty line the prompt stands as it was
        if (c.key != 0) clear_failure(); // a new command: the last one's failure is old news
        if (screen_resized()) s.rendered = false;    // even an empty line redraws it
        // A terminal that echoes has moved its cursor down a row with the line's end.
        if (c.key != 0 && input_echoes()) s.rendered = false;
        run_command(c, s);
        if (s.quit) break;
        fetch_given(s);
    }
    fflush(stdout); // the stream's bytes belong on the browser's screen, before the margins return
    screen_restore();
    return cookie_jar_close() ? 0 : 1;
}
