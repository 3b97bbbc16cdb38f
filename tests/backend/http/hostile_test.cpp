// The service under hostile input and load: unbounded embeds and answers, statements that run
// on after their client left, oversized heads and bodies, slow clients, password guessing,
// reused refresh tokens, byte ranges, abandoned resumable uploads, and a database restart.
// Normal requests keep their answers; each refusal is checked with the client's error shape.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "http/harness.h"

namespace kivora::backend::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the headers by value and answers an extended copy, so calls nest: with(with(h, "Range",
// r), "Range-Unit", u) adds both fields.
httplib::Headers with(httplib::Headers headers, const std::string& name, const std::string& value) {
  headers.emplace(name, value);
  return headers;
}

// A plain loopback socket, for requests no HTTP client library would send.
class RawClient {
 public:
  // The connect result is only recorded, and send or receive on an unconnected socket just fail.
  // The 20 s receive timeout stops receive from blocking for good when the service never answers
  // or closes.
  explicit RawClient(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval timeout{20, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawClient() { close(); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; a send that writes fewer bytes than
  // given counts as a failure.
  bool send(const std::string& bytes) {
    return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything until the peer closes, or the status line and headers when `head_only`.
  std::string receive(bool head_only = false) {
    std::string out;
    char buffer[8192];
    while (true) {
      const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
      // Peer close, an error or the 20 s receive timeout all end the read with whatever has
      // arrived.
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
      // The head check runs after each chunk, so the text may also hold body bytes that arrived
      // with the head.
      if (head_only && out.find("\r\n\r\n") != std::string::npos) break;
    }
    return out;
  }
  // Safe to call twice: the socket is set to -1 after its first close, and the destructor calls
  // close again.
  void close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }

 private:
  int socket_;
  bool connected_ = false;
};

// The status line is the text up to the first CRLF; without one, such as an empty answer, the
// whole text is answered.
std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

// A second service on the shared database, with its own settings.
BackendProcess service_with(const std::vector<std::string>& options) {
  // Each call gets a fresh temporary data folder and the given keys. The returned object owns the
  // child process, and its destructor stops the service when the test's local goes out of scope.
  return BackendProcess(Stack::get().api_conninfo(), temp_dir("kivora-be-hostile"), options);
}

// Each select runs on the shared service as an anonymous visitor, and every refused one must carry
// the PGRST100 code.
TEST(Hostile, EmbedsAreBoundedInDepthRepetitionAndNumber) {
  struct Case {
    const char* what;
    std::string select;
    int status;
  };
  std::string fifty;
  // Fifty rounds open 100 parentheses, so 100 closers balance them: fifty levels of
  // profiles(games(.
  for (int i = 0; i < 50; ++i) fifty += "profiles(games(";
  fifty += "id" + std::string(100, ')');
  std::string many = "id";
  // Builds 25 aliased embeds, p0 to p24, of the same relation side by side.
  for (int i = 0; i < 25; ++i) many += ",p" + std::to_string(i) + ":profiles(id)";
  const Case cases[] = {
      {"the catalogue's own embeds",
       "*,profiles(display_name,studio_name),game_images(*),game_videos(*)", 200},
      {"three levels without repetition", "id,game_images(id),profiles(id,public_studios(id))",
       200},
      {"a relation repeated on its path", "id,profiles(id,games(id))", 400},
      {"the exponential request", "id,profiles(id,games(id,profiles(id,games(id))))", 400},
      {"fifty levels", "id," + fifty, 400},
      {"four levels of distinct relations",
       "id,game_images(id,games(id,profiles(id,public_studios(id))))", 400},
      {"twenty-five embeds side by side", many, 400},
  };
  for (const Case& c : cases) {
    const Reply reply =
        Stack::get().send("GET", "/rest/v1/games?select=" + c.select, anon_headers());
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.text;
    if (c.status == 400) {
      EXPECT_EQ(reply.json()["code"], "PGRST100") << c.what;
    }
  }
}

// Five approved games of one owner, read through a service capped at 2 rows per answer.
TEST(Hostile, ReadsArePagedAndCountedCoherently) {
  Stack& stack = Stack::get();
  const Account owner = stack.sign_up("pager");
  for (int i = 0; i < 5; ++i) stack.approve(stack.create_game(owner, "Page " + std::to_string(i)));
  BackendProcess capped = service_with({"--max-rows", "2"});
  auto get = [&](const std::string& query, httplib::Headers headers) {
    return stack.send(
        "GET",
        "/rest/v1/games?select=title&developer_id=eq." + owner.id + "&order=title.asc" + query,
        headers, "", "", capped.port());
  };
  // With count=exact, the total of 5 is reported although only rows 0 to 1 come back, and the cut
  // answer is 206.
  const Reply first = get("", with(anon_headers(), "Prefer", "count=exact"));
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.json().size(), 2u);
  EXPECT_EQ(first.header("Content-Range"), "0-1/5");
  // limit=50 is still capped to two rows, here rows 2 to 3 of 5.
  const Reply asked_more = get("&limit=50&offset=2", with(anon_headers(), "Prefer", "count=exact"));
  EXPECT_EQ(asked_more.json().size(), 2u);
  EXPECT_EQ(asked_more.header("Content-Range"), "2-3/5");
  // offset=4 leaves one row, under the cap, so the answer is a full 200 holding the last title in
  // ascending order.
  const Reply last = get("&offset=4", anon_headers());
  EXPECT_EQ(last.status, 200);
  ASSERT_EQ(last.json().size(), 1u);
  EXPECT_EQ(last.json()[0]["title"], "Page 4");
  // The range 1-3 asks for three rows; the cap keeps two, starting at the second title, "Page 1".
  const Reply ranged = get("", with(with(anon_headers(), "Range", "1-3"), "Range-Unit", "items"));
  ASSERT_EQ(ranged.json().size(), 2u);
  EXPECT_EQ(ranged.json()[0]["title"], "Page 1");
  const Reply head =
      stack.send("HEAD", "/rest/v1/games?select=*&developer_id=eq." + owner.id,
                 with(anon_headers(), "Prefer", "count=exact"), "", "", capped.port());
  EXPECT_EQ(head.header("Content-Range"), "*/5");
}

// Views created as the owner expose each role's statement_timeout and a 30 s sleep to the API
// roles.
TEST(Hostile, StatementsRunUnderTheRoleTimeoutAndStopWithTheirClient) {
  Stack& stack = Stack::get();
  stack.sql(
      "create or replace view public.test_statement_timeout as "
      "select current_setting('statement_timeout') as timeout");
  stack.sql("create or replace view public.test_slow as select 1 as slept from pg_sleep(30)");
  stack.sql(
      "grant select on public.test_statement_timeout, public.test_slow to anon, authenticated");
  const Account account = stack.sign_up("patient");
  auto timeout_of = [&](const httplib::Headers& headers) {
    const Reply reply = stack.send("GET", "/rest/v1/test_statement_timeout", headers);
    return reply.json()[0]["timeout"].get<std::string>();
  };
  // Visitors get 3 s and signed-in accounts get 8 s.
  EXPECT_EQ(timeout_of(anon_headers()), "3s");
  EXPECT_EQ(timeout_of(user_headers(account)), "8s");
  // The anonymous 3 s timeout cancels the 30 s sleep, which PostgreSQL reports as SQLSTATE 57014.
  const Reply stopped = stack.send("GET", "/rest/v1/test_slow", anon_headers());
  EXPECT_EQ(stopped.json()["code"], "57014") << stopped.text;

  // A client that leaves: its statement is cancelled long before the 8 s timeout would.
  RawClient client(stack.port());
  // A raw request from the signed-in account, so the 8 s timeout applies; the answer is never
  // read.
  ASSERT_TRUE(client.send("GET /rest/v1/test_slow HTTP/1.1\r\nHost: x\r\napikey: " + kKey +
                          "\r\nAuthorization: Bearer " + account.access_token + "\r\n\r\n"));
  // Counts active backends running the slow view, leaving out the backend that runs this check.
  const std::string running =
      "select count(*) from pg_stat_activity where query like '%test_slow%' "
      "and state = 'active' and pid <> pg_backend_pid()";
  const auto sent = Clock::now();
  // Polls every 50 ms, for up to 5 s after sending, until the statement shows as running.
  while (stack.sql(running)[0][0] == "0" && Clock::now() - sent < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(stack.sql(running)[0][0], "1");
  client.close();
  // The deadline is 7 s after sending, under the 8 s timeout, so reaching zero shows a cancel on
  // disconnect rather than the timeout.
  while (stack.sql(running)[0][0] != "0" && Clock::now() - sent < std::chrono::seconds(7)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(stack.sql(running)[0][0], "0") << "the statement outlived its client";
  // The pool keeps serving.
  EXPECT_EQ(timeout_of(user_headers(account)), "8s");
}

// Four descriptions of 1500 bytes go past 4096 together, while two come to 3000 plus the JSON
// framing and fit; the refusal carries 54000.
TEST(Hostile, AnswersAreCappedInSize) {
  Stack& stack = Stack::get();
  const Account owner = stack.sign_up("verbose");
  for (int i = 0; i < 4; ++i) {
    const std::string id = stack.create_game(owner, "Long " + std::to_string(i));
    stack.sql("update public.games set description = repeat('x', 1500) where id = $1", {id});
    stack.approve(id);
  }
  BackendProcess capped = service_with({"--max-answer-bytes", "4096"});
  const std::string query = "/rest/v1/games?select=description&developer_id=eq." + owner.id;
  const Reply refused = stack.send("GET", query, anon_headers(), "", "", capped.port());
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.json()["code"], "54000");
  const Reply small = stack.send("GET", query + "&limit=2", anon_headers(), "", "", capped.port());
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.json().size(), 2u);
}

// Each case goes over a raw socket because no HTTP client would send these heads; only the first
// 12 characters of the status line are compared.
TEST(Hostile, HeadsAndBodiesAreBounded) {
  Stack& stack = Stack::get();
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  std::string many_fields = "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n";
  // 200 extra fields in addition to Host.
  for (int i = 0; i < 200; ++i) many_fields += "X-Field-" + std::to_string(i) + ": 1\r\n";
  const std::string auth = "apikey: " + kKey + "\r\n";
  const Case cases[] = {
      {"a normal request", "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200"},
      {"two hundred header fields", many_fields + "\r\n", "HTTP/1.1 431"},
      {"a 40 KiB header field",
       "GET /auth/v1/health HTTP/1.1\r\nX-Big: " + std::string(40 << 10, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"a GET with a body",
       "GET /rest/v1/games HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 209715200\r\n\r\n",
       "HTTP/1.1 413"},
      {"an OPTIONS with a chunked body",
       "OPTIONS /rest/v1/games HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 413"},
      {"a sign-up announcing 2 MiB",
       "POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\n" + auth +
           "Content-Type: application/json\r\nContent-Length: 2097152\r\n\r\n{",
       "HTTP/1.1 413"},
      {"a row insert announcing 60 MiB",
       "POST /rest/v1/games HTTP/1.1\r\nHost: x\r\n" + auth +
           "Content-Type: application/json\r\nContent-Length: 62914560\r\n\r\n[",
       "HTTP/1.1 413"},
      {"two different lengths",
       "POST /rest/v1/games HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n[",
       "HTTP/1.1 400"},
      {"a length and a chunked body",
       "POST /rest/v1/games HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       "HTTP/1.1 400"},
  };
  // Each case uses a new connection, since a refused request may leave the connection closed or
  // waiting for a body.
  for (const Case& c : cases) {
    RawClient client(stack.port());
    ASSERT_TRUE(client.connected());
    client.send(c.request);
    // The announced body is never sent: the answer must come without it.
    EXPECT_EQ(status_line(client.receive(true)).substr(0, 12), c.status) << c.what;
  }
}

// A service limited to four threads, timed against its own baseline health check.
TEST(Hostile, SlowClientsDoNotDelayOthers) {
  Stack& stack = Stack::get();
  BackendProcess small = service_with({"--threads", "4"});
  auto timed_health = [&] {
    const auto start = Clock::now();
    const Reply reply = stack.send("GET", "/auth/v1/health", {}, "", "", small.port());
    EXPECT_EQ(reply.status, 200);
    return Clock::now() - start;
  };
  const auto alone = timed_health();
  // Twice as many connections as threads, each dripping its head a byte at a time.
  std::vector<std::unique_ptr<RawClient>> slow;
  // Eight connections, twice the thread count, each send the first byte of a request line.
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<RawClient>(small.port()));
    slow.back()->send("G");
  }
  // The pause lets the service accept all eight before each one sends a second byte, leaving every
  // head unfinished.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto& client : slow) client->send("E");
  const auto crowded = timed_health();
  // The health check among the stalled connections may take at most one second longer than the
  // baseline.
  EXPECT_LT(crowded - alone, std::chrono::seconds(1));
  // Idle keep-alive connections hold no thread either.
  std::vector<std::unique_ptr<RawClient>> idle;
  // Each connection finishes one request and stays open. Reading only the head leaves it as an
  // idle keep-alive connection.
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<RawClient>(small.port()));
    idle.back()->send("GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_line(idle.back()->receive(true)), "HTTP/1.1 200 OK");
  }
  EXPECT_LT(timed_health() - alone, std::chrono::seconds(1));
}

TEST(Hostile, SignUpDataIsBoundedAndTheServiceStaysUp) {
  Stack& stack = Stack::get();
  auto sign_up = [&](const std::string& data) {
    // The static counter persists across calls of the lambda, so each sign-up uses a new address.
    static int count = 0;
    const std::string body = R"({"email":"deep-)" + std::to_string(++count) +
                             R"(@tests.kivora.local","password":"pw-123456","data":)" + data + "}";
    return stack.send("POST", "/auth/v1/signup", anon_headers(), body, "application/json");
  };
  std::string deep;
  // 50,000 opening objects and 50,000 closing braces make the document well formed but extremely
  // deep.
  for (int i = 0; i < 50000; ++i) deep += "{\"a\":";
  deep += "1" + std::string(50000, '}');
  // nested(2) gives {"a":{"a":1}}; 8 levels are accepted and 9 are refused, which places the depth
  // limit between them.
  auto nested = [](int levels) {
    std::string text = "1";
    for (int i = 0; i < levels; ++i) text = "{\"a\":" + text + "}";
    return text;
  };
  struct Case {
    const char* what;
    std::string data;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"the page's account data",
       R"({"display_name":"Léa","studio_name":"Aurore","privacy_policy_version":"v1"})", 200, ""},
      {"data eight levels deep", nested(8), 200, ""},
      {"data nine levels deep", nested(9), 400, "validation_failed"},
      {"data of 5 KiB", R"({"bio":")" + std::string(5000, 'x') + R"("})", 400, "validation_failed"},
      {"data 50,000 levels deep", deep, 400, "bad_json"},
  };
  for (const Case& c : cases) {
    const Reply reply = sign_up(c.data);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.text.substr(0, 200);
    if (*c.code) {
      EXPECT_EQ(reply.json()["code"], c.code) << c.what;
    }
  }
  // The service still answers after the deep document, so the parser was not run to a crash.
  EXPECT_EQ(stack.send("GET", "/auth/v1/health", {}).status, 200);
}

