#pragma once
// A hand-written HTTP/1.1 server on 127.0.0.1 for the hostile download cases: it serves game
// builds with validators and ranges as a storage service does, and on request serves them
// slowly, cuts the connection half-way, stalls, ignores ranges or answers the wrong range. It
// records every request's range headers. One connection per request.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_socket.h"

namespace kivora::testing {

struct Build {
  std::string body;
  std::string etag;           // sent as ETag when not empty (quotes included)
  std::string last_modified;  // sent as Last-Modified when not empty
  // Answer "Range: bytes=N-", "bytes=N-M" and "bytes=-N" with 206 when If-Range still matches.
  bool honour_ranges = true;
  std::optional<std::uint64_t> wrong_range_start;  // answer ranges with this start instead
  // The next `drops` answers close the connection after `drop_after` bytes of their body.
  int drops = 0;
  std::uint64_t drop_after = 0;
  // The next answer whose body holds this byte of the build closes the connection before it.
  std::optional<std::uint64_t> drop_at_byte;
  // Answers stall (send nothing more, keep the connection) after this many bytes of the body,
  // until release_stalls() lets them go on or the server stops.
  std::optional<std::uint64_t> stall_after;
  // Pieces of this size with this pause between them.
  std::size_t piece = 64 * 1024;
  std::chrono::milliseconds pause{0};
};

struct SeenRequest {
  std::string path;
  std::string range;     // the Range header, empty when absent
  std::string if_range;  // the If-Range header, empty when absent
};

class BuildServer {
 public:
  // On a free port, or on `port` (the configured backend origin's, for the executables that only
  // accept its addresses).
  explicit BuildServer(int port = 0) : listener_(listen_on_loopback(port, port_)) {
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  BuildServer(const BuildServer&) = delete;
  BuildServer& operator=(const BuildServer&) = delete;
  ~BuildServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    acceptor_.join();
    for (std::thread& handler : handlers_) handler.join();
    close_socket(listener_);
  }

  // Serves `build` at the signed-object path of `name`; answers the signed address.
  std::string serve(const std::string& name, Build build) {
    const std::string path = "/storage/v1/object/sign/game-builds/" + name;
    std::lock_guard lock(mutex_);
    builds_[path] = std::move(build);
    return origin() + path + "?token=t" + std::to_string(++tokens_);
  }

  // A fresh signed address of a served build, as the page fetches one for each installation.
  std::string address(const std::string& name) {
    std::lock_guard lock(mutex_);
    return origin() + "/storage/v1/object/sign/game-builds/" + name + "?token=t" +
           std::to_string(++tokens_);
  }

  // Changes a served build (a creator uploads a new one under the same name).
  void update(const std::string& name, const std::function<void(Build&)>& change) {
    std::lock_guard lock(mutex_);
    change(builds_.at("/storage/v1/object/sign/game-builds/" + name));
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // How many answers are stalled now.
  int stalled() const {
    std::lock_guard lock(mutex_);
    return stalled_;
  }

  // Bytes of bodies sent so far, cut answers included.
  std::uint64_t bytes_served() const {
    std::lock_guard lock(mutex_);
    return bytes_served_;
  }

  // Lets every stalled answer send the rest of its body.
  void release_stalls() {
    {
      std::lock_guard lock(mutex_);
      ++release_round_;
    }
    changed_.notify_all();
  }

 private:
  void accept_loop() {
    for (;;) {
      const std::optional<Socket> connection =
          accept_within(listener_, std::chrono::milliseconds(20));
      std::lock_guard lock(mutex_);
      if (stopping_) {
        if (connection) close_socket(*connection);
        return;
      }
      if (!connection) continue;
      handlers_.emplace_back([this, connection = *connection] {
        handle(connection);
        close_socket(connection);
      });
    }
  }

  static std::string header(const std::string& head, const std::string& name) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const std::string key = "\r\n" + name + ":";
    const std::size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    std::size_t start = at + key.size();
    while (start < head.size() && head[start] == ' ') ++start;
    return head.substr(start, head.find("\r\n", start) - start);
  }

