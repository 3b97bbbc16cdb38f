/*
 * Brings up one shared test stack per test binary: a throw-away PostgreSQL cluster started through
 * scripts/pg-cluster with the schema applied, a kivora-backend child process pointed at it, and a
 * two-connection Pool that tests use for SQL with owner rights. main registers StackEnvironment,
 * whose SetUp calls Stack::start and whose TearDown calls Stack::stop, and every test reaches the
 * same Stack through Stack::get. When KIVORA_TEST_OBJECT_STORE is set, object_store() reads that
 * cluster's s3.env once and draws a random bucket name. Both the service launch and the blob
 * checks then use that bucket instead of the data folder.
 */
#include "http/harness.h"

#include "backend/s3/client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace kivora::backend::testing {
namespace {

// Runs a shell command and answers its standard output. A non-zero status from pclose throws, with
// the captured output in the message. Trailing newlines and carriage returns are stripped so the
// output can be used as one value, such as the conninfo that start reads.
std::string run_command(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[4096];
  while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command + "\n" + out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Wraps text in single quotes for the shell. Each embedded quote becomes '\'' (close the quote,
// add an escaped quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// mkdtemp replaces the six X's in the buffer and creates the directory, so the string it rewrote
// is the created path; each call gives a new folder.
std::string temp_dir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The location is the endpoint and the bucket joined by a slash, which is the same form that
// blob_keys and unfinished_writes pass to s3::parse_location.
std::vector<std::string> ObjectStoreSettings::options() const {
  return {"--object-store", endpoint + "/" + bucket, "--object-store-key", access_key,
          "--object-store-secret", secret_key};
}

// The function-local static is initialised on the first call only, so s3.env is read once and one
// random bucket holds for the whole run. An unset or empty variable gives an empty optional, and a
// folder without s3.env throws.
const std::optional<ObjectStoreSettings>& object_store() {
  static const std::optional<ObjectStoreSettings> settings = [] {
    const char* folder = std::getenv("KIVORA_TEST_OBJECT_STORE");
    if (folder == nullptr || *folder == '\0') return std::optional<ObjectStoreSettings>();
    std::ifstream in(std::string(folder) + "/s3.env");
    if (!in) throw std::runtime_error(std::string("no object store in ") + folder);
    ObjectStoreSettings made;
    std::string line;
    // Each line splits at its first '='. A line without one gives an empty value, unknown names
    // are ignored, and a later line with the same name overwrites an earlier one.
    while (std::getline(in, line)) {
      const std::size_t equals = line.find('=');
      const std::string name = line.substr(0, equals);
      const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
      if (name == "S3_ENDPOINT") made.endpoint = value;
      if (name == "S3_ACCESS_KEY") made.access_key = value;
      if (name == "S3_SECRET_KEY") made.secret_key = value;
    }
    // A bucket of this run's own: suites may share the cluster.
    unsigned char random[6];
    // Six random bytes, each written as two lowercase hex digits, give a 12-character suffix; a
    // byte 0xa7 adds "a7". libsodium must already be initialised, which start does first.
    randombytes_buf(random, sizeof random);
    made.bucket = "kivora-test-";
    for (unsigned char c : random) {
      static constexpr char kHex[] = "0123456789abcdef";
      made.bucket += kHex[c >> 4];
      made.bucket += kHex[c & 0x0f];
    }
    return std::optional<ObjectStoreSettings>(made);
  }();
  return settings;
}

// The command line is the launcher's words, then the binary and its flags. Port 0 lets the service
// pick a free port, which the constructor reads back from the first line the service writes to
// standard output.
BackendProcess::BackendProcess(const std::string& conninfo, const std::string& data_dir,
                               const std::vector<std::string>& extra, bool given_keys,
                               const std::vector<std::string>& launcher) {
  std::vector<std::string> arguments = launcher;
  arguments.insert(arguments.end(),
                   {KIVORA_BACKEND_BINARY, "--port", "0", "--data", data_dir, "--db", conninfo});
  if (object_store()) {
    const auto store = object_store()->options();
    arguments.insert(arguments.end(), store.begin(), store.end());
  }
  if (given_keys) {
    // With the fixed secret and key, tokens and the apikey header built from kSecret and kKey are
    // ones the service accepts.
    arguments.insert(arguments.end(), {"--jwt-secret", kSecret, "--publishable-key", kKey});
  }
  // Extra options come last, after the object-store and key flags.
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // argv points into the strings of arguments, so arguments must outlive posix_spawn; the null
  // entry ends the list.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output becomes the pipe's write end and the read end is closed, so only
  // the parent reads from it.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its own copy of the write end. Without this, read would never see end of
  // file if the child exited before printing anything.
  close(out[1]);
  if (spawned != 0) throw std::runtime_error("cannot start kivora-backend");

  // The service prints its address once it listens; reading it is the wait.
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  // The port is the text after the last colon, so a line ending in ":43117" gives 43117. A line
  // without "listening on" throws and shows what was printed.
  const std::size_t colon = line.rfind(':');
  if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
    throw std::runtime_error("kivora-backend did not start: " + line);
  }
  // stoi throws if the text after the colon does not start with a number.
  port_ = std::stoi(line.substr(colon + 1));
}

// SIGTERM asks the service to end, and waitpid reaps it so no zombie remains. A pid_ of -1 means
// the process never started or kill_now has already reaped it.
BackendProcess::~BackendProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

// SIGKILL gives the process no chance to clean up, which leaves unfinished writes behind as a
// crash would. Setting pid_ to -1 afterwards makes the destructor do nothing.
void BackendProcess::kill_now() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Answers one value stored under name, or an empty string when the header is absent, which tests
// compare against directly.
std::string Reply::header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

// The one Stack of the process, created on first use and shared by every suite.
Stack& Stack::get() {
  static Stack stack;
  return stack;
}

// The order is required. libsodium is initialised before object_store() draws its random bytes.
// The cluster must print its conninfo before apply.sh can load the schema, and the service starts
// only once that schema is in place.
void Stack::start() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  cluster_dir_ = temp_dir("kivora-be-pg");
  data_dir_ = temp_dir("kivora-be-data");
  const std::string source = KIVORA_SOURCE_DIR;
  // pg-cluster start prints the owner's conninfo as its only output; PG_FSYNC=off is passed to it
  // in its environment.
  conninfo_ = run_command("PG_FSYNC=off " + shell_quote(source + "/scripts/pg-cluster") +
                          " start " + shell_quote(cluster_dir_));
  run_command(shell_quote(source + "/supabase/apply.sh") + " " + shell_quote(conninfo_));
  // Every account of the suites signs up from this one address.
  backend_ = std::make_unique<BackendProcess>(api_conninfo(), data_dir_,
                                              std::vector<std::string>{"--sign-up-per-address",
                                                                       "1000000"});
  // Two connections for the tests' own SQL, separate from those the service opens with
  // api_conninfo.
  pool_ = std::make_unique<Pool>(conninfo_, 2);
}

// The pool is dropped before the stop so that none of its connections stay open across it. The
// service keeps running and must reconnect by itself, and conninfo_ is reused, so the restarted
// cluster must answer at the same address.
void Stack::restart_database() {
  const std::string cluster = shell_quote(std::string(KIVORA_SOURCE_DIR) + "/scripts/pg-cluster");
  pool_.reset();
  run_command(cluster + " stop " + shell_quote(cluster_dir_));
  run_command("PG_FSYNC=off " + cluster + " start " + shell_quote(cluster_dir_));
  pool_ = std::make_unique<Pool>(conninfo_, 2);
}

// Runs from TearDown and also after a failed start, so each step copes with a half-built stack.
// The service stops before the database, the stop command's output and status are discarded, and
// removal errors go into an ignored error_code.
void Stack::stop() {
  backend_.reset();
  pool_.reset();
  // An empty cluster_dir_ means start failed before creating anything, so there is nothing to stop
  // or remove.
  if (!cluster_dir_.empty()) {
    std::system(("'" + std::string(KIVORA_SOURCE_DIR) + "/scripts/pg-cluster' stop " +
                 shell_quote(cluster_dir_) + " >/dev/null 2>&1")
                    .c_str());
    std::error_code ignored;
    std::filesystem::remove_all(cluster_dir_, ignored);
    std::filesystem::remove_all(data_dir_, ignored);
  }
}

// With an object store, lists the keys under prefix in this run's bucket. Otherwise it walks
// data_dir_/prefix and answers each regular file's path relative to the data folder, so
// data_dir_/objects/ab/cd gives objects/ab/cd.
std::vector<std::string> Stack::blob_keys(const std::string& prefix) {
  std::vector<std::string> keys;
  if (object_store()) {
    s3::Client client(*s3::parse_location(object_store()->endpoint + "/" + object_store()->bucket),
                      s3::Credentials{object_store()->access_key, object_store()->secret_key});
    auto listed = client.list(prefix, [&](const s3::Listed& item) { keys.push_back(item.key); });
    if (!listed) throw std::runtime_error("cannot list the bucket: " + listed.error().text());
    return keys;
  }
  const std::filesystem::path root = data_dir_;
  std::error_code error;
  // Any iteration error, including a prefix folder that does not exist, ends the walk quietly and
  // answers the keys found so far.
  for (auto entry = std::filesystem::recursive_directory_iterator(root / prefix, error);
       !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    if (entry->is_regular_file()) {
      keys.push_back(std::filesystem::relative(entry->path(), root).string());
    }
  }
  return keys;
}

// In the bucket, counts multipart uploads whose version, the key's last path segment, has no row
// in storage.resumable_uploads. On disk, it counts every entry of the chosen data folder's tmp
// directory.
std::size_t Stack::unfinished_writes(const std::string& data_dir) {
  if (object_store()) {
    s3::Client client(*s3::parse_location(object_store()->endpoint + "/" + object_store()->bucket),
                      s3::Credentials{object_store()->access_key, object_store()->secret_key});
    auto uploads = client.multipart_uploads();
    if (!uploads) throw std::runtime_error("cannot list uploads: " + uploads.error().text());
    std::size_t count = 0;
    for (const auto& [key, id] : *uploads) {
      // For a key without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole key is
      // taken as the version.
      const std::string version = key.substr(key.rfind('/') + 1);
      // empty() converts to 1 when no row matches, so each upload that no row accounts for adds
      // one.
      count += sql("select 1 from storage.resumable_uploads where version = $1", {version}).empty();
    }
    return count;
  }
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator((data_dir.empty() ? data_dir_ : data_dir) + "/tmp")) {
    ++count;
  }
  return count;
}

