/*
 * Runs HttpServer as one acceptor thread plus a pool of workers. run() waits on epoll for three
 * things: the listener, an eventfd used to wake it, and each connection it holds. accept_ready
 * registers new sockets. read_ready buffers bytes until find_head_end reports a complete head, and
 * dispatch then moves the connection onto queue_. A worker in work() pops the connection and
 * serve()s it through ConnectionStream, which gives cpp-httplib the buffered bytes first and then
 * the socket. hand_back returns it through returned_ and the eventfd, and the acceptor registers
 * it again as idle or lingering. Connections move as unique_ptr, so a single list or thread owns
 * each one at any moment.
 */
#include "net/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kivora::net {
namespace {

using Clock = std::chrono::steady_clock;

// A refused or closing connection is read and dropped for a moment before it is closed, so
// that a client still sending its body gets to read the answer instead of a reset. The
// acceptor drops these bytes as they come: nothing is kept and no worker waits for them.
constexpr auto kLingerTime = std::chrono::seconds(5);
// Equals 64 << 20 = 67,108,864 bytes. A lingering connection that discards more than this is
// closed at once instead of waiting out kLingerTime.
constexpr std::size_t kLingerBytes = 64u << 20;

// Per-thread pointer to the context of the request being served. serve() sets it around
// process_request and clears it afterwards; current_request() returns it.
thread_local RequestContext* current = nullptr;

// Tags of the epoll entries that are not connections.
char listener_tag;
// Only the addresses of these two variables matter. run() compares an event's data.ptr against
// them, and any other pointer is a Connection.
char wake_tag;

// Polls once, retrying when interrupted by a signal. Hangup and error count as ready, so the
// caller's next recv or send reports the failure instead of waiting. Returns false on timeout or
// when poll fails. A zero timeout makes this a non-blocking check.
bool wait_for(int socket, short events, std::chrono::milliseconds timeout) {
  pollfd entry{socket, events, 0};
  while (true) {
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// The socket is non-blocking. Each EAGAIN waits up to `timeout` for room, so the limit applies per
// stall, not to the whole send. With a zero timeout, sending stops as soon as the kernel buffer is
// full. MSG_NOSIGNAL makes a closed peer an error return rather than SIGPIPE.
bool send_all(int socket, std::string_view data, std::chrono::milliseconds timeout) {
  while (!data.empty()) {
    const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(socket, POLLOUT, timeout)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// For families other than IPv4 and IPv6, returns an empty string and leaves `port` unchanged.
std::string address_text(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  return text;
}

// For these methods, serve() refuses an announced body with 413.
bool bodiless_method(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" ||
         method == "CONNECT";
}

}  // namespace

RequestContext* current_request() {
  return current;
}

// Uses a zero timeout, so it never blocks. POLLRDHUP reports that the peer shut its sending side
// even while its earlier bytes are still unread.
bool client_gone(int socket) {
  pollfd entry{socket, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// `phase` records why the acceptor holds the connection. In head, it waits for a request head
// under head_deadline. In idle, it sits between keep-alive requests. In lingering, its write side
// is shut and input is being discarded. `served` counts requests for the keep-alive limit, and
// `discarded` counts bytes dropped while lingering.
struct HttpServer::Connection {
  enum class Phase { head, idle, lingering };
  int socket = -1;
  std::string buffer;
  std::size_t consumed = 0;  // bytes of `buffer` the library has read
  Phase phase = Phase::head;
  Clock::time_point deadline;
  std::size_t served = 0;
  std::size_t discarded = 0;
};

namespace {

// The connection as the library reads and writes it: first what the acceptor already read,
// then the socket, each wait bounded.
class ConnectionStream : public httplib::Stream {
 public:
  // `buffer` and `consumed` refer into the Connection. As the library reads, `consumed` advances,
  // and serve() later erases exactly that prefix, keeping any pipelined bytes.
  ConnectionStream(std::string& buffer, std::size_t& consumed, int socket,
                   std::chrono::milliseconds timeout)
      : buffer_(buffer), consumed_(consumed), socket_(socket), timeout_(timeout) {}

  bool is_readable() const override {
    return consumed_ < buffer_.size() || wait_for(socket_, POLLIN, timeout_);
  }
  bool is_writable() const override { return wait_for(socket_, POLLOUT, timeout_); }

  // Buffered bytes are returned first and never mixed with socket bytes in one call. After that,
  // recv is used, waiting up to the timeout on EAGAIN. Returns 0 when the peer closes and -1 on
  // timeout or error.
  ssize_t read(char* ptr, size_t size) override {
    if (consumed_ < buffer_.size()) {
      const std::size_t count = std::min(size, buffer_.size() - consumed_);
      std::memcpy(ptr, buffer_.data() + consumed_, count);
      consumed_ += count;
      return static_cast<ssize_t>(count);
    }
    while (true) {
      const ssize_t got = ::recv(socket_, ptr, size, 0);
      if (got >= 0) return got;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(socket_, POLLIN, timeout_)) {
        continue;
      }
      return -1;
    }
  }

  // All or nothing: reports the whole size, or -1 if any part could not be sent in time.
  ssize_t write(const char* ptr, size_t size) override {
    return send_all(socket_, std::string_view(ptr, size), timeout_) ? static_cast<ssize_t>(size)
                                                                    : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      ip = address_text(address, port);
    }
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      ip = address_text(address, port);
    }
  }
  socket_t socket() const override { return socket_; }

 private:
  std::string& buffer_;
  std::size_t& consumed_;
  int socket_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

// Passes the limits on to the library's own settings. keep_alive_idle is truncated to whole
// seconds, so 5,500 ms becomes 5.
HttpServer::HttpServer(ServerLimits limits) : limits_(limits) {
  set_payload_max_length(static_cast<std::size_t>(limits_.max_body_bytes));
  set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(limits_.keep_alive_idle).count());
  set_keep_alive_max_count(limits_.keep_alive_requests);
}

// Closes every connection still in the waiting, queued or returned lists, then whichever of the
// listener, epoll and eventfd descriptors were opened.
HttpServer::~HttpServer() {
  for (auto& connection : waiting_) ::close(connection->socket);
  for (auto& connection : queue_) ::close(connection->socket);
  for (auto& connection : returned_) ::close(connection->socket);
  for (int fd : {listener_, epoll_, wake_}) {
    if (fd >= 0) ::close(fd);
  }
}

Result<int> HttpServer::bind_loopback(int port) {
  return bind_address("127.0.0.1", port);
}

// Accepts only an IPv4 literal. The port is read back with getsockname, so port 0 returns the one
// the kernel picked. If binding or listening fails, listener_ stays set, and the destructor closes
// it.
Result<int> HttpServer::bind_address(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    return fail("not an IPv4 address: " + host);
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return fail(std::string("cannot open a socket: ") + std::strerror(errno));
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0) {
    return fail("cannot listen on " + host + ":" + std::to_string(port) + " (" +
                std::strerror(errno) + ")");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_ < 0 || wake_ < 0) return fail("cannot watch connections");
  // The library's streamed answers stop once this no longer names a socket.
  svr_sock_ = listener_;
  // Both entries are level-triggered. Their tags let run() tell them apart from connections.
  epoll_event listen_event{EPOLLIN, {.ptr = &listener_tag}};
  epoll_event wake_event{EPOLLIN, {.ptr = &wake_tag}};
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &listen_event);
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &wake_event);
  return static_cast<int>(ntohs(address.sin_port));
}

// Relies on the descriptors that a successful bind opened. The 100 ms wait means deadlines and
// stopping_ are checked at least that often even with no traffic. Once stopping, the workers are
// woken and joined before run returns.
void HttpServer::run() {
  for (std::size_t i = 0; i < limits_.threads; ++i) workers_.emplace_back([this] { work(); });
  std::vector<epoll_event> events(64);
  while (!stopping_) {
    const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
    for (int i = 0; i < count && !stopping_; ++i) {
      void* tag = events[i].data.ptr;
      if (tag == &listener_tag) {
        accept_ready();
      } else if (tag == &wake_tag) {
        // Reading the eventfd resets its counter, so level-triggered epoll stops reporting it. Its
        // only job is to end epoll_wait early.
        std::uint64_t ignored = 0;
        (void)::read(wake_, &ignored, sizeof ignored);
      } else {
        read_ready(*static_cast<Connection*>(tag));
      }
    }
    // The list is swapped out under the lock, so workers can keep handing back connections while
    // the acceptor registers these ones without holding the mutex.
    std::vector<std::unique_ptr<Connection>> returned;
    {
      std::lock_guard lock(queue_mutex_);
      returned.swap(returned_);
    }
    const auto now = Clock::now();
    for (auto& connection : returned) {
      Connection& entry = *connection;
      // With the defaults, a lingering connection gets 5 s, and an idle one returned at time t is
      // closed at t + 5 s unless a byte arrives first.
      entry.deadline =
          now + (entry.phase == Connection::Phase::lingering
                     ? std::chrono::duration_cast<Clock::duration>(kLingerTime)
                     : std::chrono::duration_cast<Clock::duration>(limits_.keep_alive_idle));
      // Registered again because take() removed the socket from epoll before dispatch.
      epoll_event event{EPOLLIN | EPOLLRDHUP, {.ptr = &entry}};
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, entry.socket, &event);
      waiting_.push_back(std::move(connection));
      // Pipelined requests may already be complete.
      std::size_t end = 0;
      // A pipelined request already sitting in the buffer would never raise a new epoll event, so
      // it is found here and dispatched directly.
      if (entry.phase == Connection::Phase::idle && !entry.buffer.empty() &&
          find_head_end(entry.buffer, limits_.head, end) == HeadState::complete) {
        auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                  [&](const auto& item) { return item.get() == &entry; });
        auto taken = std::move(*found);
        waiting_.erase(found);
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, taken->socket, nullptr);
        dispatch(std::move(taken));
      }
    }
    expire(Clock::now());
  }
  { std::lock_guard lock(queue_mutex_); }
  queue_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