TEST(Hostile, PasswordGuessingIsLimited) {
  Stack& stack = Stack::get();
  const Account target = stack.sign_up("target");
  BackendProcess limited =
      service_with({"--sign-in-per-account", "3", "--sign-in-per-address", "7"});
  auto sign_in = [&](const std::string& email, const std::string& password) {
    const nlohmann::json body = {{"email", email}, {"password", password}};
    return stack.send("POST", "/auth/v1/token?grant_type=password", anon_headers(), body.dump(),
                      "application/json", limited.port());
  };
  // The buckets refill as time passes, so on a loaded machine a refusal may come an attempt
  // late, never early.
  auto attempts_before_refusal = [&](const std::function<Reply(int)>& attempt) {
    for (int i = 0; i < 12; ++i) {
      const Reply reply = attempt(i);
      if (reply.status == 429) {
        EXPECT_EQ(reply.json()["code"], "over_request_rate_limit");
        EXPECT_EQ(reply.header("X-Supabase-Api-Version"), "2024-01-01");
        return i;
      }
      EXPECT_EQ(reply.status, 400) << reply.text;
    }
    return -1;
  };
  const int per_account =
      attempts_before_refusal([&](int) { return sign_in(target.email, "wrong"); });
  // A limit of 3 per account means index 3 at the earliest; up to two late attempts are allowed
  // for refill.
  EXPECT_GE(per_account, 3);
  EXPECT_LE(per_account, 5);
  // Once the account is refused, even its right password waits.
  EXPECT_EQ(sign_in(target.email, "pw-" + target.email).status, 429);
  // Other accounts from the same address, until the address itself is spent.
  const int per_address = attempts_before_refusal(
      [&](int i) { return sign_in("other-" + std::to_string(i) + "@x.local", "w"); });
  EXPECT_GE(per_address, 0);
  EXPECT_LE(per_address, 5);

  // Many checks at once: past the hashing queue, answers are 429 at once, not a long wait.
  std::vector<std::future<int>> answers;
  // Forty sign-ins at once on the shared service must each be a 400 or an immediate 429, and at
  // least one must be refused.
  for (int i = 0; i < 40; ++i) {
    answers.push_back(std::async(std::launch::async, [&, i] {
      const nlohmann::json body = {{"email", "crowd-" + std::to_string(i) + "@x.local"},
                                   {"password", "w"}};
      return stack
          .send("POST", "/auth/v1/token?grant_type=password", anon_headers(), body.dump(),
                "application/json")
          .status;
    }));
  }
  int busy = 0;
  for (auto& answer : answers) {
    const int status = answer.get();
    EXPECT_TRUE(status == 400 || status == 429) << status;
    busy += status == 429;
  }
  EXPECT_GT(busy, 0);
}

