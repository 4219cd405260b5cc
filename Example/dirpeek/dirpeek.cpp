// dirpeek: logs in to the FTP server of a URL, changes to the URL's
// directory, lists it and copies the listing to standard output, printing
// every server reply. The library does the log-in and the data transfer; this
// program answers the log-in, the directory change and the transfer's end.
#include "QrelCore.h"
#include "QrelFTP.h"
#include "QrelURL.h"

#include "../common/lister_args.h"
#include "../common/lister_failure.h"
#include "../common/lister_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

QrelURL* qrelurl = nullptr;

// Where the conversation stands; each phase takes only the replies that
// belong to it, so a reply repeated or sent out of turn moves nothing.
enum Phase {
    LOGGING_IN,         // until the first 230
    CHANGING_DIRECTORY, // CWD and LIST sent; the next final reply answers CWD
    LISTING,            // the directory changed; waiting for the transfer to open
    TRANSFERRING,       // the transfer opened (1xx); its final reply ends it
    ENDED,
};
Phase phase = LOGGING_IN;

// Set on the 226 that ends the listing's transfer, so that the exit status
// can tell a listing that arrived from a conversation that ended without one.
bool transfer_complete = false;

void help(const char* program) {
    std::printf("usage: %s [--help] [--tls] url\n", program);
    std::printf("Lists the FTP directory of url (ftp://user:password@host[:port]/dir/;\n"
                "ftps:// over TLS from the first byte, port 990 by default), printing every\n"
                "server reply as its code and its text on two lines.\n"
                "\n"
                "  --tls  ask an ftp:// server for TLS (AUTH TLS) before logging in, and\n"
                "         end if it refuses; the listing comes over TLS too\n"
                "\n"
                "Exit status:\n"
                "  0  the server reported the listing complete (226)\n"
                "  1  usage or argument error, or no connection could be made\n"
                "  2  the conversation ended without a complete listing (TLS or log-in\n"
                "     refused, directory refused, transfer failed, connection lost or\n"
                "     silent), or standard output could not be written\n");
}

void end_conversation(Qrel* qrel) {
    phase = ENDED;
    Qrel_FTP_Disconnect(qrel);
}

void resp_handler(Qrel* qrel, int status, char* data) {
    std::string line = std::to_string(status) + "\n" + data + "\n";
    if (!out_line(line.data(), line.size())) {
        end_conversation(qrel);
        return;
    }
    switch (phase) {
    case LOGGING_IN:
        if (status != 230) break;
        // Both go out back to back; LIST without an argument lists the
        // directory just changed to.
        phase = CHANGING_DIRECTORY;
        Qrel_Set_Method(qrel, "CWD");
        Qrel_Set_Path(qrel, qrelurl->path);
        Qrel_FTP_Send_Request(qrel);
        Qrel_Set_Method(qrel, "LIST");
        Qrel_Set_Path(qrel, "");
        Qrel_FTP_Send_Request(qrel);
        break;
    case CHANGING_DIRECTORY:
        if (status < 200) break;
        // A refused directory is never listed: what LIST would show is
        // some other directory.
        if (status < 300)
            phase = LISTING;
        else
            end_conversation(qrel);
        break;
    case LISTING:
        if (status >= 100 && status < 200) phase = TRANSFERRING;
        break;
    case TRANSFERRING:
        if (status < 200) break;
        transfer_complete = status == 226;
        end_conversation(qrel);
        break;
    case ENDED:
        break;
    }
}

void data_handler(Qrel* qrel, char* data, size_t size) {
    if (!out_bytes(data, size)) end_conversation(qrel);
}

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) return 1;
    out_start(argv[0]);
    bool tls = false;
    ListerArgs args = scan_lister_args(argc, argv, {{"--tls", &tls}});
    if (args.help) {
        help(argv[0]);
        return out_finish() ? 0 : 2;
    }
    if (lister_args_refused(args, argv[0])) return 1;
    Qrel_Library_Init();

    qrelurl = Qrel_Parse_URL(args.url);
    if (!qrelurl) return 1;

    // ftp, or ftps (TLS from the first byte); --tls asks an ftp server for it.
    bool implicit_tls = std::strcmp(qrelurl->protocol, "ftps") == 0;
    if (std::strcmp(qrelurl->protocol, "ftp") != 0 && !implicit_tls) {
        std::fprintf(stderr, "%s: unsupported scheme: %s\n", argv[0], qrelurl->protocol);
        Qrel_Free_URL(qrelurl);
        return 1;
    }

    bool err = false;
    if (!qrelurl->username) {
        err = true;
        std::fprintf(stderr, "%s: missing username\n", argv[0]);
    }
    if (!qrelurl->password) {
        err = true;
        std::fprintf(stderr, "%s: missing password\n", argv[0]);
    }
    if (err) {
        Qrel_Free_URL(qrelurl);
        return 1;
    }

    // Never released: the process ends right after the one conversation.
    // Static storage keeps it reachable until then.
    static Qrel* qrel = nullptr;
    qrel = Qrel_Create(implicit_tls ? "ftps" : "ftp", qrelurl->host, qrelurl->port);
    if (!qrel) {
        say_failure(argv[0], Qrel_Last_Error());
        Qrel_Free_URL(qrelurl);
        return 1;
    }
    if (tls && !implicit_tls) Qrel_FTP_Use_TLS(qrel);
    Qrel_FTP_Set_Username(qrel, qrelurl->username);
    Qrel_FTP_Set_Password(qrel, qrelurl->password);
    Qrel_On(qrel, "ftpresp", reinterpret_cast<void*>(&resp_handler));
    Qrel_On(qrel, "data", reinterpret_cast<void*>(&data_handler));
    bool ran = Qrel_Send_Request(qrel) == 0;
    if (!ran) say_failure(argv[0], Qrel_Last_Error());

    Qrel_Free_URL(qrelurl);
    bool written = out_finish();
    return ran && transfer_complete && written ? 0 : 2;
}
