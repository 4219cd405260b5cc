// dirpeek: logs in to the FTP server of a URL, changes to the URL's
// directory, lists "/" and copies the listing to standard output, printing
// every server reply. The library does the log-in and the data transfer; this
// program only answers 230 and 226.
#include "QrelCore.h"
#include "QrelFTP.h"
#include "QrelURL.h"

#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h> // _setmode: binary standard output and error
#include <io.h>
#endif

#include <cstdio>
#include <cstdlib>

QrelURL* qrelurl = nullptr;

// Set on 226, so that the exit status can tell a listing that arrived from a
// conversation that ended without one (refused log-in, failed transfer).
bool transfer_complete = false;

void resp_handler(Qrel* qrel, int status, char* data) {
    std::printf("%d\n%s\n", status, data);
    switch (status) {
    case 230:
        // Both go out back to back: the listing is asked for whatever the
        // directory change answers.
        Qrel_Set_Method(qrel, "CWD");
        Qrel_Set_Path(qrel, qrelurl->path);
        Qrel_FTP_Send_Request(qrel);
        Qrel_Set_Method(qrel, "LIST");
        Qrel_Set_Path(qrel, "/");
        Qrel_FTP_Send_Request(qrel);
        break;
    case 226:
        transfer_complete = true;
        Qrel_FTP_Disconnect(qrel);
        break;
    default:
        break;
    }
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
    qrel = Qrel_Create("ftp", qrelurl->host, qrelurl->port);
    if (!qrel) {
        Qrel_Free_URL(qrelurl);
        return 1;
    }
    Qrel_FTP_Set_Username(qrel, qrelurl->username);
    Qrel_FTP_Set_Password(qrel, qrelurl->password);
    Qrel_On(qrel, "ftpresp", reinterpret_cast<void*>(&resp_handler));
    Qrel_On(qrel, "data", reinterpret_cast<void*>(&data_handler));
    Qrel_Send_Request(qrel);

    Qrel_Free_URL(qrelurl);
    return transfer_complete ? 0 : 2;
}