// Can be called from another thread. The eventfd write ends epoll_wait now rather than after its
// timeout. Workers return at their next check even if queue_ still holds connections, and the
// destructor closes those.
void HttpServer::stop() {
  stopping_ = true;
  svr_sock_ = INVALID_SOCKET;
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }
  queue_ready_.notify_all();
}

void HttpServer::accept_ready() {
  while (true) {
    // Loops until accept fails, which on a drained non-blocking listener is EAGAIN. New sockets
    // are non-blocking, as ConnectionStream and read_ready expect.
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) return;
    // Over the limit, the socket is closed at once with no answer. open_ counts sockets accepted
    // and not yet passed to close_connection.
    if (open_ >= limits_.max_connections) {
      ::close(socket);
      continue;
    }
    ++open_;
    const int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    connection->phase = Connection::Phase::head;
    // The deadline is counted from accept and covers the whole head, not each read.
    connection->deadline = Clock::now() + limits_.head_deadline;
    epoll_event event{EPOLLIN | EPOLLRDHUP, {.ptr = connection.get()}};
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event);
    waiting_.push_back(std::move(connection));
  }
}

// Drains the socket until EAGAIN. take() removes the connection from waiting_ and epoll and
// returns ownership of it. A recv result of 0 means the peer closed.
void HttpServer::read_ready(Connection& connection) {
  auto take = [&] {
    auto found = std::find_if(waiting_.begin(), waiting_.end(),
                              [&](const auto& item) { return item.get() == &connection; });
    auto taken = std::move(*found);
    waiting_.erase(found);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, taken->socket, nullptr);
    return taken;
  };
  char chunk[16 * 1024];
  while (true) {
    const ssize_t got = ::recv(connection.socket, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {
      close_connection(take()->socket);
      return;
    }
    // While lingering, bytes are only counted, and the connection is closed once it exceeds
    // kLingerBytes.
    if (connection.phase == Connection::Phase::lingering) {
      connection.discarded += static_cast<std::size_t>(got);
      if (connection.discarded > kLingerBytes) {
        close_connection(take()->socket);
        return;
      }
      continue;
    }
    // The first byte of the next request starts a fresh head deadline, replacing the idle one.
    if (connection.phase == Connection::Phase::idle) {
      connection.phase = Connection::Phase::head;
      connection.deadline = Clock::now() + limits_.head_deadline;
    }
    connection.buffer.append(chunk, static_cast<std::size_t>(got));
    std::size_t end = 0;
    // The head is rescanned from the start of the buffer on each chunk. The buffer holds only the
    // current head and whatever followed it.
    switch (find_head_end(connection.buffer, limits_.head, end)) {
      case HeadState::incomplete:
        continue;
      // The 431 is sent best-effort with a zero timeout, and the connection is then closed without
      // lingering.
      case HeadState::too_large: {
        auto taken = take();
        (void)send_all(taken->socket,
                       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                       "Connection: close\r\n\r\n",
                       std::chrono::milliseconds(0));
        close_connection(taken->socket);
        return;
      }
      // Bytes beyond the head, such as the start of a body or pipelined requests, stay in the
      // buffer for the worker.
      case HeadState::complete:
        dispatch(take());
        return;
    }
  }
}

