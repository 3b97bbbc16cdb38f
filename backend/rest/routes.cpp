/*
 * Answers requests for rows of one table. `handle` first has `parse` build a Request: the caller
 * from the API keys, a schema check, the table name from the path, the parsed row query, and flags
 * from the Prefer and Accept headers. It then sends GET and HEAD to `read` and every other method
 * to `write`. Both turn the request into SQL with the statement functions and hand it to `run`,
 * which runs it in one transaction under the caller's role and collects each row as JSON text. A
 * failure at any step is answered as a RestError.
 */
#include "backend/rest/routes.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "backend/http/json_body.h"
#include "backend/http/range.h"
#include "backend/rest/errors.h"
#include "backend/rest/statement.h"

namespace kivora::backend {
namespace {

// POST and PATCH bodies larger than 8 << 20 = 8,388,608 bytes are refused by read_body with 413.
constexpr std::size_t kBodyLimit = 8u << 20;
constexpr const char* kJson = "application/json; charset=utf-8";
// Content type of a reply that holds one row's object instead of an array, used when the Accept
// header asked for one.
constexpr const char* kObjectJson = "application/vnd.pgrst.object+json; charset=utf-8";

void reply_error(Exchange& exchange, const RestError& error) {
  exchange.reply_json(error.status, error.body());
}

// Builds an error whose fifth RestError field stays empty.
RestError simple_error(int status, std::string code, std::string message,
                       std::optional<std::string> details = std::nullopt) {
  return RestError{status, std::move(code), std::move(message), std::move(details), std::nullopt};
}

// Flags taken from the Prefer header; with no header every field keeps its default: a minimal
// reply, no count, and conflicts fail.
struct Preferences {
  bool representation = false;
  bool count = false;
  Conflict conflict = Conflict::fail;
};

// Splits the header at commas, trims spaces from each token and applies known tokens in order, so
// a later token wins: `return=representation, return=minimal` ends with representation false.
// Unknown tokens are ignored, and any of the three count modes only switches the count statement
// on.
Preferences read_preferences(const std::string& header) {
  Preferences preferences;
  std::size_t start = 0;
  // The loop runs while start <= size so an empty last token is still read; an empty header yields
  // one empty token, start becomes 1 and the loop ends.
  while (start <= header.size()) {
    std::size_t end = header.find(',', start);
    if (end == std::string::npos) end = header.size();
    std::string token = header.substr(start, end - start);
    while (!token.empty() && token.front() == ' ') token.erase(token.begin());
    while (!token.empty() && token.back() == ' ') token.pop_back();
    if (token == "return=representation") preferences.representation = true;
    if (token == "return=minimal" || token == "return=headers-only") {
      preferences.representation = false;
    }
    if (token == "count=exact" || token == "count=planned" || token == "count=estimated") {
      preferences.count = true;
    }
    if (token == "resolution=merge-duplicates") preferences.conflict = Conflict::merge;
    if (token == "resolution=ignore-duplicates") preferences.conflict = Conflict::ignore;
    start = end + 1;
  }
  return preferences;
}

// What `run` gathers: the JSON text of each row, the number the stream reports for the main
// statement, and the total from the count statement when one ran.
struct Outcome {
  std::vector<std::string> rows;
  std::uint64_t affected = 0;
  std::optional<std::uint64_t> total;
};

RestError single_error(std::size_t rows) {
  return simple_error(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                      "The result contains " + std::to_string(rows) + " rows");
}

// Joins row texts without parsing them again: `{"a":1}` and `{"a":2}` give `[{"a":1},{"a":2}]`,
// and no rows give `[]`.
std::string json_array(const std::vector<std::string>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ",";
    out += rows[i];
  }
  return out + "]";
}

RestError answer_too_large(std::size_t limit) {
  return simple_error(
      413, "54000",
      "The answer would exceed " + std::to_string(limit) + " bytes; ask for fewer rows or columns");
}

// Runs `main` (and `count`) in one transaction as the caller. With `single`, anything but
// exactly one row is refused and a write is rolled back. The main statement's rows stream in
// and stop at `max_bytes`; the statement is cancelled if the client of `client_socket` leaves.
Result<Outcome, RestError> run(Pool& pool, const Caller& caller, const Statement* main,
                               const Statement* count, bool single, std::size_t max_bytes,
                               int client_socket) {
  // How database errors are worded depends on whether the caller's role is `authenticated`, which
  // database_error receives as a flag.
  const bool authenticated = caller.role == "authenticated";
  auto lease = pool.acquire();
  if (!lease) return fail(database_error(lease.error(), authenticated));
  // Every statement below runs on this one leased connection after act_as, so the count is also
  // taken with the caller's rights.
  Transaction transaction(**lease);
  if (auto begun = transaction.begin(); !begun) {
    return fail(database_error(begun.error(), authenticated));
  }
  if (auto role = act_as(transaction, caller); !role) {
    return fail(database_error(role.error(), authenticated));
  }
  Outcome outcome;
  if (main != nullptr) {
    std::size_t bytes = 0;
    bool too_large = false;
    auto streamed = transaction.stream(
        main->sql, main->params,
        [&](std::string_view row) {
          // Each row counts one byte more than its text, for the comma or bracket that json_array
          // adds, so the sum follows the size of the array reply. Returning false stops the stream
          // at the first row that would pass max_bytes.
          bytes += row.size() + 1;
          if (bytes > max_bytes) {
            too_large = true;
            return false;
          }
          outcome.rows.emplace_back(row);
          return true;
        },
        client_socket);
    // Checked before the stream's own result, so a stream stopped by the callback answers 413
    // whatever the stream reports.
    if (too_large) return fail(answer_too_large(max_bytes));
    if (!streamed) return fail(database_error(streamed.error(), authenticated));
    outcome.affected = *streamed;
    // A single-object request gets 406 for zero rows or several. Returning here skips the commit
    // below, so a write that touched the wrong number of rows is not committed.
    if (single && outcome.rows.size() != 1) return fail(single_error(outcome.rows.size()));
  }
  if (count != nullptr) {
    auto counted = transaction.exec(count->sql, count->params);
    if (!counted) return fail(database_error(counted.error(), authenticated));
    // The count statement returns one row with one column; its text is parsed as an unsigned
    // number.
    outcome.total = std::stoull(counted->get(0, 0));
  }
  if (auto done = transaction.commit(); !done) {
    return fail(database_error(done.error(), authenticated));
  }
  return outcome;
}

// With `single`, `run` has already refused anything but exactly one row, so front() exists.
void reply_rows(Exchange& exchange, int status, const Outcome& outcome, bool single) {
  if (single) {
    exchange.reply(status, outcome.rows.front(), kObjectJson);
  } else {
    exchange.reply(status, json_array(outcome.rows), kJson);
  }
}

// The JSON body of a write, as parsed and as sent: an object, or with `rows_allowed` (POST)
// also an array of objects.
struct Body {
  nlohmann::json json;
  std::string text;
};

// Reads at most kBodyLimit bytes: a longer body is 413 and one cut short is 400. A parse failure
// for any reason but depth leaves `json` null, which the shape check below refuses. An empty array
// passes for POST, since all_of over no rows is true.
Result<Body, RestError> read_body(Exchange& exchange, bool rows_allowed) {
  auto read = exchange.read_body(kBodyLimit);
  if (!read) {
    return fail(read.error() == BodyError::too_large
                    ? simple_error(413, "PGRST413", "Request body too large")
                    : simple_error(400, "PGRST102", "Request body not received whole"));
  }
  // The text is kept beside the parsed value because the statements bind the text itself as a
  // parameter.
  Body body{nlohmann::json(), std::move(*read)};
  auto parsed = parse_json(body.text);
  if (!parsed && parsed.error() == JsonError::too_deep) {
    return fail(simple_error(
        400, "PGRST102", "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"));
  }
  if (parsed) body.json = std::move(*parsed);
  const bool rows_ok = rows_allowed && body.json.is_array() &&
                       std::all_of(body.json.begin(), body.json.end(),
                                   [](const auto& row) { return row.is_object(); });
  if (!body.json.is_object() && !rows_ok) {
    return fail(simple_error(400, "PGRST102", "Empty or invalid json"));
  }
  return body;
}

}  // namespace

