// The control channel: a FIFO or a UNIX stream socket carrying one command per line. Over the socket each
// command is answered "ok" or "error: ..."; errors also go to stderr, which is all a FIFO writer sees.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvane::simtool {

class ControlChannel {
  public:
    using Runner = std::function<std::string(const std::string& line)>;  // returns the error, empty if none

    ControlChannel() = default;
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;
    ~ControlChannel();

    // An existing FIFO at `path` is read; otherwise a socket is created there (replacing a stale socket,
    // nothing else) and removed at exit. A FIFO another program reads or a socket another program answers
    // on is in use and refused. Returns an error message naming the failure, empty on success.
    std::string open(const std::string& path);

    // The descriptors to poll for input, in a stable order until the next service().
    void addToPollSet(std::vector<pollfd>& set) const;
    // Reads what `set` (from the position addToPollSet started at) reports ready and runs complete lines;
    // drops the socket clients idle for kIdleDropNs at `nowNs` (monotonic).
    void service(const pollfd* ready, std::size_t count, std::uint64_t nowNs, const Runner& run);
    // Nanoseconds from `nowNs` until the next idle or turned-away client is to be dropped; -1 when there is
    // none.
    std::int64_t nextIdleDropNs(std::uint64_t nowNs) const;

    // Longest command line taken; a longer one is refused whole.
    static constexpr std::size_t kMaxLine = 1024;
    // Clients connected at once; one more is turned away.
    static constexpr std::size_t kMaxClients = 8;
    // A socket client that sends nothing for this long is disconnected, so that forgotten connections
    // cannot hold every place; long enough for a person typing commands by hand.
    static constexpr std::uint64_t kIdleDropNs = 10'000'000'000;
    // A client turned away is kept this long at most to read what it sent.
    static constexpr std::uint64_t kRefusedLingerNs = 2'000'000'000;

  private:
    struct Reader {
        int fd;
        bool replies;      // a socket client gets an answer to every line
        std::string line;  // the part of a line received so far
        bool overlong;     // the current line passed kMaxLine and is being skipped
        std::uint64_t lastActiveNs;
    };
    std::string openFifo();
    bool readFrom(Reader& reader, const Runner& run);  // false when the reader is done
    void runLine(Reader& reader, const Runner& run);

    int listener_ = -1;
    std::string socketPath_;
    std::string fifoPath_;
    std::vector<Reader> readers_;
    // Clients told "too many control clients": their side is shut for writing and what they send is read
    // and dropped until they hang up. Closing a socket with its input unread would reset the connection,
    // and a client that connects and writes at once would then lose the refusal.
    struct Refused {
        int fd;
        std::uint64_t sinceNs;
    };
    void refuse(int client, std::uint64_t nowNs);
    std::vector<Refused> refused_;
};

}  // namespace zorvane::simtool
