/*
 * Reads the public schema's relations and foreign keys from the system catalogs and shares them
 * with the request threads. load_catalogue runs two queries on one connection and turns their JSON
 * name arrays into Table and ForeignKey records. CatalogueCache keeps an immutable shared snapshot
 * that refreshed() reloads at most once per second.
 */
#include "backend/rest/catalogue.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace kivora::backend {
namespace {

// One row per relation of the listed kinds in public: its name, its live columns in attribute
// order and its primary key in key order, with an empty JSON array where there is none.
constexpr const char* kTablesSql = R"(
  select c.relname,
         coalesce((select json_agg(a.attname order by a.attnum) from pg_attribute a
                   where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped), '[]'),
         coalesce((select json_agg(a.attname order by k.i)
                   from pg_constraint p, unnest(p.conkey) with ordinality k(n, i)
                   join pg_attribute a on a.attnum = k.n
                   where p.conrelid = c.oid and p.contype = 'p' and a.attrelid = c.oid), '[]')
  from pg_class c join pg_namespace n on n.oid = c.relnamespace
  where n.nspname = 'public' and c.relkind in ('r', 'v', 'm', 'p', 'f'))";

// Column lists follow each constraint's key order, so columns and foreign_columns pair up by
// position.
constexpr const char* kForeignKeysSql = R"(
  select con.conname, src.relname, dst.relname,
         (select json_agg(a.attname order by k.i) from unnest(con.conkey) with ordinality k(n, i)
          join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.n),
         (select json_agg(a.attname order by k.i) from unnest(con.confkey) with ordinality k(n, i)
          join pg_attribute a on a.attrelid = con.confrelid and a.attnum = k.n)
  from pg_constraint con
  join pg_class src on src.oid = con.conrelid join pg_namespace sn on sn.oid = src.relnamespace
  join pg_class dst on dst.oid = con.confrelid join pg_namespace dn on dn.oid = dst.relnamespace
  where con.contype = 'f' and sn.nspname = 'public' and dn.nspname = 'public')";

std::vector<std::string> names(std::string_view json_text) {
  return nlohmann::json::parse(json_text).get<std::vector<std::string>>();
}

constexpr auto kReloadInterval = std::chrono::seconds(1);

}  // namespace

bool Table::has_column(const std::string& column) const {
  return std::find(columns.begin(), columns.end(), column) != columns.end();
}

const Table* Catalogue::find(const std::string& name) const {
  const auto found = tables.find(name);
  return found == tables.end() ? nullptr : &found->second;
}

Result<Catalogue, DbError> load_catalogue(Connection& connection) {
  Catalogue catalogue;
  auto tables = connection.exec(kTablesSql);
  if (!tables) return fail(tables.error());
  for (int row = 0; row < tables->size(); ++row) {
    Table table{tables->get(row, 0), names(tables->text(row, 1)), names(tables->text(row, 2))};
    catalogue.tables.emplace(table.name, std::move(table));
  }
  auto keys = connection.exec(kForeignKeysSql);
  if (!keys) return fail(keys.error());
  for (int row = 0; row < keys->size(); ++row) {
    // Query column 2 is the referenced table, so it goes after the source columns to follow the
    // ForeignKey field order.
    catalogue.foreign_keys.push_back(ForeignKey{keys->get(row, 0), keys->get(row, 1),
                                                names(keys->text(row, 3)), keys->get(row, 2),
                                                names(keys->text(row, 4))});
  }
  return catalogue;
}

Result<std::shared_ptr<const Catalogue>, DbError> CatalogueCache::current() {
  {
    std::lock_guard lock(mutex_);
    // The lock is dropped before refreshed(), which takes the same mutex.
    if (catalogue_) return catalogue_;
  }
  return refreshed();
}

Result<std::shared_ptr<const Catalogue>, DbError> CatalogueCache::refreshed() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // A snapshot under a second old is returned unchanged, so a burst of unknown names reloads at
  // most once; with none loaded yet, the call always loads.
  if (catalogue_ && now - loaded_at_ < kReloadInterval) return catalogue_;
  auto lease = pool_.acquire();
  if (!lease) return fail(lease.error());
  auto loaded = load_catalogue(**lease);
  if (!loaded) return fail(loaded.error());
  // Requests still holding the old shared_ptr keep their snapshot; callers waiting on the mutex
  // then find this one fresh and reuse it.
  catalogue_ = std::make_shared<const Catalogue>(std::move(*loaded));
  loaded_at_ = now;
  return catalogue_;
}

}  // namespace kivora::backend
