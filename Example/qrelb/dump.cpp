/*
 * Lays the current page out once at the width asked for, strips the styling from the rows and
 * writes them, followed by the link targets when numbering is on. The link, window, bar and anchor
 * settings are made before the layout runs, and are not put back afterwards.
 */
#include "dump.h"

#include "charset.h"
#include "html_render.h"
#include "layout.h"
#include "links.h"
#include "page.h"
#include "urls.h"

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// The rows' bytes without their style sequences, the only escapes a layout
// holds ("\x1b[" digits "m").
std::string plain_rows(void) {
    const char* p = layout_bytes();
    // The offset of the row after the last one serves as the length of all the rows.
    const char* end = p + layout_row_at(layout_rows());
    std::string out;
    out.reserve((size_t)(end - p));
    while (p < end) {
        // "\x1b[1mHi" gives "Hi"; each step checks the end, so a sequence cut short cannot run
        // past it.
        if (*p == '\x1b') {
            ++p;
            if (p < end && *p == '[') ++p;
            while (p < end && *p >= '0' && *p <= '9') ++p;
            if (p < end && *p == 'm') ++p;
            continue;
        }
        out.push_back(*p++);
    }
    return out;
}

bool write_references(FILE* out) {
    if (link_count() == 0) return true;
    if (fputs("\nReferences\n\n", out) == EOF) return false;
    for (int i = 0; i < link_count(); ++i) {
        char* to = resolve_link(link_base_url(), link_href(i));
        // The target as the page wrote it when it leads nowhere; one row each.
        std::string t = to ? to : link_href(i);
        free(to);
        for (char& c : t)
            if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
        if (fprintf(out, "[%d] %s\n", i + 1, t.c_str()) < 0) return false;
    }
    return true;
}

} // namespace

bool dump_page(FILE* out, int width, bool numbered) {
    if (numbered != link_numbers_shown()) link_numbers_toggle();
    layout_set_screens(false);
    layout_set_window(width, INT_MAX);
    layout_set_bar(0);
    anchors_clear();
    if (page_drawn_as_html()) {
        layout_html();
    } else {
        layout_raw_begin();
        layout_raw_until(ROWS_MAX);
    }
    std::string text = plain_rows();
    if (fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
    if (numbered && !write_references(out)) return false;
    // Buffered output may fail only when flushed, as on a full disk.
    return fflush(out) == 0;
}
