#pragma once
// The row-query language of /rest/v1 as the client library writes it: `select` with embedded
// relations, column filters, `order`, `limit` and `offset`. Parsing only; names are checked
// against the database catalogue later.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http/url.h"
#include "common/result.h"

namespace kivora::backend {

struct SelectItem {
  enum class Kind { all_columns, column, embed };
  Kind kind = Kind::column;
  std::string name;    // column or embedded table
  std::string alias;   // output key; empty means `name`
  std::string hint;    // after '!': a foreign key or column that picks the relationship
  bool inner = false;  // `!inner`: keep only parents that have a match
  std::vector<SelectItem> children;

  const std::string& key() const { return alias.empty() ? name : alias; }
};

// `in` stays last: statement.cpp writes each operator from a table in this order.
enum class FilterOp { eq, neq, gt, gte, lt, lte, like, ilike, is, in };

struct Filter {
  std::string column;
  FilterOp op = FilterOp::eq;
  bool negated = false;
  std::string value;                // every operator but `in`
  std::vector<std::string> values;  // `in`
};

struct OrderTerm {
  std::string column;
  bool descending = false;
  std::optional<bool> nulls_first;  // unset: the database's default for the direction
};

struct RowQuery {
  std::vector<SelectItem> select;  // empty when the request names none
  std::vector<Filter> filters;
  std::vector<OrderTerm> order;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::vector<std::string> columns;      // `columns` of a bulk insert
  std::vector<std::string> on_conflict;  // `on_conflict` of an upsert
};

struct QueryError {
  std::string message;
  std::string details;
};

Result<std::vector<SelectItem>, QueryError> parse_select(std::string_view text);
Result<Filter, QueryError> parse_filter(const std::string& column, std::string_view text);
Result<std::vector<OrderTerm>, QueryError> parse_order(std::string_view text);
Result<RowQuery, QueryError> parse_row_query(const std::vector<QueryParam>& params);

// Embedded relations nest at most this deep, and no relation appears twice on one path from the
// table read (`games` → `profiles` → `games` is refused): answers would otherwise grow
// exponentially with the depth of a short request.
inline constexpr std::size_t kMaxEmbedDepth = 3;
inline constexpr std::size_t kMaxEmbeds = 24;
Result<void, QueryError> check_embedding(const std::string& table,
                                         const std::vector<SelectItem>& select);

}  // namespace kivora::backend
