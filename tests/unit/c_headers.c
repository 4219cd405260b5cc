/* Every public header, included by a C99 program. Each operation is bound to
 * a pointer of the type programs rely on, so a changed name or signature
 * fails to compile too. Compiled (not run) by test_c_headers.cpp. */
#include "QrelCookie.h"
#include "QrelCore.h"
#include "QrelFTP.h"
#include "QrelHTTP.h"
#include "QrelNNTP.h"
#include "QrelTag.h"
#include "QrelURL.h"
#include "QrelUtil.h"

/* The stubs have the exact shapes of the library's callbacks, and main ties functions and stubs to
   pointers of the expected types, then discards each with a void cast so unused-variable warnings
   stay quiet. No library operation is ever called. The whole check is therefore the compiler's: C
   requires a diagnostic when a function pointer is initialised from an incompatible function type. */
static void on_status(Qrel* q, int code) { (void)q, (void)code; }
static void on_header(Qrel* q, char* key, char* value) { (void)q, (void)key, (void)value; }
static void on_data(Qrel* q, char* bytes, size_t n) { (void)q, (void)bytes, (void)n; }
static void on_reply(Qrel* q, int code, char* text) { (void)q, (void)code, (void)text; }
static void on_tag(char* name, char* attr) { (void)name, (void)attr; }
static void on_text(char* piece) { (void)piece; }
static void on_context_tag(void* c, char* name, char* attr) { (void)c, (void)name, (void)attr; }
static void on_context_text(void* c, char* piece) { (void)c, (void)piece; }

