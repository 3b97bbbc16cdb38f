#pragma once
// Errors of /rest/v1 in the shape the client passes through unchanged:
// {"code","details","hint","message"} with the matching HTTP status.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/db/pool.h"

namespace kivora::backend {

struct RestError {
  int status = 400;
  std::string code;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> hint;

  nlohmann::json body() const;
};

// The status PostgreSQL's error class calls for; refusals of privilege read 401 for a
// visitor and 403 for a signed-in account.
RestError database_error(const DbError& error, bool authenticated);

}  // namespace kivora::backend