std::string Stack::api_conninfo() const {
  // The service's login can only become anon or authenticated; later keywords win.
  return conninfo_ + " user=authenticator";
}

// Uses a new client for each call; port 0 means the shared service. Only the given headers go out,
// plus Content-Type when it is non-empty. A transport failure, such as a refused connection or a
// 60 s read timeout, throws instead of answering a status.
Reply Stack::send(const std::string& method, const std::string& path,
                  const httplib::Headers& headers, const std::string& body,
                  const std::string& content_type, int port) {
  httplib::Client client("127.0.0.1", port == 0 ? this->port() : port);
  client.set_url_encode(false);  // paths go out exactly as written
  client.set_read_timeout(60);
  httplib::Request request;
  request.method = method;
  request.path = path;
  request.headers = headers;
  request.body = body;
  if (!content_type.empty()) request.set_header("Content-Type", content_type);
  auto result = client.send(request);
  if (!result) throw std::runtime_error(method + " " + path + ": no answer");
  return Reply{result->status, result->body, result->headers};
}

// Borrows one of the pool's two connections for the statement. A failed acquire or statement
// throws with the database's message, and every value comes back as text, row by row and column by
// column.
std::vector<std::vector<std::string>> Stack::sql(const std::string& statement,
                                                 const std::vector<Param>& params) {
  auto lease = pool_->acquire();
  if (!lease) throw std::runtime_error(lease.error().message);
  auto rows = (*lease)->exec(statement, params);
  if (!rows) throw std::runtime_error(statement + ": " + rows.error().message);
  std::vector<std::vector<std::string>> out;
  for (int row = 0; row < rows->size(); ++row) {
    std::vector<std::string> values;
    for (int column = 0; column < rows->columns(); ++column)
      values.push_back(rows->get(row, column));
    out.push_back(std::move(values));
  }
  return out;
}

