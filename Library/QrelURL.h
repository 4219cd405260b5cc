/* LibQrel: URL records. */
#ifndef QREL_URL_H
#define QREL_URL_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QrelURL {
    char* protocol; /* scheme, lower case */
    char* host;
    int port;       /* given, or the scheme's default */
    char* path;     /* never NULL, begins with "/" */
    char* username; /* NULL when absent */
    char* password; /* NULL when absent */
} QrelURL;

QrelURL* Qrel_Parse_URL(const char* url);
void Qrel_Free_URL(QrelURL* url);

/* The absolute URL that `reference` names when read against the absolute URL
 * `base` (RFC 3986 section 5, strict: "http:g" stays "http:g"), by the same
 * resolver that follows redirects; the reference's fragment is kept, dot
 * segments are removed. malloc'ed; NULL when base is not an absolute URL or
 * the reference cannot be resolved (a blank, control byte or malformed
 * escape in it is refused: clean an href before). */
char* Qrel_Resolve_URL(const char* base, const char* reference);

#ifdef __cplusplus
}
#endif

#endif
