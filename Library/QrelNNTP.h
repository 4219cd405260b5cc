/* LibQrel: news (NNTP) conversations, steered from the "nntpresp" handler. */
#ifndef QREL_NNTP_H
#define QREL_NNTP_H

#include "QrelCore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Queue the method (and for GROUP the path) as the next command. More than
 * 64 waiting end the conversation: Qrel_Send_Request returns -1. */
void Qrel_NNTP_Send_Request(Qrel* qrel);
/* End the conversation; nothing more is reported. */
void Qrel_NNTP_Disconnect(Qrel* qrel);

#ifdef __cplusplus
}
#endif

#endif
