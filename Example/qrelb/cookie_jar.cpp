/*
 * Keeps one cookie store for the whole run: opening creates it and may fill it from a file,
 * closing writes it back and frees it.
 */
#include "cookie_jar.h"

#include "QrelCookie.h"
#include "QrelCore.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

QrelCookies* store = nullptr;
std::string path; // empty: the cookies last as long as the run

const char* reason(void) {
    const char* why = Qrel_Last_Error();
    return why && *why ? why : "unknown error";
}

} // namespace

bool cookie_jar_open(const char* file) {
    store = Qrel_Cookies_Create();
    if (store == nullptr) {
        fprintf(stderr, "qrelb: no memory for cookies\n");
        return false;
    }
    if (file == nullptr) return true;
    path = file;
    struct stat st;
    // A failed read is an error only if stat finds the file, so a first run with a new name starts
    // empty.
    if (Qrel_Cookies_Read_File(store, file) < 0 && stat(file, &st) == 0) {
        fprintf(stderr, "qrelb: cannot read cookies from %s: %s\n", file, reason());
        return false;
    }
    return true;
}

QrelCookies* cookie_jar(void) { return store; }

bool cookie_jar_close(void) {
    bool ok = true;
    if (store && !path.empty() && Qrel_Cookies_Write_File(store, path.c_str()) != 0) {
        fprintf(stderr, "qrelb: cannot write cookies to %s: %s\n", path.c_str(), reason());
        ok = false;
    }
    // Freed even after a failed write; the null pointer then keeps a second close from writing.
    Qrel_Cookies_Free(store);
    store = nullptr;
    return ok;
}
