// NNTP replies and blocks from the fuzzer's bytes, read by the conversation
// loop exactly as from a socket; every reply is answered with a command that
// may carry a block.
#include "QrelNNTP.h"
#include "fuzz_wire.h"
#include "handle.h"

#include <cstring>

namespace {
const char* const kCommands[] = {"HEAD", "BODY",         "ARTICLE", "LIST",  "LISTGROUP", "OVER",
                                 "HELP", "CAPABILITIES", "NEXT",    "GROUP", "NEWNEWS",   "HDR"};
int replies = 0;

void on_reply(Qrel* q, int code, char* text) {
    (void)std::strlen(text);
    if (++replies > 200) {
        Qrel_NNTP_Disconnect(q);
        return;
    }
    Qrel_Set_Method(q, kCommands[(code + replies) % (sizeof kCommands / sizeof *kCommands)]);
    Qrel_Set_Path(q, "g");
    Qrel_NNTP_Send_Request(q);
}

void on_data(Qrel*, char* p, size_t n) {
    if (n && p[n] != '\0') __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    replies = 0;
    Qrel q;
    q.on_nntpresp = on_reply;
    q.on_data = on_data;
    auto conv = qrel::make_nntp_conversation();
    FuzzWire w(data, size);
    conv->run_on(q, w);
    return 0;
}
