// Two service instances on one database and one S3 bucket, behind a round-robin proxy: what one
// instance starts, the other continues, and limits count once for both.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "http/harness.h"

namespace kivora::backend::testing {
namespace {

// Hands each request to the next instance in turn, adding the client's address to
// X-Forwarded-For as a real proxy does; remembers which instance served each request.
class RoundRobinProxy {
 public:
  // One handler for every method. Picking the port and recording it in served_ happen under one
  // lock, so concurrent requests, like the quota test's six, each take the next port in turn.
  RoundRobinProxy() {
    auto forward = [this](const httplib::Request& request, httplib::Response& response) {
      int port = 0;
      {
        std::lock_guard lock(mutex_);
        // route_to must have set a non-empty list before the first request. next_ only grows, and
        // the modulo keeps it in range: with two ports, requests go first, second, first, and so
        // on.
        port = ports_[next_++ % ports_.size()];
        served_.push_back(port);
      }
      httplib::Client client("127.0.0.1", port);
      // The target is sent as received, so signed-URL tokens and percent escapes reach the
      // instance unchanged.
      client.set_url_encode(false);
      client.set_read_timeout(60);
      httplib::Request out;
      out.method = request.method;
      out.path = request.target;
      for (const auto& [name, value] : request.headers) {
        // Host and Content-Length are set again by the client for its own connection. The REMOTE_
        // and LOCAL_ entries describe the incoming connection, not anything the client sent, and
        // X-Forwarded-For is rebuilt below.
        if (name == "Host" || name == "Content-Length" || name == "X-Forwarded-For" ||
            name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
          continue;
        }
        out.headers.emplace(name, value);
      }
      // Appends the peer address after any entries the client sent, so the last entry is the one
      // the proxy saw. The pacing test relies on this while varying the earlier ones.
      const std::string earlier = request.get_header_value("X-Forwarded-For");
      out.headers.emplace("X-Forwarded-For",
                          (earlier.empty() ? "" : earlier + ", ") + request.remote_addr);
      out.body = request.body;
      auto answer = client.send(out);
      // With no answer, such as a refused connection or a timeout, the client gets 502, as from a
      // gateway.
      if (!answer) {
        response.status = 502;
        return;
      }
      response.status = answer->status;
      for (const auto& [name, value] : answer->headers) {
        // Framing headers are dropped because the server recomputes them for the body it returns.
        if (name == "Content-Length" || name == "Transfer-Encoding" || name == "Connection") continue;
        response.headers.emplace(name, value);
      }
      response.body = answer->body;
    };
    const std::string any = "/.*";
    server_.Get(any, forward);
    server_.Post(any, forward);
    server_.Put(any, forward);
    server_.Patch(any, forward);
    server_.Delete(any, forward);
    server_.Options(any, forward);
    // Binding first makes port_ known before the thread starts. The wait below keeps a request
    // sent right after construction from being refused.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // stop makes listen_after_bind return, so join does not block.
  ~RoundRobinProxy() {
    server_.stop();
    thread_.join();
  }
  void route_to(std::vector<int> ports) {
    std::lock_guard lock(mutex_);
    ports_ = std::move(ports);
  }
  int port() const { return port_; }
  // Call only after at least one forwarded request, since back() on an empty list is undefined.
  int last_served() {
    std::lock_guard lock(mutex_);
    return served_.back();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> ports_;
  std::size_t next_ = 0;
  std::vector<int> served_;
};

// A linear congruential generator; each byte takes bits 16 to 23 of the state. Unsigned arithmetic
// wraps modulo 2^32, and different seeds give different contents.
std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  unsigned state = seed;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return out;
}

std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Two processes on the shared database, each with its own temporary data folder, so nothing passes
// between them through local files. Only the second redirects signed game-builds downloads, which
// is why fetch follows one redirect. proxy is declared first, so it is built before both processes
// and destroyed after them.
struct Instances {
  // `extra`: settings both instances are given.
  explicit Instances(const std::vector<std::string>& extra = {})
      : first(Stack::get().api_conninfo(), temp_dir("kivora-be-one"), options(extra)),
        second(Stack::get().api_conninfo(), temp_dir("kivora-be-two"),
               with_redirect(options(extra))) {
    proxy.route_to({first.port(), second.port()});
  }
  static std::vector<std::string> options(const std::vector<std::string>& extra) {
    // The sign-in limit of 4 is what SignInLimitsCountOnceForBoth counts against, and the trusted
    // proxy is the loopback address the RoundRobinProxy connects from.
    std::vector<std::string> list{"--sign-in-per-account", "4", "--upload-lease", "2",
                                  "--trusted-proxy", "127.0.0.1", "--public-url",
                                  "http://127.0.0.1:54321"};
    // Extra settings are appended after the defaults and go to both instances.
    list.insert(list.end(), extra.begin(), extra.end());
    return list;
  }
  static std::vector<std::string> with_redirect(std::vector<std::string> list) {
    list.insert(list.end(), {"--redirect-signed-downloads", "game-builds"});
    return list;
  }
  Reply via_proxy(const std::string& method, const std::string& path,
                  const httplib::Headers& headers, const std::string& body = "",
                  const std::string& type = "") {
    return Stack::get().send(method, path, headers, body, type, proxy.port());
  }

