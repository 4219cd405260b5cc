// Every limit of the library, in one place.
#pragma once

#include <cstddef>

namespace qrel {

constexpr int kConnectTimeoutMs = 30000;    // per address tried
constexpr int kConnectAttemptDelayMs = 250; // the next address is tried this long after the last began
constexpr int kIdleTimeoutMs = 60000;       // an exchange that receives nothing this long ends
constexpr long kMaxEnvTimeoutMs = 24L * 3600 * 1000; // longest timeout taken from the environment
constexpr std::size_t kMaxLine = 64 * 1024;          // status, header and reply lines
constexpr std::size_t kMaxHeaderBytes = 1024 * 1024; // all headers of one response
constexpr int kMaxRedirects = 20;                    // in a row
constexpr std::size_t kMaxReplyBytes = 1024 * 1024;  // one multi-line FTP reply, all lines
// One read from a socket. 128 and 256 KiB fetched 200 MiB from nginx on
// loopback no faster (128 KiB slower) in paired runs; 64 KiB stays.
constexpr std::size_t kReadChunk = 64 * 1024;
// A long body is read once this much has arrived, not at every TCP segment or
// TLS record: each wake-up of a reader that keeps up costs the sender too,
// and a sender on the same machine (nginx over TLS on loopback) took about a
// tenth longer. 64, 128 and 256 KiB all did; 128 KiB woke about 600 times
// for 200 MiB instead of 9,000.
constexpr std::size_t kBulkLowWater = 128 * 1024;
// How long a read waits for kBulkLowWater bytes before it takes what there is:
// a slow sender delays each read by at most this.
constexpr int kBulkLowWaterWaitMs = 1;
// A reader waiting on a server that has at least kAckPatienceReplies of our
// commands still to answer lets its replies gather for up to kAckPatienceUs
// before acknowledging what it read.
constexpr std::size_t kAckPatienceReplies = 16;
constexpr int kAckPatienceUs = 200;
constexpr std::size_t kMaxQueuedCommands = 64; // NNTP and FTP commands waiting for their turn
// NNTP commands in flight at once when a program asks for pipelining. A walk
// of 3,000 articles (HEAD, BODY, NEXT) behind 5 ms of round trip took time in
// inverse proportion to the window: 12.3 s at 4, 3.1 s at 16, 0.81 s at 63;
// on stock nnrpd on loopback 16 to 64 were alike (0.17 s). The queue's own
// bound is the most that can wait anyway.
constexpr std::size_t kMaxPipelinedCommands = kMaxQueuedCommands;
constexpr std::size_t kMaxDecodeRatio = 1000; // a compressed body decodes to at most this many times its size
constexpr std::size_t kDecodeChunk = 64 * 1024; // decoded bytes handed on at a time
constexpr int kAbortCheckMs = 100;              // longest a wait goes without looking for Qrel_Abort
// Cookies: what RFC 6265 asks a store to keep at least, and no more.
constexpr std::size_t kMaxCookieBytes = 4096;                 // one Set-Cookie (name, value and attributes)
constexpr std::size_t kMaxCookiesPerDomain = 50;              // the oldest of a domain dropped past it
constexpr std::size_t kMaxCookies = 3000;                     // the oldest of all dropped past it
constexpr std::size_t kMaxCookieFileBytes = 16 * 1024 * 1024; // a cookie file read
constexpr std::size_t kMaxProxyReply = 64 * 1024;             // a proxy's answer to CONNECT, head only
// Kept HTTP connections (pool.h): a few per origin, a handful in all, each
// closed after this long idle or after the server's Keep-Alive timeout when
// that is shorter.
constexpr std::size_t kPoolPerOrigin = 4;
constexpr std::size_t kPoolTotal = 16;
constexpr int kPoolIdleMs = 60000;
// TLS sessions kept for resumption (tls_sessions.h): the newest few per host
// and port, for so many hosts and ports at most, in memory only.
constexpr std::size_t kTlsSessionsPerPeer = 2;
constexpr std::size_t kTlsSessionPeers = 64;

} // namespace qrel
