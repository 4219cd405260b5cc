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

/* Ask for compressed replies: "Accept-Encoding: gzip, deflate" is sent
 * (unless the program set an Accept-Encoding header of its own), and a
 * body whose Content-Encoding is gzip or deflate reaches the "data" event
 * decoded. A body that decodes to more than 1000 times its size, does not
 * decode, ends cut short or has another Content-Encoding ends the exchange
 * with the reason in Qrel_Last_Error; what decoded before is handed on.
 * Without this call bodies are handed on as they come. */
void Qrel_HTTP_Accept_Compressed(Qrel* qrel);

#ifdef __cplusplus
}
#endif

#endif
