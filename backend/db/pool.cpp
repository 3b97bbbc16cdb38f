/*
 * Wraps libpq connections in a pool of fixed size. acquire hands out a Lease, reusing an idle
 * connection or opening one with the shared session settings. The Lease's destructor gives it
 * back, where recycle rolls back an open transaction or a broken connection is dropped. On a
 * freshly leased connection, the first statement that finds the link broken resets it once and
 * retries. exec returns a whole result, while stream passes rows one at a time to a callback and
 * cancels when the callback declines or the client hangs up.
 */
#include "backend/db/pool.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace kivora::backend {
namespace {

// Every connection's settings. Timestamps leave the service in UTC, whatever the server's own
// setting. Nothing is compiled just in time: the API's statements are short, and the planner's
// estimates for row-level security and embeds run high enough to start compiling, which took 7 s
// for a catalogue page that runs in 0.2 s. The service's tables live in memory or on SSD, where
// a random read costs little more than a sequential one: with the default cost the planner
// sorts the whole catalogue for each page instead of walking its index.
constexpr const char* kSessionSettings =
    "select set_config('TimeZone', 'UTC', false), set_config('jit', 'off', false), "
    "set_config('random_page_cost', '1.1', false)";

std::string field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  return value == nullptr ? std::string() : std::string(value);
}

// How long a request waits for a free connection before it is answered "unavailable".
constexpr auto kAcquireWait = std::chrono::seconds(15);

}  // namespace

