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

/* Keep the connection for later handles (on unless the environment variable
 * QREL_NO_CONNECTION_POOL is set). A response that leaves the connection fit
 * for another request (HTTP/1.1 without "Connection: close", its body not
 * read to the close, no error) leaves it open in the library, and
 * Qrel_Create for the same scheme, host and port takes it in place of a new
 * connection; redirects to the same origin stay on it. A request that fails
 * on a kept connection before its reply began is sent once more on a new
 * one when its method is GET, HEAD, OPTIONS or TRACE. With keep false, the
 * handle's requests say "Connection: close" and its connections are closed
 * when the exchange is over (one Qrel_Create already took stays in use).
 * Safe to use with handles on several threads. */
void Qrel_HTTP_Keep_Connection(Qrel* qrel, bool keep);

#ifdef __cplusplus
}
#endif

#endif
