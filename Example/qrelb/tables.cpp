#include "tables.h"

#include "line_breaks.h"
#include "text_cells.h"

#include <algorithm>

static const long long TABLE_PAD_FREE = 65536; // empty cells a table may be padded with beyond its own

namespace {

struct piece {
    size_t from, to; // bytes of the cell
    int cols;
    bool brk;            // a line may end before it though it is no blank (between ideographs)
    bool blank;          // a blank, where a line may end
    bool inside = false; // it goes on the cluster before it (a combining mark, an emoji's modifier)
};

// The cell's characters with their columns (style switches and line breaks
// none), and where a line may end: at blanks, and as the text's rows do,
// where the line breaking rules allow beside a wide character (a blank
// before a wide closing mark is none).
std::vector<piece> chars_of(const std::string& s) {
    std::vector<piece> out;
    const unsigned char* u = (const unsigned char*)s.data();
    const unsigned char* end = u + s.size();
    bool ascii = true;
    for (size_t i = 0; i < s.size();) {
        if (is_cell_style(s[i]) || s[i] == CELL_BREAK) {
            out.push_back(piece{i, i + 1, 0, false, false});
            ++i;
            continue;
        }
        int w;
        bool shown;
        size_t k = char_at(u + i, end, &w, &shown);
        if (k == 0) k = 1;
        ascii = ascii && u[i] < 0x80;
        out.push_back(piece{i, i + k, shown ? w : 1, false, s[i] == ' '});
        i += k;
    }
    if (ascii) return out;             // ASCII breaks at blanks only
    std::vector<int> before(s.size()); // a character a byte at most
    word_breaks_of(s.data(), s.size(), before.data());
    for (size_t c = 1; c < out.size(); ++c) {
        bool wide = out[c].cols == 2 || (c >= 2 && out[c - 1].blank && out[c - 2].cols == 2);
        if (before[c] == BEFORE_HELD && wide) out[c - 1].blank = false;
        out[c].brk = before[c] == BEFORE_BREAK && !out[c - 1].blank && (wide || out[c - 1].cols == 2);
        out[c].inside = before[c] == BEFORE_INSIDE;
    }
    return out;
}

// The cell's widest word (between blanks: the columns are as wide as
// they were before ideographs could wrap) and its widest line, in columns.
void measure(const std::string& s, int& word, int& all) {
    word = all = 0;
    int run = 0, line = 0;
    for (const piece& p : chars_of(s)) {
        line = s[p.from] == CELL_BREAK ? 0 : line + p.cols;
        all = std::max(all, line);
        if (s[p.from] == ' ' || s[p.from] == CELL_BREAK) {
            run = 0;
        } else {
            run += p.cols;
            word = std::max(word, run);
        }
    }
}

std::string style_switch(int style) { return std::string(1, (char)(CELL_STYLE + style)); }

// The cell broken into lines of at most `width` columns, at its line breaks
// and at blanks where it can be, a word wider than the column cut. Each line
// begins in the style the cell's text has there and ends in none.
std::vector<std::string> wrap(const std::string& s, int width) {
    std::vector<std::string> lines;
    std::vector<piece> cs = chars_of(s);
    int style = 0; // at the line's start
    size_t i = 0;
    while (i < cs.size()) {
        while (i < cs.size() && (s[cs[i].from] == ' ' || s[cs[i].from] == CELL_BREAK)) ++i;
        if (i == cs.size()) break;
        size_t j = i, blank = cs.size(); // the last place to end the line, a blank or before a character
        int used = 0;
        while (j < cs.size() && s[cs[j].from] != CELL_BREAK && used + cs[j].cols <= width) {
            if (cs[j].blank || cs[j].brk) blank = j;
            used += cs[j].cols;
            ++j;
        }
        // A word cut at the column's end is cut before a cluster that does
        // not fit, unless it is wider than the column.
        size_t whole = j;
        while (whole > i && whole < cs.size() && cs[whole].inside) --whole;
        if (whole > i) j = whole;
        if (j == i) j = i + 1; // wider than the column: it goes alone
        bool fits_here = j == cs.size() || cs[j].blank || cs[j].brk || s[cs[j].from] == CELL_BREAK;
        size_t end = !fits_here && blank != cs.size() && blank > i ? blank : j;
        bool shows = false; // style switches alone make no line
        for (size_t k = i; k < end && !shows; ++k) shows = cs[k].cols > 0;
        if (!shows) {
            for (size_t k = i; k < end; ++k)
                if (is_cell_style(s[cs[k].from])) style = s[cs[k].from] - CELL_STYLE;
            i = end;
            continue;
        }
        std::string line = style ? style_switch(style) : std::string();
        for (size_t k = i; k < end; ++k) {
            char c = s[cs[k].from];
            if (is_cell_style(c)) style = c - CELL_STYLE;
            line.append(s, cs[k].from, cs[k].to - cs[k].from);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (style) line += style_switch(0);
        lines.push_back(line);
        i = end;
    }
    if (lines.empty()) lines.emplace_back();
    return lines;
}

int columns(const std::string& s) {
    int n = 0;
    for (const piece& p : chars_of(s)) n += p.cols;
    return n;
}

} // namespace

bool table_lines(const std::vector<std::vector<std::string>>& rows, int width,
                 std::vector<std::string>& out) {
    size_t ncols = 0, cells = 0;
    for (const auto& r : rows) {
        ncols = std::max(ncols, r.size());
        cells += r.size();
    }
    out.clear();
    if (ncols == 0) return true;
    long long gaps = (long long)ncols - 1;
    if ((long long)ncols + gaps > width) return false; // not a column a character
    // Rows padded to the widest row: a few wide rows over many short ones
    // would cost rows x columns, so such a table is laid as text instead.
    if ((long long)rows.size() * (long long)ncols > 4 * (long long)cells + TABLE_PAD_FREE) return false;
    std::vector<int> word(ncols, 0), natural(ncols, 0);
    for (const auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c) {
            int w, a;
            measure(r[c], w, a);
            word[c] = std::max(word[c], w);
            natural[c] = std::max(natural[c], a);
        }
    long long room = width - gaps, total = 0, words = 0;
    for (size_t c = 0; c < ncols; ++c) {
        natural[c] = std::max(natural[c], 1);
        word[c] = std::max(std::min(word[c], natural[c]), 1);
        total += natural[c];
        words += word[c];
    }
    std::vector<int> widths(natural);
    if (total > room) {
        if (words <= room) {
            // Every column as wide as its widest word, the room left shared
            // out by what each would take more.
            long long extra = room - words, want = total - words, given = 0;
            for (size_t c = 0; c < ncols; ++c) {
                long long more = want > 0 ? (long long)(natural[c] - word[c]) * extra / want : 0;
                widths[c] = word[c] + (int)more;
                given += widths[c];
            }
            for (size_t c = 0; given < room && c < ncols; ++c)
                if (widths[c] < natural[c]) ++widths[c], ++given;
        } else {
            // Words cut too: the room shared by the columns' widest words.
            long long given = 0;
            for (size_t c = 0; c < ncols; ++c) {
                widths[c] = std::max(1, (int)((long long)word[c] * room / words));
                given += widths[c];
            }
            for (size_t c = 0; given > room && c < ncols; ++c)
                while (given > room && widths[c] > 1) --widths[c], --given;
        }
    }
    for (const auto& r : rows) {
        std::vector<std::vector<std::string>> cells(ncols);
        size_t height = 1;
        for (size_t c = 0; c < ncols; ++c) {
            cells[c] = wrap(c < r.size() ? r[c] : std::string(), widths[c]);
            height = std::max(height, cells[c].size());
        }
        for (size_t k = 0; k < height; ++k) {
            std::string line;
            for (size_t c = 0; c < ncols; ++c) {
                const std::string& t = k < cells[c].size() ? cells[c][k] : std::string();
                line += t;
                if (c + 1 < ncols) line.append((size_t)std::max(0, widths[c] - columns(t)) + 1, ' ');
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out.push_back(line);
        }
    }
    return true;
}
