// What one account or one client may take: stored bytes within the account's quota, room on the
// disk for plain uploads, sign-ups per address, games and usage events per account and per
// address; sessions that end for every API; sign-up answers that keep taken addresses to
// themselves; and download names that keep the object's own extension.

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <tuple>

#include "backend/auth/tokens.h"
#include "http/harness.h"

namespace kivora::backend::testing {
namespace {

// Takes the headers by value and returns the extended copy, so one base set can feed several
// requests; emplace into httplib's multimap adds a second entry when the name is already present
// rather than replacing it.
httplib::Headers with(httplib::Headers headers, const std::string& name, const std::string& value) {
  headers.emplace(name, value);
  return headers;
}

// A service of its own on the shared database, counting clients as a proxy on 127.0.0.1 reports
// them in X-Forwarded-For; the accounts of the suites all sign up from 127.0.0.1.
struct Service {
  // The caller's options are appended after the defaults, so a suite that passes its own
  // --sign-up-per-address puts it after the 1000000 default. The SignUpsArePacedPerAddress
  // expectations rely on that later value. The immediately invoked lambda builds the argument list
  // inside the initializer.
  explicit Service(const std::vector<std::string>& options)
      : data(temp_dir("kivora-be-hardening")), process(Stack::get().api_conninfo(), data, [&] {
          std::vector<std::string> all{"--trusted-proxy", "127.0.0.1", "--sign-up-per-address",
                                       "1000000"};
          all.insert(all.end(), options.begin(), options.end());
          return all;
        }()) {}
  // The port of this service's own process, not of the shared stack; requests sent without it
  // reach the shared service instead.
  int port() const { return process.port(); }

  std::string data;
  BackendProcess process;
};

// Anonymous headers by default; passing user_headers keeps the bearer token and adds only the
// forwarded address.
httplib::Headers from(const std::string& address, httplib::Headers headers = anon_headers()) {
  return with(std::move(headers), "X-Forwarded-For", address);
}

std::string base64(const std::string& text) {
  // sodium_base64_encoded_len counts the terminating NUL, so "abc" gives a buffer of 5, holding
  // "YWJj" and a NUL.
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL so the string holds only the 4 encoded characters, as the tus metadata values
  // need.
  out.pop_back();
  return out;
}

// The ways of storing bytes, each to `port` as `account` under `name` of the build bucket.
struct Uploader {
  int port;
  Account account;