// Everything `parse` settles for one request; `table` was found in `catalogue`, which the request
// holds for its whole life.
struct RestRoutes::Request {
  Caller caller;
  std::shared_ptr<const Catalogue> catalogue;
  const Table* table = nullptr;
  RowQuery query;
  Preferences preferences;
  bool single = false;  // one JSON object is asked for, not an array
};

// Methods other than GET and HEAD all go to `write`, which answers 405 to any it does not handle.
void RestRoutes::handle(Exchange& exchange, std::string_view path) {
  auto request = parse(exchange, path);
  if (!request) return reply_error(exchange, request.error());
  const std::string& method = exchange.method();
  if (method == "GET" || method == "HEAD") return read(exchange, *request);
  write(exchange, *request);
}

Result<RestRoutes::Request, RestError> RestRoutes::parse(Exchange& exchange,
                                                         std::string_view path) {
  const std::string& method = exchange.method();
  // A missing or unknown API key answers PGRST000. Any other caller failure answers PGRST301 with
  // a Bearer challenge header that carries the message.
  auto caller = identify(exchange, keys_, false);
  if (!caller) {
    const CallerFailure& failure = caller.error();
    const bool key_problem = failure.kind == CallerFailure::missing_api_key ||
                             failure.kind == CallerFailure::invalid_api_key;
    if (!key_problem) {
      exchange.set_header(
          "WWW-Authenticate",
          "Bearer error=\"invalid_token\", error_description=\"" + failure.message + "\"");
    }
    return fail(simple_error(401, key_problem ? "PGRST000" : "PGRST301", failure.message));
  }
  const bool reading = method == "GET" || method == "HEAD";
  // Reads name the schema in Accept-Profile and writes in Content-Profile; only an absent header
  // or `public` is accepted.
  const std::string profile = exchange.header(reading ? "Accept-Profile" : "Content-Profile");
  if (!profile.empty() && profile != "public") {
    return fail(simple_error(406, "PGRST106", "The schema must be one of the following: public"));
  }
  if (path.starts_with("/rpc/")) {
    return fail(simple_error(404, "PGRST202", "Could not find the function in the schema cache"));
  }
  // `/games` gives the name `games` after percent decoding; an empty path, or one with another
  // slash such as `/games/1`, is 404.
  const std::string name = path.empty() ? std::string() : percent_decode(path.substr(1));
  if (name.empty() || name.find('/') != std::string::npos) {
    return fail(simple_error(404, "PGRST125", "Invalid path specified in request URL"));
  }

  // Embeds in the select are checked against the table name before the catalogue is read; both
  // kinds of query error become 400 PGRST100.
  auto query = parse_row_query(exchange.query());
  if (query) {
    if (auto checked = check_embedding(name, query->select); !checked)
      query = fail(checked.error());
  }
  if (!query) {
    return fail(simple_error(400, "PGRST100", query.error().message, query.error().details));
  }
  auto catalogue = catalogue_.current();
  // An unknown name makes the code ask once for a refreshed catalogue before answering 404. If the
  // current catalogue itself fails, no refresh is tried and the database error is returned.
  if (catalogue && (*catalogue)->find(name) == nullptr) catalogue = catalogue_.refreshed();
  if (!catalogue) return fail(database_error(catalogue.error(), false));
  const Table* table = (*catalogue)->find(name);
  if (table == nullptr) {
    return fail(simple_error(404, "PGRST205",
                             "Could not find the table 'public." + name + "' in the schema cache"));
  }
  // The Accept test is a substring search, so the object media type anywhere in a list of types
  // asks for a single object.
  return Request{
      std::move(*caller),
      std::move(*catalogue),
      table,
      std::move(*query),
      read_preferences(exchange.header("Prefer")),
      exchange.header("Accept").find("application/vnd.pgrst.object+json") != std::string::npos};
}

