#pragma once
// A real HTTP server on 127.0.0.1 for download tests: each path answers a fixed status and body,
// or stalls before its head or in the middle of its body until the server stops.

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kivora::testing {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/zip";
  bool stall_before_head = false;
  // When set, only this many bytes of the body are sent, then nothing more.
  std::optional<std::size_t> stall_after;
};

class HttpServer {
 public:
  HttpServer() {
    server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      serve(request, response);
    });
    // One answer per connection: a client that keeps its idle connection open (WinHTTP pools
    // them) would otherwise hold the server's end until the keep-alive time runs out.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so the destructor could not end it before.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    server_.stop();
    thread_.join();
  }

  void add(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(const httplib::Request& request, httplib::Response& response) {
    Reply reply;
    {
      std::unique_lock lock(mutex_);
      ++requests_;
      const auto found = replies_.find(request.path);
      if (found == replies_.end()) {
        response.status = 404;
        return;
      }
      reply = found->second;
      if (reply.stall_before_head) {
        stopped_.wait(lock, [this] { return stopping_; });
        return;
      }
    }
    response.status = reply.status;
    if (!reply.stall_after) {
      response.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    const std::size_t sent = *reply.stall_after;
    response.set_content_provider(
        reply.body.size(), reply.content_type.c_str(),
        [this, body = reply.body, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < sent) return sink.write(body.data() + offset, sent - offset);
          std::unique_lock lock(mutex_);
          stopped_.wait(lock, [this] { return stopping_; });
          return false;
        });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  int requests_ = 0;
  std::map<std::string, Reply> replies_;
};

}  // namespace kivora::testing
