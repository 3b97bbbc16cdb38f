/*
 * Turns a parsed row query on a catalogue table into one SQL statement and its ordered parameters.
 * Each value from the request is bound as `$n` through a Builder, while table and column names are
 * checked against the catalogue and quoted. The root row is always aliased `t0`. row_fields builds
 * the select list of each row's JSON object and recurses into embedded tables found through
 * foreign keys, and objects_of wraps a query so that each result row is that object. Writes that
 * must return rows are wrapped by `represented`, so their answer has the same shape as a read.
 */
#include "backend/rest/statement.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

namespace kivora::backend {
namespace {

// Collects the parameters of one statement. Each bind returns the placeholder for its position, so
// the first value is `$1` and the second `$2`, and `params` must travel with the SQL text in that
// order. One Builder serves a whole statement, embeds and filters included.
class Builder {
 public:
  std::string bind(std::string value) {
    params.push_back(std::move(value));
    return "$" + std::to_string(params.size());
  }
  // Embedded rows get aliases starting at `t1`, since `t0` is the root row. Aliases never repeat
  // within a statement, so nested embeds of the same table do not clash.
  std::string next_alias() { return "t" + std::to_string(++aliases_); }

  std::vector<Param> params;

 private:
  int aliases_ = 0;
};

std::string qualified(const Table& table) {
  return "\"public\"." + quote_identifier(table.name);
}

// Example: row `t1` and column `id` give `t1."id"`.
std::string column_of(const std::string& row, const std::string& column) {
  return row + "." + quote_identifier(column);
}

RestError unknown_column(const Table& table, const std::string& column) {
  return RestError{400, "42703", "column " + table.name + "." + column + " does not exist",
                   std::nullopt, std::nullopt};
}

RestError unknown_write_column(const Table& table, const std::string& column) {
  return RestError{
      400, "PGRST204",
      "Could not find the '" + column + "' column of '" + table.name + "' in the schema cache",
      std::nullopt, std::nullopt};
}

// How an embed is joined: `parent_holds_key` says which side holds the referencing columns, and
// `to_one` chooses between one object and an array.
struct Relation {
  const ForeignKey* key;
  bool parent_holds_key;  // parent.columns reference child.foreign_columns
  bool to_one;
};

// Takes copies, so the sorting leaves the catalogue untouched. Empty sets never match, so a child
// without a primary key never counts as to-one.
bool same_set(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return !a.empty() && a == b;
}

// Searches both directions. A key from parent to child is always to-one, since the parent row
// points at one child. A key from child to parent is to-one only when its columns are exactly the
// child's primary key; otherwise a parent has many children. A hint keeps only keys whose name, or
// any referencing or referenced column, equals it. One match is returned, none is 400, and several
// are 300, with the candidates spelled `child!keyname`.
Result<Relation, RestError> find_relation(const Catalogue& catalogue, const Table& parent,
                                          const Table& child, const std::string& hint) {
  std::vector<Relation> found;
  auto named_by_hint = [&](const ForeignKey& key) {
    if (hint.empty() || key.name == hint) return true;
    return std::find(key.columns.begin(), key.columns.end(), hint) != key.columns.end() ||
           std::find(key.foreign_columns.begin(), key.foreign_columns.end(), hint) !=
               key.foreign_columns.end();
  };
  for (const ForeignKey& key : catalogue.foreign_keys) {
    if (!named_by_hint(key)) continue;
    if (key.table == parent.name && key.foreign_table == child.name) {
      found.push_back({&key, true, true});
    }
    if (key.table == child.name && key.foreign_table == parent.name) {
      found.push_back({&key, false, same_set(key.columns, child.primary_key)});
    }
  }
  if (found.size() == 1) return found.front();
  if (found.empty()) {
    return fail(RestError{400, "PGRST200",
                          "Could not find a relationship between '" + parent.name + "' and '" +
                              child.name + "' in the schema cache",
                          "Searched for a foreign key relationship between '" + parent.name +
                              "' and '" + child.name +
                              "' in the schema 'public', but no matches were found.",
                          std::nullopt});
  }
  std::string names;
  for (const Relation& relation : found) {
    names += (names.empty() ? "'" : ", '") + child.name + "!" + relation.key->name + "'";
  }
  return fail(RestError{300, "PGRST201",
                        "Could not embed because more than one relationship was found for '" +
                            parent.name + "' and '" + child.name + "'",
                        std::nullopt,
                        "Try changing '" + child.name + "' to one of the following: " + names +
                            ". Find the desired relationship in the "
                            "'details' key."});
}

// Pairs columns by index. A parent column `creator` that references child `id` gives `t1."id" =
// t0."creator"`; a child column `game_id` that references parent `id` gives `t1."game_id" =
// t0."id"`.
std::string join_condition(const Relation& relation, const std::string& parent_row,
                           const std::string& child_row) {
  std::string condition;
  const ForeignKey& key = *relation.key;
  for (std::size_t i = 0; i < key.columns.size(); ++i) {
    if (!condition.empty()) condition += " and ";
    if (relation.parent_holds_key) {
      condition += column_of(child_row, key.foreign_columns[i]) + " = " +
                   column_of(parent_row, key.columns[i]);
    } else {
      condition += column_of(child_row, key.columns[i]) + " = " +
                   column_of(parent_row, key.foreign_columns[i]);
    }
  }
  return condition;
}

// Each condition gets its own parentheses, so the operators inside one stay apart from the `and`.
// No conditions give an empty string.
std::string conjunction(const std::vector<std::string>& conditions) {
  std::string out;
  for (const std::string& condition : conditions) {
    out += out.empty() ? "" : " and ";
    out += "(" + condition + ")";
  }
  return out;
}

// The JSON object of each row of `rows`, a query selecting `row_fields`, in its order (a
// subquery with an order is never merged into the query around it), optionally cast (`::text`).
std::string objects_of(const std::string& rows, const std::string& record,
                       const std::string& cast = "") {
  // The record alias names both the subquery and the row given to row_to_json, so the object's
  // keys are the subquery's column names.
  return "select row_to_json(" + record + ")" + cast + " from (" + rows + ") " + record;
}

// The select list of the JSON object of row `row` of `table`, with the selected keys.
// Conditions that the selection puts on the row itself (`!inner` embeds) are appended to
// `conditions`; the columns of `row` that the object reads (its own and the keys of its embeds)
// to `columns_read`. A to-one embed is a lateral join appended to `joins`, which follow the row's
// own FROM item: as a join, the database may keep the embedded object of a key it has already
// met (the creator of many games is looked up once), which a subquery in the object would run
// again for every row. Embedded objects are made of whole rows of a subquery, which the database
// turns into JSON at a fraction of the cost of a subquery per object.
Result<std::string, RestError> row_fields(Builder& builder, const Catalogue& catalogue,
                                          const Table& table, const std::string& row,
                                          const std::vector<SelectItem>& items,
                                          std::vector<std::string>& conditions, std::string& joins,
                                          std::set<std::string>* columns_read = nullptr) {
  // Only the root call passes `columns_read`; nested calls read a child's columns, which are not
  // the root row's.
  const auto read = [&](const std::string& column) {
    if (columns_read != nullptr) columns_read->insert(column);
  };
  // An empty select list means all columns, the same as `*`.
  static const std::vector<SelectItem> kAll{SelectItem{SelectItem::Kind::all_columns}};
  const std::vector<SelectItem>& chosen = items.empty() ? kAll : items;
  std::vector<std::string> fields;
  for (const SelectItem& item : chosen) {
    switch (item.kind) {
      case SelectItem::Kind::all_columns:
        for (const std::string& column : table.columns) {
          // Each field is aliased to its key, so the column names of the subquery become the JSON
          // keys.
          fields.push_back(column_of(row, column) + " as " + quote_identifier(column));
          read(column);
        }
        break;
      case SelectItem::Kind::column:
        if (!table.has_column(item.name)) return fail(unknown_column(table, item.name));
        // The column is read under its own name but appears under `item.key()`.
        fields.push_back(column_of(row, item.name) + " as " + quote_identifier(item.key()));
        read(item.name);
        break;
      case SelectItem::Kind::embed: {
        const Table* child = catalogue.find(item.name);
        if (child == nullptr) {
          return fail(RestError{400, "PGRST200",
                                "Could not find a relationship between '" + table.name + "' and '" +
                                    item.name + "' in the schema cache",
                                std::nullopt, std::nullopt});
        }
        auto relation = find_relation(catalogue, table, *child, item.hint);
        if (!relation) return fail(std::move(relation).error());
        const ForeignKey& key = *relation->key;
        // The parent's side of the key counts as read, since the join condition needs those
        // columns even when the object shows none of them.
        for (const std::string& column :
             relation->parent_holds_key ? key.columns : key.foreign_columns) {
          read(column);
        }
        const std::string child_row = builder.next_alias();
        // The child's conditions start with the join to this row, and its own `!inner` embeds add
        // to them.
        std::vector<std::string> child_conditions{join_condition(*relation, row, child_row)};
        std::string child_joins;
        auto child_fields = row_fields(builder, catalogue, *child, child_row, item.children,
                                       child_conditions, child_joins);
        // Errors from deeper embeds pass up unchanged.
        if (!child_fields) return child_fields;
        const std::string source = qualified(*child) + " " + child_row + child_joins + " where " +
                                   conjunction(child_conditions);
        const std::string record = "_kv_" + child_row;
        const std::string rows = "select " + *child_fields + " from " + source;
        // To-one: `limit 1` keeps at most one child row, and the left lateral join leaves the
        // value null when no child matches, so the parent row stays.
        if (relation->to_one) {
          const std::string embedded = "_kv_one_" + child_row;
          joins += " left join lateral (" + objects_of(rows + " limit 1", record) + ") " +
                   embedded + "(value) on true";
          fields.push_back(embedded + ".value as " + quote_identifier(item.key()));
        } else {
          // To-many: `array(...)` collects every matching object, and no match gives `[]` rather
          // than null.
          fields.push_back("array_to_json(array(" + objects_of(rows, record) + ")) as " +
                           quote_identifier(item.key()));
        }
        // `!inner` drops parent rows with no matching child by adding an exists test on the same
        // source to the parent's conditions.
        if (item.inner) conditions.push_back("exists (select 1 from " + source + ")");
        break;
      }
    }
  }
  std::string list;
  for (const std::string& field : fields) list += (list.empty() ? "" : ", ") + field;
  return list;
}

// What follows a filter operator in SQL: a bound value, a bound pattern (the client writes
// `*` for `%`), a word of the fixed set the parser allows, or a list of bound values.
std::string bound_value(Builder& builder, const Filter& filter) {
  return builder.bind(filter.value);
}

std::string bound_pattern(Builder& builder, const Filter& filter) {
  std::string pattern = filter.value;
  // Every `*` is replaced: `*son*` becomes `%son%`.
  std::replace(pattern.begin(), pattern.end(), '*', '%');
  return builder.bind(std::move(pattern));
}

std::string fixed_word(Builder&, const Filter& filter) {
  // The value goes into the SQL as written; `not_null` is the one word rewritten, to `not null`.
  return filter.value == "not_null" ? "not null" : filter.value;
}

// Each value gets its own placeholder: three values give `($1, $2, $3)`, numbered after any
// earlier binds.
std::string bound_list(Builder& builder, const Filter& filter) {
  std::string list;
  for (const std::string& value : filter.values) {
    list += (list.empty() ? "" : ", ") + builder.bind(value);
  }
  return "(" + list + ")";
}

struct SqlOperator {
  FilterOp op;
  std::string_view sql;
  // Writes the SQL after the operator, binding through the builder when it needs values.
  std::string (*operand)(Builder&, const Filter&);
};

// One entry per FilterOp, in its order.
constexpr SqlOperator kSqlOperators[] = {
    {FilterOp::eq, "=", bound_value},        {FilterOp::neq, "<>", bound_value},
    {FilterOp::gt, ">", bound_value},        {FilterOp::gte, ">=", bound_value},
    {FilterOp::lt, "<", bound_value},        {FilterOp::lte, "<=", bound_value},
    {FilterOp::like, "like", bound_pattern}, {FilterOp::ilike, "ilike", bound_pattern},
    {FilterOp::is, "is", fixed_word},        {FilterOp::in, "in", bound_list},
};

// Checks at compile time that entry i holds FilterOp value i and that the table ends at
// FilterOp::in, since add_filters indexes the table by the operator's value.
constexpr bool in_filter_op_order() {
  for (std::size_t i = 0; i < std::size(kSqlOperators); ++i) {
    if (kSqlOperators[i].op != static_cast<FilterOp>(i)) return false;
  }
  return std::size(kSqlOperators) == static_cast<std::size_t>(FilterOp::in) + 1;
}
static_assert(in_filter_op_order());

Result<void, RestError> add_filters(Builder& builder, const Table& table, const std::string& row,
                                    const std::vector<Filter>& filters,
                                    std::vector<std::string>& conditions) {
  // Example: `price` with gt and value 10 adds `t0."price" > $1` and binds `10`.
  for (const Filter& filter : filters) {
    if (!table.has_column(filter.column)) return fail(unknown_column(table, filter.column));
    // Indexing by value relies on the order that the static_assert above proves.
    const SqlOperator& op = kSqlOperators[static_cast<std::size_t>(filter.op)];
    // SQL has no empty list, and no row is in one.
    const std::string condition = filter.op == FilterOp::in && filter.values.empty()
                                      ? "false"
                                      : column_of(row, filter.column) + " " + std::string(op.sql) +
                                            " " + op.operand(builder, filter);
    // Negation wraps the whole condition: `not (t0."a" = $1)`.
    conditions.push_back(filter.negated ? "not (" + condition + ")" : condition);
  }
  return {};
}

Result<std::string, RestError> order_clause(const Table& table, const std::string& row,
                                            const std::vector<OrderTerm>& order) {
  std::string out;
  for (const OrderTerm& term : order) {
    if (!table.has_column(term.column)) return fail(unknown_column(table, term.column));
    out += out.empty() ? " order by " : ", ";
    out += column_of(row, term.column) + (term.descending ? " desc" : " asc");
    // With no nulls choice the clause says nothing, and the database default applies.
    if (term.nulls_first) out += *term.nulls_first ? " nulls first" : " nulls last";
  }
  return out;
}

std::string where(const std::vector<std::string>& conditions) {
  return conditions.empty() ? std::string() : " where " + conjunction(conditions);
}

// Wraps a write that returns `*` so that the answer has the selected shape.
Result<Statement, RestError> represented(Builder& builder, const Catalogue& catalogue,
                                         const Table& table, const RowQuery& query,
                                         const std::string& write) {
  // The write's own parameters are already in `builder`, so binds made by the selection are
  // numbered after them.
  std::vector<std::string> conditions;
  std::string joins;
  // The written rows are also named `t0`, so a read's selection code applies unchanged. Its
  // `!inner` conditions then filter which written rows are shown, not which are written.
  auto fields = row_fields(builder, catalogue, table, "t0", query.select, conditions, joins);
  if (!fields) return fail(std::move(fields).error());
  return Statement{
      "with _kv_written as (" + write + " returning t0.*) " +
          objects_of("select " + *fields + " from _kv_written t0" + joins + where(conditions),
                     "_kv_t0", "::text"),
      std::move(builder.params)};
}

// Union of all keys in order of first appearance: `[{"a":1},{"b":2,"a":3}]` gives a, b. A row that
// lacks a key gets null for that column from json_populate_recordset.
std::vector<std::string> keys_of(const nlohmann::json& rows) {
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (const auto& row : rows) {
    for (const auto& [key, value] : row.items()) {
      if (seen.insert(key).second) keys.push_back(key);
    }
  }
  return keys;
}

}  // namespace

// Wraps the name in double quotes and doubles any quote inside it: `a"b` becomes `"a""b"`.
std::string quote_identifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

Result<Statement, RestError> select_rows(const Catalogue& catalogue, const Table& table,
                                         const RowQuery& query) {
  Builder builder;
  std::vector<std::string> conditions;
  std::set<std::string> columns_read;
  std::string joins;
  auto fields =
      row_fields(builder, catalogue, table, "t0", query.select, conditions, joins, &columns_read);
  if (!fields) return fail(std::move(fields).error());
  if (auto filtered = add_filters(builder, table, "t0", query.filters, conditions); !filtered) {
    return fail(filtered.error());
  }
  auto order = order_clause(table, "t0", query.order);
  if (!order) return fail(std::move(order).error());
  // Without an offset, the objects are built straight from the filtered, ordered and limited rows.
  if (!query.offset) {
    std::string rows = "select " + *fields + " from " + qualified(table) + " t0" + joins +
                       where(conditions) + *order;
    // The limit is a number written into the SQL text, not bound.
    if (query.limit) rows += " limit " + std::to_string(*query.limit);
    return Statement{objects_of(rows, "_kv_t0", "::text"), std::move(builder.params)};
  }
  // With an offset, the rows are chosen first and only those become JSON: the database would
  // otherwise build the objects (and run their embeds) of every skipped row too, so that the
  // last pages of a long list cost several times the first. The inner selection reads only
  // the columns the objects and the order read, so it needs no more privilege than they do.
  for (const OrderTerm& term : query.order) columns_read.insert(term.column);
  std::string chosen_columns;
  for (const std::string& column : columns_read) {
    chosen_columns += (chosen_columns.empty() ? "" : ", ") + column_of("t0", column);
  }
  // A selection that reads no column still needs a select list, so it selects the constant 1.
  if (chosen_columns.empty()) chosen_columns = "1";
  std::string chosen =
      "select " + chosen_columns + " from " + qualified(table) + " t0" + where(conditions) + *order;
  if (query.limit) chosen += " limit " + std::to_string(*query.limit);
  chosen += " offset " + std::to_string(*query.offset);
  return Statement{objects_of("select " + *fields + " from (" + chosen + ") t0" + joins + *order,
                              "_kv_t0", "::text"),
                   std::move(builder.params)};
}

Result<Statement, RestError> count_rows(const Catalogue& catalogue, const Table& table,
                                        const RowQuery& query) {
  Builder builder;
  std::vector<std::string> conditions;
  // The selection may restrict rows (`!inner`), so it is built for its conditions.
  std::string joins;
  // Order, limit and offset are left out, so the count covers every matching row, not just the
  // page. This Builder is separate from the select's, so its parameters start again at `$1`.
  auto fields = row_fields(builder, catalogue, table, "t0", query.select, conditions, joins);
  if (!fields) return fail(std::move(fields).error());
  if (auto filtered = add_filters(builder, table, "t0", query.filters, conditions); !filtered) {
    return fail(filtered.error());
  }
  return Statement{"select count(*) from " + qualified(table) + " t0" + where(conditions),
                   std::move(builder.params)};
}

Result<Statement, RestError> insert_rows(const Catalogue& catalogue, const Table& table,
                                         const RowQuery& query, const nlohmann::json& rows,
                                         const std::string& rows_text, bool representation,
                                         Conflict conflict) {
  Builder builder;
  // The columns come from `query.columns` when it is given, otherwise from the keys of the rows.
  const std::vector<std::string> columns = query.columns.empty() ? keys_of(rows) : query.columns;
  for (const std::string& column : columns) {
    if (!table.has_column(column)) return fail(unknown_write_column(table, column));
  }
  std::string list;
  for (const std::string& column : columns)
    list += (list.empty() ? "" : ", ") + quote_identifier(column);
  std::string write;
  // With no columns, only a single row can be inserted, taking every default; `[{}, {}]` is
  // refused.
  if (columns.empty()) {
    if (rows.size() != 1) {
      return fail(
          RestError{400, "PGRST102", "All object keys must match", std::nullopt, std::nullopt});
    }
    write = "insert into " + qualified(table) + " as t0 default values";
  } else {
    // All rows are bound once as one JSON text and expanded by json_populate_recordset into
    // records of the table's type, of which only the listed columns are inserted.
    write = "insert into " + qualified(table) + " as t0 (" + list + ") select " + list +
            " from json_populate_recordset(null::" + qualified(table) + ", " +
            builder.bind(rows_text) + "::json)";
  }
  if (conflict != Conflict::fail) {
    // The conflict target is `on_conflict` when it is given, otherwise the primary key; with
    // neither, an upsert is refused.
    const std::vector<std::string>& target =
        query.on_conflict.empty() ? table.primary_key : query.on_conflict;
    if (target.empty()) {
      return fail(RestError{400, "PGRST103", "An upsert needs a primary key or on_conflict",
                            std::nullopt, std::nullopt});
    }
    std::string keys;
    for (const std::string& column : target) {
      if (!table.has_column(column)) return fail(unknown_column(table, column));
      keys += (keys.empty() ? "" : ", ") + quote_identifier(column);
    }
    std::string updates;
    // A merge sets each inserted column outside the target from the proposed row (`excluded`).
    // When every inserted column is in the target there is nothing to set, and it becomes `do
    // nothing`.
    for (const std::string& column : columns) {
      if (std::find(target.begin(), target.end(), column) != target.end()) continue;
      updates += (updates.empty() ? "" : ", ") + quote_identifier(column) + " = excluded." +
                 quote_identifier(column);
    }
    write += " on conflict (" + keys + ")";
    write += conflict == Conflict::ignore || updates.empty() ? " do nothing"
                                                             : " do update set " + updates;
  }
  if (!representation) return Statement{std::move(write), std::move(builder.params)};
  return represented(builder, catalogue, table, query, write);
}

Result<Statement, RestError> update_rows(const Catalogue& catalogue, const Table& table,
                                         const RowQuery& query, const nlohmann::json& changes,
                                         const std::string& changes_text, bool representation) {
  Builder builder;
  std::string assignments;
  // Only keys present in the body are assigned, so columns it does not name keep their values.
  for (const auto& [column, value] : changes.items()) {
    if (!table.has_column(column)) return fail(unknown_write_column(table, column));
    assignments += (assignments.empty() ? "" : ", ") + quote_identifier(column) + " = _kv_new." +
                   quote_identifier(column);
  }
  // The body is bound once, as `$1`, and read as one record, from which each assignment takes its
  // column; filter values are bound after it.
  const std::string source = "json_populate_record(null::" + qualified(table) + ", " +
                             builder.bind(changes_text) + "::json) _kv_new";
  std::vector<std::string> conditions;
  if (auto filtered = add_filters(builder, table, "t0", query.filters, conditions); !filtered) {
    return fail(filtered.error());
  }
  const std::string write = "update " + qualified(table) + " t0 set " + assignments + " from " +
                            source + where(conditions);
  if (!representation) return Statement{write, std::move(builder.params)};
  return represented(builder, catalogue, table, query, write);
}

Result<Statement, RestError> delete_rows(const Catalogue& catalogue, const Table& table,
                                         const RowQuery& query, bool representation) {
  Builder builder;
  std::vector<std::string> conditions;
  if (auto filtered = add_filters(builder, table, "t0", query.filters, conditions); !filtered) {
    return fail(filtered.error());
  }
  // Filters are the only restriction on which rows are deleted; select matters only to the
  // represented answer.
  const std::string write = "delete from " + qualified(table) + " t0" + where(conditions);
  if (!representation) return Statement{write, std::move(builder.params)};
  return represented(builder, catalogue, table, query, write);
}

}  // namespace kivora::backend