TEST(Hostile, AReusedRefreshTokenEndsItsSession) {
  Stack& stack = Stack::get();
  const Account account = stack.sign_up("stolen");
  auto refresh = [&](const std::string& token) {
    return stack.send("POST", "/auth/v1/token?grant_type=refresh_token", anon_headers(),
                      nlohmann::json{{"refresh_token", token}}.dump(), "application/json");
  };
  // The first refresh rotates the token and answers a new pair.
  const Reply rotated = refresh(account.refresh_token);
  ASSERT_EQ(rotated.status, 200);
  const std::string next = rotated.json()["refresh_token"];
  // Presenting the rotated-out token again is refused as reuse.
  EXPECT_EQ(refresh(account.refresh_token).json()["code"], "refresh_token_already_used");
  // The reuse also ends the session, so even the newer token is now unknown.
  const Reply after = refresh(next);
  EXPECT_EQ(after.status, 400);
  EXPECT_EQ(after.json()["code"], "refresh_token_not_found");
  // The session's access token is rejected as well, with 403.
  EXPECT_EQ(
      stack.send("GET", "/auth/v1/user", bearer_headers(rotated.json()["access_token"])).status,
      403);
}

TEST(Hostile, DownloadsHonourOneByteRange) {
  Stack& stack = Stack::get();
  const Account owner = stack.sign_up("ranger");
  const std::string game = stack.create_game(owner);
  const std::string name = owner.id + "/" + game + "/build-1.zip";
  std::string content;
  // 100 bytes cycling through A to Z.
  for (int i = 0; i < 100; ++i) content.push_back(static_cast<char>('A' + i % 26));
  httplib::Headers upload = with(user_headers(owner), "x-upsert", "true");
  // A build as Windows browsers announce it.
  const Reply stored = stack.send("POST", "/storage/v1/object/game-builds/" + name, upload, content,
                                  "application/octet-stream");
  ASSERT_EQ(stored.status, 200) << stored.text;
  stack.approve(game, name);
  const Reply signed_url =
      stack.send("POST", "/storage/v1/object/sign/game-builds/" + name, user_headers(owner),
                 R"({"expiresIn":3600})", "application/json");
  // The signed URL is relative to the storage API, so /storage/v1 is prefixed.
  const std::string address = "/storage/v1" + signed_url.json()["signedURL"].get<std::string>();
  struct Case {
    const char* range;
    int status;
    std::string body;
    const char* content_range;
  };
  // bytes=-5 means the last five bytes, 95 to 99. An end past 99 is clipped, and a start at 100
  // cannot be satisfied. Two ranges, a reversed range or an unknown unit are ignored, and the
  // whole file is answered without Content-Range.
  const Case cases[] = {
      {"", 200, content, ""},
      {"bytes=0-9", 206, content.substr(0, 10), "bytes 0-9/100"},
      {"bytes=90-", 206, content.substr(90), "bytes 90-99/100"},
      {"bytes=-5", 206, content.substr(95), "bytes 95-99/100"},
      {"bytes=50-500", 206, content.substr(50), "bytes 50-99/100"},
      {"bytes=100-", 416, "", "bytes */100"},
      {"bytes=0-1,5-6", 200, content, ""},
      {"bytes=9-2", 200, content, ""},
      {"lines=1-2", 200, content, ""},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (*c.range) headers.emplace("Range", c.range);
    const Reply reply = stack.send("GET", address, headers);
    EXPECT_EQ(reply.status, c.status) << c.range;
    // A 416 carries no body worth comparing, only its Content-Range.
    if (c.status != 416) {
      EXPECT_EQ(reply.text, c.body) << c.range;
    }
    EXPECT_EQ(reply.header("Content-Range"), c.content_range) << c.range;
  }
  // An If-Range that does not match the stored file makes the range ignored, so the whole file
  // comes back.
  const Reply stale = stack.send("GET", address, {{"Range", "bytes=0-9"}, {"If-Range", "\"old\""}});
  EXPECT_EQ(stale.status, 200);
}

