/* LibQrel: news (NNTP) conversations, steered from the "nntpresp" handler. */
#ifndef QREL_NNTP_H
#define QREL_NNTP_H

#include "QrelCore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Credentials for the library's own log-in (AUTHINFO USER and PASS, RFC
 * 4643): sent right after a 200 or 201 greeting, before the commands the
 * handler queues for it, and again when a later command is answered 480,
 * after which that command (and any pipelined behind it, answered 480 too) is
 * sent again; its replies are reported as any other. A 480 to a command sent
 * again after a log-in ends the conversation (Qrel_Send_Request returns -1).
 * The library sends them on a plain connection too: whether a password may
 * go in clear is the program's to decide. Set before Qrel_Send_Request. */
void Qrel_NNTP_Set_Username(Qrel* qrel, const char* username);
void Qrel_NNTP_Set_Password(Qrel* qrel, const char* password);
/* Up to `commands` of the program's commands in flight at once (RFC 3977
 * 3.5), at most 64; 1, the default, sends each once the one before has its
 * reply (and block). Replies are reported in the order of the commands; the
 * program queues ahead what it would send if every reply were the one it
 * hopes for, and a disconnect drops the replies still to come. The library's
 * own commands (the log-in) are never pipelined. */
void Qrel_NNTP_Set_Pipeline(Qrel* qrel, int commands);
/* Queue the method (and for GROUP the path) as the next command. More than
 * 64 waiting end the conversation: Qrel_Send_Request returns -1. */
void Qrel_NNTP_Send_Request(Qrel* qrel);
/* End the conversation; nothing more is reported. */
void Qrel_NNTP_Disconnect(Qrel* qrel);

#ifdef __cplusplus
}
#endif

#endif
