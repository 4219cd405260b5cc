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

#ifdef __cplusplus
}
#endif

#endif