TEST(Hostile, AbandonedUploadsExpireAndAccountsHoldFew) {
  Stack& stack = Stack::get();
  const Account owner = stack.sign_up("hoarder");
  const std::string game = stack.create_game(owner);
  // Uploads expire after 2 s, at most two can be open, and together they can reserve at most 1000
  // bytes.
  BackendProcess strict = service_with(
      {"--upload-expiry", "2", "--max-open-uploads", "2", "--max-reserved-upload-bytes", "1000"});
  // sodium_base64_encoded_len counts the terminating NUL, which pop_back removes.
  auto base64 = [](const std::string& text) {
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
  };
  httplib::Headers tus =
      with(with(user_headers(owner), "Tus-Resumable", "1.0.0"), "x-upsert", "true");
  auto create = [&](std::uint64_t length, int index) {
    const std::string object = owner.id + "/" + game + "/build-" + std::to_string(index) + ".zip";
    httplib::Headers headers = with(tus, "Upload-Length", std::to_string(length));
    headers.emplace("Upload-Metadata", "bucketName " + base64("game-builds") + ",objectName " +
                                           base64(object) + ",contentType " +
                                           base64("application/zip"));
    return stack.send("POST", "/storage/v1/upload/resumable", headers, "", "", strict.port());
  };
  // 400 fits. Adding 700 would reserve 1100 bytes and is refused, while a second 400 makes 800 and
  // fits.
  const Reply first = create(400, 1);
  ASSERT_EQ(first.status, 201) << first.text;
  EXPECT_EQ(create(700, 2).status, 429) << "past the announced bytes of the account";
  ASSERT_EQ(create(400, 3).status, 201);
  // A third open upload is refused even at 10 bytes, because only two may be open.
  const Reply third = create(10, 4);
  EXPECT_EQ(third.status, 429) << "past the number of open uploads";
  EXPECT_EQ(third.json()["error"], "too_many_uploads");
  // Nothing arrives for longer than the expiry: the uploads are gone and make room again.
  const std::string location = first.header("Location");
  EXPECT_EQ(stack.send("HEAD", location, tus, "", "", strict.port()).status, 200);
  // 3.5 s is past the 2 s expiry with nothing sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(stack.send("HEAD", location, tus, "", "", strict.port()).status, 404);
  // Once both 400-byte reservations have expired, 900 bytes fit under the 1000-byte budget.
  EXPECT_EQ(create(900, 5).status, 201);
}

