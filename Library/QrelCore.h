/* LibQrel: connection handles, events and library set-up. */
#ifndef QREL_CORE_H
#define QREL_CORE_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Qrel Qrel;

/* Handler signatures, by event name (registered with Qrel_On as void*):
 *   "status"   void (*)(Qrel*, int code)
 *   "header"   void (*)(Qrel*, char* key, char* value)
 *   "data"     void (*)(Qrel*, char* bytes, size_t n)
 *   "nntpresp" void (*)(Qrel*, int code, char* text)
 *   "ftpresp"  void (*)(Qrel*, int code, char* text)
 * What a handler is given belongs to the library and lasts for the call. */
typedef void (*Qrel_Status_Handler)(Qrel*, int);
typedef void (*Qrel_Header_Handler)(Qrel*, char*, char*);
typedef void (*Qrel_Data_Handler)(Qrel*, char*, size_t);
typedef void (*Qrel_Reply_Handler)(Qrel*, int, char*);

int Qrel_Library_Init(void);
void Qrel_Do_Debug(bool on);

/* Connects before returning ("http", "https", "ftp", "ftps", "nntp", "news",
 * "nntps", "snews"); NULL when no connection can be made. */
Qrel* Qrel_Create(const char* protocol, const char* host, int port);
void Qrel_Free(Qrel* qrel);

void Qrel_Set_Method(Qrel* qrel, const char* method);
void Qrel_Set_Path(Qrel* qrel, const char* path);
void Qrel_Set_Header(Qrel* qrel, const char* name, const char* value);
void Qrel_On(Qrel* qrel, const char* event, void* handler);

/* A pointer the caller keeps with the handle for its handlers (they are
 * given the handle); NULL until set. The library never looks at it. */
void Qrel_Set_User_Data(Qrel* qrel, void* data);
void* Qrel_Get_User_Data(Qrel* qrel);

/* Runs the whole exchange, raising events; 0 when it ran to its end. */
int Qrel_Send_Request(Qrel* qrel);

/* The absolute URL the handle's last request ended at, after the redirects
 * the library followed (scheme://host[:port]/path?query, no user
 * information; the port only when it is not the scheme's default), whether
 * or not the exchange ran to its end: a redirect that could not be followed
 * leaves the URL of the reply that named it. malloc'ed; NULL before any
 * request. From inside a handler, the URL of the reply being reported. */
char* Qrel_Get_URL(Qrel* qrel);

/* From inside a handler, ends the exchange of any protocol: nothing more is
 * reported and Qrel_Send_Request returns 0 (what the NNTP and FTP disconnects
 * do, for HTTP too, e.g. when a program has all it can keep). */
void Qrel_Disconnect(Qrel* qrel);

/* Ends the handle's exchange from outside it: safe to call from a signal
 * handler (it only sets a flag) or from another thread. Every wait of the
 * exchange (connect of a redirect or FTP data connection, TLS handshake,
 * read, write) looks at the flag when poll is interrupted and at least every
 * 100 ms, and every read and write looks before it starts, so
 * Qrel_Send_Request returns soon even while a server is silent: it returns
 * -1 and Qrel_Last_Error() gives "interrupted". What handlers were given
 * before stays given; no more events are raised once the flag is seen, and
 * nothing more is sent (no QUIT). The flag stays set: a later
 * Qrel_Send_Request on the handle returns -1 at once. Qrel_Create is
 * aborted with Qrel_Abort_Connects (there is no handle yet). NULL is
 * ignored. */
void Qrel_Abort(Qrel* qrel);

/* Ends the connect and TLS handshake of every Qrel_Create running in the
 * process, on any thread, and makes every later Qrel_Create fail at once,
 * until Qrel_Clear_Abort_Connects: such a Qrel_Create returns NULL and
 * Qrel_Last_Error() gives "interrupted". Safe to call from a signal handler
 * (it only sets a flag) or from another thread. Every wait of the connect
 * and handshake looks at the flag when poll is interrupted and at least
 * every 100 ms; the host name lookup before them is not cut short. The
 * connects of a running Qrel_Send_Request (redirects, FTP data) are not
 * touched: Qrel_Abort ends those. A program that ends a fetch on an
 * interrupt calls Qrel_Clear_Abort_Connects before its Qrel_Create and, in
 * its handler, Qrel_Abort_Connects and Qrel_Abort of the handle it may have. */
void Qrel_Abort_Connects(void);
void Qrel_Clear_Abort_Connects(void);

/* Timeouts in milliseconds for one handle (0 keeps the current value):
 * connect applies to later connections made by the handle (redirects, FTP
 * data), idle ends an exchange that receives nothing for that long. */
void Qrel_Set_Timeouts(Qrel* qrel, int connect_ms, int idle_ms);
/* Defaults for handles created afterwards (also read at start from the
 * environment variables QREL_CONNECT_TIMEOUT_MS and QREL_IDLE_TIMEOUT_MS). */
void Qrel_Set_Default_Timeouts(int connect_ms, int idle_ms);

/* Why the last failing call of this thread failed (Qrel_Parse_URL,
 * Qrel_Create, Qrel_Send_Request): one line of text, never NULL, "" when the
 * last such call succeeded. Owned by the library, per thread, valid until the
 * next library call on that thread. */
const char* Qrel_Last_Error(void);

#ifdef __cplusplus
}
#endif

#endif
