#include "backend/db/pool.h"

#include <charconv>

namespace kivora::backend {
namespace {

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
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

Connection::~Connection() {
  PQfinish(connection_);
}

Result<Rows, DbError> Connection::exec(std::string_view sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& param : params) values.push_back(param ? param->c_str() : nullptr);
  const std::string statement(sql);
  PGresult* result = PQexecParams(connection_, statement.c_str(), static_cast<int>(values.size()),
                                  nullptr, values.data(), nullptr, nullptr, 0);
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Rows(result);
  DbError error{field(result, PG_DIAG_SQLSTATE), field(result, PG_DIAG_MESSAGE_PRIMARY),
                field(result, PG_DIAG_MESSAGE_DETAIL), field(result, PG_DIAG_MESSAGE_HINT)};
  if (error.message.empty()) error.message = PQerrorMessage(connection_);
  PQclear(result);
  return fail(std::move(error));
}

bool Connection::recycle() {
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
  auto connection = std::make_unique<Connection>(raw);
  if (PQstatus(raw) != CONNECTION_OK) {
    return fail(DbError{"08006", PQerrorMessage(raw), "", ""});
  }
  // Timestamps leave the service in UTC, whatever the server's own setting.
  if (auto set = connection->exec("set time zone 'UTC'"); !set) return fail(set.error());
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
    return Lease(*this, std::move(connection));
  }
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
  open_ = false;
  auto result = connection_.exec("commit");
  if (!result) return fail(result.error());
  // A transaction that had already failed answers COMMIT with ROLLBACK.
  if (result->command() != "COMMIT")
    return fail(DbError{"25P02", "transaction rolled back", "", ""});
  return {};
}

}  // namespace kivora::backend
