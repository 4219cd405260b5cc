// The command line of the two listers: `program [flags] url [ignored...]`.
// "--help" anywhere asks for the help text; the flags a lister knows may
// come before its URL, "--" ends them; the first other argument is the URL
// and whatever follows it is not looked at.
#pragma once

#include <cstdio>
#include <cstring>
#include <initializer_list>

// A flag a lister knows: its text ("--tls") and the switch it sets.
struct ListerFlag {
    const char* name;
    bool* set;
};

struct ListerArgs {
    bool help = false;
    const char* url = nullptr;     // nullptr when there is none
    const char* unknown = nullptr; // the first "--" argument before the URL that no flag names
};

inline ListerArgs scan_lister_args(int argc, char** argv, std::initializer_list<ListerFlag> flags) {
    ListerArgs a;
    bool flags_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            a.help = true;
            continue;
        }
        if (a.url) continue;
        if (!flags_ended && std::strcmp(arg, "--") == 0) {
            flags_ended = true;
            continue;
        }
        bool known = false;
        if (!flags_ended)
            for (const ListerFlag& f : flags)
                if (std::strcmp(arg, f.name) == 0) {
                    *f.set = true;
                    known = true;
                }
        if (known) continue;
        if (!flags_ended && std::strncmp(arg, "--", 2) == 0) {
            if (!a.unknown) a.unknown = arg;
            continue;
        }
        a.url = arg;
    }
    return a;
}

// True, with the one line that says why on standard error, when the command
// line names no URL to go to (an unknown option, or no URL at all): the
// lister then exits 1.
inline bool lister_args_refused(const ListerArgs& a, const char* program) {
    if (a.unknown)
        std::fprintf(stderr, "%s: unknown option: %s\n", program, a.unknown);
    else if (!a.url)
        std::fprintf(stderr, "%s: usage: %s url\n", program, program);
    return a.unknown || !a.url;
}
