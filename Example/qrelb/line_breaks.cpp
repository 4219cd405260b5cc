// Where a row may end inside a word, and which characters stay together.
// libunistring has both Unicode's line breaking rules and its grapheme
// clusters, with recent data (Unicode 14 in Debian 12), and cross-builds
// plainly; libunibreak in Debian 12 is 1.1 (Unicode 6 data, no clusters, no
// emoji rules), utf8proc has clusters but no line breaking, and ICU would
// bring far more than this needs to Windows. The rules are asked about the
// end of the word only, so each character costs a bounded amount.

#include "line_breaks.h"

#include "../common/terminal_text.h"

#include <cstring>
#include <unigbrk.h>
#include <unilbrk.h>

// The context from cps[from] on: the first cluster goes when from is where
// the second begins; a cut inside the only one keeps the rest as one.
void word_breaks::drop_front(size_t from) {
    memmove(cps, cps + from, (n - from) * sizeof cps[0]);
    n -= from;
    if (clusters > 1) {
        for (size_t i = 1; i < clusters; ++i) starts[i - 1] = starts[i] - from;
        --clusters;
    }
    starts[0] = 0;
}

int word_breaks::before(uint32_t cp) {
    if (spaced) {
        // The word, the blank and cp: what the rules say of the place after
        // the blank. A new word begins with cp.
        if (n == CONTEXT_CPS) {
            memmove(cps, cps + 1, (n - 1) * sizeof cps[0]);
            --n;
        }
        uint32_t seq[CONTEXT_CPS + 1];
        memcpy(seq, cps, n * sizeof cps[0]);
        seq[n] = ' ';
        seq[n + 1] = cp;
        char line[CONTEXT_CPS + 1];
        u32_possible_linebreaks(seq, n + 2, "UTF-8", line);
        int r = line[n + 1] == UC_BREAK_PROHIBITED ? BEFORE_HELD : BEFORE_BREAK;
        begin();
        before(cp);
        return r;
    }
    if (n == 0) {
        cps[0] = cp;
        n = clusters = 1;
        starts[0] = 0;
        return BEFORE_CLUSTER;
    }
    if (n == CONTEXT_CPS) {
        // Room made at a cluster's start where there is one to drop, else in
        // the middle of a cluster too long to matter (marks on marks).
        drop_front(clusters > 1 ? starts[1] : CONTEXT_CPS / 2);
    }
    cps[n++] = cp;
    char graph[CONTEXT_CPS], line[CONTEXT_CPS];
    u32_grapheme_breaks(cps, n, graph);
    if (!graph[n - 1]) return BEFORE_INSIDE;
    u32_possible_linebreaks(cps, n, "UTF-8", line);
    // Only a plain opportunity: a mandatory break is the page's to say (a
    // line separator is drawn, not obeyed), and a hyphenation point would
    // need a hyphen drawn.
    int r = line[n - 1] == UC_BREAK_POSSIBLE ? BEFORE_BREAK : BEFORE_CLUSTER;
    if (clusters == CONTEXT_CLUSTERS) drop_front(starts[1]);
    starts[clusters++] = n - 1;
    return r;
}

void word_breaks_of(const char* p, size_t len, int* out) {
    word_breaks w;
    const unsigned char* u = (const unsigned char*)p;
    const unsigned char* end = u + len;
    size_t i = 0;
    while (u < end) {
        uint32_t cp;
        int k = utf8_char(u, end, &cp);
        if (k <= 0) {
            cp = 0xfffd;
            k = 1;
        }
        if (cp == ' ') {
            out[i++] = BEFORE_CLUSTER; // no row ends before a blank
            w.blank();
        } else {
            out[i++] = w.before(cp);
        }
        u += k;
    }
}