  RoundRobinProxy proxy;
  BackendProcess first;
  BackendProcess second;
};

httplib::Headers with_upsert(httplib::Headers headers) {
  headers.emplace("x-upsert", "true");
  return headers;
}

httplib::Headers tus_headers(const Account& account) {
  httplib::Headers headers = user_headers(account);
  headers.emplace("Tus-Resumable", "1.0.0");
  headers.emplace("x-upsert", "true");
  return headers;
}

// Port 0 goes through the proxy and alternates. A nonzero port bypasses it; this is used once the
// first instance is dead, so no piece can land there.
Reply patch(Instances& instances, const Account& account, const std::string& location,
            std::uint64_t offset, const std::string& bytes, int port = 0) {
  httplib::Headers headers = tus_headers(account);
  headers.emplace("Upload-Offset", std::to_string(offset));
  if (port != 0) {
    return Stack::get().send("PATCH", location, headers, bytes, "application/offset+octet-stream",
                             port);
  }
  return instances.via_proxy("PATCH", location, headers, bytes, "application/offset+octet-stream");
}

// The metadata carries no cacheControl. The offset check expects the size of first_bytes, which is
// 0 when no data is sent.
std::string create_upload(Instances& instances, const Account& account, const std::string& name,
                          std::size_t length, const std::string& first_bytes) {
  httplib::Headers headers = tus_headers(account);
  headers.emplace("Upload-Length", std::to_string(length));
  headers.emplace("Upload-Metadata", "bucketName " + base64("game-builds") + ",objectName " +
                                         base64(name) + ",contentType " +
                                         base64("application/zip"));
  const Reply created = instances.via_proxy("POST", "/storage/v1/upload/resumable", headers,
                                            first_bytes, "application/offset+octet-stream");
  EXPECT_EQ(created.status, 201) << created.text;
  EXPECT_EQ(created.header("Upload-Offset"), std::to_string(first_bytes.size()));
  return created.header("Location");
}

std::string signed_path(Instances& instances, const Account& account, const std::string& name) {
  const Reply reply =
      instances.via_proxy("POST", "/storage/v1/object/sign/game-builds/" + name,
                          user_headers(account), R"({"expiresIn":600})", "application/json");
  EXPECT_EQ(reply.status, 200) << reply.text;
  return "/storage/v1" + reply.json()["signedURL"].get<std::string>();
}

// A GET that follows one redirection, to the object store, as a browser would.
Reply fetch(int port, const std::string& path, const httplib::Headers& headers) {
  Reply reply = Stack::get().send("GET", path, headers, "", "", port);
  // Anything but a 302, errors included, is returned as it is.
  if (reply.status != 302) return reply;
  const std::string location = reply.header("Location");
  const std::size_t host_start = location.find("://") + 3;
  const std::size_t path_start = location.find('/', host_start);
  httplib::Client store(location.substr(0, path_start));
  store.set_url_encode(false);
  // The caller's headers, Range included, also go to the store, so ranges are checked on both
  // paths.
  auto answer = store.Get(location.substr(path_start), headers);
  if (!answer) throw std::runtime_error("the object store did not answer");
  return Reply{answer->status, answer->body, answer->headers};
}

TEST(Instances, AnUploadWhosePiecesAlternateIsStoredWhole) {
  Instances instances;
  Stack& stack = Stack::get();
  const Account creator = stack.sign_up("alternating");
  const std::string game = stack.create_game(creator);
  const std::string name = creator.id + "/" + game + "/build.zip";
  constexpr std::size_t kMiB = 1 << 20;
  // 16 MiB + 12345 bytes with seed 7, so the pieces are 3, 3, 1 and 9 MiB and then 12345 bytes.
  const std::string content = pattern(16 * kMiB + 12345, 7);
  // Pieces under, across and past S3's part minimum, so tails and parts both carry bytes.
  const std::size_t cuts[] = {3 * kMiB, 6 * kMiB, 7 * kMiB, 16 * kMiB, content.size()};
  const std::string location =
      create_upload(instances, creator, name, content.size(), content.substr(0, cuts[0]));
  // Starts with the instance that took the creation; each PATCH adds its own, and five alternating
  // requests must cover both.
  std::set<int> served{instances.proxy.last_served()};
  for (std::size_t i = 1; i < std::size(cuts); ++i) {
    const Reply reply =
        patch(instances, creator, location, cuts[i - 1], content.substr(cuts[i - 1], cuts[i] - cuts[i - 1]));
    ASSERT_EQ(reply.status, 204) << "piece " << i << ": " << reply.text;
    EXPECT_EQ(reply.header("Upload-Offset"), std::to_string(cuts[i]));
    served.insert(instances.proxy.last_served());
  }
  EXPECT_EQ(served.size(), 2u) << "both instances took pieces";
  EXPECT_TRUE(stack.blob_keys("uploads/").empty()) << "the tails are gone";

  // Either instance serves it, whole and in ranges; the second through the object store.
  const std::string path = signed_path(instances, creator, name);
  for (const int port : {instances.first.port(), instances.second.port()}) {
    const Reply whole = fetch(port, path, {});
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.text == content) << "port " << port << ": " << whole.text.size() << " bytes";
    // Bytes 8388600 to 8388615 inclusive are 16 bytes straddling the 8 MiB mark at 8388608.
    const Reply part = fetch(port, path, {{"Range", "bytes=8388600-8388615"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.text, content.substr(8388600, 16));
    // 99999999 lies past the end at 16789561 bytes, so the range cannot be met.
    const Reply beyond = fetch(port, path, {{"Range", "bytes=99999999-"}});
    EXPECT_EQ(beyond.status, 416);
  }
}

// Sends the head of a PATCH and part of its body, and leaves the connection open.
int start_patch(int port, const Account& account, const std::string& location,
                std::uint64_t offset, std::size_t length, const std::string& sent) {
  // A raw socket lets the body stop partway: Content-Length announces the full length while only
  // `sent` is written. The caller gets the descriptor and must close it.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect");
  }
  std::string head = "PATCH " + location + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : tus_headers(account)) head += name + ": " + value + "\r\n";
  head += "Upload-Offset: " + std::to_string(offset) +
          "\r\nContent-Type: application/offset+octet-stream\r\nContent-Length: " +
          std::to_string(length) + "\r\n\r\n";
  const std::string bytes = head + sent;
  // send may write less than asked, so the loop continues from `done`. MSG_NOSIGNAL turns a closed
  // peer into an error instead of SIGPIPE.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("cannot send");
    done += static_cast<std::size_t>(n);
  }
  return socket;
}

TEST(Instances, AnUploadCutOffByAStoppedInstanceResumesOnTheOther) {
  Instances instances;
  Stack& stack = Stack::get();
  const Account creator = stack.sign_up("survivor");
  const std::string game = stack.create_game(creator);
  const std::string name = creator.id + "/" + game + "/build.zip";
  constexpr std::size_t kMiB = 1 << 20;
  // 12 MiB created with no data, so every byte arrives by PATCH.
  const std::string content = pattern(12 * kMiB, 11);
  const std::string location = create_upload(instances, creator, name, content.size(), "");

  // Nine MiB of twelve reach the first instance, which sends one part on, then stops dead.
  const int socket = start_patch(instances.first.port(), creator, location, 0, content.size(),
                                 content.substr(0, 9 * kMiB));
  // Asks the second instance directly, so the offset seen comes from shared state rather than the
  // first instance's memory.
  auto offset_on_second = [&] {
    return stack.send("HEAD", location, tus_headers(creator), "", "", instances.second.port())
        .header("Upload-Offset");
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits up to 20 seconds, every 50 ms, for the offset to leave "0". If it never does, the checks
  // below fail.
  while (offset_on_second() == "0" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The process dies before the socket closes, so it never handles the end of the connection and
  // cannot save its buffered bytes.
  instances.first.kill_now();
  ::close(socket);
  // One part of about 8 MiB went to the store; the bytes after it were still in memory.
  const std::uint64_t offset = std::stoull(offset_on_second());
  ASSERT_GE(offset, 8 * kMiB) << "the part sent before the stop is kept";
  ASSERT_LT(offset, 9 * kMiB);

  // The stopped instance's lease lapses; then the other takes the rest.
  Reply rest;
  // Retries every 200 ms for up to 20 seconds while the answer is 423, as the upload stays held by
  // the dead instance until its lease lapses.
  const auto lapse = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    rest = patch(instances, creator, location, offset, content.substr(offset),
                 instances.second.port());
    if (rest.status != 423) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < lapse);
  ASSERT_EQ(rest.status, 204) << rest.text;
  const Reply whole = fetch(instances.second.port(), signed_path(instances, creator, name), {});
  EXPECT_TRUE(whole.text == content) << whole.text.size() << " bytes";
}

TEST(Instances, SignInLimitsCountOnceForBoth) {
  Instances instances;
  Stack& stack = Stack::get();
  const Account target = stack.sign_up("guessed");
  std::set<int> served;
  int refused_at = -1;
  // Stops at the first 429 or after ten tries; refused_at is the index of the refused try. Each
  // wrong password before that gets 400.
  for (int i = 0; i < 10 && refused_at < 0; ++i) {
    const nlohmann::json body = {{"email", target.email}, {"password", "wrong"}};
    const Reply reply = instances.via_proxy("POST", "/auth/v1/token?grant_type=password",
                                            anon_headers(), body.dump(), "application/json");
    served.insert(instances.proxy.last_served());
    if (reply.status == 429) refused_at = i;
    else EXPECT_EQ(reply.status, 400) << reply.text;
  }
  EXPECT_EQ(served.size(), 2u);
  // Four per minute for the account, whichever instance is asked; a refill may add one.
  EXPECT_GE(refused_at, 4);
  EXPECT_LE(refused_at, 5);
}

TEST(Instances, TheStorageQuotaHoldsForBoth) {
  // The quota is 1048576 bytes. Each upload is 307200 bytes: three make 921600 and fit, while four
  // would make 1228800.
  Instances instances({"--storage-quota", std::to_string(1 << 20)});
  Stack& stack = Stack::get();
  const Account creator = stack.sign_up("hoarding");
  const std::string folder = creator.id + "/" + stack.create_game(creator) + "/";
  auto upload = [&](const std::string& name, std::size_t size) {
    return instances.via_proxy("POST", "/storage/v1/object/game-builds/" + folder + name,
                               with_upsert(user_headers(creator)), pattern(size, 3),
                               "application/zip");
  };
  // Six uploads at once, each of which would fit alone; three fit together.
  std::vector<std::future<int>> answers;
  for (int i = 0; i < 6; ++i) {
    // Each upload runs on its own thread; i is copied, and the references stay valid because every
    // future is waited on below.
    answers.push_back(std::async(std::launch::async, [&, i] {
      return upload("part-" + std::to_string(i) + ".zip", 300 << 10).status;
    }));
  }
  std::set<int> served;
  int stored = 0;
  for (auto& answer : answers) {
    const int status = answer.get();
    // Each upload is either stored or refused for quota; no other status is accepted.
    EXPECT_TRUE(status == 200 || status == 413) << status;
    stored += status == 200;
  }
  EXPECT_EQ(stored, 3);
  // What a resumable upload started on one instance announces, the other counts.
  const std::string location =
      create_upload(instances, creator, folder + "rest.zip", 100 << 10, "");
  served.insert(instances.proxy.last_served());
  const Reply refused = upload("more.zip", 30 << 10);
  served.insert(instances.proxy.last_served());
  EXPECT_EQ(refused.status, 413) << refused.text;
  EXPECT_EQ(refused.json()["error"], "quota_exceeded");
  EXPECT_EQ(served.size(), 2u);
  // The sum counts only the three stored objects, 921600 bytes; the announced upload adds nothing
  // to storage.objects.
  EXPECT_EQ(stack.sql("select sum((metadata->>'size')::bigint) from storage.objects "
                      "where owner_id = $1",
                      {creator.id})[0][0],
            std::to_string(3 * (300 << 10)));
}

TEST(Instances, ASessionEndedThroughOneIsRefusedByTheOther) {
  Instances instances({"--session-cache", "1"});
  Stack& stack = Stack::get();
  const Account account = stack.sign_up("leaving");
  // Goes straight to the given port, bypassing the proxy, so each instance is checked on its own.
  auto read = [&](int port) {
    return stack.send("GET", "/rest/v1/games?select=id", user_headers(account), "", "", port)
        .status;
  };
  // Both have seen the session open, and remember it.
  ASSERT_EQ(read(instances.first.port()), 200);
  ASSERT_EQ(read(instances.second.port()), 200);
  // Global sign-out is sent to the first instance only.
  const Reply out = stack.send("POST", "/auth/v1/logout?scope=global", user_headers(account), "",
                               "application/json", instances.first.port());
  ASSERT_EQ(out.status, 204);
  EXPECT_EQ(read(instances.first.port()), 401);
  // The other asks the database again once its answer is older than a second.
  int status = 200;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (status == 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = read(instances.second.port());
  }
  EXPECT_EQ(status, 401);
}

TEST(Instances, UsageEventsArePacedOnceForBothWhateverTheForwardingEntries) {
  const TriggerArguments pace("game_events", "'usage_events', '5', '8', '1 hour', 'usage events'");
  Instances instances;
  Stack& stack = Stack::get();
  const Account owner = stack.sign_up("popular");
  const Account fan = stack.sign_up("devoted");
  const std::string game = stack.create_game(owner);
  stack.approve(game);
  auto record = [&](httplib::Headers headers, int attempt) {
    // Entries the client adds itself, different each time; the proxy adds the real one last.
    headers.emplace("X-Forwarded-For", "10.40.0." + std::to_string(attempt));
    const nlohmann::json body = {{{"game_id", game}, {"event_type", "view"}}};
    return instances.via_proxy("POST", "/rest/v1/game_events", headers, body.dump(),
                               "application/json");
  };
  struct Case {
    const char* what;
    httplib::Headers headers;
    int allowed;
  };
  const Case cases[] = {
      {"an account", user_headers(fan), 5},
      {"visitors, once the account took five from the address", anon_headers(), 3},
  };
  std::set<int> served;
  int attempt = 0;
  // Attempts 1 to 5 pass for the account and 6 is refused; the anonymous ones continue, 7 to 9
  // passing and 10 refused.
  for (const Case& c : cases) {
    for (int i = 0; i < c.allowed; ++i) {
      const Reply reply = record(c.headers, ++attempt);
      EXPECT_EQ(reply.status, 201) << c.what << " " << i << ": " << reply.text;
      served.insert(instances.proxy.last_served());
    }
    const Reply refused = record(c.headers, ++attempt);
    EXPECT_EQ(refused.status, 429) << c.what << ": " << refused.text;
    EXPECT_EQ(refused.json()["code"], "over_request_rate_limit") << c.what;
  }
  // Both instances handled events, so the counts were shared.
  EXPECT_EQ(served.size(), 2u);
}

}  // namespace
}  // namespace kivora::backend::testing