int main(void) {
    /* The (void) matters in C: with empty parentheses the parameters would be unspecified, and a
       function that had gained an int parameter would still match. */
    int (*init)(void) = Qrel_Library_Init;
    /* In C99 bool comes from stdbool.h, which is not included here, so this line also needs the
       public headers to bring it in themselves. */
    void (*debug)(bool) = Qrel_Do_Debug;
    QrelURL* (*parse)(const char*) = Qrel_Parse_URL;
    void (*free_url)(QrelURL*) = Qrel_Free_URL;
    Qrel* (*create)(const char*, const char*, int) = Qrel_Create;
    void (*release)(Qrel*) = Qrel_Free;
    /* Each element is checked against the one shared type, so a setter that gains a return value
       or a parameter has to move out of this array. */
    void (*setters[])(Qrel*, const char*) = {Qrel_Set_Method,        Qrel_Set_Path,
                                             Qrel_FTP_Set_Username,  Qrel_FTP_Set_Password,
                                             Qrel_NNTP_Set_Username, Qrel_NNTP_Set_Password};
    void (*header)(Qrel*, const char*, const char*) = Qrel_Set_Header;
    /* Handlers are passed as void*, so the compiler cannot match a handler to its event name. The
       handler typedefs are checked apart, by assigning the stubs to them below. */
    void (*on)(Qrel*, const char*, void*) = Qrel_On;
    int (*send)(Qrel*) = Qrel_Send_Request;
    void (*steer[])(Qrel*) = {Qrel_HTTP_Enable_Redirect,
                              Qrel_HTTP_Accept_Compressed,
                              Qrel_NNTP_Send_Request,
                              Qrel_FTP_Send_Request,
                              Qrel_NNTP_Disconnect,
                              Qrel_FTP_Disconnect,
                              Qrel_Abort,
                              Qrel_FTP_Use_TLS};
    void (*pipeline)(Qrel*, int) = Qrel_NNTP_Set_Pipeline;
    void (*tag_parse)(char*, size_t, void (*)(char*, char*), void (*)(char*)) = Qrel_Tag_Parse;
    char* (*tag_attr)(char*, const char*) = Qrel_Tag_Attr;
    char* (*strdup_)(const char*) = __Qrel_Strdup;
    char* (*concat)(const char*, const char*) = __Qrel_Concat;
    char* (*concat3)(const char*, const char*, const char*) = __Qrel_Concat3;
    Qrel_Status_Handler s = on_status;
    Qrel_Header_Handler h = on_header;
    Qrel_Data_Handler d = on_data;
    Qrel_Reply_Handler r = on_reply;
    /* The const counts: functions returning const char* and char* have incompatible types, so
       gaining or losing it is diagnosed here. */
    const char* (*last_error)(void) = Qrel_Last_Error;
    char* (*resolve)(const char*, const char*) = Qrel_Resolve_URL;
    char* (*get_url)(Qrel*) = Qrel_Get_URL;
    void (*set_user_data)(Qrel*, void*) = Qrel_Set_User_Data;
    void* (*get_user_data)(Qrel*) = Qrel_Get_User_Data;
    void (*tag_parse_context)(char*, size_t, Qrel_Tag_Context_Callback, Qrel_Text_Context_Callback, void*) =
        Qrel_Tag_Parse_Context;
    size_t (*tag_parse_prefix)(char*, size_t, Qrel_Tag_Context_Callback, Qrel_Text_Context_Callback, void*) =
        Qrel_Tag_Parse_Prefix;
    void (*abort_connects[])(void) = {Qrel_Abort_Connects, Qrel_Clear_Abort_Connects};
    Qrel_Tag_Context_Callback ct = on_context_tag;
    Qrel_Text_Context_Callback cx = on_context_text;
    /* Zero initialises pointers and integers alike, so this proves only that there are at least
       six members; a seventh would be zeroed without notice. */
    QrelURL u = {0, 0, 0, 0, 0, 0};
    /* Reading the members by name pins their names and char* type. Initialisers that are not
       constants, as here, are allowed for a local array since C99. */
    char* fields[] = {u.protocol, u.host, u.path, u.username, u.password};
    int port = u.port;
    (void)init, (void)debug, (void)parse, (void)free_url, (void)create, (void)release, (void)setters;
    (void)header, (void)on, (void)send, (void)steer, (void)tag_parse, (void)tag_attr, (void)strdup_;
    (void)concat, (void)concat3, (void)s, (void)h, (void)d, (void)r, (void)fields, (void)port;
    (void)on_tag, (void)on_text, (void)last_error, (void)pipeline;
    (void)resolve, (void)get_url, (void)set_user_data, (void)get_user_data, (void)tag_parse_context, (void)ct,
        (void)cx;
    (void)abort_connects, (void)tag_parse_prefix;
    {
        int (*body)(Qrel*, const char*, const char*, size_t) = Qrel_HTTP_Set_Body;
        /* QrelCookies appears only behind pointers, so the header may leave the struct incomplete. */
        void (*use_cookies)(Qrel*, QrelCookies*) = Qrel_HTTP_Set_Cookies;
        int (*set_proxy)(Qrel*, const char*) = Qrel_HTTP_Set_Proxy;
        int (*default_proxy)(const char*) = Qrel_HTTP_Set_Default_Proxy;
        char* (*proxy)(Qrel*) = Qrel_HTTP_Proxy;
        QrelCookies* (*jar)(void) = Qrel_Cookies_Create;
        void (*jar_free)(QrelCookies*) = Qrel_Cookies_Free;
        int (*take)(QrelCookies*, const char*, const char*) = Qrel_Cookies_Take;
        char* (*cookie_header)(QrelCookies*, const char*) = Qrel_Cookies_Header;
        size_t (*count)(QrelCookies*) = Qrel_Cookies_Count;
        /* Both functions share one signature, so swapping their meanings would go unnoticed here. */
        int (*files[])(QrelCookies*, const char*) = {Qrel_Cookies_Read_File, Qrel_Cookies_Write_File};
        (void)body, (void)use_cookies, (void)set_proxy, (void)default_proxy, (void)proxy, (void)jar,
            (void)jar_free, (void)take;
        (void)cookie_header, (void)count, (void)files;
    }
    return 0;
}
