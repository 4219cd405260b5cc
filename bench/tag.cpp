// Tokenising speed with no-op callbacks on two generated pages: one that
// looks like a real page (nested tags with attributes, references, script and
// style blocks, long text) and a dense one (short runs between many small
// tags, a reference in every few words), each at 2 MiB and 20 MiB to show that
// the cost is linear. A plain memchr pass over the same bytes is printed
// beside each as the floor.
//   bench_tag                      the table that bench/run reads
//   bench_tag --context            the same table through Qrel_Tag_Parse_Context
//   bench_tag --write KIND MIB     writes page KIND (page, dense) to stdout
#include "QrelTag.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Random {
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    unsigned next(unsigned n) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<unsigned>(s % n);
    }
};

const char* const kWords[] = {
    "the", "browser", "draws", "pages", "quickly",  "and",         "news",         "groups",
    "are", "listed",  "with",  "their", "articles", "caf\xc3\xa9", "na\xc3\xafve", "r\xc3\xa9sum\xc3\xa9"};
const char* const kRefs[] = {"&amp;",   "&lt;",     "&gt;",  "&nbsp;", "&eacute;",
                             "&#8212;", "&#x2019;", "&copy", "&quot;", "&hellip;"};
const char* const kBlocks[] = {"div", "p", "li", "td", "span", "section"};

void sentence(std::string& out, Random& r) {
    unsigned words = 8 + r.next(24);
    for (unsigned i = 0; i < words; ++i) {
        out += kWords[r.next(16)];
        unsigned k = r.next(20);
        if (k == 0)
            out += kRefs[r.next(10)];
        else if (k == 1)
            out += "<a href=\"/wiki/Page_" + std::to_string(r.next(100000)) +
                "?a=1&amp;b=2\" title=\"A &quot;link&quot;\">link</a>";
        else if (k == 2)
            out += "<b>bold</b>";
        else if (k == 3)
            out += "<i>it</i>";
        out += ' ';
    }
    out += ".\n";
}

void block(std::string& out, Random& r, int depth) {
    const char* tag = kBlocks[r.next(6)];
    out += "<";
    out += tag;
    out += " class=\"c" + std::to_string(r.next(50)) + " main\" id=n" + std::to_string(r.next(9999)) +
        " data-x='1'>\n";
    unsigned parts = 1 + r.next(4);
    for (unsigned i = 0; i < parts; ++i) {
        unsigned k = r.next(12);
        if (k == 0 && depth < 6)
            block(out, r, depth + 1);
        else if (k == 1)
            out += "<img src=\"/img/" + std::to_string(r.next(999)) + ".png\" alt=\"Logo\" />";
        else if (k == 2)
            out += "<!-- layout: column " + std::to_string(r.next(9)) + " -->\n";
        else if (k == 3)
            out += "<br>";
        else
            sentence(out, r);
    }
    out += "</";
    out += tag;
    out += ">\n";
}

std::string make_page(std::size_t size) {
    Random r;
    std::string page = "<!DOCTYPE html>\n<html><head><title>Generated &amp; page</title>\n";
    while (page.size() < size) {
        unsigned k = r.next(40);
        if (k == 0) {
            page += "<script type=\"text/javascript\">\nfor (var i = 0; i < n; i++) { if (a[i] < b) "
                    "s += '<p>' + a[i] + '</p>'; }\nvar t = \"</div>\";\n</script>\n";
        } else if (k == 1) {
            page +=
                "<style>\nbody { margin: 0 } p > a { color: #336 } .c1 { font: 12px/1.5 serif }\n</style>\n";
        } else {
            block(page, r, 0);
        }
    }
    page.resize(size);
    return page;
}

