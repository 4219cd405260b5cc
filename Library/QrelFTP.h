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
/* Queue the method with the path as argument (CWD, LIST) as the next command.
 * More than 64 waiting end the conversation: Qrel_Send_Request returns -1. */
void Qrel_FTP_Send_Request(Qrel* qrel);
/* End the conversation; nothing more is reported. */
void Qrel_FTP_Disconnect(Qrel* qrel);

#ifdef __cplusplus
}
#endif

#endif
