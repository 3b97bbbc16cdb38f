#pragma once
// /rest/v1/<table>: reads, counts, inserts, updates and deletes of the `public` schema, each in
// one transaction under the caller's role, so row-level security decides what happens.

#include <string_view>

#include "backend/auth/caller.h"
#include "backend/db/pool.h"
#include "backend/http/exchange.h"
#include "backend/rest/catalogue.h"
#include "backend/rest/errors.h"
#include "common/result.h"

namespace kivora::backend {

class RestRoutes {
 public:
  struct Limits {
    std::size_t max_rows = 1000;
    std::size_t max_answer_bytes = 32u << 20;
  };
  RestRoutes(Pool& pool, CatalogueCache& catalogue, const Keys& keys, Limits limits)
      : pool_(pool), catalogue_(catalogue), keys_(keys), limits_(limits) {}

  // `path` is what follows /rest/v1.
  void handle(Exchange& exchange, std::string_view path);

 private:
  struct Request;
  // The caller, the table and the row query of a request, or the refusal to answer.
  Result<Request, RestError> parse(Exchange& exchange, std::string_view path);
  void read(Exchange& exchange, Request& request);
  void write(Exchange& exchange, Request& request);

  Pool& pool_;
  CatalogueCache& catalogue_;
  const Keys& keys_;
  Limits limits_;
};

}  // namespace kivora::backend
