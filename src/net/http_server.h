#pragma once
// A loopback HTTP/1.1 server that slow or idle clients cannot starve. One acceptor thread owns
// every connection while its request head arrives (with a deadline for the whole head, bounded
// size and field count) and while it idles between keep-alive requests; only a connection with a
// complete head goes to a worker, which runs cpp-httplib's routing and handlers on it and then
// hands the connection back. So there can be many more open connections than workers.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "net/request_head.h"

namespace kivora::net {

struct ServerLimits {
  std::size_t threads = 8;
  std::size_t max_connections = 1024;
  HeadLimits head;
  std::chrono::milliseconds head_deadline{10'000};
  std::chrono::milliseconds keep_alive_idle{5'000};
  // Each read or write of a body waits at most this long for the client.
  std::chrono::milliseconds body_timeout{30'000};
  // Bodies announced larger than this are refused with 413 before any byte is read.
  std::uint64_t max_body_bytes = 0;
  std::size_t keep_alive_requests = 100;
};

// What the handler running on this thread may know of its connection.
struct RequestContext {
  int socket = -1;
  std::optional<std::string> range;  // the Range field, kept from the library
  bool close_after = false;
};

// The request being handled on the calling thread, or null outside a handler.
RequestContext* current_request();

// Whether the client of `socket` has closed or reset its side of the connection.
bool client_gone(int socket);

class HttpServer : public httplib::Server {
 public:
  explicit HttpServer(ServerLimits limits);
  ~HttpServer() override;

  // Binds 127.0.0.1:`port` (0 picks a free port) and answers the bound port.
  Result<int> bind_loopback(int port);
  // Binds `host` (an IPv4 address) and `port` likewise.
  Result<int> bind_address(const std::string& host, int port);
  // Serves until stop() is called.
  void run();
  void stop();

 private:
  struct Connection;
  void accept_ready();
  void read_ready(Connection& connection);
  void dispatch(std::unique_ptr<Connection> connection);
  void work();
  void serve(std::unique_ptr<Connection> connection);
  void hand_back(std::unique_ptr<Connection> connection);
  void answer_and_close(std::unique_ptr<Connection> connection, const char* status_line);
  void linger(std::unique_ptr<Connection> connection);
  void close_connection(int socket);
  void expire(std::chrono::steady_clock::time_point now);

  ServerLimits limits_;
  int listener_ = -1;
  int epoll_ = -1;
  int wake_ = -1;
  std::atomic<bool> stopping_ = false;
  std::atomic<std::size_t> open_ = 0;

  // Owned by the acceptor thread.
  std::vector<std::unique_ptr<Connection>> waiting_;

  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<std::unique_ptr<Connection>> queue_;
  std::vector<std::unique_ptr<Connection>> returned_;
  std::vector<std::thread> workers_;
};

}  // namespace kivora::net