  void handle(Socket connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const long received = receive_some(connection, buffer, sizeof buffer);
      if (received <= 0) return;
      head.append(buffer, static_cast<std::size_t>(received));
    }
    const std::size_t path_start = head.find(' ') + 1;
    std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);
    path = path.substr(0, path.find('?'));
    const SeenRequest request{path, header(head, "range"), header(head, "if-range")};

    Build build;
    bool drop = false;
    std::optional<std::uint64_t> cut_at;
    unsigned round = 0;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(request);
      const auto found = builds_.find(path);
      if (found == builds_.end()) {
        send_all(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      if (found->second.drops > 0) {
        --found->second.drops;
        drop = true;
      }
      build = found->second;
      round = release_round_;
      if (found->second.drop_at_byte) cut_at = found->second.drop_at_byte;
    }

    std::uint64_t start = 0;
    std::uint64_t end = build.body.size();
    std::string status = "200 OK";
    std::string extra;
    const bool validator_matches =
        request.if_range.empty() || (!build.etag.empty() ? request.if_range == build.etag
                                                         : request.if_range == build.last_modified);
    if (build.honour_ranges && request.range.starts_with("bytes=") && validator_matches) {
      const std::string asked = request.range.substr(6);
      const std::size_t dash = asked.find('-');
      if (dash == 0) {
        start = build.body.size() - std::min<std::uint64_t>(std::stoull(asked.substr(1)),
                                                            build.body.size());
      } else {
        start = std::stoull(asked.substr(0, dash));
        if (dash + 1 < asked.size()) {
          end = std::min<std::uint64_t>(std::stoull(asked.substr(dash + 1)) + 1, end);
        }
      }
      if (start >= build.body.size()) {
        send_all(connection, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                 std::to_string(build.body.size()) +
                                 "\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      const std::uint64_t announced = build.wrong_range_start.value_or(start);
      status = "206 Partial Content";
      extra = "Content-Range: bytes " + std::to_string(announced) + "-" + std::to_string(end - 1) +
              "/" + std::to_string(build.body.size()) + "\r\n";
    }
    const std::string_view body = std::string_view(build.body).substr(start, end - start);
    std::string response = "HTTP/1.1 " + status +
                           "\r\nContent-Type: application/zip\r\nConnection: close\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n" + extra;
    if (!build.etag.empty()) response += "ETag: " + build.etag + "\r\n";
    if (!build.last_modified.empty()) response += "Last-Modified: " + build.last_modified + "\r\n";
    if (!send_all(connection, response + "\r\n")) return;

    const auto send_body = [&](std::uint64_t from, std::uint64_t to) {
      for (std::uint64_t sent = from; sent < to;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(build.piece, to - sent));
        if (!send_all(connection, body.substr(sent, piece))) return false;
        sent += piece;
        {
          std::lock_guard lock(mutex_);
          bytes_served_ += piece;
        }
        if (build.pause.count() > 0) std::this_thread::sleep_for(build.pause);
      }
      return true;
    };
    if (cut_at && *cut_at >= start && *cut_at < end) {
      bool first = false;
      {
        std::lock_guard lock(mutex_);
        first = std::exchange(builds_.at(path).drop_at_byte, std::nullopt).has_value();
      }
      if (first) {
        send_body(0, *cut_at - start);
        return;
      }
    }
    if (drop) {
      // Closing the connection cuts the answer.
      send_body(0, std::min<std::uint64_t>(build.drop_after, body.size()));
      return;
    }
    const std::uint64_t held =
        std::min<std::uint64_t>(build.stall_after.value_or(body.size()), body.size());
    if (!send_body(0, held)) return;
    if (held < body.size()) {
      std::unique_lock lock(mutex_);
      ++stalled_;
      changed_.wait(lock, [&] { return stopping_ || release_round_ != round; });
      --stalled_;
      if (stopping_) return;
    }
    send_body(held, body.size());
  }

  int port_ = 0;
  Socket listener_;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  unsigned release_round_ = 0;
  int stalled_ = 0;
  unsigned tokens_ = 0;
  std::uint64_t bytes_served_ = 0;
  std::map<std::string, Build> builds_;
  std::vector<SeenRequest> seen_;
  std::vector<std::thread> handlers_;
};

}  // namespace kivora::testing
