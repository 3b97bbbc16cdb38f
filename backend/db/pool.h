#pragma once
// PostgreSQL through libpq: a fixed set of connections shared by the request threads, and
// statements whose values always travel as bound parameters.

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kivora::backend {

struct DbError {
  std::string sqlstate;  // five characters, or "" when the server was not reached
  std::string message;
  std::string detail;
  std::string hint;
};

// A parameter: text in PostgreSQL's input syntax, or SQL null.
using Param = std::optional<std::string>;

class Rows {
 public:
  explicit Rows(PGresult* result) : result_(result, &PQclear) {}

  int size() const { return PQntuples(result_.get()); }
  int columns() const { return PQnfields(result_.get()); }
  bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::string_view text(int row, int column) const {
    return {PQgetvalue(result_.get(), row, column),
            static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
  }
  std::string get(int row, int column) const { return std::string(text(row, column)); }
  std::optional<std::string> optional(int row, int column) const {
    if (is_null(row, column)) return std::nullopt;
    return get(row, column);
  }
  // Rows changed by an insert, update or delete.
  std::uint64_t affected() const;
  std::string_view command() const { return PQcmdStatus(result_.get()); }

 private:
  std::shared_ptr<PGresult> result_;
};

// Statement text of the errors that a streamed statement can end with on the service's side.
inline constexpr const char* kClientGone = "the client closed the connection";

class Connection {
 public:
  explicit Connection(PGconn* connection) : connection_(connection) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<Rows, DbError> exec(std::string_view sql, const std::vector<Param>& params = {});
  // Runs a statement whose rows hold one text column and hands them to `on_row` one at a time,
  // as they arrive. The statement is cancelled when `on_row` answers false or when the client
  // of `client_socket` (unless -1) goes away (then the error reads kClientGone). Answers the
  // rows produced or changed.
  Result<std::uint64_t, DbError> stream(std::string_view sql, const std::vector<Param>& params,
                                        const std::function<bool(std::string_view)>& on_row,
                                        int client_socket);
  // Brings the connection back to a clean, idle state; false when it is unusable.
  bool recycle();
  // Called when the connection leaves the pool: its first statement is tried again once on a
  // fresh connection when the old one turns out broken (the database restarted meanwhile).
  void mark_leased() { leased_fresh_ = true; }

 private:
  bool reconnect_if_broken(bool& retry);
  void cancel();

  PGconn* connection_;
  bool leased_fresh_ = false;
};

class Pool;

// A connection taken from the pool for the length of one piece of work.
class Lease {
 public:
  Lease(Pool& pool, std::unique_ptr<Connection> connection)
      : pool_(&pool), connection_(std::move(connection)) {}
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Connection& operator*() { return *connection_; }
  Connection* operator->() { return connection_.get(); }

 private:
  Pool* pool_;
  std::unique_ptr<Connection> connection_;
};

// `conninfo` (key=value or URI form) with its user replaced by `user`.
Result<std::string> conninfo_as(const std::string& conninfo, const std::string& user);

class Pool {
 public:
  Pool(std::string conninfo, std::size_t size);

  // Opens one connection to check that the database answers.
  Status check();
  Result<Lease, DbError> acquire();

 private:
  friend class Lease;
  Result<std::unique_ptr<Connection>, DbError> open();
  void give_back(std::unique_ptr<Connection> connection);

  std::string conninfo_;
  std::size_t size_;
  std::size_t open_count_ = 0;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::mutex mutex_;
  std::condition_variable available_;
};

// One transaction on a leased connection; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection) : connection_(connection) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Result<void, DbError> begin();
  Result<void, DbError> commit();
  Result<Rows, DbError> exec(std::string_view sql, const std::vector<Param>& params = {}) {
    return connection_.exec(sql, params);
  }
  Result<std::uint64_t, DbError> stream(std::string_view sql, const std::vector<Param>& params,
                                        const std::function<bool(std::string_view)>& on_row,
                                        int client_socket) {
    return connection_.stream(sql, params, on_row, client_socket);
  }

 private:
  Connection& connection_;
  bool open_ = false;
};

}  // namespace kivora::backend
