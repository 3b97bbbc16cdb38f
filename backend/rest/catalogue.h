#pragma once
// What the `public` schema holds: tables and views, their columns, primary keys and foreign
// keys. Request names are looked up here, so only names that exist ever reach SQL text.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/db/pool.h"
#include "common/result.h"

namespace kivora::backend {

struct Table {
  std::string name;
  std::vector<std::string> columns;  // in table order
  std::vector<std::string> primary_key;

  bool has_column(const std::string& column) const;
};

struct ForeignKey {
  std::string name;
  std::string table;
  std::vector<std::string> columns;
  std::string foreign_table;
  std::vector<std::string> foreign_columns;
};

struct Catalogue {
  std::map<std::string, Table> tables;
  std::vector<ForeignKey> foreign_keys;

  const Table* find(const std::string& name) const;
};

Result<Catalogue, DbError> load_catalogue(Connection& connection);

// The catalogue shared by the request threads, read again when a request names something it
// does not know (at most once per second), so schema changes need no restart.
class CatalogueCache {
 public:
  explicit CatalogueCache(Pool& pool) : pool_(pool) {}

  Result<std::shared_ptr<const Catalogue>, DbError> current();
  Result<std::shared_ptr<const Catalogue>, DbError> refreshed();

 private:
  Pool& pool_;
  std::mutex mutex_;
  std::shared_ptr<const Catalogue> catalogue_;
  std::chrono::steady_clock::time_point loaded_at_{};
};

}  // namespace kivora::backend
