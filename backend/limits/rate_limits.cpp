/*
 * Charges shared rate-limit buckets in the database with one statement per call: take() builds a
 * select that calls limits.take once for each pair and folds the answers with bool_and, while
 * forget_full_buckets() runs the cleanup function and ignores its outcome.
 */
#include "backend/limits/rate_limits.h"

namespace kivora::backend {

Result<bool, DbError> RateLimits::take(
    const std::vector<std::pair<const RateLimit*, std::string>>& charges) {
  if (charges.empty()) return true;
  // Every element of an array is evaluated, unlike the operands of "and".
  std::string takes;
  std::vector<Param> params;
  for (const auto& [limit, subject] : charges) {
    // Each charge adds four parameters, so n counts those already placed; the second charge, for
    // example, uses $5 to $8.
    const std::size_t n = params.size();
    if (n > 0) takes += ", ";
    takes += "limits.take($" + std::to_string(n + 1) + ", $" + std::to_string(n + 2) + ", $" +
             std::to_string(n + 3) + "::integer, make_interval(secs => $" +
             std::to_string(n + 4) + "::integer))";
    params.insert(params.end(), {limit->name, subject, std::to_string(limit->capacity),
                                 std::to_string(limit->period.count())});
  }
  const std::string sql = "select bool_and(granted) from unnest(array[" + takes + "]) as granted";
  auto lease = pool_.acquire();
  if (!lease) return fail(lease.error());
  auto rows = (*lease)->exec(sql, params);
  if (!rows) return fail(rows.error());
  return rows->text(0, 0) == "t";
}

void RateLimits::forget_full_buckets() {
  auto lease = pool_.acquire();
  if (!lease) return;
  (void)(*lease)->exec("select limits.forget_full_buckets()");
}

}  // namespace kivora::backend
