// The loopback server against real sockets: heads are read whole before a worker is taken, so
// slow and idle clients cannot starve the workers; bodies that a method does not take are
// refused unread; keep-alive and pipelining still work. kivora-web serves through it too.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "net/http_server.h"

// Declared here so that posix_spawn in KivoraWeb can give the child program this process's
// environment.
extern char** environ;

namespace kivora::net {
namespace {

using Clock = std::chrono::steady_clock;

// A blocking TCP connection to the loopback port, one socket per object, closed by the destructor.
// Tests hold several of these at once to play slow or idle clients.
class Client {
 public:
  explicit Client(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT rather than ASSERT, so a failed connect is recorded and the object is still built.
    // Its later sends then fail their own assertion.
    EXPECT_EQ(::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A 20-second receive timeout bounds each recv. A server that never answers makes
    // receive_until return what it has instead of hanging the test.
    timeval timeout{20, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Client() { ::close(socket_); }
  void send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a peer that already closed (after a 413, say) into an error
    // instead of a SIGPIPE that would kill the test process. The whole string must go out in this
    // one call.
    ASSERT_EQ(::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `count` answers to GET (each "OK" with its body) or the peer closes.
  std::string receive_until(const std::string& marker, int count = 1) {
    std::string out;
    char buffer[4096];
    while (true) {
      // The markers are recounted over the whole buffer on each pass. A marker split across two
      // recv calls is found once both halves have arrived.
      std::size_t seen = 0;
      for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1))
        ++seen;
      if (seen >= static_cast<std::size_t>(count)) break;
      const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
      // Zero means the peer closed, and -1 includes the 20-second timeout. Either way the partial
      // text goes back to the caller, whose comparison then shows it.
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  int socket_;
};

// Sends one request with Connection: close and reads up to the end of the first answer's head.
// Callers get at least the status line and the header fields.
std::string get(int port, const std::string& path = "/") {
  Client client(port);
  client.send("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  return client.receive_until("\r\n\r\n");
}

// Runs an HttpServer on a free loopback port on its own thread. Its one handler answers any path
// with the path and the Range value found in current_request(), or "none" when there is no context
// or no range.
class Served {
 public:
  explicit Served(ServerLimits limits) : server_(limits) {
    server_.Get("/.*", [](const httplib::Request& request, httplib::Response& response) {
      const RequestContext* context = current_request();
      const std::string range = context && context->range ? *context->range : "none";
      response.set_content("path=" + request.path + " range=" + range, "text/plain");
    });
    // Port 0 lets the system choose. The chosen port is read back before the thread starts, so it
    // is known before any Client connects.
    port_ = *server_.bind_loopback(0);
    thread_ = std::thread([this] { server_.run(); });
  }
  // stop comes before join. The thread is inside run(), so joining first would wait on a server
  // that was never told to end.
  ~Served() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  HttpServer server_;
  int port_ = 0;
  std::thread thread_;
};

// Two workers, a 1.5-second head deadline and 4096-byte heads. Four stalled clients outnumber the
// two workers, a 5000-byte field passes the head limit, and an unfinished head meets the deadline
// quickly.
ServerLimits small_limits() {
  ServerLimits limits;
  limits.threads = 2;
  limits.head_deadline = std::chrono::milliseconds(1500);
  limits.head.max_bytes = 4096;
  return limits;
}

// Both requests go out in one send, so the second is pipelined on the same keep-alive connection.
// Reading until "range=" appears twice waits for both bodies.
TEST(HttpServer, KeepAlivePipeliningAndRangesReachTheHandler) {
  Served served(small_limits());
  Client client(served.port());
  client.send(
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\nRange: bytes=1-2\r\n\r\n");
  const std::string both = client.receive_until("range=", 2);
  EXPECT_NE(both.find("path=/a range=none"), std::string::npos) << both;
  EXPECT_NE(both.find("path=/b range=bytes=1-2"), std::string::npos) << both;
  // No 416: the Range value is only carried to the handler, which answers the whole body.
  EXPECT_EQ(both.find("416"), std::string::npos) << both;
}

TEST(HttpServer, RefusesWhatItMustNotReadAndHeadsThatNeverEnd) {
  Served served(small_limits());
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  // A GET announcing 100 MiB (104857600 bytes) and a chunked HEAD must be answered without reading
  // any body. A head has no blank line only in the last case, which waits out the 1.5-second
  // deadline before its 408.
  const Case cases[] = {
      {"a GET announcing a body", "GET / HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n",
       "HTTP/1.1 413"},
      {"a HEAD with a chunked body", "HEAD / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 413"},
      {"a POST past the body limit", "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n",
       "HTTP/1.1 413"},
      {"a head past 4 KiB", "GET / HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"a head that never ends", "GET / HTTP/1.1\r\nX: a\r\n", "HTTP/1.1 408"},
  };
  for (const Case& c : cases) {
    Client client(served.port());
    client.send(c.request);
    // Twelve characters cover "HTTP/1.1 " and the three-digit status code.
    EXPECT_EQ(client.receive_until("\r\n\r\n").substr(0, 12), c.status) << c.what;
  }
}

// Times one GET on an idle server, then again after four clients have stalled mid request line and
// four more have been answered and stay connected. With only two workers, a client holding a
// worker would delay the second GET.
TEST(HttpServer, SlowAndIdleClientsHoldNoWorker) {
  Served served(small_limits());
  auto timed = [&] {
    const auto start = Clock::now();
    EXPECT_EQ(get(served.port()).substr(0, 15), "HTTP/1.1 200 OK");
    return Clock::now() - start;
  };
  const auto alone = timed();
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<Client>(served.port()));
    slow.back()->send("GET / HT");
  }
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<Client>(served.port()));
    // No Connection: close, so after the answer these connections stay open and idle.
    slow.back()->send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_NE(slow.back()->receive_until("range=").find("200 OK"), std::string::npos);
  }
  // One second is below the 1.5-second head deadline. The GET cannot have waited for the stalled
  // heads to time out.
  EXPECT_LT(timed() - alone, std::chrono::seconds(1));
}

// kivora-web on a free port, stopped by SIGTERM.
class KivoraWeb {
 public:
  // Starts the program with its stdout on a pipe and reads the first line it prints. The port is
  // the number after that line's last colon.
  KivoraWeb() {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Writable char arrays, because posix_spawn takes argv as char* const*.
    char binary[] = KIVORA_WEB_BINARY;
    char port_flag[] = "--port";
    char zero[] = "0";
    char* argv[] = {binary, port_flag, zero, nullptr};
    EXPECT_EQ(posix_spawn(&pid_, binary, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read returns end-of-file once the child's copy
    // closes. If the child ends before writing a newline, the loop stops with whatever was read.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    // A line ending in ":43817" gives substr from just past the colon and so port 43817.
    port_ = std::stoi(line.substr(line.rfind(':') + 1));
  }
  ~KivoraWeb() {
    // pid_ is zeroed by stop, so a test that already stopped the program does not signal it twice.
    if (pid_ != 0) stop();
  }
  int port() const { return port_; }
  // The exit status after SIGTERM.
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

TEST(HttpServer, KivoraWebServesThroughIt) {
  KivoraWeb web;
  const int port = web.port();

  const auto start = Clock::now();
  EXPECT_EQ(get(port, "/index.html").substr(0, 15), "HTTP/1.1 200 OK");
  const auto alone = Clock::now() - start;
  std::vector<std::unique_ptr<Client>> slow;
  // Twenty connections that each sent one byte. The crowded GET must take less than one second
  // more than the first one did.
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<Client>(port));
    slow.back()->send("G");
  }
  const auto crowded_start = Clock::now();
  EXPECT_EQ(get(port, "/index.html").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_LT(Clock::now() - crowded_start - alone, std::chrono::seconds(1));
  Client body(port);
  // 209715200 bytes is 200 MiB. The 413 must come from the head alone, since the client never
  // sends that body.
  body.send("GET /index.html HTTP/1.1\r\nContent-Length: 209715200\r\n\r\n");
  EXPECT_EQ(body.receive_until("\r\n\r\n").substr(0, 12), "HTTP/1.1 413");

  // SIGTERM must end the program through a normal exit with status 0, not by the signal itself.
  const int status = web.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// No site may frame the browser version, sniff a type into another, or learn from where its
// links were followed; the page's policy shuts out plugins, <base> and forms to other schemes.
TEST(HttpServer, KivoraWebSendsItsPolicyAndSafeHeadersOnEveryFile) {
  KivoraWeb web;
  // The field name is matched with the "\r\n" before it, so only a whole field at a line start
  // counts. "(absent)" makes a missing field readable in a failed EXPECT_EQ. For a head holding
  // "\r\nReferrer-Policy: no-referrer\r\n", the result is "no-referrer".
  const auto header = [](const std::string& head, const std::string& name) -> std::string {
    const std::string field = "\r\n" + name + ": ";
    const std::size_t at = head.find(field);
    if (at == std::string::npos) return "(absent)";
    const std::size_t from = at + field.size();
    return head.substr(from, head.find("\r\n", from) - from);
  };
  // "/missing-page" makes sure error answers carry the same headers as files.
  for (const std::string path : {"/", "/index.html", "/sw.js", "/catalog.json", "/missing-page"}) {
    const std::string head = get(web.port(), path);
    EXPECT_EQ(header(head, "X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(header(head, "Referrer-Policy"), "no-referrer") << path;
    const std::string policy = header(head, "Content-Security-Policy");
    if (header(head, "Content-Type").starts_with("text/html")) {
      for (const std::string directive : {"object-src 'none'", "base-uri 'none'",
                                          "frame-ancestors 'none'", "form-action http: https:"}) {
        // The "; " prefix means each directive must follow another in the policy, so none of them
        // may be its first directive.
        EXPECT_NE(policy.find("; " + directive), std::string::npos) << path << ": " << policy;
      }
    }
  }
}

}  // namespace
}  // namespace kivora::net
