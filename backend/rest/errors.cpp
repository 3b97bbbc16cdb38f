/*
 * Turns a database error into the REST error body and HTTP status. database_error first lets an
 * error raised with SQLSTATE PGRST supply its own status and body, and otherwise maps the SQLSTATE
 * through status_for, with an empty detail or hint becoming JSON null.
 */
#include "backend/rest/errors.h"

namespace kivora::backend {
namespace {

int status_for(const std::string& code, bool authenticated) {
  // Exact codes are checked before their class, so 42501 gives 401 or 403 while the other class 42
  // codes fall through to 400.
  if (code == "42501") return authenticated ? 403 : 401;
  if (code == "23503" || code == "23505") return 409;
  if (code == "42883" || code == "42P01") return 404;
  if (code == "25006") return 405;
  if (code == "P0001") return 400;
  // An empty code gives an empty family, caught as 503 below; 40001, for example, has family 40
  // and gives 500.
  const std::string family = code.substr(0, 2);
  // No code at all: the connection to the server was lost.
  if (family == "08" || family == "53" || code.empty()) return 503;
  if (family == "54") return 413;
  if (family == "0L" || family == "0P" || family == "28") return 403;
  if (family == "09" || family == "25" || family == "2D" || family == "38" || family == "39" ||
      family == "3B" || family == "40" || family == "55" || family == "57" || family == "58" ||
      family == "F0" || family == "HV" || family == "P0" || family == "XX") {
    return 500;
  }
  return 400;
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// An error the database raises with SQLSTATE 'PGRST' chooses its own answer: its message is the
// JSON body {"code","message","details","hint"}, its detail {"status"} the HTTP status.
std::optional<RestError> raised_answer(const DbError& error) {
  // With false as the last argument, parse returns a discarded value instead of throwing, and that
  // value fails the is_object test.
  const auto body = nlohmann::json::parse(error.message, nullptr, false);
  const auto detail = nlohmann::json::parse(error.detail, nullptr, false);
  if (!body.is_object() || !detail.is_object()) return std::nullopt;
  const auto code = body.find("code");
  const auto message = body.find("message");
  const auto status = detail.find("status");
  if (code == body.end() || !code->is_string() || message == body.end() ||
      !message->is_string() || status == detail.end() || !status->is_number_integer() ||
      *status < 400 || *status > 599) {
    return std::nullopt;
  }
  auto text = [&](const char* key) {
    const auto found = body.find(key);
    return found != body.end() && found->is_string() ? std::optional<std::string>(*found)
                                                     : std::nullopt;
  };
  return RestError{status->get<int>(), *code, *message, text("details"), text("hint")};
}

}  // namespace

nlohmann::json RestError::body() const {
  return {{"code", code},
          {"details", optional_text(details)},
          {"hint", optional_text(hint)},
          {"message", message}};
}

RestError database_error(const DbError& error, bool authenticated) {
  if (error.sqlstate == "PGRST") {
    if (auto answer = raised_answer(error)) return std::move(*answer);
  }
  auto some = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  };
  return RestError{status_for(error.sqlstate, authenticated), error.sqlstate, error.message,
                   some(error.detail), some(error.hint)};
}

}  // namespace kivora::backend