Account Stack::sign_up(const std::string& label) {
  const std::string email = label + "-" + std::to_string(++accounts_) + "@tests.kivora.local";
  const nlohmann::json body = {
      {"email", email},
      {"password", "pw-" + email},
      {"data", {{"display_name", label}, {"studio_name", label + " studio"}}}};
  const Reply reply =
      send("POST", "/auth/v1/signup", anon_headers(), body.dump(), "application/json");
  if (reply.status != 200) throw std::runtime_error("sign-up failed: " + reply.text);
  const auto session = reply.json();
  // The user id and both tokens are read from the session JSON of the sign-up answer.
  return Account{session["user"]["id"], email, session["access_token"], session["refresh_token"]};
}

void Stack::make_admin(const Account& account) {
  sql("update public.profiles set role = 'admin' where id = $1", {account.id});
}

// The slug shares the accounts_ counter, so slugs never repeat within the run. Prefer
// return=representation together with the single-object Accept makes the insert answer one JSON
// object, and its id is returned.
std::string Stack::create_game(const Account& owner, const std::string& title) {
  const nlohmann::json row = {{"title", title},
                              {"slug", "jeu-" + std::to_string(++accounts_)},
                              {"developer_id", owner.id},
                              {"status", "pending"}};
  httplib::Headers headers = user_headers(owner);
  headers.emplace("Prefer", "return=representation");
  headers.emplace("Accept", "application/vnd.pgrst.object+json");
  const Reply reply =
      send("POST", "/rest/v1/games?select=id", headers, row.dump(), "application/json");
  if (reply.status != 201) throw std::runtime_error("game insert failed: " + reply.text);
  return reply.json()["id"];
}

