/* LibQrel: a cookie store (RFC 6265) that HTTP handles share. */
#ifndef QREL_COOKIE_H
#define QREL_COOKIE_H

#include "QrelCore.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QrelCookies QrelCookies;

/* An empty store; NULL only when memory runs out. Given to handles with
 * Qrel_HTTP_Set_Cookies (QrelHTTP.h), it takes every Set-Cookie of their
 * replies (redirects included) and gives them a Cookie header on every
 * request it has cookies for. A store may be used by one thread at a time
 * for several handles; it must outlive the handles given it. */
QrelCookies* Qrel_Cookies_Create(void);
void Qrel_Cookies_Free(QrelCookies* cookies);

/* What the store keeps: cookies whose Domain names a public suffix ("com",
 * "co.uk", from the public suffix list) are refused, and so are a Set-Cookie
 * longer than 4096 bytes, a cookie marked Secure sent over http, and names
 * or values with control bytes, and a "__Secure-" cookie without Secure or
 * a "__Host-" one without Secure, with a Domain or with a Path other than "/". At most 50 cookies a domain and 3000 in
 * all: past that the oldest are dropped. Expired cookies are forgotten;
 * those without Expires or Max-Age last as long as the store. */

/* Takes one Set-Cookie value as the reply to `url` sent it; 1 when stored
 * (or when it deleted a cookie, as an expiry in the past does), 0 when refused. */
int Qrel_Cookies_Take(QrelCookies* cookies, const char* url, const char* set_cookie);

/* The Cookie header value a request for `url` carries, malloc'ed (release
 * with free), or NULL when no cookie matches. */
char* Qrel_Cookies_Header(QrelCookies* cookies, const char* url);

/* How many cookies the store holds (expired ones not counted). */
size_t Qrel_Cookies_Count(QrelCookies* cookies);

/* Adds the cookies of a Netscape cookie file (the tab-separated format curl
 * and wget read and write; "#HttpOnly_" lines too) to the store, under the
 * same rules as Set-Cookie. The number of cookies taken, or -1 when the file
 * cannot be read (Qrel_Last_Error says why). Lines that are not cookies are
 * skipped. */
int Qrel_Cookies_Read_File(QrelCookies* cookies, const char* path);

/* Writes every cookie of the store to `path` in that format (cookies without
 * an expiry with 0 there), replacing the file as a whole; a file it creates
 * has mode 0600 (readable by its owner only) and so does the file it
 * replaces. 0, or -1 with the reason in Qrel_Last_Error. */
int Qrel_Cookies_Write_File(QrelCookies* cookies, const char* path);

#ifdef __cplusplus
}
#endif

#endif
