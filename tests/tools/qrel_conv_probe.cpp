// Drives one NNTP or FTP conversation through the public API and prints
// every event, so integration tests can script a client from the command
// line:
//
//   qrel_conv_probe [options] PROTOCOL HOST PORT [CODE=ANSWER ...]
//
// ANSWER is what the reply handler does for that code: commands separated
// by ";", each "METHOD" or "METHOD PATH" (method and path set, then one
// send), or "!" for a disconnect. A code without an answer gets nothing,
// unless --otherwise=! makes it a disconnect. Options:
//   --user=U --pass=P   FTP credentials     --get=PATH  method GET, path PATH
//   --idle=MS           idle timeout        --debug     library debug output
//   --quiet-data        print data sizes only ("D n")
//   --tls               FTP: AUTH TLS       --pipeline=N  NNTP: N commands in flight
//   --nntp-user=U --nntp-pass=P              NNTP credentials
// Output, one event a line: "R <code> <text>" and "D <n> <bytes>", with
// "\\", "\n", "\r" and other control bytes escaped; last "END <result>"
// and "STACK <bytes>", the spread of the handler's stack depth.
#include "QrelCore.h"
#include "QrelFTP.h"
#include "QrelNNTP.h"

#include <cstdint>
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h> // _setmode: binary standard output and error
#include <io.h>
#endif
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Step {
    bool disconnect = false;
    std::string method, path;
    bool has_path = false;
};

std::map<int, std::vector<Step>> answers;
bool otherwise_disconnect = false;
bool is_ftp = false;
bool quiet_data = false;
std::uintptr_t stack_low = UINTPTR_MAX, stack_high = 0;

void note_stack() {
    char here;
    auto a = reinterpret_cast<std::uintptr_t>(&here);
    if (a < stack_low) stack_low = a;
    if (a > stack_high) stack_high = a;
}

void print_escaped(const char* p, std::size_t n) {
    std::string out;
    out.reserve(n + 16);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else
            out += static_cast<char>(c);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

void on_reply(Qrel* q, int code, char* text) {
    note_stack();
    std::printf("R %d ", code);
    print_escaped(text, std::strlen(text));
    std::printf("\n");
    auto it = answers.find(code);
    if (it == answers.end()) {
        if (otherwise_disconnect) {
            if (is_ftp)
                Qrel_FTP_Disconnect(q);
            else
                Qrel_NNTP_Disconnect(q);
        }
        return;
    }
    for (const Step& s : it->second) {
        if (s.disconnect) {
            if (is_ftp)
                Qrel_FTP_Disconnect(q);
            else
                Qrel_NNTP_Disconnect(q);
            continue;
        }
        Qrel_Set_Method(q, s.method.c_str());
        if (s.has_path) Qrel_Set_Path(q, s.path.c_str());
        if (is_ftp)
            Qrel_FTP_Send_Request(q);
        else
            Qrel_NNTP_Send_Request(q);
    }
}

void on_data(Qrel*, char* p, std::size_t n) {
    note_stack();
    std::printf("D %zu", n);
    if (!quiet_data) {
        std::printf(" ");
        print_escaped(p, n);
    }
    std::printf("\n");
}

// "\r", "\n", "\\" and "\xHH" in answers, so tests can pass control bytes.
std::string unescape(const std::string& s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            r += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'r')
            r += '\r';
        else if (c == 'n')
            r += '\n';
        else if (c == 'x' && i + 2 < s.size()) {
            r += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else
            r += c;
    }
    return r;
}

bool parse_answer(const char* arg) {
    const char* eq = std::strchr(arg, '=');
    if (!eq) return false;
    int code = std::atoi(arg);
    std::vector<Step>& steps = answers[code];
    std::string rest(eq + 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t semi = rest.find(';', start);
        std::string part = rest.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        Step s;
        if (part == "!") {
            s.disconnect = true;
        } else {
            std::size_t sp = part.find(' ');
            s.method = unescape(part.substr(0, sp));
            if (sp != std::string::npos) {
                s.has_path = true;
                s.path = unescape(part.substr(sp + 1));
            }
        }
        if (!part.empty()) steps.push_back(s);
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); // LF stays LF, as on POSIX
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const char *user = nullptr, *pass = nullptr, *get = nullptr, *nntp_user = nullptr, *nntp_pass = nullptr;
    int idle = 0, pipeline = 0;
    bool tls = false;
    bool debug = false;
    std::vector<const char*> pos;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--user=", 0) == 0)
            user = argv[i] + 7;
        else if (a.rfind("--pass=", 0) == 0)
            pass = argv[i] + 7;
        else if (a.rfind("--get=", 0) == 0)
            get = argv[i] + 6;
        else if (a.rfind("--idle=", 0) == 0)
            idle = std::atoi(argv[i] + 7);
        else if (a.rfind("--nntp-user=", 0) == 0)
            nntp_user = argv[i] + 12;
        else if (a.rfind("--nntp-pass=", 0) == 0)
            nntp_pass = argv[i] + 12;
        else if (a.rfind("--pipeline=", 0) == 0)
            pipeline = std::atoi(argv[i] + 11);
        else if (a == "--tls")
            tls = true;
        else if (a == "--debug")
            debug = true;
        else if (a == "--quiet-data")
            quiet_data = true;
        else if (a == "--otherwise=!")
            otherwise_disconnect = true;
        else
            pos.push_back(argv[i]);
    }
    if (pos.size() < 3) {
        std::fprintf(stderr, "usage: %s [options] PROTOCOL HOST PORT [CODE=ANSWER ...]\n", argv[0]);
        return 2;
    }
    for (std::size_t i = 3; i < pos.size(); ++i)
        if (!parse_answer(pos[i])) {
            std::fprintf(stderr, "%s: bad answer %s\n", argv[0], pos[i]);
            return 2;
        }
    Qrel_Library_Init();
    Qrel_Do_Debug(debug);
    is_ftp = std::strcmp(pos[0], "ftp") == 0 || std::strcmp(pos[0], "ftps") == 0;
    Qrel* q = Qrel_Create(pos[0], pos[1], std::atoi(pos[2]));
    if (!q) {
        std::printf("CONNECT FAILED\n");
        return 1;
    }
    if (idle) Qrel_Set_Timeouts(q, 0, idle);
    if (user) Qrel_FTP_Set_Username(q, user);
    if (pass) Qrel_FTP_Set_Password(q, pass);
    if (tls) Qrel_FTP_Use_TLS(q);
    if (nntp_user) Qrel_NNTP_Set_Username(q, nntp_user);
    if (nntp_pass) Qrel_NNTP_Set_Password(q, nntp_pass);
    if (pipeline) Qrel_NNTP_Set_Pipeline(q, pipeline);
    if (get) {
        Qrel_Set_Method(q, "GET");
        Qrel_Set_Path(q, get);
    }
    Qrel_On(q, is_ftp ? "ftpresp" : "nntpresp", reinterpret_cast<void*>(on_reply));
    Qrel_On(q, "data", reinterpret_cast<void*>(on_data));
    int rc = Qrel_Send_Request(q);
    std::printf("END %d\n", rc);
    std::printf("STACK %zu\n",
                stack_high >= stack_low ? static_cast<std::size_t>(stack_high - stack_low) : 0);
    Qrel_Free(q);
    return 0;
}
