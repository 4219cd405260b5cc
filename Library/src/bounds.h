// Every limit of the library, in one place.
#pragma once

#include <cstddef>

namespace qrel {

constexpr int kConnectTimeoutMs = 30000;     // per address tried
constexpr int kConnectAttemptDelayMs = 250;  // the next address is tried this long after the last began
constexpr int kIdleTimeoutMs = 60000;        // an exchange that receives nothing this long ends
constexpr long kMaxEnvTimeoutMs = 24L * 3600 * 1000; // longest timeout taken from the environment
constexpr std::size_t kMaxLine = 64 * 1024;  // status, header and reply lines
constexpr std::size_t kMaxHeaderBytes = 1024 * 1024; // all headers of one response
constexpr int kMaxRedirects = 20;            // in a row
constexpr std::size_t kMaxReplyBytes = 1024 * 1024; // one multi-line FTP reply, all lines
// One read from a socket. 128 and 256 KiB fetched 200 MiB from nginx on
// loopback no faster (128 KiB slower) in paired runs; 64 KiB stays.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxQueuedCommands = 64; // NNTP and FTP commands waiting for their turn
constexpr int kAbortCheckMs = 100;           // longest a wait goes without looking for Qrel_Abort

} // namespace qrel