  // The body goes out whole with its length announced, so the service can weigh the size before
  // reading any byte.
  Reply raw(const std::string& name, const std::string& bytes, bool upsert = true) const {
    return Stack::get().send("POST", "/storage/v1/object/game-builds/" + name,
                             with(user_headers(account), "x-upsert", upsert ? "true" : "false"),
                             bytes, "application/zip", port);
  }
  // A body of unannounced length: the service learns its size only as it arrives.
  Reply chunked(const std::string& name, const std::string& bytes) const {
    httplib::Client client("127.0.0.1", port);
    // Sixty seconds leaves room for the 4 MiB bodies of the disk suite.
    client.set_read_timeout(60);
    // A content provider with no length makes httplib send the body chunked.
    auto answer = client.Post(
        "/storage/v1/object/game-builds/" + name, with(user_headers(account), "x-upsert", "true"),
        [&bytes](std::size_t offset, httplib::DataSink& sink) {
          // Called again with the offset reached; once it passes the end the sink is closed and
          // true ends the body cleanly.
          if (offset >= bytes.size()) {
            sink.done();
            return true;
          }
          // At most 64 << 10 = 65536 bytes per call; a 500-byte body goes out as one piece, and
          // the next call at offset 500 closes the sink.
          const std::size_t piece = std::min<std::size_t>(64 << 10, bytes.size() - offset);
          return sink.write(bytes.data() + offset, piece);
        },
        "application/zip");
    // A failed connection becomes status 0, which no case expects, so it shows up as a failure
    // rather than a crash.
    if (!answer) return Reply{0, "", {}};
    return Reply{answer->status, answer->body, answer->headers};
  }
  Reply multipart(const std::string& name, const std::string& bytes) const {
    const std::string boundary = "----KivoraHardeningBoundary";
    // One file part with an empty field name; the bytes are wrapped in boundary lines, so the
    // request is longer than the object it carries.
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"\"; filename=\"b.zip\""
                             "\r\nContent-Type: application/zip\r\n\r\n" +
                             bytes + "\r\n--" + boundary + "--\r\n";
    return Stack::get().send("POST", "/storage/v1/object/game-builds/" + name,
                             with(user_headers(account), "x-upsert", "true"), body,
                             "multipart/form-data; boundary=" + boundary, port);
  }
  httplib::Headers tus() const {
    // Headers shared by every tus request of this uploader: the protocol version and overwrite
    // allowed.
    return with(with(user_headers(account), "Tus-Resumable", "1.0.0"), "x-upsert", "true");
  }
  Reply create(const std::string& name, std::uint64_t length) const {
    // Upload-Length announces the whole size at creation, before any byte is sent.
    httplib::Headers headers = with(tus(), "Upload-Length", std::to_string(length));
    // Tus metadata is comma-separated pairs of a key, a space and the base64 value, which is why
    // base64 drops its NUL.
    headers.emplace("Upload-Metadata", "bucketName " + base64("game-builds") + ",objectName " +
                                           base64(name) + ",contentType " +
                                           base64("application/zip"));
    return Stack::get().send("POST", "/storage/v1/upload/resumable", headers, "", "", port);
  }
  Reply patch(const std::string& location, const std::string& bytes) const {
    // The whole body in one PATCH starting at offset 0, which completes an upload only when the
    // bytes equal the announced length.
    return Stack::get().send("PATCH", location, with(tus(), "Upload-Offset", "0"), bytes,
                             "application/offset+octet-stream", port);
  }
};

// Checks the storage error body: statusCode is compared as a string, error as the given code, and
// message only for being a string.
void expect_storage_error(const Reply& reply, int status, const std::string& error,
                          const std::string& what) {
  EXPECT_EQ(reply.status, status) << what << ": " << reply.text;
  EXPECT_EQ(reply.json()["statusCode"], std::to_string(status)) << what;
  EXPECT_EQ(reply.json()["error"], error) << what;
  EXPECT_TRUE(reply.json()["message"].is_string()) << what;
}

std::uint64_t stored_bytes(const Account& account) {
  // Sums the size recorded in each object's metadata; coalesce turns the empty sum into 0 for an
  // account with no objects. Only stored rows count, so an unfinished resumable upload adds
  // nothing here.
  return std::stoull(
      Stack::get().sql("select coalesce(sum((metadata->>'size')::bigint), 0) from storage.objects "
                       "where owner_id = $1",
                       {account.id})[0][0]);
}

TEST(Hardening, StoredBytesStayWithinTheAccountQuota) {
  Stack& stack = Stack::get();
  // A quota of 1000 bytes per account on a service of its own.
  Service service({"--storage-quota", "1000"});
  const Account creator = stack.sign_up("quota");
  const Account neighbour = stack.sign_up("neighbour");
  const std::string game = stack.create_game(creator);
  const std::string folder = creator.id + "/" + game + "/";
  const Uploader up{service.port(), creator};
  // Counted before any step, so refused bodies must leave the data folder as they found it.
  const std::size_t writes_before = stack.unfinished_writes(service.data);
  std::string location;
  struct Step {
    const char* what;
    std::function<Reply()> send;
    // Any other status is only compared, with no check of the body.
    int status;  // 413: refused with quota_exceeded
  };
  // Traced against the quota of 1000: 600 stored; 600 + 500 = 1100 is refused whether its length
  // is announced, streamed or wrapped in a form; 600 + 400 = 1000 fits; replacing the 600 with 500
  // leaves 900; announcing 200 would make 1100, announcing 100 reserves up to 1000; then a single
  // byte is 1001; the 100 bytes themselves fill the reservation; a further byte is refused; the
  // neighbour's 600 counts only against its own account.
  const Step steps[] = {
      {"600 bytes", [&] { return up.raw(folder + "a.zip", std::string(600, 'a')); }, 200},
      {"500 more, announced", [&] { return up.raw(folder + "b.zip", std::string(500, 'b')); }, 413},
      {"500 more, unannounced", [&] { return up.chunked(folder + "b.zip", std::string(500, 'b')); },
       413},
      {"500 more, in a form", [&] { return up.multipart(folder + "b.zip", std::string(500, 'b')); },
       413},
      {"400 more", [&] { return up.raw(folder + "b.zip", std::string(400, 'b')); }, 200},
      // The replaced version leaves the count with its replacement.
      {"the 600 replaced by 500", [&] { return up.raw(folder + "a.zip", std::string(500, 'c')); },
       200},
      {"a resumable upload announcing 200", [&] { return up.create(folder + "c.zip", 200); }, 413},
      {"a resumable upload announcing 100",
       [&] {
         Reply reply = up.create(folder + "c.zip", 100);
         // Kept for the later PATCH step, which runs after this one because the steps go in order.
         location = reply.header("Location");
         return reply;
       },
       201},
      // What the unfinished upload announced is spoken for.
      {"one byte more while it is unfinished", [&] { return up.raw(folder + "d.zip", "d"); }, 413},
      {"the unfinished upload's bytes", [&] { return up.patch(location, std::string(100, 'c')); },
       204},
      {"one byte more once full", [&] { return up.chunked(folder + "d.zip", "d"); }, 413},
      {"another account's 600 bytes",
       [&] {
         // A folder of the neighbour's own game, so the upload is its own and not refused for
         // ownership.
         const std::string own = neighbour.id + "/" + stack.create_game(neighbour) + "/a.zip";
         return Uploader{service.port(), neighbour}.raw(own, std::string(600, 'n'));
       },
       200},
  };
  for (const Step& step : steps) {
    const Reply reply = step.send();
    if (step.status == 413) {
      expect_storage_error(reply, 413, "quota_exceeded", step.what);
    } else {
      EXPECT_EQ(reply.status, step.status) << step.what << ": " << reply.text;
    }
  }
  // 400 + 500 + 100 after the replacement and the completed resumable upload.
  EXPECT_EQ(stored_bytes(creator), 1000u);
  EXPECT_EQ(stack.unfinished_writes(service.data), writes_before)
      << "refused bytes were left behind";

  // Uploads racing for the last room: only what fits is stored.
  const Account racer = stack.sign_up("racer");
  // A new account on the same service, so its race starts from 0 of the 1000 bytes.
  const std::string racing = racer.id + "/" + stack.create_game(racer) + "/";
  std::vector<std::future<int>> answers;
  for (int i = 0; i < 6; ++i) {
    // Six concurrent uploads of 300 bytes each: three make 900, and a fourth would make 1200.
    answers.push_back(std::async(std::launch::async, [&, i] {
      return Uploader{service.port(), racer}
          .raw(racing + "r" + std::to_string(i) + ".zip", std::string(300, 'r'))
          .status;
    }));
  }
  int stored = 0;
  for (auto& answer : answers) {
    const int status = answer.get();
    // A race may only succeed or hit the quota; any other status means requests interfered with
    // each other.
    EXPECT_TRUE(status == 200 || status == 413) << status;
    stored += status == 200;
  }
  // Exactly three; more would mean two uploads each saw room that only one of them could have.
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(stored_bytes(racer), 900u);
}

TEST(Hardening, PlainUploadsLeaveTheDiskTheRoomSpokenFor) {
  // With an object store the bytes leave this machine, so a small local disk would test nothing.
  if (object_store()) GTEST_SKIP() << "an object store has no disk of this machine to watch";
  // The service's data folder on a disk of its own, 8 MiB, in a mount namespace of its own (as
  // root of a user namespace when not root already, which keeps the files of its user).
  std::vector<std::string> launcher{"/usr/bin/unshare", "--mount"};
  // Without root, mounting needs a user namespace where the test's user is mapped to root.
  if (::geteuid() != 0) launcher.push_back("--map-root-user");
  std::string probe;
  for (const std::string& part : launcher) probe += part + " ";
  // Runs the same launcher with true to learn whether this machine allows the namespace before
  // relying on it.
  if (std::system((probe + "true 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no mount namespace for a small disk of the test's own";
  }
  Stack& stack = Stack::get();
  const std::string data = temp_dir("kivora-be-small-disk");
  // In sh -c the first argument after the script becomes $0, so data is the mount point; the
  // arguments appended after it become "$@", which the script execs once the 8 MiB tmpfs is
  // mounted.
  launcher.insert(
      launcher.end(),
      {"/bin/sh", "-c", "mount -t tmpfs -o size=8m kivora-test \"$0\" && exec \"$@\"", data});
  BackendProcess service(stack.api_conninfo(), data, {}, true, launcher);
  const Account creator = stack.sign_up("disk");
  const std::string folder = creator.id + "/" + stack.create_game(creator) + "/";
  const Uploader up{service.port(), creator};
  // 1 << 20 = 1048576 bytes.
  constexpr std::size_t kMiB = 1 << 20;
  std::string location;
  struct Step {
    const char* what;
    std::function<Reply()> send;
    int status;  // 507: refused with insufficient_storage
  };
  // On the 8 MiB disk, the 5 MiB announced by the resumable upload is spoken for, so 4 MiB more is
  // refused in all three forms while 100 KiB (100 << 10 = 102400 bytes) fits; cancelling the
  // resumable upload frees its 5 MiB and the same 4 MiB then fits.
  const Step steps[] = {
      {"a resumable upload announcing 5 MiB",
       [&] {
         Reply reply = up.create(folder + "big.zip", 5 * kMiB);
         // The Location of the created upload, used to cancel it with DELETE.
         location = reply.header("Location");
         return reply;
       },
       201},
      {"4 MiB announced", [&] { return up.raw(folder + "a.zip", std::string(4 * kMiB, 'a')); },
       507},
      {"4 MiB unannounced",
       [&] { return up.chunked(folder + "a.zip", std::string(4 * kMiB, 'a')); }, 507},
      {"4 MiB in a form",
       [&] { return up.multipart(folder + "a.zip", std::string(4 * kMiB, 'a')); }, 507},
      {"100 KiB", [&] { return up.raw(folder + "small.zip", std::string(100 << 10, 's')); }, 200},
      {"the resumable upload cancelled",
       [&] { return stack.send("DELETE", location, up.tus(), "", "", service.port()); }, 204},
      {"4 MiB unannounced once it is gone",
       [&] { return up.chunked(folder + "a.zip", std::string(4 * kMiB, 'a')); }, 200},
  };
  for (const Step& step : steps) {
    const Reply reply = step.send();
    if (step.status == 507) {
      expect_storage_error(reply, 507, "insufficient_storage", step.what);
    } else {
      EXPECT_EQ(reply.status, step.status) << step.what << ": " << reply.text;
    }
  }
}

TEST(Hardening, SignUpsArePacedPerAddress) {
  Stack& stack = Stack::get();
  Service service({"--sign-up-per-address", "3"});
  // Static so that every call of the lambda makes a new address, however many cases run.
  static int count = 0;
  auto sign_up = [&](const std::string& address, const std::string& email = "",
                     const std::string& password = "pw-123456") {
    const nlohmann::json body = {
        {"email",
         email.empty() ? "paced-" + std::to_string(++count) + "@tests.kivora.local" : email},
        {"password", password}};
    return stack.send("POST", "/auth/v1/signup", from(address), body.dump(), "application/json",
                      service.port());
  };
  // Signed up on the shared service, so its address is taken without spending this service's
  // allowance.
  const Account taken = stack.sign_up("taken");
  // A bucket refills as time passes: on a loaded machine a refusal may come an attempt late.
  auto refused_after = [&](const std::function<Reply(int)>& attempt) {
    for (int i = 0; i < 6; ++i) {
      const Reply reply = attempt(i);
      if (reply.status == 429) {
        EXPECT_EQ(reply.json()["code"], "over_request_rate_limit");
        EXPECT_FALSE(reply.header("Retry-After").empty());
        return i;
      }
    }
    return -1;
  };
  struct Case {
    const char* what;
    std::function<Reply(int)> attempt;
  };
  const Case cases[] = {
      {"new accounts", [&](int) { return sign_up("10.22.0.1"); }},
      {"refused attempts count too",
       [&](int i) {
         // An invalid address, a short password and a taken address each fail; the case expects
         // these failures to use up the address's allowance like accepted sign-ups.
         if (i == 0) return sign_up("10.22.0.2", "not-an-address");
         if (i == 1) return sign_up("10.22.0.2", "", "short");
         if (i == 2) return sign_up("10.22.0.2", taken.email);
         return sign_up("10.22.0.2");
       }},
      // The client's own X-Forwarded-For entries come before the proxy's, and prove nothing.
      {"forged forwarding entries",
       [&](int i) { return sign_up("10.22.9." + std::to_string(i) + ", 10.22.0.3"); }},
  };
  for (const Case& c : cases) {
    const int refused = refused_after(c.attempt);
    // With 3 allowed, attempts 0 to 2 pass and attempt 3 is refused; 4 is tolerated for a refill
    // between attempts, and -1 fails here.
    EXPECT_GE(refused, 3) << c.what;
    EXPECT_LE(refused, 4) << c.what;
  }
  EXPECT_EQ(sign_up("10.22.0.4").status, 200) << "another address is not held back";
}

TEST(Hardening, GamesPerAccountAreCappedPerDay) {
  Stack& stack = Stack::get();
  // The cases below show a cap of three games for the account.
  const TriggerArguments cap("games", "'games', '3', '', '1 day', 'games'");
  const Account creator = stack.sign_up("prolific");
  const Account other = stack.sign_up("steady");
  auto submit = [&](const Account& account, int rows) {
    nlohmann::json body = nlohmann::json::array();
    // Static so each row of every submission gets a slug used nowhere else.
    static int slug = 0;
    for (int i = 0; i < rows; ++i) {
      body.push_back({{"title", "Jeu"},
                      {"slug", "cap-" + std::to_string(++slug)},
                      {"developer_id", account.id},
                      {"status", "pending"}});
    }
    return stack.send("POST", "/rest/v1/games", user_headers(account), body.dump(),
                      "application/json");
  };
  auto count = [&](const Account& account) {
    return stack.sql("select count(*) from public.games where developer_id = $1",
                     {account.id})[0][0];
  };
  struct Case {
    const char* what;
    const Account& account;
    int rows;
    int status;
  };
  // Two fit under three; two more would make four, so the whole statement is refused; one then
  // makes three; a fourth is refused; another account starts from zero.
  const Case cases[] = {
      {"two games", creator, 2, 201},
      {"two more at once, past the cap", creator, 2, 429},
      {"the third", creator, 1, 201},
      {"a fourth", creator, 1, 429},
      {"another account's first", other, 1, 201},
  };
  for (const Case& c : cases) {
    const Reply reply = submit(c.account, c.rows);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.text;
    if (c.status == 429) {
      EXPECT_EQ(reply.json()["code"], "over_request_rate_limit") << c.what;
      EXPECT_TRUE(reply.json()["message"].is_string()) << c.what;
    }
  }
  // Three, not four: the refused two-row statement stored neither row.
  EXPECT_EQ(count(creator), "3") << "a refused statement adds nothing";
  // Seeding and moderation by the database's owner are not limited.
  stack.sql(
      "insert into public.games (developer_id, title, slug) "
      "select $1, 'Seed', 'seed-cap-' || n from generate_series(1, 5) n",
      {creator.id});
  EXPECT_EQ(count(creator), "8");
}

TEST(Hardening, UsageEventsArePacedPerAddressAndPerAccount) {
  Stack& stack = Stack::get();
  const TriggerArguments pace("game_events", "'usage_events', '5', '8', '1 hour', 'usage events'");
  Service service({});
  const Account owner = stack.sign_up("watched");
  const Account fan = stack.sign_up("fan");
  const Account other_fan = stack.sign_up("other-fan");
  const std::string game = stack.create_game(owner);
  stack.approve(game);
  // Posts the given number of view events for the approved game as one array, to this test's
  // service.
  auto record = [&](const httplib::Headers& headers, int events) {
    nlohmann::json body = nlohmann::json::array();
    for (int i = 0; i < events; ++i) body.push_back({{"game_id", game}, {"event_type", "view"}});
    return stack.send("POST", "/rest/v1/game_events", headers, body.dump(), "application/json",
                      service.port());
  };
  // Counting from here keeps the final check to the events this test recorded.
  const std::string before =
      stack.sql("select count(*) from public.game_events where game_id = $1", {game})[0][0];
  struct Case {
    const char* what;
    httplib::Headers headers;
    int events;
    int status;
  };
  const Case cases[] = {
      {"a visitor's first five", from("10.23.0.1"), 5, 201},
      {"three more from the address", from("10.23.0.1"), 3, 201},
      {"one past the address's eight", from("10.23.0.1"), 1, 429},
      {"the same through a forged forwarding entry", from("10.23.7.7, 10.23.0.1"), 1, 429},
      {"another address", from("10.23.0.2"), 1, 201},
      {"an account's five", from("10.23.0.3", user_headers(fan)), 5, 201},
      {"one past the account's five", from("10.23.0.3", user_headers(fan)), 1, 429},
      {"the account from another address", from("10.23.0.4", user_headers(fan)), 1, 429},
      {"another account from the first account's address",
       from("10.23.0.3", user_headers(other_fan)), 3, 201},
      {"past that address's eight", from("10.23.0.3", user_headers(other_fan)), 1, 429},
      // A batch larger than what is left is refused whole, and costs nothing.
      {"a visitor's six", from("10.23.0.5"), 6, 201},
      {"three, past what is left", from("10.23.0.5"), 3, 429},
      {"the two left", from("10.23.0.5"), 2, 201},
  };
  int recorded = 0;
  for (const Case& c : cases) {
    const Reply reply = record(c.headers, c.events);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.text;
    if (c.status == 429) {
      EXPECT_EQ(reply.json()["code"], "over_request_rate_limit") << c.what;
    }
    // Only accepted batches count: 5 + 3 + 1 + 5 + 3 + 6 + 2 = 25 events in all.
    if (c.status == 201) recorded += c.events;
  }
  EXPECT_EQ(std::stoi(stack.sql("select count(*) from public.game_events where game_id = $1",
                                {game})[0][0]),
            std::stoi(before) + recorded);
}

TEST(Hardening, EndedSessionsAreRefusedEverywhere) {
  Stack& stack = Stack::get();
  // A service that asks the database for every token, for sessions ended behind its back.
  Service uncached({"--session-cache", "0"});
  struct Ending {
    const char* what;
    int port;  // where the ended session is then used
    // Ends the session of `account`'s token (which the service has seen open); answers whether
    // another session of the account should still be accepted.
    std::function<bool(const Account& account, const Account& other_session)> end;
  };
  auto logout = [&](const Account& account, const std::string& scope) {
    return stack.send("POST", "/auth/v1/logout?scope=" + scope, user_headers(account), "",
                      "application/json;charset=UTF-8");
  };
  // Endings through logout or refresh go to the shared service; endings made in the database are
  // then used on the uncached one, which cannot have remembered the session.
  const Ending endings[] = {
      {"signed out everywhere", stack.port(),
       [&](const Account& account, const Account&) {
         // Global scope ends every session of the account, so false: the second session must be
         // refused too.
         EXPECT_EQ(logout(account, "global").status, 204);
         return false;
       }},
      {"signed out here", stack.port(),
       [&](const Account& account, const Account&) {
         EXPECT_EQ(logout(account, "local").status, 204);
         return true;
       }},
      {"signed out by another session", stack.port(),
       [&](const Account&, const Account& other_session) {
         // The other session ends all sessions but its own, which includes the account's first
         // one; the other session stays, so true.
         EXPECT_EQ(logout(other_session, "others").status, 204);
         return true;
       }},
      {"refresh token used twice", stack.port(),
       [&](const Account& account, const Account&) {
         auto refresh = [&](const std::string& token) {
           return stack.send("POST", "/auth/v1/token?grant_type=refresh_token", anon_headers(),
                             nlohmann::json{{"refresh_token", token}}.dump(), "application/json");
         };
         // The first refresh succeeds and the second use of the same token is refused; the
         // requests below then expect the account's access token to be refused as well.
         EXPECT_EQ(refresh(account.refresh_token).status, 200);
         EXPECT_EQ(refresh(account.refresh_token).status, 400);
         return true;
       }},
      {"past its end", uncached.port(),
       [&](const Account& account, const Account&) {
         // Moves only the session named in the access token's session_id claim into the past,
         // leaving the second session open.
         stack.sql(
             "update auth.sessions set not_after = now() - interval '1 second' "
             "where user_id = $1 and id::text = $2",
             {account.id, verify_token(account.access_token, kSecret, unix_now())
                              ->at("session_id")
                              .get<std::string>()});
         return true;
       }},
      {"the account deleted", uncached.port(),
       [&](const Account& account, const Account&) {
         stack.sql("delete from auth.users where id = $1", {account.id});
         return false;
       }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    // A fresh account for each ending, so no ending sees a session another one already closed.
    const Account account = stack.sign_up("ending");
    const std::string game = stack.create_game(account);
    const std::string folder = account.id + "/" + game + "/";
    const Uploader up{ending.port, account};
    // Created while the session is open, so that continuing it later tests an upload begun before
    // the session ended.
    const Reply unfinished = up.create(folder + "late.zip", 10);
    ASSERT_EQ(unfinished.status, 201) << unfinished.text;
    // A second session of the same account.
    const Reply second = stack.send(
        "POST", "/auth/v1/token?grant_type=password", anon_headers(),
        nlohmann::json{{"email", account.email}, {"password", "pw-" + account.email}}.dump(),
        "application/json");
    ASSERT_EQ(second.status, 200);
    const Account other_session{account.id, account.email, second.json()["access_token"],
                                second.json()["refresh_token"]};
    struct Request {
      const char* what;
      std::function<Reply(const Account&)> send;
      int refused;  // the status once the session has ended
    };
    auto at = [&](const std::string& method, const std::string& path, const Account& caller,
                  const std::string& body = "", const std::string& type = "") {
      return stack.send(method, path, user_headers(caller), body, type, ending.port);
    };
    // The upload comes before signing and downloading, so x.zip exists when those run with the
    // session still open.
    const Request requests[] = {
        {"read rows", [&](const Account& a) { return at("GET", "/rest/v1/games?select=id", a); },
         401},
        {"write rows",
         [&](const Account& a) {
           return at("PATCH", "/rest/v1/games?id=eq." + game, a, R"({"title":"Changé"})",
                     "application/json");
         },
         401},
        {"upload",
         [&](const Account& a) {
           return Uploader{ending.port, a}.raw(folder + "x.zip", "PK");
         },
         403},
        {"sign an address",
         [&](const Account& a) {
           return at("POST", "/storage/v1/object/sign/game-builds/" + folder + "x.zip", a,
                     R"({"expiresIn":60})", "application/json");
         },
         403},
        {"download as the account",
         [&](const Account& a) {
           return at("GET", "/storage/v1/object/authenticated/game-builds/" + folder + "x.zip", a);
         },
         403},
        {"start a resumable upload",
         [&](const Account& a) {
           return Uploader{ending.port, a}.create(folder + "y.zip", 4);
         },
         403},
        {"continue a resumable upload",
         [&](const Account& a) {
           return Uploader{ending.port, a}.patch(unfinished.header("Location"), "01234");
         },
         403},
        {"read the account", [&](const Account& a) { return at("GET", "/auth/v1/user", a); }, 403},
    };
    // Seen open first, so that a remembered answer would show.
    for (const Request& request : requests) {
      // Skipped while open: its five bytes to an upload announcing ten would not finish it, and it
      // must still be refused after the ending.
      if (std::string(request.what) == "continue a resumable upload") continue;
      const Reply reply = request.send(account);
      EXPECT_LT(reply.status, 300) << request.what << " before: " << reply.text;
    }
    const bool other_kept = ending.end(account, other_session);
    for (const Request& request : requests) {
      const Reply reply = request.send(account);
      EXPECT_EQ(reply.status, request.refused) << request.what << ": " << reply.text;
      // The REST API answers 401 with PGRST301, the auth user endpoint 403 with session_not_found,
      // and storage 403 with statusCode "403".
      if (request.refused == 401) {
        EXPECT_EQ(reply.json()["code"], "PGRST301") << request.what;
      } else if (std::string(request.what) == "read the account") {
        EXPECT_EQ(reply.json()["code"], "session_not_found");
      } else {
        EXPECT_EQ(reply.json()["statusCode"], "403") << request.what;
      }
    }
    const Reply kept = at("GET", "/rest/v1/games?select=id", other_session);
    // Whether the second session survives depends on the ending, as its end function answered.
    EXPECT_EQ(kept.status, other_kept ? 200 : 401) << "the other session: " << kept.text;
  }
  // Tokens this service signs always name their session; one without could never end.
  const Account account = stack.sign_up("sessionless");
  auto claims = verify_token(account.access_token, kSecret, unix_now());
  ASSERT_TRUE(claims);
  // Re-signed with the same secret but without session_id, so only the missing session claim can
  // be the reason for the refusal.
  claims->erase("session_id");
  const Reply sessionless =
      stack.send("GET", "/rest/v1/games?select=id", bearer_headers(sign_token(*claims, kSecret)));
  EXPECT_EQ(sessionless.status, 401) << sessionless.text;
}

TEST(Hardening, TakenAddressesSignUpLikeNewOnesWhenConfirmationIsRequired) {
  Stack& stack = Stack::get();
  // Requires email confirmation, so a sign-up returns a user without a session.
  Service confirming({"--require-email-confirmation"});
  // Signed up on the shared service, where its display name is expected to be "known".
  const Account confirmed = stack.sign_up("known");
  auto sign_up = [&](int port, const std::string& email, const nlohmann::json& data) {
    const nlohmann::json body = {{"email", email}, {"password", "another-pw"}, {"data", data}};
    return stack.send("POST", "/auth/v1/signup", anon_headers(), body.dump(), "application/json",
                      port);
  };
  const nlohmann::json data = {{"display_name", "Curieux"}};
  const Reply unconfirmed = sign_up(confirming.port(), "waiting@tests.kivora.local", data);
  ASSERT_EQ(unconfirmed.status, 200);
  // The shape of an answer: its status, its headers' names, its fields and their types.
  auto shape = [](const Reply& reply) {
    std::set<std::string> names;
    for (const auto& [name, value] : reply.headers) {
      if (name != "Date" && name != "Content-Length") names.insert(name);
    }
    const nlohmann::json body = reply.json();
    std::map<std::string, std::string> fields;
    // Only top-level field names and JSON type names, so two users compare equal although their
    // values differ.
    for (auto it = body.begin(); it != body.end(); ++it) fields[it.key()] = it->type_name();
    return std::make_tuple(reply.status, names, fields);
  };
  // A truly new address gives the reference every taken address must match.
  const Reply fresh = sign_up(confirming.port(), "fresh@tests.kivora.local", data);
  ASSERT_EQ(fresh.status, 200) << fresh.text;
  struct Case {
    const char* what;
    std::string email;
    std::string real_id;
  };
  const Case cases[] = {
      {"a confirmed account's address", confirmed.email, confirmed.id},
      {"the same in capitals", "KNOWN-" + confirmed.email.substr(6), confirmed.id},
      {"an unconfirmed account's address", "waiting@tests.kivora.local", unconfirmed.json()["id"]},
  };
  for (const Case& c : cases) {
    const Reply reply = sign_up(confirming.port(), c.email, data);
    EXPECT_EQ(shape(reply), shape(fresh)) << c.what << ": " << reply.text;
    const auto user = reply.json();
    // A different id each time, so the answer reveals no existing account.
    EXPECT_NE(user["id"], c.real_id) << c.what;
    EXPECT_EQ(user["email"], c.email == confirmed.email || c.email.starts_with("KNOWN")
                                 ? confirmed.email
                                 : c.email)
        << c.what;
    EXPECT_EQ(user["user_metadata"], data) << c.what;
    EXPECT_TRUE(user["email_confirmed_at"].is_null()) << c.what;
    EXPECT_TRUE(user["confirmation_sent_at"].is_string()) << c.what;
  }
  // Nothing changed for the account that has the address.
  EXPECT_EQ(stack.sql("select raw_user_meta_data->>'display_name' from auth.users where id = $1",
                      {confirmed.id})[0][0],
            "known");
  // The account's own password still works, so the sign-up's another-pw was not applied either.
  const nlohmann::json own = {{"email", confirmed.email}, {"password", "pw-" + confirmed.email}};
  EXPECT_EQ(stack
                .send("POST", "/auth/v1/token?grant_type=password", anon_headers(), own.dump(),
                      "application/json")
                .status,
            200);
  // Where a new account gets a session at once, a taken address cannot pass for a new one.
  EXPECT_EQ(sign_up(stack.port(), confirmed.email, data).json()["code"], "user_already_exists");
}

TEST(Hardening, DownloadNamesKeepTheObjectsOwnExtension) {
  Stack& stack = Stack::get();
  const Account creator = stack.sign_up("named");
  const std::string game = stack.create_game(creator);
  const std::string name = creator.id + "/" + game + "/cover-0-1.png";
  // The eight-byte PNG signature followed by a few bytes; the length is given so the literal is
  // taken exactly.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  ASSERT_EQ(stack
                .send("POST", "/storage/v1/object/game-media/" + name, user_headers(creator), png,
                      "image/png")
                .status,
            200);
  struct Case {
    const char* download;  // percent-encoded, as in the address
    const char* plain;     // the quoted file name
  };
  // The object's extension, here .png, is always added; other dots become underscores; path parts
  // are dropped down to the last component; invisible and control characters are removed along
  // with a leading dot; a colon becomes an underscore; a name reserved on Windows gets an
  // underscore; and a name left empty falls back to the object's own name.
  const Case cases[] = {
      {"", "cover-0-1.png"},
      {"Affiche.png", "Affiche.png"},
      {"Setup.exe", "Setup_exe.png"},
      {"a.html", "a_html.png"},
      {"Affiche.PNG", "Affiche.png"},
      {"..%2F..%2Fetc%2Fpasswd", "passwd.png"},
      {"C%3A%5CWindows%5Cevil.bat", "evil_bat.png"},
      {"Jeu%E2%80%AEgnp.exe", "Jeugnp_exe.png"},  // a right-to-left override
      {"%E2%80%8B.bashrc", "bashrc.png"},         // a zero-width space, then a leading dot
      {"%0D%0AX-Injected%3A%201", "X-Injected_ 1.png"},
      {"CON", "CON_.png"},
      {"...", "cover-0-1.png"},
  };
  for (const Case& c : cases) {
    const std::string path =
        "/storage/v1/object/public/game-media/" + name + "?download=" + c.download;
    const Reply reply = stack.send("GET", path, {});
    EXPECT_EQ(reply.status, 200) << c.download;
    const std::string disposition = reply.header("Content-Disposition");
    EXPECT_NE(disposition.find(std::string("filename=\"") + c.plain + "\""), std::string::npos)
        << c.download << ": " << disposition;
    // The CR LF in one case must not start a header of its own.
    EXPECT_EQ(reply.header("X-Injected"), "") << c.download;
  }
  // The signed address of a private object keeps to the same rule.
  const std::string build = creator.id + "/" + game + "/build-1.zip";
  ASSERT_EQ(stack
                .send("POST", "/storage/v1/object/game-builds/" + build, user_headers(creator),
                      "PK", "application/zip")
                .status,
            200);
  const Reply sign = stack.send("POST", "/storage/v1/object/sign/game-builds/" + build,
                                user_headers(creator), R"({"expiresIn":60})", "application/json");
  // signedURL already carries its query, so the download name is added with an ampersand after the
  // /storage/v1 prefix.
  const Reply signed_download = stack.send(
      "GET", "/storage/v1" + sign.json()["signedURL"].get<std::string>() + "&download=Setup.exe",
      {});
  // The private build keeps .zip, with the requested .exe turned into part of the name.
  EXPECT_NE(signed_download.header("Content-Disposition").find("filename=\"Setup_exe.zip\""),
            std::string::npos)
      << signed_download.header("Content-Disposition");
}

}  // namespace
}  // namespace kivora::backend::testing
