/*
 * Wraps libpq for the database tests. A Connection opens one session, and run turns each PGresult
 * into an Outcome holding the row count and text values, or the SQLSTATE, message and constraint
 * name on failure; value and column build on run and report errors to gtest. run_as puts a
 * statement inside a transaction that switches role and publishes JWT claims, and rolls that
 * transaction back every time. Cluster builds connection strings from environment variables,
 * recreates databases, and applies schema through a shell script or a file read from disk. fill
 * substitutes {key} markers in text.
 */
#include "pg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kivora::dbtest {
namespace {

// Gives an empty string when the result carries no such diagnostic, so Outcome fields stay empty
// instead of being built from a null pointer.
std::string field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  return value ? value : "";
}

// Throws on an unset or empty variable, so a run without the cluster setup fails at once instead
// of connecting with a partial conninfo.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    throw std::runtime_error(std::string(name) +
                             " is not set: run the tests through tests/db/run-with-cluster.sh");
  }
  return value;
}

// Single-quoted for a shell command line.
std::string quoted(const std::string& text) {
  std::string out = "'";
  // Each embedded quote closes the quoting, adds an escaped quote and reopens it; for example,
  // it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Drops server notices, which libpq would otherwise print to stderr during the tests.
void ignore_notice(void*, const char*) {}

}  // namespace

std::string Outcome::describe() const {
  // Failures read as error, SQLSTATE and message; successes give the count with a plural, such as
  // "1 row" or "3 rows".
  if (!ok) return "error " + sqlstate + " (" + message + ")";
  return std::to_string(rows) + (rows == 1 ? " row" : " rows");
}

// Because conn_ is fully constructed before the status check, PQfinish still closes the handle
// when the constructor throws.
Connection::Connection(const std::string& conninfo)
    : conn_(PQconnectdb(conninfo.c_str()), &PQfinish) {
  if (PQstatus(conn_.get()) != CONNECTION_OK) {
    throw std::runtime_error("cannot connect (" + conninfo + "): " + PQerrorMessage(conn_.get()));
  }
  PQsetNoticeProcessor(conn_.get(), ignore_notice, nullptr);
}

Outcome Connection::run(const std::string& sql) {
  // PQclear frees the result on every path out of the switch.
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn_.get(), sql.c_str()), &PQclear);
  Outcome outcome;
  switch (PQresultStatus(result.get())) {
    case PGRES_TUPLES_OK:
      outcome.ok = true;
      // Each cell is copied as text, and SQL NULL becomes "<null>" so that it can be told apart
      // from an empty string.
      outcome.rows = PQntuples(result.get());
      for (int row = 0; row < PQntuples(result.get()); ++row) {
        auto& values = outcome.values.emplace_back();
        for (int col = 0; col < PQnfields(result.get()); ++col) {
          values.push_back(
              PQgetisnull(result.get(), row, col) ? "<null>" : PQgetvalue(result.get(), row, col));
        }
      }
      break;
    case PGRES_COMMAND_OK: {
      outcome.ok = true;
      const char* affected = PQcmdTuples(result.get());
      // PQcmdTuples is empty for commands that report no count, and those give 0; "3" gives 3.
      outcome.rows = *affected ? std::atol(affected) : 0;
      break;
    }
    // Any other status is a failure. When no primary message is attached, the connection's error
    // text is used so that describe never shows an empty reason.
    default:
      outcome.sqlstate = field(result.get(), PG_DIAG_SQLSTATE);
      outcome.message = field(result.get(), PG_DIAG_MESSAGE_PRIMARY);
      outcome.constraint = field(result.get(), PG_DIAG_CONSTRAINT_NAME);
      if (outcome.message.empty()) outcome.message = PQerrorMessage(conn_.get());
  }
  return outcome;
}

std::string Connection::value(const std::string& sql) {
  Outcome outcome = run(sql);
  if (!outcome.ok) {
    // ADD_FAILURE marks the test failed but lets it go on, so callers receive "" and keep running.
    ADD_FAILURE() << sql << "\n  failed: " << outcome.describe();
    return "";
  }
  // Covers both an empty result set and a row without columns.
  return outcome.values.empty() || outcome.values[0].empty() ? "" : outcome.values[0][0];
}

std::vector<std::string> Connection::column(const std::string& sql) {
  Outcome outcome = run(sql);
  if (!outcome.ok) ADD_FAILURE() << sql << "\n  failed: " << outcome.describe();
  std::vector<std::string> values;
  // One entry per returned row, with "" for a row that has no columns.
  for (const auto& row : outcome.values) values.push_back(row.empty() ? "" : row[0]);
  return values;
}

Outcome run_as(Connection& api, const Caller& caller, const std::string& sql) {
  // An empty user_id publishes anonymous claims. Otherwise the id becomes the sub claim with the
  // authenticated role and audience.
  std::string claims =
      caller.user_id.empty()
          ? R"({"role":"anon"})"
          : R"({"sub":")" + caller.user_id + R"(","role":"authenticated","aud":"authenticated"})";
  // Set local and the true argument of set_config both end with the transaction, so the rollback
  // restores the original role and clears the claims.
  Outcome begin = api.run("begin; set local role " + caller.role +
                          "; select set_config('request.jwt.claims', '" + claims + "', true)");
  if (!begin.ok) {
    // The rollback leaves the session idle before the failed setup is returned, so the next run
    // does not land inside an aborted transaction.
    api.run("rollback");
    return begin;
  }
  Outcome outcome = api.run(sql);
  // The rollback runs whether or not the statement succeeded, so nothing it changed persists
  // between calls.
  api.run("rollback");
  return outcome;
}

std::string Cluster::conninfo(const std::string& database, const std::string& user) {
  // In a libpq connection string a later keyword overrides an earlier one.
  std::string info = environment("KIVORA_TEST_PG") + " dbname=" + database;
  // For example, database t1 and user anon give the base string followed by " dbname=t1
  // user=anon".
  return user.empty() ? info : info + " user=" + user;
}

void Cluster::create_database(const std::string& name) {
  // Connects to the postgres database, because a database cannot be dropped while the session is
  // connected to it.
  Connection admin(conninfo("postgres"));
  Outcome dropped = admin.run("drop database if exists " + name);
  Outcome created = admin.run("create database " + name);
  // Both statements always run. The thrown text reports only the create statement's outcome.
  if (!dropped.ok || !created.ok) {
    throw std::runtime_error("cannot create database " + name + ": " + created.describe());
  }
}

void Cluster::apply(const std::string& database, bool twice) {
  // Both the script path and the conninfo are quoted, so spaces in either survive the shell.
  std::string command = quoted(environment("KIVORA_SUPABASE_DIR") + "/apply.sh") +
                        (twice ? " --twice " : " ") + quoted(conninfo(database));
  // Any nonzero status throws, including one from a shell that could not start.
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("applying the schema to " + database + " failed: " + command);
  }
}

void Cluster::run_file(const std::string& database, const std::string& relative_path) {
  std::string path = environment("KIVORA_SUPABASE_DIR") + "/" + relative_path;
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << file.rdbuf();
  Connection admin(conninfo(database));
  // The whole file goes through one PQexec, so its statements run together and the outcome is that
  // of the last one.
  Outcome outcome = admin.run(text.str());
  if (!outcome.ok) throw std::runtime_error(path + " failed: " + outcome.describe());
}

std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    const std::string marker = "{" + key + "}";
    for (auto at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + value.size())) {
      text.replace(at, marker.size(), value);
    }
  }
  return text;
}

}  // namespace kivora::dbtest