TEST(Hostile, UsageEventsArriveInSmallBatches) {
  Stack& stack = Stack::get();
  const Account owner = stack.sign_up("counted");
  const std::string game = stack.create_game(owner);
  stack.approve(game);
  nlohmann::json events = nlohmann::json::array();
  // 21 events are one over the batch size accepted; removing one leaves 20, which are stored.
  for (int i = 0; i < 21; ++i) events.push_back({{"game_id", game}, {"event_type", "view"}});
  const Reply refused =
      stack.send("POST", "/rest/v1/game_events", anon_headers(), events.dump(), "application/json");
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.json()["code"], "54000");
  events.erase(events.begin());
  EXPECT_EQ(
      stack.send("POST", "/rest/v1/game_events", anon_headers(), events.dump(), "application/json")
          .status,
      201);
}

// Last: the pooled connections all go stale at once.
TEST(Hostile, ZZRequestsSurviveADatabaseRestart) {
  Stack& stack = Stack::get();
  const Account account = stack.sign_up("restart");
  const std::string query = "/rest/v1/games?select=id&limit=1";
  // Three requests first, so the service's pool holds connections that the restart then makes
  // stale.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(stack.send("GET", query, anon_headers()).status, 200);
  stack.restart_database();
  // A read, a user lookup and a password sign-in must each succeed after the restart.
  EXPECT_EQ(stack.send("GET", query, anon_headers()).status, 200);
  EXPECT_EQ(stack.send("GET", "/auth/v1/user", user_headers(account)).status, 200);
  const nlohmann::json body = {{"email", account.email}, {"password", "pw-" + account.email}};
  EXPECT_EQ(stack
                .send("POST", "/auth/v1/token?grant_type=password", anon_headers(), body.dump(),
                      "application/json")
                .status,
            200);
}

}  // namespace
}  // namespace kivora::backend::testing