// The lock is released before notifying, and one waiting worker is woken per connection.
void HttpServer::dispatch(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(connection));
  }
  queue_ready_.notify_one();
}

void HttpServer::work() {
  while (true) {
    std::unique_ptr<Connection> connection;
    {
      std::unique_lock lock(queue_mutex_);
      queue_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      connection = std::move(queue_.front());
      queue_.pop_front();
    }
    serve(std::move(connection));
  }
}

// Only the buffer travels with the connection, so the head end is found again. summarize_head
// removes the Range lines, and the buffer is rebuilt from the rewritten head plus the rest. The
// library therefore never sees Range; the value goes to the handler through RequestContext
// instead.
void HttpServer::serve(std::unique_ptr<Connection> connection) {
  std::size_t end = 0;
  (void)find_head_end(connection->buffer, limits_.head, end);
  std::string head = connection->buffer.substr(0, end);
  const HeadSummary summary = summarize_head(head);
  connection->buffer = head + connection->buffer.substr(end);
  connection->consumed = 0;
  if (summary.malformed) {
    return answer_and_close(std::move(connection), "400 Bad Request");
  }
  // For example, a GET with Content-Length: 10 gets 413. With the default max_body_bytes of 0, any
  // positive Content-Length gets 413.
  const bool has_body = summary.chunked || summary.content_length.value_or(0) > 0;
  if ((has_body && bodiless_method(summary.method)) ||
      summary.content_length.value_or(0) > limits_.max_body_bytes) {
    return answer_and_close(std::move(connection), "413 Payload Too Large");
  }

  // A handler may set close_after through current_request() to end the connection after its
  // answer.
  RequestContext context{connection->socket, summary.range, false};
  current = &context;
  ConnectionStream stream(connection->buffer, connection->consumed, connection->socket,
                          limits_.body_timeout);
  // With the default limit of 100, the 100th request, or any request while stopping, is treated as
  // the connection's last.
  const bool last = ++connection->served >= limits_.keep_alive_requests || stopping_;
  bool closed = false;
  const bool answered = process_request(stream, last, closed, nullptr);
  current = nullptr;
  // Whatever the library did not read is a pipelined next request, which run() checks once the
  // connection is handed back.
  connection->buffer.erase(0, connection->consumed);
  connection->consumed = 0;
  // Without an answer, the connection closes at once, with no lingering.
  if (!answered) return close_connection(connection->socket);
  if (closed || last || context.close_after) return linger(std::move(connection));
  connection->phase = Connection::Phase::idle;
  hand_back(std::move(connection));
}

