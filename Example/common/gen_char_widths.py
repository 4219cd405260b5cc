#!/usr/bin/python3
"""Writes char_widths.h, the columns a terminal gives each code point, from
Unicode's data as Debian's package unicode-data installs it (/usr/share/unicode).

Run from anywhere: /usr/bin/python3 Example/common/gen_char_widths.py
With --check it writes nothing and exits 1 when char_widths.h is not what it
would write (a test runs it so: the committed table never drifts from here).
UNICODE_DATA_DIR names another folder of the same files.

The rules are those of the C library's wcwidth (glibc), which the terminals
that ask it (xterm, tmux, screen, ...) follow, on this data:
- 0: general categories Mn, Me and Cf (combining marks, zero-width and
  format characters), and the Hangul medial vowels and final consonants
  (U+1160..11FF, U+D7B0..D7FF), which join the syllable before them; but
  U+00AD SOFT HYPHEN and the prepended concatenation marks (Arabic number
  signs, ...) are drawn, so 1.
- 2: East_Asian_Width W and F (with the unassigned code points the file gives
  W by default, so that a character added later is already wide), and
  Emoji_Presentation; where both a zero and a two apply, 0.
- U+4DC0..4DFF (Yijing hexagrams) and U+3248..324F (circled numbers on black
  squares) are 2, as glibc has them: Unicode 16.0 makes the hexagrams W.
- A lone regional indicator (U+1F1E6..1F1FF) is 1, as glibc has it; two of
  them are a flag, which terminals draw in two columns or in four.
Everything else is 1; controls are the caller's business.
The table keeps only the ranges of 0 and of 2, merged, for a binary search.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "char_widths.h")
DATA = os.environ.get("UNICODE_DATA_DIR", "/usr/share/unicode")

# The unassigned code points EastAsianWidth.txt gives W by default.
WIDE_DEFAULTS = [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF), (0x20000, 0x2FFFD), (0x30000, 0x3FFFD)]
WIDE_AS_GLIBC = [(0x4DC0, 0x4DFF), (0x3248, 0x324F)]
NARROW_AS_GLIBC = [(0x1F1E6, 0x1F1FF)]
ZERO_JAMO = [(0x1160, 0x11FF), (0xD7B0, 0xD7FF)]
DRAWN_FORMAT = [(0x00AD, 0x00AD)]
# Below this every code point is 1 (no mark, no wide character): the
# function answers it without a search.
FIRST_NOT_ONE = 0x0300


def path(*parts):
    return os.path.join(DATA, *parts)


def version_of(file_name):
    with open(file_name, encoding="utf-8") as f:
        first = f.readline()
    m = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
    return m.group(1) if m else None


def property_ranges(file_name, wanted):
    """(first, last) of every line whose value (second field) is in wanted."""
    out = []
    with open(file_name, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, value = [x.strip() for x in line.split(";")[:2]]
            if value not in wanted:
                continue
            first, _, last = cps.partition("..")
            out.append((int(first, 16), int(last or first, 16)))
    return out


def categories():
    """(first, last, category) for every entry of UnicodeData.txt, its
    <..., First>/<..., Last> pairs as one range."""
    out = []
    start = None
    with open(path("UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            cp, name, cat = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                start = cp
                continue
            if name.endswith(", Last>"):
                out.append((start, cp, cat))
                start = None
                continue
            out.append((cp, cp, cat))
    return out


def merged(points):
    ranges = []
    for cp in sorted(points):
        if ranges and ranges[-1][1] + 1 == cp:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return ranges


def expand(ranges):
    s = set()
    for a, b in ranges:
        s.update(range(a, b + 1))
    return s


def tables():
    zero = set()
    for a, b, cat in categories():
        if cat in ("Mn", "Me", "Cf"):
            zero.update(range(a, b + 1))
    zero |= expand(ZERO_JAMO)
    zero -= expand(DRAWN_FORMAT)
    zero -= expand(property_ranges(path("PropList.txt"), {"Prepended_Concatenation_Mark"}))

    wide = expand(property_ranges(path("EastAsianWidth.txt"), {"W", "F"}))
    wide |= expand(WIDE_DEFAULTS)
    wide |= expand(property_ranges(path("emoji", "emoji-data.txt"), {"Emoji_Presentation"}))
    wide |= expand(WIDE_AS_GLIBC)
    wide -= expand(NARROW_AS_GLIBC)
    wide -= zero
    assert not any(cp < FIRST_NOT_ONE for cp in zero | wide)
    return merged(zero), merged(wide)


def c_ranges(name, ranges):
    out = ["inline constexpr Range %s[] = {" % name]
    items = ["{0x%04X, 0x%04X}" % (a, b) for a, b in ranges]
    for i in range(0, len(items), 5):
        out.append("    " + ", ".join(items[i:i + 5]) + ",")
    out.append("};")
    return out


def render():
    version = version_of(path("EastAsianWidth.txt"))
    assert version_of(path("PropList.txt")) == version, "PropList.txt is of another Unicode version"
    zero, wide = tables()
    out = [
        "// Generated by gen_char_widths.py from Unicode %s (Debian's unicode-data); do not edit." % version,
        "// Columns a current terminal gives code point cp: 0 (combining marks, zero-width",
        "// characters), 2 (East Asian wide and fullwidth, emoji presentation), else 1.",
        "// Controls are the caller's business (they are never written).",
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        "namespace char_widths {",
        "",
        "inline constexpr const char* kUnicodeVersion = \"%s\";" % version,
        "",
        "struct Range {",
        "    uint32_t first, last;",
        "};",
        "",
    ]
    out += c_ranges("kZero", zero)
    out.append("")
    out += c_ranges("kWide", wide)
    out += [
        "",
        "template <std::size_t N>",
        "bool in(const Range (&ranges)[N], uint32_t cp) {",
        "    std::size_t lo = 0, hi = N;",
        "    while (lo < hi) {",
        "        std::size_t mid = lo + (hi - lo) / 2;",
        "        if (cp < ranges[mid].first) hi = mid;",
        "        else if (cp > ranges[mid].last) lo = mid + 1;",
        "        else return true;",
        "    }",
        "    return false;",
        "}",
        "",
        "} // namespace char_widths",
        "",
        "inline int char_columns(uint32_t cp) {",
        "    if (cp < 0x%04X) return 1;" % FIRST_NOT_ONE,
        "    if (char_widths::in(char_widths::kZero, cp)) return 0;",
        "    return char_widths::in(char_widths::kWide, cp) ? 2 : 1;",
        "}",
    ]
    return "\n".join(out) + "\n"


def main() -> int:
    text = render()
    if "--check" in sys.argv[1:]:
        try:
            with open(OUT, encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            print("char_widths.h differs from what gen_char_widths.py writes; run it", file=sys.stderr)
            return 1
        return 0
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
