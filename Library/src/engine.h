// A protocol engine: what Qrel_Send_Request and the in-handler calls do for
// one protocol. Each engine lives in its own file and is made by its factory.
#pragma once

#include <memory>

struct Qrel;

namespace qrel {

class Engine {
public:
    virtual ~Engine() = default;
    // Qrel_Send_Request: runs the whole exchange; 0 when it ran to its end.
    virtual int run(Qrel& q) = 0;
    // Qrel_NNTP_Send_Request / Qrel_FTP_Send_Request: queue the command built
    // from the handle's method and path as they are now.
    virtual void queue_command(Qrel& q) { (void)q; }
    // Qrel_NNTP_Disconnect / Qrel_FTP_Disconnect.
    virtual void disconnect(Qrel& q) { (void)q; }
};

std::unique_ptr<Engine> make_http_engine();
std::unique_ptr<Engine> make_nntp_engine();
std::unique_ptr<Engine> make_ftp_engine();

} // namespace qrel
