#pragma once
// SQL for one /rest/v1 request. Table, column and relation names are first found in the
// catalogue and then quoted; every value travels as a bound parameter.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/db/pool.h"
#include "backend/rest/catalogue.h"
#include "backend/rest/errors.h"
#include "backend/rest/query.h"
#include "common/result.h"

namespace kivora::backend {

struct Statement {
  std::string sql;
  std::vector<Param> params;
};

enum class Conflict { fail, merge, ignore };

// Statements that answer one row per record hold its JSON object as text in column 0.
Result<Statement, RestError> select_rows(const Catalogue& catalogue, const Table& table,
                                         const RowQuery& query);
// count(*) of the rows select_rows would answer without limit and offset.
Result<Statement, RestError> count_rows(const Catalogue& catalogue, const Table& table,
                                        const RowQuery& query);
// `rows` is a JSON array of objects; `rows_text` the same array as text.
Result<Statement, RestError> insert_rows(const Catalogue& catalogue, const Table& table,
                                         const RowQuery& query, const nlohmann::json& rows,
                                         const std::string& rows_text, bool representation,
                                         Conflict conflict);
// `changes` is a JSON object with at least one key; `changes_text` the same object as text.
Result<Statement, RestError> update_rows(const Catalogue& catalogue, const Table& table,
                                         const RowQuery& query, const nlohmann::json& changes,
                                         const std::string& changes_text, bool representation);
Result<Statement, RestError> delete_rows(const Catalogue& catalogue, const Table& table,
                                         const RowQuery& query, bool representation);

std::string quote_identifier(const std::string& name);

}  // namespace kivora::backend
