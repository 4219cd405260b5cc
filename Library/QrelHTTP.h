/* LibQrel: HTTP and HTTPS. */
#ifndef QREL_HTTP_H
#define QREL_HTTP_H

#include "QrelCore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Follow redirects (301, 302, 303, 307, 308) inside Qrel_Send_Request. The
 * headers Authorization, Proxy-Authorization and Cookie go only to the
 * scheme, host and port the handle was created for. */
void Qrel_HTTP_Enable_Redirect(Qrel* qrel);

/* A request body for the handle's requests: n bytes from data (copied), sent
 * with Content-Length and, when type is not NULL, Content-Type: type. The
 * method is what Qrel_Set_Method set, "POST" when it set none. A redirect
 * by 301 or 302 of a POST, and by 303, goes on as GET (HEAD stays HEAD)
 * without the body; 307 and 308, and 301 and 302 of other methods, keep
 * method and body. data NULL removes the
 * body. 0, or -1 when type holds CR, LF or NUL (nothing is changed then). */
int Qrel_HTTP_Set_Body(Qrel* qrel, const char* type, const char* data, size_t n);

struct QrelCookies; /* QrelCookie.h */

/* Gives the handle a cookie store (QrelCookie.h): every reply's Set-Cookie
 * goes into it, redirects included, and every request carries the Cookie
 * header the store has for its URL. NULL takes it away. The store is the
 * caller's and must outlive the handle's exchanges. Debug output shows
 * cookie names, never their values. */
void Qrel_HTTP_Set_Cookies(Qrel* qrel, struct QrelCookies* cookies);

/* Proxies. By default a handle for http goes through the proxy named by
 * the environment variable http_proxy, one for https through https_proxy
 * (or HTTPS_PROXY) with a CONNECT tunnel, TLS then verified against the
 * origin's name; no_proxy (or NO_PROXY) lists hosts reached directly:
 * comma-separated names (each with the names below it: "example.test",
 * ".example.test", "*.example.test"), IP addresses (with a prefix length:
 * "10.0.0.0/8"), or "*" for all. The upper-case HTTP_PROXY is never read: a
 * CGI program's environment sets it from a request's "Proxy:" header.
 * Redirects choose again for each URL. A proxy URL is "http://host:port"
 * (the port defaults to 80; "http://" may be left out); its user and
 * password become "Proxy-Authorization: Basic", sent to the proxy only
 * (never through the tunnel, never to the origin). A proxy that refuses
 * CONNECT (407, 5xx) fails Qrel_Create or Qrel_Send_Request with its status
 * and text in Qrel_Last_Error ("proxy refused: 407 ..."); so does a 407 from
 * a proxy that an http request goes through, whose other replies are the
 * reply (a 502 there cannot be told from the origin's own).
 *
 * Qrel_HTTP_Set_Proxy sets the proxy of this handle, in place of the
 * environment's, for its requests and redirects: a proxy URL as above, or
 * NULL or "" for none at all. Qrel_Create has already connected as the
 * environment said; when that route differs, the next Qrel_Send_Request
 * connects anew (or takes a kept connection of the new route). 0, or -1
 * when the URL cannot be used or the handle is not for http or https
 * (Qrel_Last_Error says why; nothing is changed then). */
int Qrel_HTTP_Set_Proxy(Qrel* qrel, const char* proxy_url);

/* The same for every handle created afterwards (Qrel_Create connects at
 * once, so this is how a program keeps even the first connection away from
 * the environment's proxy): a proxy URL, "" for none, NULL for the
 * environment's again. 0, or -1 when the URL cannot be used. */
int Qrel_HTTP_Set_Default_Proxy(const char* proxy_url);

/* The proxy a request of this handle to its own URL goes through, as
 * "host:port" (malloc'ed, release with free), or NULL when it goes direct. */
char* Qrel_HTTP_Proxy(Qrel* qrel);

/* Keep the connection for later handles (on unless the environment variable
 * QREL_NO_CONNECTION_POOL is set). A response that leaves the connection fit
 * for another request (HTTP/1.1 without "Connection: close", its body not
 * read to the close, no error) leaves it open in the library, and
 * Qrel_Create for the same scheme, host and port over the same route (the
 * same proxy and proxy credentials, or none) takes it in place of a new
 * connection; redirects to the same origin and route stay on it. A request
 * that fails on a kept connection before its reply began is sent once more
 * on a new one when its method is GET, HEAD, OPTIONS or TRACE and it has no
 * body (Qrel_HTTP_Set_Body); any other request fails. With keep false, the
 * handle's requests say "Connection: close" and its connections are closed
 * when the exchange is over (one Qrel_Create already took stays in use).
 * Safe to use with handles on several threads. */
void Qrel_HTTP_Keep_Connection(Qrel* qrel, bool keep);
/* Ask for compressed replies: "Accept-Encoding: gzip, deflate, br" is sent
 * ("gzip, deflate" when the library is built without brotli's decoder),
 * unless the program set an Accept-Encoding header of its own, and a body
 * whose Content-Encoding is gzip, deflate or br reaches the "data" event
 * decoded. A body that decodes to more than 1000 times its size, does not
 * decode, ends cut short or has another Content-Encoding ends the exchange
 * with the reason in Qrel_Last_Error; what decoded before is handed on.
 * Without this call bodies are handed on as they come. */
void Qrel_HTTP_Accept_Compressed(Qrel* qrel);

#ifdef __cplusplus
}
#endif

#endif
