// FTP replies (multi-line ones too) from the fuzzer's bytes, read by the
// conversation loop exactly as from a socket, with the library's log-in,
// passive mode and transfers driven by what arrives.
#include "QrelFTP.h"
#include "fuzz_wire.h"
#include "handle.h"

#include <cstring>

namespace {
int replies = 0;

void on_reply(Qrel* q, int code, char* text) {
    (void)std::strlen(text);
    if (++replies > 200) {
        Qrel_FTP_Disconnect(q);
        return;
    }
    if (code == 230 || code == 250 || code == 226) {
        Qrel_Set_Method(q, replies % 2 ? "LIST" : "CWD");
        Qrel_Set_Path(q, "/");
        Qrel_FTP_Send_Request(q);
    }
}

void on_data(Qrel*, char* p, size_t n) {
    if (n && p[n] != '\0') __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    replies = 0;
    Qrel q;
    q.on_ftpresp = on_reply;
    q.on_data = on_data;
    if (size && data[0] & 0x80) {
        q.method = "GET";
        q.path = data[0] & 0x40 ? "/dir/" : "/file";
    }
    auto conv = qrel::make_ftp_conversation();
    FuzzWire w(data, size);
    conv->run_on(q, w);
    return 0;
}
