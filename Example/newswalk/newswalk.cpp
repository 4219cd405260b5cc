// newswalk: lists the groups of the news server of a URL, selects the URL's
// group and walks its articles (HEAD, BODY, NEXT), printing every reply and
// copying the text blocks to standard output. Each reply is answered from its
// code alone; any code outside the walk ends the conversation.
#include "QrelCore.h"
#include "QrelNNTP.h"
#include "QrelURL.h"

#include "../common/lister_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

QrelURL* qrelurl = nullptr;

// What the exit status needs to know: whether the group was selected, and the
// reply that ended the walk (0 while none has).
bool group_selected = false;
int walk_end = 0;

// Plain and TLS schemes, each handed to the library as it stands so that
// nntps and snews get TLS.
const char* const schemes[] = {"news", "nntp", "nntps", "snews"};

bool scheme_known(const char* scheme) {
    for (const char* s : schemes)
        if (std::strcmp(scheme, s) == 0) return true;
    return false;
}

void help(const char* program) {
    std::printf("usage: %s [--help] url\n", program);
    std::printf("Walks the news group of url (news://host[:port]/group; nntp:// the same,\n"
                "nntps:// and snews:// over TLS), printing every server reply on one line\n"
                "and the head and body of every article.\n"
                "\n"
                "Exit status:\n"
                "  0  the group was selected and walked to a no-article reply (420 to 423)\n"
                "  1  usage or argument error, or no connection could be made\n"
                "  2  the walk ended any other way (greeting refused, no such group, an\n"
                "     article refused, connection lost or silent), or standard output\n"
                "     could not be written\n");
}

void resp_handler(Qrel* qrel, int status, char* data) {
    std::string line = std::to_string(status) + " " + data + "\n";
    if (!out_line(line.data(), line.size())) {
        Qrel_NNTP_Disconnect(qrel);
        return;
    }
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
    if (!out_bytes(data, size)) Qrel_NNTP_Disconnect(qrel);
}

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) return 1;
    out_start(argv[0]);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            help(argv[0]);
            return out_finish() ? 0 : 2;
        }
    if (argc <= 1) {
        std::fprintf(stderr, "%s: usage: %s url\n", argv[0], argv[0]);
        return 1;
    }
    Qrel_Library_Init();

    qrelurl = Qrel_Parse_URL(argv[1]);
    if (!qrelurl) return 1;
    if (!scheme_known(qrelurl->protocol)) {
        std::fprintf(stderr, "%s: unsupported scheme: %s\n", argv[0], qrelurl->protocol);
        Qrel_Free_URL(qrelurl);
        return 1;
    }

    // Never released: the process ends right after the one conversation.
    // Static storage keeps it reachable until then.
    static Qrel* qrel = nullptr;
    qrel = Qrel_Create(qrelurl->protocol, qrelurl->host, qrelurl->port);
    if (!qrel) {
        Qrel_Free_URL(qrelurl);
        return 1;
    }
    Qrel_On(qrel, "nntpresp", reinterpret_cast<void*>(&resp_handler));
    Qrel_On(qrel, "data", reinterpret_cast<void*>(&data_handler));
    Qrel_Send_Request(qrel);

    Qrel_Free_URL(qrelurl);
    bool written = out_finish();
    // Success is a selected group walked to a no-article reply (420..423):
    // normally 421 after the last NEXT, or 420 for an empty group.
    bool walked = group_selected && walk_end >= 420 && walk_end <= 423;
    return walked && written ? 0 : 2;
}