// A paragraph with a heading, italic, a link full of references, a
// definition list and a rule, numbered so that no two are alike: about one
// tag or text piece every 7.5 bytes.
std::string make_dense_page(std::size_t size) {
    Random r;
    std::string page = "<html><head><title>Dense &amp; short</title></head><body>\n";
    for (unsigned n = 0; page.size() < size; ++n) {
        std::string id = std::to_string(n);
        page += "<h3>Section " + id +
            "</h3>\n<p>A <i>short</i> note on the whole matter &amp; a <a href=\"/doc?id=" + id +
            "&amp;v=" + std::to_string(r.next(9)) + "\">link &lt;" + kWords[r.next(16)] +
            "&gt;</a>, <b>read</b> it through.</p>\n"
            "<dl><dt>The term</dt><dd>its sense in a word &mdash; " +
            kWords[r.next(16)] + "</dd></dl>\n<hr>\n";
    }
    page.resize(size);
    return page;
}

std::size_t tags, pieces;
void on_tag(char*, char*) { ++tags; }
void on_text(char*) { ++pieces; }
void on_context_tag(void* counts, char*, char*) { ++static_cast<std::size_t*>(counts)[0]; }
void on_context_text(void* counts, char*) { ++static_cast<std::size_t*>(counts)[1]; }

// The tokeniser and the memchr pass take turns, each keeping its best run,
// for BENCH_TAG_SECONDS (2 by default) and at least five turns: a cold start
// (page faults, clock ramp-up) then counts against neither, and a busy
// moment of a shared machine falls on both alike instead of on one alone.
struct Best {
    double tok = 1e9, scan = 1e9;
    int runs = 0;
};

template <class F>
double timed(F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class Tok, class Scan>
Best best_of_turns(Tok tok, Scan scan) {
    const char* env = std::getenv("BENCH_TAG_SECONDS");
    const double window = env && std::atof(env) > 0 ? std::atof(env) : 2.0;
    Best b;
    for (double total = 0; b.runs < 5 || total < window; ++b.runs) {
        double t = timed(tok), s = timed(scan);
        b.tok = std::min(b.tok, t);
        b.scan = std::min(b.scan, s);
        total += t + s;
    }
    return b;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
        std::size_t size = std::strtoul(argv[3], nullptr, 10) << 20;
        std::string page = std::strcmp(argv[2], "dense") == 0 ? make_dense_page(size) : make_page(size);
        return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
    }
    const bool context = argc == 2 && std::strcmp(argv[1], "--context") == 0;
    if (argc != 1 && !context) {
        std::fprintf(stderr, "usage: %s [--context | --write page|dense MIB]\n", argv[0]);
        return 2;
    }
    for (const char* kind : {"page", "dense"}) {
        for (std::size_t mib : {2, 20}) {
            std::string page =
                std::strcmp(kind, "dense") == 0 ? make_dense_page(mib << 20) : make_page(mib << 20);
            tags = pieces = 0;
            std::size_t hits = 0;
            const Best b = best_of_turns(
                [&] {
                    if (!context) return Qrel_Tag_Parse(page.data(), page.size(), on_tag, on_text);
                    std::size_t counts[2] = {0, 0};
                    Qrel_Tag_Parse_Context(page.data(), page.size(), on_context_tag, on_context_text, counts);
                    tags += counts[0];
                    pieces += counts[1];
                },
                [&] {
                    const char* p = page.data();
                    const char* end = p + page.size();
                    while ((p = static_cast<const char*>(std::memchr(p, '<', end - p)))) ++p, ++hits;
                });
            const int runs = b.runs;
            const double tok = b.tok, scan = b.scan;
            std::printf("%-5s %2zu MiB: %s %7.1f MiB/s (%zu tags, %zu pieces per run, %.1f bytes an event); "
                        "memchr '<' floor %7.1f MiB/s (%zu)\n",
                        kind, mib, context ? "Qrel_Tag_Parse_Context" : "Qrel_Tag_Parse", mib / tok,
                        tags / runs, pieces / runs,
                        static_cast<double>(page.size()) / static_cast<double>((tags + pieces) / runs),
                        mib / scan, hits / runs);
        }
    }
    return 0;
}
