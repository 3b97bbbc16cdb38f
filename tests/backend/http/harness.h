#pragma once
// A throw-away PostgreSQL cluster with the schema applied and the real kivora-backend on a free
// loopback port, shared by the HTTP test suites of one run, plus small request helpers.

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/pool.h"

namespace kivora::backend::testing {

inline const std::string kSecret = "http-tests-secret-0123456789-abcdefghijklmnop";
inline const std::string kKey = "http-tests-publishable-key";

// The S3 bucket the services keep their objects in, when the suite runs against an object store
// (KIVORA_TEST_OBJECT_STORE names the folder of a running scripts/object-store cluster).
struct ObjectStoreSettings {
  std::string endpoint;
  std::string access_key;
  std::string secret_key;
  std::string bucket;
  // The kivora-backend options that name the bucket.
  std::vector<std::string> options() const;
};
// Nothing when the suite runs on data folders.
const std::optional<ObjectStoreSettings>& object_store();

// A running kivora-backend process; on the suite's object store, if it has one.
class BackendProcess {
 public:
  // With `given_keys` false the service makes (or finds) its own keys in `data_dir`. With a
  // `launcher`, the service's command line is handed to that command, which runs it.
  BackendProcess(const std::string& conninfo, const std::string& data_dir,
                 const std::vector<std::string>& extra = {}, bool given_keys = true,
                 const std::vector<std::string>& launcher = {});
  ~BackendProcess();
  int port() const { return port_; }
  // Ends the process at once, as a crash would.
  void kill_now();

 private:
  int pid_ = -1;
  int port_ = 0;
};

struct Reply {
  int status = 0;
  std::string text;
  httplib::Headers headers;

  nlohmann::json json() const { return nlohmann::json::parse(text, nullptr, false); }
  bool has_location() const { return headers.find("Location") != headers.end(); }
  std::string header(const std::string& name) const;
};

struct Account {
  std::string id;
  std::string email;
  std::string access_token;
  std::string refresh_token;
};

// The shared database and service.
class Stack {
 public:
  static Stack& get();

  // The database owner's connection, for set-up and checks.
  const std::string& conninfo() const { return conninfo_; }
  // The connection the service is given.
  std::string api_conninfo() const;
  const std::string& data_dir() const { return data_dir_; }
  int port() const { return backend_->port(); }

  // One request; `headers` are added to nothing: callers say what they send.
  Reply send(const std::string& method, const std::string& path, const httplib::Headers& headers,
             const std::string& body = "", const std::string& content_type = "", int port = 0);
  // Runs SQL with the database owner's rights; answers the rows as text.
  std::vector<std::vector<std::string>> sql(const std::string& statement,
                                            const std::vector<Param>& params = {});

  // A fresh account signed up through the API (addresses never repeat within a run).
  Account sign_up(const std::string& label = "user");
  void make_admin(const Account& account);
  // A pending game of `owner`, inserted through the API.
  std::string create_game(const Account& owner, const std::string& title = "Jeu");
  // Moderation done as the database owner: approval with a publication time.
  void approve(const std::string& game_id, const std::string& build_path = "");

  // Stops and starts PostgreSQL under the running service.
  void restart_database();

  // Keys of the blobs under `prefix` ("objects/", "uploads/"), in the data folder or the bucket.
  std::vector<std::string> blob_keys(const std::string& prefix);
  // Objects being written that no resumable upload accounts for: temporary files (of the data
  // folder `data_dir`, by default the shared service's), or multipart uploads in the bucket.
  std::size_t unfinished_writes(const std::string& data_dir = "");

  void start();
  void stop();

 private:
  std::string cluster_dir_;
  std::string data_dir_;
  std::string conninfo_;
  std::unique_ptr<BackendProcess> backend_;
  std::unique_ptr<Pool> pool_;
  int accounts_ = 0;
};

// Gives the `limit_added_rows` trigger of a table of `public` other arguments (its limit's name,
// the rows per account and per address, the period, what the rows are), for the guard's
// lifetime.
class TriggerArguments {
 public:
  TriggerArguments(const std::string& table, const std::string& arguments);
  ~TriggerArguments();

 private:
  std::string original_;
};

// Headers of a visitor (publishable key only) and of a signed-in account.
httplib::Headers anon_headers();
httplib::Headers user_headers(const Account& account);
httplib::Headers bearer_headers(const std::string& token);

std::string temp_dir(const std::string& prefix);

}  // namespace kivora::backend::testing