std::uint64_t Rows::affected() const {
  const char* text = PQcmdTuples(result_.get());
  std::uint64_t value = 0;
  // An empty command tag, as for statements that report no count, parses as zero.
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

Connection::~Connection() {
  PQfinish(connection_);
}

bool Connection::reconnect_if_broken(bool& retry) {
  // Only the first statement after a lease may reconnect; the flag is cleared either way, so any
  // later failure, including a second one in the same call, is final.
  const bool first = leased_fresh_;
  leased_fresh_ = false;
  retry = false;
  if (!first || PQstatus(connection_) != CONNECTION_BAD) return false;
  PQreset(connection_);
  if (PQstatus(connection_) != CONNECTION_OK) return false;
  // The settings belong to the session, so a reset connection runs them again before the retry.
  PGresult* settings = PQexec(connection_, kSessionSettings);
  PQclear(settings);
  retry = true;
  return true;
}

void Connection::cancel() {
  PGcancel* handle = PQgetCancel(connection_);
  if (handle == nullptr) return;
  char error[256];
  (void)PQcancel(handle, error, sizeof error);
  PQfreeCancel(handle);
}

Result<std::uint64_t, DbError> Connection::stream(
    std::string_view sql, const std::vector<Param>& params,
    const std::function<bool(std::string_view)>& on_row, int client_socket) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& param : params) values.push_back(param ? param->c_str() : nullptr);
  const std::string statement(sql);
  bool retry = false;
  // At most one retry: the first failure may reset the connection, after which reconnect_if_broken
  // answers false.
  while (!PQsendQueryParams(connection_, statement.c_str(), static_cast<int>(values.size()),
                            nullptr, values.data(), nullptr, nullptr, 0)) {
    if (!reconnect_if_broken(retry) || !retry) {
      return fail(DbError{"08006", PQerrorMessage(connection_), "", ""});
    }
  }
  leased_fresh_ = false;
  // Single-row mode delivers each row as its own result, so rows reach on_row while the query
  // still runs.
  PQsetSingleRowMode(connection_);
  std::optional<DbError> error;
  bool cancelled = false;
  bool client_gone = false;
  std::uint64_t count = 0;
  while (true) {
    while (PQisBusy(connection_)) {
      pollfd watched[2] = {{PQsocket(connection_), POLLIN, 0}, {client_socket, POLLRDHUP, 0}};
      // The one-second timeout bounds how long a hang-up goes unnoticed while the server sends
      // nothing; a negative client_socket watches only the database.
      const int ready = ::poll(watched, client_socket >= 0 ? 2 : 1, 1000);
      if (ready < 0 && errno != EINTR) break;
      if (client_socket >= 0 && (watched[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 &&
          !cancelled) {
        client_gone = true;
        cancelled = true;
        cancel();
      }
      if (watched[0].revents != 0 && !PQconsumeInput(connection_)) break;
    }
    PGresult* result = PQgetResult(connection_);
    // Results are drained to the null result even after a cancel, which libpq needs before the
    // connection can run another statement.
    if (result == nullptr) break;
    switch (PQresultStatus(result)) {
      case PGRES_SINGLE_TUPLE:
        ++count;
        // Rows arriving after a cancel are counted but not passed on.
        if (!cancelled &&
            !on_row(std::string_view(PQgetvalue(result, 0, 0),
                                     static_cast<std::size_t>(PQgetlength(result, 0, 0))))) {
          cancelled = true;
          cancel();
        }
        break;
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK: {
        const char* affected = PQcmdTuples(result);
        std::uint64_t changed = 0;
        std::from_chars(affected, affected + std::strlen(affected), changed);
        // The command tag's count covers statements that return no rows, such as an update; for a
        // select the streamed count is kept when larger.
        count = std::max(count, changed);
        break;
      }
      default:
        // Only the first error is kept; later results of the same statement do not replace it.
        if (!error) {
          error =
              DbError{field(result, PG_DIAG_SQLSTATE), field(result, PG_DIAG_MESSAGE_PRIMARY),
                      field(result, PG_DIAG_MESSAGE_DETAIL), field(result, PG_DIAG_MESSAGE_HINT)};
          if (error->message.empty()) error->message = PQerrorMessage(connection_);
        }
    }
    PQclear(result);
    if (PQstatus(connection_) == CONNECTION_BAD) break;
  }
  // A client hang-up is reported ahead of any error the cancel itself caused.
  if (client_gone) return fail(DbError{"57014", kClientGone, "", ""});
  if (error) return fail(std::move(*error));
  if (PQstatus(connection_) == CONNECTION_BAD) {
    return fail(DbError{"08006", PQerrorMessage(connection_), "", ""});
  }
  return count;
}

Result<Rows, DbError> Connection::exec(std::string_view sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& param : params) values.push_back(param ? param->c_str() : nullptr);
  const std::string statement(sql);
  PGresult* result = PQexecParams(connection_, statement.c_str(), static_cast<int>(values.size()),
                                  nullptr, values.data(), nullptr, nullptr, 0);
  // A fatal error on a fresh lease may be a dropped link; after a successful reset the statement
  // runs once more.
  if (bool retry = false;
      PQresultStatus(result) == PGRES_FATAL_ERROR && reconnect_if_broken(retry) && retry) {
    PQclear(result);
    result = PQexecParams(connection_, statement.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0);
  }
  leased_fresh_ = false;
  const ExecStatusType status = PQresultStatus(result);
  // Rows takes ownership of the result; on the error path it is cleared here instead.
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Rows(result);
  DbError error{field(result, PG_DIAG_SQLSTATE), field(result, PG_DIAG_MESSAGE_PRIMARY),
                field(result, PG_DIAG_MESSAGE_DETAIL), field(result, PG_DIAG_MESSAGE_HINT)};
  if (error.message.empty()) error.message = PQerrorMessage(connection_);
  PQclear(result);
  return fail(std::move(error));
}

bool Connection::recycle() {
  // A broken connection is reset on return rather than at its next use; if that fails, give_back
  // drops it.
  if (PQstatus(connection_) != CONNECTION_OK) {
    PQreset(connection_);
    return PQstatus(connection_) == CONNECTION_OK;
  }
  // Roles and claims are set per transaction only, so ending the transaction clears them.
  if (PQtransactionStatus(connection_) != PQTRANS_IDLE) {
    PGresult* result = PQexec(connection_, "rollback");
    PQclear(result);
  }
  return PQtransactionStatus(connection_) == PQTRANS_IDLE;
}

