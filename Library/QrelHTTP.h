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

#ifdef __cplusplus
}
#endif

#endif