// nullif turns an empty build_path into null, so coalesce keeps the stored path; a non-empty path
// replaces it.
void Stack::approve(const std::string& game_id, const std::string& build_path) {
  sql("update public.games set status = 'approved', published_at = now(), "
      "build_path = coalesce(nullif($2, ''), build_path) where id = $1",
      {game_id, build_path});
}

namespace {

// A trigger's definition as pg_get_triggerdef writes it, made to replace the one in place.
std::string or_replace(const std::string& definition) {
  // The pattern is anchored, so only the leading CREATE TRIGGER is rewritten.
  return std::regex_replace(definition, std::regex("^CREATE TRIGGER"), "CREATE OR REPLACE TRIGGER");
}

}  // namespace

// Keeps the trigger's current definition in original_ and installs a copy in which everything from
// "limit_added_rows(" to the end of the definition becomes "limit_added_rows(" + arguments + ")".
// Because the match runs to the end, the new text ends with the argument list.
TriggerArguments::TriggerArguments(const std::string& table, const std::string& arguments) {
  Stack& stack = Stack::get();
  const auto found = stack.sql(
      "select pg_get_triggerdef(oid) from pg_trigger where tgname = 'limit_added_rows' "
      "and tgrelid = $1::regclass",
      {"public." + table});
  if (found.empty()) return;  // no limit to change: the test finds none either
  original_ = found[0][0];
  stack.sql(or_replace(std::regex_replace(original_, std::regex(R"(limit_added_rows\(.*\)$)"),
                                          "limit_added_rows(" + arguments + ")")));
}

TriggerArguments::~TriggerArguments() {
  // Restores the saved definition. An empty original_ means the table had no such trigger, and
  // nothing was changed.
  if (!original_.empty()) Stack::get().sql(or_replace(original_));
}

// The publishable key serves both as apikey and as the bearer token, which is how a visitor
// without a session is sent.
httplib::Headers anon_headers() {
  return {{"apikey", kKey}, {"Authorization", "Bearer " + kKey}};
}

httplib::Headers bearer_headers(const std::string& token) {
  return {{"apikey", kKey}, {"Authorization", "Bearer " + token}};
}

httplib::Headers user_headers(const Account& account) {
  return bearer_headers(account.access_token);
}

namespace {

// If start fails, whatever was built is torn down and the process exits with status 1, so no test
// runs against a partial stack.
class StackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      Stack::get().start();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "cannot start the test stack: %s\n", error.what());
      Stack::get().stop();
      std::exit(1);
    }
  }
  void TearDown() override { Stack::get().stop(); }
};

}  // namespace
}  // namespace kivora::backend::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Ignoring SIGPIPE stops a write to a socket the peer has closed from ending the test process.
  signal(SIGPIPE, SIG_IGN);
  ::testing::AddGlobalTestEnvironment(new kivora::backend::testing::StackEnvironment);
  return RUN_ALL_TESTS();
}