// On success the connection lingers, so a client still sending a body can read the status instead
// of getting a reset.
void HttpServer::answer_and_close(std::unique_ptr<Connection> connection, const char* status_line) {
  const std::string answer =
      std::string("HTTP/1.1 ") + status_line + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  if (!send_all(connection->socket, answer, limits_.body_timeout)) {
    return close_connection(connection->socket);
  }
  linger(std::move(connection));
}

// SHUT_WR sends end-of-stream after the answer while the read side stays open for discarding.
// Nothing read from now on is kept.
void HttpServer::linger(std::unique_ptr<Connection> connection) {
  ::shutdown(connection->socket, SHUT_WR);
  connection->phase = Connection::Phase::lingering;
  connection->buffer.clear();
  hand_back(std::move(connection));
}

// The eventfd write wakes the acceptor, so the connection is registered again promptly rather than
// after up to 100 ms.
void HttpServer::hand_back(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard lock(queue_mutex_);
    returned_.push_back(std::move(connection));
  }
  const std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
}

// Only the socket and the count are handled here. The Connection object is freed by whoever holds
// its unique_ptr.
void HttpServer::close_connection(int socket) {
  ::close(socket);
  --open_;
}

// Removes expired connections from epoll and from waiting_. The 408 is best-effort, with a zero
// timeout.
void HttpServer::expire(Clock::time_point now) {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Connection& connection = **it;
    if (connection.deadline > now) {
      ++it;
      continue;
    }
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection.socket, nullptr);
    // A head that took too long is told so; an idle or lingering connection just ends.
    if (connection.phase == Connection::Phase::head) {
      (void)send_all(
          connection.socket,
          "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
          std::chrono::milliseconds(0));
    }
    close_connection(connection.socket);
    it = waiting_.erase(it);
  }
}

}  // namespace kivora::net
