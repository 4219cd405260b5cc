// newswalk: lists the groups of the news server of a URL, selects the URL's
// group and walks its articles (HEAD, BODY, NEXT), printing every reply and
// copying the text blocks to standard output. Each reply is answered from its
// code alone; any code outside the walk ends the conversation.
#include "QrelCore.h"
#include "QrelNNTP.h"
#include "QrelURL.h"

#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h> // _setmode: binary standard output and error
#include <io.h>
#endif

#include <cstdio>
#include <cstdlib>

QrelURL* qrelurl = nullptr;

// What the exit status needs to know: whether the group was selected, and the
// reply that ended the walk (0 while none has).
bool group_selected = false;
int walk_end = 0;

void resp_handler(Qrel* qrel, int status, char* data) {
    std::printf("%d %s\n", status, data);
    switch (status) {
    case 200:
    case 201: // reading needs no posting
        Qrel_Set_Method(qrel, "LIST");
        break;
    case 215:
        Qrel_Set_Method(qrel, "GROUP");
        Qrel_Set_Path(qrel, qrelurl->path + 1); // past the leading "/"
        break;
    case 211:
        group_selected = true;
        Qrel_Set_Method(qrel, "HEAD");
        break;
    case 223:
        Qrel_Set_Method(qrel, "HEAD");
        break;
    case 221:
        Qrel_Set_Method(qrel, "BODY");
        break;
    case 222:
        Qrel_Set_Method(qrel, "NEXT");
        break;
    default:
        if (!walk_end) walk_end = status;
        Qrel_NNTP_Disconnect(qrel);
        return;
    }
    Qrel_NNTP_Send_Request(qrel);
}

void data_handler(Qrel* qrel, char* data, size_t size) {
    (void)qrel;
    // One unbuffered write; a short or failed write is not repeated.
    ssize_t written = write(1, data, size);
    (void)written;
}

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); // LF stays LF, as on POSIX
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc <= 1) {
        std::fprintf(stderr, "%s: usage: %s url\n", argv[0], argv[0]);
        return 1;
    }
    Qrel_Library_Init();

    qrelurl = Qrel_Parse_URL(argv[1]);
    if (!qrelurl) return 1;

    // Never released: the process ends right after the one conversation.
    // Static storage keeps it reachable until then.
    static Qrel* qrel = nullptr;
    qrel = Qrel_Create("nntp", qrelurl->host, qrelurl->port);
    if (!qrel) {
        Qrel_Free_URL(qrelurl);
        return 1;
    }
    Qrel_On(qrel, "nntpresp", reinterpret_cast<void*>(&resp_handler));
    Qrel_On(qrel, "data", reinterpret_cast<void*>(&data_handler));
    Qrel_Send_Request(qrel);

    Qrel_Free_URL(qrelurl);
    // Success is a selected group walked to a no-article reply (420..423):
    // normally 421 after the last NEXT, or 420 for an empty group.
    bool walked = group_selected && walk_end >= 420 && walk_end <= 423;
    return walked ? 0 : 2;
}
