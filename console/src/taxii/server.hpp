#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

#include "taxii/access.hpp"
#include "taxii/bind_address.hpp"
#include "taxii/objects.hpp"
#include "util/error.hpp"

// The read-only TAXII 2.1 server: an event loop over non-blocking sockets serving every
// connection, with a pool of workers for the reads of the database.
namespace cti::taxii {

// How a server serves: the bounds it holds every connection to, and its threads.
struct ServerOptions {
  // The whole head of a request must arrive within this time of the first byte being waited for.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
  // A connection that sends no byte of a next request within this time is closed; announced in
  // seconds in each answer's Keep-Alive header.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(5);
  // An answer is cut when its client takes less than `least_write_speed` bytes a second of it (and
  // at least one byte) over this time, however the server is told to stop: a client that keeps
  // reading gets its answer whole, however long it is, and one that has stopped frees it.
  std::chrono::milliseconds write_stall = std::chrono::seconds(30);
  std::size_t least_write_speed = 1024;
  // Bytes of an answer each connection's socket queues beyond what the client's receive window
  // admits: an answer larger than that is written as the client takes it, so the kernel holds
  // about this much plus one window of an answer nobody reads. 0 leaves the system's send
  // buffer, which grows to megabytes.
  std::size_t unsent_limit = 64 * 1024;
  // Bytes of answers the connections may hold in all for clients that have not taken them yet,
  // and of the pages being built, each counted at `page_bytes` as it begins and at what it holds
  // as it grows (k_object_copies times the object it is writing besides its text); past it, those
  // whose clients take theirs most slowly are closed, and a page waits for room, or ends early,
  // unless none other is being built.
  std::size_t max_held_answers = 128 * 1024 * 1024;
  // Open connections at most; at the cap a new one closes the idle one that has waited longest,
  // or, when every connection has a request under way, is answered 503 and closed. Derive it
  // from the open-file limit with `connection_cap`.
  std::size_t max_connections = 1024;
  // Answers on one connection, the last of them closing it.
  unsigned max_requests = 1000;
  // Threads of the event loop, which reads requests and writes answers; 0 for one per processor.
  unsigned threads = 0;
  // Threads that read the database for the objects route; 0 for one per processor.
  unsigned workers = 0;
  // Reads of the objects route waiting for a thread; one more is answered 503 at once. A read
  // whose client has gone leaves the queue.
  std::size_t max_waiting_reads = 32;
  // The bytes of an objects page's body, unless its one object is larger.
  std::size_t page_bytes = k_page_bytes;
  // The longest a draining server lets the answers under way finish before it ends, cutting those
  // still moving, and then fails.
  std::chrono::milliseconds drain_time = std::chrono::minutes(5);
  // While it drains, an answer of which its client has taken nothing for this long is cut: only
  // clients that still read their answers hold a stopping server.
  std::chrono::milliseconds drain_stall = std::chrono::seconds(5);
};

// Raises the soft limit of open files to the hard one, and gives the soft limit now in force.
std::size_t raise_open_file_limit();

// The connection cap for `open_files` descriptors, leaving room for the listener, the standard
// streams and the database files of `workers` reads at once.
std::size_t connection_cap(std::size_t open_files, const ServerOptions& options);

// A server listening on its socket from creation; it serves once `run` is called.
class Server {
public:
  // Opens the listening socket on `address` (port 0 for any free one) for exclusive use: a port
  // another socket listens on fails with the operating system's error. Lines of failed database
  // reads go to `err`, which must outlive the server.
  static Result<std::unique_ptr<Server>> listen(const BindAddress& address, std::shared_ptr<const TaxiiState> state,
                                                std::ostream& err, const ServerOptions& options = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // The port it listens on.
  std::uint16_t port() const;
  // Serves connections, on the calling thread and the loop's others, until `stop` is called.
  // Fails when a failure ended the serving (the accept loop, or a loop thread, threw).
  Result<void> run();
  // Ends `run` and closes every connection; callable from any thread.
  void stop();
  // Stops accepting connections and closes the idle ones; those with a request under way answer
  // it and close, and `run` ends once all have gone. Past the drain time it ends anyway, and fails
  // naming the answers cut. Callable from any thread.
  void drain();
  // Drains the server when the process receives `signal_number` (SIGTERM) while it serves.
  void drain_on_signal(int signal_number);

  struct Impl;

private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace cti::taxii
