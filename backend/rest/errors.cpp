#include "backend/rest/errors.h"

namespace kivora::backend {
namespace {

int status_for(const std::string& code, bool authenticated) {
  if (code == "42501") return authenticated ? 403 : 401;
  if (code == "23503" || code == "23505") return 409;
  if (code == "42883" || code == "42P01") return 404;
  if (code == "25006") return 405;
  if (code == "P0001") return 400;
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

}  // namespace

nlohmann::json RestError::body() const {
  return {{"code", code},
          {"details", optional_text(details)},
          {"hint", optional_text(hint)},
          {"message", message}};
}

RestError database_error(const DbError& error, bool authenticated) {
  auto some = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  };
  return RestError{status_for(error.sqlstate, authenticated), error.sqlstate, error.message,
                   some(error.detail), some(error.hint)};
}

}  // namespace kivora::backend