void RestRoutes::read(Exchange& exchange, Request& request) {
  RowQuery& query = request.query;
  const bool head = exchange.method() == "HEAD";
  // Rows may also be asked for with `Range: 0-24`, when the query names no window itself.
  if (const auto range = exchange.range(); range && !query.limit && !query.offset) {
    // A Range value the parser cannot read is ignored, and the query keeps no window.
    if (const auto items = parse_item_range(*range)) {
      query.offset = items->offset;
      query.limit = items->limit;
    }
  }
  // Reads answer at most max_rows rows; the client pages with offset, limit or Range.
  query.limit = std::min<std::uint64_t>(query.limit.value_or(limits_.max_rows), limits_.max_rows);
  auto select = select_rows(*request.catalogue, *request.table, query);
  if (!select) return reply_error(exchange, select.error());
  std::optional<Statement> count;
  if (request.preferences.count) {
    auto counted = count_rows(*request.catalogue, *request.table, query);
    if (!counted) return reply_error(exchange, counted.error());
    count = std::move(*counted);
  }
  // HEAD runs no select, only the count when one is asked for. `single` is dropped for HEAD
  // because there are no rows to check.
  auto outcome = run(pool_, request.caller, head ? nullptr : &*select, count ? &*count : nullptr,
                     request.single && !head, limits_.max_answer_bytes, exchange.client_socket());
  if (!outcome) return reply_error(exchange, outcome.error());
  const std::uint64_t from = query.offset.value_or(0);
  const std::uint64_t shown = outcome->rows.size();
  const std::string total = outcome->total ? std::to_string(*outcome->total) : "*";
  exchange.set_header("Content-Range", shown == 0
                                           ? "*/" + total
                                           : std::to_string(from) + "-" +
                                                 std::to_string(from + shown - 1) + "/" + total);
  // 206 only when a count ran and rows remain after this page; in the example 10 + 25 = 35 < 100
  // gives 206.
  const bool partial = outcome->total && !head && from + shown < *outcome->total;
  if (head) {
    exchange.reply_empty(200);
  } else {
    reply_rows(exchange, partial ? 206 : 200, *outcome, request.single);
  }
}

