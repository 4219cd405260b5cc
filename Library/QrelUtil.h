/* LibQrel: string helpers. Results are malloc'ed; release them with free. */
#ifndef QREL_UTIL_H
#define QREL_UTIL_H

#ifdef __cplusplus
extern "C" {
#endif

char* __Qrel_Strdup(const char* s);
char* __Qrel_Concat(const char* a, const char* b);
char* __Qrel_Concat3(const char* a, const char* b, const char* c);

#ifdef __cplusplus
}
#endif

#endif
