/* LibQrel: FTP conversations, steered from the "ftpresp" handler. */
#ifndef QREL_FTP_H
#define QREL_FTP_H

#include "QrelCore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Credentials for the library's own log-in (anonymous when none is set). */
void Qrel_FTP_Set_Username(Qrel* qrel, const char* username);
void Qrel_FTP_Set_Password(Qrel* qrel, const char* password);
/* Explicit TLS (RFC 4217) on an "ftp" handle: AUTH TLS right after the
 * greeting, the handshake verified as for https, then PBSZ 0 and PROT P
 * before the log-in; the reply to a refused AUTH TLS, PBSZ or PROT is
 * reported and the conversation ends there (Qrel_Send_Request returns -1),
 * before any user name or password is sent. An "ftps" handle (implicit TLS,
 * port 990) skips AUTH TLS. Either way every data connection is TLS too,
 * verified against the same host name and offering the control connection's
 * TLS session. Set before Qrel_Send_Request. */
void Qrel_FTP_Use_TLS(Qrel* qrel);
/* Queue the method with the path as argument (CWD, LIST) as the next command.
 * More than 64 waiting end the conversation: Qrel_Send_Request returns -1. */
void Qrel_FTP_Send_Request(Qrel* qrel);
/* End the conversation; nothing more is reported. */
void Qrel_FTP_Disconnect(Qrel* qrel);

#ifdef __cplusplus
}
#endif

#endif