void RestRoutes::write(Exchange& exchange, Request& request) {
  const std::string& method = exchange.method();
  if (method != "POST" && method != "PATCH" && method != "DELETE") {
    return reply_error(exchange,
                       simple_error(405, "PGRST117", "Unsupported HTTP method: " + method));
  }
  const Preferences& preferences = request.preferences;
  Body body;
  if (method != "DELETE") {
    auto received = read_body(exchange, method == "POST");
    if (!received) return reply_error(exchange, received.error());
    body = std::move(*received);
  }

  // Starts as a failure, and exactly one branch below sets it.
  Result<Statement, RestError> statement = fail(RestError{});
  int status = 200;
  if (method == "POST") {
    // An empty array inserts nothing and runs no statement: 201 with `[]` when rows were asked
    // back, else an empty body.
    if (body.json.is_array() && body.json.empty()) {
      return exchange.reply(201, preferences.representation ? "[]" : "", kJson);
    }
    // A single object becomes a one-row array, both parsed and as text, so insert_rows always
    // receives an array of rows.
    if (body.json.is_object()) {
      body.json = nlohmann::json::array({std::move(body.json)});
      body.text = "[" + body.text + "]";
    }
    statement = insert_rows(*request.catalogue, *request.table, request.query, body.json, body.text,
                            preferences.representation, preferences.conflict);
    status = 201;
  } else if (method == "PATCH") {
    // An empty object changes no column, so no statement runs: 200 with `[]`, or 204.
    if (body.json.empty()) {
      return preferences.representation ? exchange.reply(200, "[]", kJson)
                                        : exchange.reply_empty(204);
    }
    statement = update_rows(*request.catalogue, *request.table, request.query, body.json, body.text,
                            preferences.representation);
  } else {
    statement =
        delete_rows(*request.catalogue, *request.table, request.query, preferences.representation);
  }
  if (!statement) return reply_error(exchange, statement.error());
  // Only a write that returns rows is held to exactly one row; without representation, `single` is
  // not checked.
  auto outcome =
      run(pool_, request.caller, &*statement, nullptr, request.single && preferences.representation,
          limits_.max_answer_bytes, exchange.client_socket());
  if (!outcome) return reply_error(exchange, outcome.error());
  if (!preferences.representation) {
    // Without representation the body is empty: 201 for inserts, 204 for updates and deletes.
    exchange.reply_empty(status == 201 ? 201 : 204);
    return;
  }
  // With representation, inserts answer 201 and updates and deletes answer 200.
  reply_rows(exchange, status, *outcome, request.single);
}

}  // namespace kivora::backend
