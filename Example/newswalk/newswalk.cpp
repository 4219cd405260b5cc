// newswalk: lists the groups of the news server of a URL, selects the URL's
// group and walks its articles (HEAD, BODY, NEXT), printing every reply and
// copying the text blocks to standard output. Each reply is answered from its
// code alone; any code outside the walk ends the conversation. Once the
// first NEXT has found an article the walk is pipelined: the commands of the
// articles to come are queued ahead, as if every reply were the one hoped
// for, and the first other reply ends the walk where the unpipelined one
// would have ended, the library dropping the replies still in flight.
#include "QrelCore.h"
#include "QrelNNTP.h"
#include "QrelURL.h"

#include "../common/lister_args.h"
#include "../common/lister_failure.h"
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

// Whether the library logs in (the URL named a user): its AUTHINFO replies
// and a 480 it answers are its own, printed and not answered.
bool logging_in = false;

// The pipelined walk. Commands in flight at once: the library's most (64);
// behind a round trip of some milliseconds the walk takes time in inverse
// proportion to it.
constexpr int walk_window = 64;
bool pipelining = true; // off with --no-pipelining
bool pipelined = false; // the walk has become pipelined
enum Step { HEAD, BODY, NEXT };
const char* const step_verb[] = {"HEAD", "BODY", "NEXT"};
const int step_reply[] = {221, 222, 223};
Step step_queued = HEAD;   // what goes out next
Step step_answered = HEAD; // what the next reply answers
int in_flight = 0;

Step after(Step s) { return s == HEAD ? BODY : s == BODY ? NEXT : HEAD; }

// Fills the window with the walk's next commands.
void queue_ahead(Qrel* qrel) {
    for (; in_flight < walk_window; ++in_flight) {
        Qrel_Set_Method(qrel, step_verb[step_queued]);
        Qrel_NNTP_Send_Request(qrel);
        step_queued = after(step_queued);
    }
}

// Plain and TLS schemes, each handed to the library as it stands so that
// nntps and snews get TLS.
const char* const schemes[] = {"news", "nntp", "nntps", "snews"};

bool scheme_known(const char* scheme) {
    for (const char* s : schemes)
        if (std::strcmp(scheme, s) == 0) return true;
    return false;
}

void help(const char* program) {
    std::printf("usage: %s [--help] [--plain-password] [--no-pipelining] url\n", program);
    std::printf("Walks the news group of url (news://[user:password@]host[:port]/group;\n"
                "nntp:// the same, nntps:// and snews:// over TLS), printing every server\n"
                "reply on one line and the head and body of every article. A user name and\n"
                "password are sent as AUTHINFO USER and PASS.\n"
                "\n"
                "  --plain-password  send the password over news:// or nntp:// (in clear)\n"
                "  --no-pipelining   send each command only once the last one is answered\n"
                "\n"
                "Exit status:\n"
                "  0  the group was selected and walked to a no-article reply (420 to 423)\n"
                "  1  usage or argument error, or no connection could be made\n"
                "  2  the walk ended any other way (greeting refused, log-in refused, no\n"
                "     such group, an article refused, connection lost or silent), or\n"
                "     standard output could not be written\n");
}

void resp_handler(Qrel* qrel, int status, char* data) {
    std::string line = std::to_string(status) + " " + data + "\n";
    if (!out_line(line.data(), line.size())) {
        Qrel_NNTP_Disconnect(qrel);
        return;
    }
    if (logging_in && (status == 281 || status == 381 || status == 480)) return;
    if (pipelined) {
        if (status != step_reply[step_answered]) {
            if (status >= 221 && status <= 223) {
                // An answer of the walk to another command than it answers:
                // what went out after it was not what this reply asks for.
                std::string why = std::string("the server answered ") + step_verb[step_answered] + " with " +
                    std::to_string(status) + " (--no-pipelining walks such a server)";
                say_failure(out_program, why.c_str());
            }
            if (!walk_end) walk_end = status;
            Qrel_NNTP_Disconnect(qrel);
            return;
        }
        step_answered = after(step_answered);
        --in_flight;
        queue_ahead(qrel);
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
        if (pipelining) {
            pipelined = true;
            queue_ahead(qrel);
            return;
        }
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
    bool plain_password = false, no_pipelining = false;
    ListerArgs args = scan_lister_args(
        argc, argv, {{"--plain-password", &plain_password}, {"--no-pipelining", &no_pipelining}});
    if (args.help) {
        help(argv[0]);
        return out_finish() ? 0 : 2;
    }
    if (lister_args_refused(args, argv[0])) return 1;
    pipelining = !no_pipelining;
    Qrel_Library_Init();

    qrelurl = Qrel_Parse_URL(args.url);
    if (!qrelurl) return 1;
    if (!scheme_known(qrelurl->protocol)) {
        std::fprintf(stderr, "%s: unsupported scheme: %s\n", argv[0], qrelurl->protocol);
        Qrel_Free_URL(qrelurl);
        return 1;
    }
    bool over_tls =
        std::strcmp(qrelurl->protocol, "nntps") == 0 || std::strcmp(qrelurl->protocol, "snews") == 0;
    if (qrelurl->password && !over_tls && !plain_password) {
        std::fprintf(stderr,
                     "%s: the password would go in clear over %s://: use nntps:// or --plain-password\n",
                     argv[0], qrelurl->protocol);
        Qrel_Free_URL(qrelurl);
        return 1;
    }

    // Never released: the process ends right after the one conversation.
    // Static storage keeps it reachable until then.
    static Qrel* qrel = nullptr;
    qrel = Qrel_Create(qrelurl->protocol, qrelurl->host, qrelurl->port);
    if (!qrel) {
        say_failure(argv[0], Qrel_Last_Error());
        Qrel_Free_URL(qrelurl);
        return 1;
    }
    if (qrelurl->username) {
        logging_in = true;
        Qrel_NNTP_Set_Username(qrel, qrelurl->username);
        if (qrelurl->password) Qrel_NNTP_Set_Password(qrel, qrelurl->password);
    }
    if (pipelining) Qrel_NNTP_Set_Pipeline(qrel, walk_window);
    Qrel_On(qrel, "nntpresp", reinterpret_cast<void*>(&resp_handler));
    Qrel_On(qrel, "data", reinterpret_cast<void*>(&data_handler));
    bool ran = Qrel_Send_Request(qrel) == 0;
    if (!ran) say_failure(argv[0], Qrel_Last_Error());

    Qrel_Free_URL(qrelurl);
    bool written = out_finish();
    // Success is a selected group walked to a no-article reply (420..423):
    // normally 421 after the last NEXT, or 420 for an empty group.
    bool walked = ran && group_selected && walk_end >= 420 && walk_end <= 423;
    return walked && written ? 0 : 2;
}