Result<std::string> conninfo_as(const std::string& conninfo, const std::string& user) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options == nullptr) {
    std::string message = error != nullptr ? error : "invalid connection string";
    PQfreemem(error);
    return fail(message);
  }
  // Values are quoted with backslash escapes, conninfo's own rule: O'Brien becomes 'O\'Brien'.
  auto quoted = [](const std::string& value) {
    std::string out = "'";
    for (char c : value) {
      if (c == '\\' || c == '\'') out.push_back('\\');
      out.push_back(c);
    }
    return out + "'";
  };
  std::string out;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    // The original user is dropped and unset options skipped, so only the given user ends the
    // string.
    if (std::string_view(option->keyword) == "user" || option->val == nullptr) continue;
    out += std::string(option->keyword) + "=" + quoted(option->val) + " ";
  }
  PQconninfoFree(options);
  return out + "user=" + quoted(user);
}

Lease::~Lease() {
  if (connection_) pool_->give_back(std::move(connection_));
}

Pool::Pool(std::string conninfo, std::size_t size) : conninfo_(std::move(conninfo)), size_(size) {}

Status Pool::check() {
  auto lease = acquire();
  if (!lease) return fail(lease.error().message);
  return {};
}

Result<std::unique_ptr<Connection>, DbError> Pool::open() {
  PGconn* raw = PQconnectdb(conninfo_.c_str());
  // Wrapped before the status check so the Connection's destructor frees the handle on failure
  // too.
  auto connection = std::make_unique<Connection>(raw);
  if (PQstatus(raw) != CONNECTION_OK) {
    return fail(DbError{"08006", PQerrorMessage(raw), "", ""});
  }
  if (auto set = connection->exec(kSessionSettings); !set) return fail(set.error());
  return connection;
}

Result<Lease, DbError> Pool::acquire() {
  std::unique_lock lock(mutex_);
  const bool got = available_.wait_for(lock, kAcquireWait,
                                       [&] { return !idle_.empty() || open_count_ < size_; });
  if (!got) return fail(DbError{"53300", "all database connections are busy", "", ""});
  if (!idle_.empty()) {
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    connection->mark_leased();
    return Lease(*this, std::move(connection));
  }
  // The slot is reserved under the lock and the slow connect runs outside it, so concurrent
  // callers cannot open more than size_.
  ++open_count_;
  lock.unlock();
  auto connection = open();
  if (!connection) {
    std::lock_guard relock(mutex_);
    --open_count_;
    available_.notify_one();
    return fail(connection.error());
  }
  return Lease(*this, std::move(*connection));
}

void Pool::give_back(std::unique_ptr<Connection> connection) {
  // Recycling runs before the lock, since a rollback or reset can wait on the network.
  const bool usable = connection->recycle();
  std::lock_guard lock(mutex_);
  if (usable) {
    idle_.push_back(std::move(connection));
  } else {
    --open_count_;
  }
  available_.notify_one();
}

Transaction::~Transaction() {
  if (open_) (void)connection_.exec("rollback");
}

Result<void, DbError> Transaction::begin() {
  auto result = connection_.exec("begin");
  if (!result) return fail(result.error());
  open_ = true;
  return {};
}

Result<void, DbError> Transaction::commit() {
  // Cleared before commit runs so the destructor does not roll back after a commit attempt,
  // whatever its outcome.
  open_ = false;
  auto result = connection_.exec("commit");
  if (!result) return fail(result.error());
  // A transaction that had already failed answers COMMIT with ROLLBACK.
  if (result->command() != "COMMIT")
    return fail(DbError{"25P02", "transaction rolled back", "", ""});
  return {};
}

}  // namespace kivora::backend
