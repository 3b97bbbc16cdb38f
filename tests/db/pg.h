// A thin libpq layer for the database tests: connections, statements with their outcome, and
// the callers that the API impersonates per transaction.
#pragma once

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kivora::dbtest {

// The outcome of one statement: whether it ran, what it answered or why it failed.
struct Outcome {
  bool ok = false;
  std::string sqlstate;    // empty when ok
  std::string message;     // the server's error message
  std::string constraint;  // the violated constraint, when the server names one
  long rows = 0;           // rows returned (queries) or affected (commands)
  std::vector<std::vector<std::string>> values;  // returned rows, nulls as "<null>"

  std::string describe() const;
};

class Connection {
 public:
  explicit Connection(const std::string& conninfo);

  // Runs one statement, or several separated by semicolons; the outcome is the last one's.
  Outcome run(const std::string& sql);
  // Runs and fails the current test on error; returns the first value of the first row, if any.
  std::string value(const std::string& sql);
  std::vector<std::string> column(const std::string& sql);

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

// Who a statement runs as: a visitor, or a signed-in account with its id.
struct Caller {
  std::string role;     // "anon" or "authenticated"
  std::string user_id;  // empty for anon
};

// Runs `sql` as the API does for a request from `caller`: in a transaction, after switching to the
// caller's role and publishing its claims; the transaction is rolled back afterwards.
Outcome run_as(Connection& api, const Caller& caller, const std::string& sql);

// The throw-away cluster of tests/db/run-with-cluster.sh.
struct Cluster {
  // Connection string of `database` as `user` (the superuser when empty).
  static std::string conninfo(const std::string& database, const std::string& user = "");
  // Creates an empty database (dropping an older one of the same name).
  static void create_database(const std::string& name);
  // Applies the platform pieces and the migrations with the project's apply script.
  static void apply(const std::string& database, bool twice);
  // Runs one schema file of the project (path relative to supabase/) as the superuser.
  static void run_file(const std::string& database, const std::string& relative_path);
};

// Replaces every {key} of `text` by its value.
std::string fill(std::string text, const std::map<std::string, std::string>& values);

}  // namespace kivora::dbtest
