#include "arriving.h"

#include "charset.h"
#include "html_render.h"
#include "layout.h"
#include "page.h"
#include "progress.h"
#include "screen.h"
#include "view.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// off: not this fetch; waiting: for the bytes that tell the page's encoding;
// laying: the page is the store's and laid out as it comes; dropped: it is
// laid out whole once it is all there, as any page.
enum class stage { off, waiting, laying, dropped };

stage now = stage::off;
bool allowed = false;
size_t skip = 0;       // a byte-order mark before the text
bool guessed = false;  // UTF-8 as long as the bytes are, else the page is decoded whole
bool decoding = false; // in another encoding: the text is `decoded`, made as the bytes come
std::string decoded;
size_t taken = 0;   // the page's bytes decoded (after the mark)
size_t done = 0;    // the text's bytes laid out
size_t left = 0;    // what the last part left to the next
size_t valid = 0;   // the text's bytes known to be whole UTF-8 characters (a guess)
bool drawn = false; // the first screen was handed over to be drawn
int width = 0, height = 0;
std::string first_screen; // its bytes, written by the progress row's writer once due

std::string_view bytes_of(const page& pg) { return std::string_view(pg.databuf.data(), pg.databuf.size()); }

// The page being laid out: the store's from the start of the layout on.
std::string_view bytes(void) { return bytes_of(page_now()); }

// The text laid out: the page's bytes after the mark, or what they decoded to.
std::string_view text(void) { return decoding ? std::string_view(decoded) : bytes().substr(skip); }

// The page is laid out as it comes when it is HTML, in UTF-8 (or in nothing
// its first bytes name: UTF-8 while it is) or in an encoding the platform
// decodes, and no binary page; others wait for their end, as they did.
void decide(void) {
    const page& pg = page_incoming();
    std::string_view b = bytes_of(pg);
    if (!pg.is_html()) {
        now = stage::dropped;
        return;
    }
    if (b.size() < SNIFF_BYTES + 3) return; // a mark and the bytes a <meta> is looked for in
    sniffed s = sniff_declared(b.data(), b.size(), charset_parameter(pg.ctype_params), true);
    decoding = s.encoding && strcmp(s.encoding, "UTF-8") != 0;
    if (decoding && !decode_arriving_begin(s.encoding)) {
        now = stage::dropped;
        return;
    }
    // Drawn as binary (a decoded text is looked at once it is made).
    if (!decoding && memchr(b.data() + s.bom, '\0', SNIFF_BYTES) != nullptr) {
        now = stage::dropped;
        return;
    }
    skip = s.bom;
    guessed = s.encoding == nullptr;
    decoded.clear();
    done = left = valid = taken = 0;
    drawn = false;
    page_show_incoming();
    view_read_window();
    width = screen_width();
    height = screen_height();
    anchors_clear();
    layout_html_arriving_begin(0); // the rows grow as the page does: a length said is no promise
    now = stage::laying;
}

// The text's bytes that may be laid out: all, or the whole valid characters
// of a guess (one that fails ends the guess).
size_t ready(bool at_end) {
    std::string_view b = bytes();
    size_t have = b.size() - skip;
    if (decoding) {
        try {
            taken += decode_arriving(b.data() + skip + taken, have - taken, at_end, &decoded);
        } catch (const std::bad_alloc&) {
            now = stage::dropped; // decoded whole at the end, if it can be
        }
        if (at_end && taken != have) now = stage::dropped;
        return decoded.size();
    }
    if (!guessed) return have;
    bool bad = false;
    valid += utf8_whole(b.data() + skip + valid, have - valid, at_end, &bad); // each byte once
    if (bad) now = stage::dropped;
    return valid;
}

void lay(void) {
    size_t upto = ready(false);
    if (now != stage::laying) return;
    // A part is read whole each time: once it covered little, it is tried
    // again only when it has doubled, so that a long open comment or script
    // costs linear time.
    if (upto - done < 2 * left || upto == done) return;
    std::string_view t = text();
    size_t used = layout_html_arriving(t.data() + done, upto - done, t.size());
    done += used;
    left = upto - done;
    if (decoding && !drawn && t.size() >= SNIFF_BYTES && memchr(t.data(), '\0', SNIFF_BYTES) != nullptr) {
        now = stage::dropped; // drawn as binary
        return;
    }
    if (!drawn && layout_rows() >= page_step() && view_shows_first_screen() &&
        (!decoding || t.size() >= SNIFF_BYTES)) {
        // Its rows are laid for good; the screen is taken as the bytes go out.
        first_screen = screen_open_bytes() + view_first_screen();
        progress_screen(first_screen.data(), first_screen.size());
        drawn = true;
    }
}

} // namespace

void arriving_begin(bool on) {
    allowed = on && isatty(STDOUT_FILENO);
    now = allowed ? stage::waiting : stage::off;
}

void arriving_restart(void) {
    if (now != stage::off) now = stage::waiting;
}

void arriving_more(void) {
    if (now == stage::waiting) decide();
    if (now == stage::laying) lay();
}

void arriving_end(bool committed) {
    if (now == stage::laying && committed) {
        size_t upto = ready(true);
        if (now == stage::laying && (decoding || upto == bytes().size() - skip)) {
            std::string_view t = text();
            layout_html_arriving_end(t.data() + done, upto - done, upto);
            // The whole page's text must be what was laid out: the decision on
            // its encoding is the whole page's now.
            if (page_drawn_as_html() && page_text() == t && layout_stopped() == LAYOUT_WHOLE)
                view_laid_as_arrived(width, height);
        }
    }
    now = stage::off;
    if (decoding) decode_arriving_end();
    decoding = false;
    decoded.clear();
    decoded.shrink_to_fit();
}
