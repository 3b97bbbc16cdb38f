/*
 * Counts what an account holds and what open uploads still need, reading everything through the
 * caller's connection so that it runs inside the caller's transaction. lock_account takes a
 * transaction-scoped advisory lock keyed on the owner. held adds stored object sizes to the
 * announced lengths of recently active uploads, and room subtracts that total from the quota.
 * spoken_for asks the blob store how far each open upload has got. Callers take the lock before
 * held or room, so that the count and their following insert are settled together.
 */
#include "backend/storage/usage.h"

#include <algorithm>
#include <charconv>

namespace kivora::backend {
namespace {

// A string that is empty, starts with no digit, or overflows leaves value untouched, so the answer
// is 0.
std::uint64_t to_number(std::string_view text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

// The lock is released when the transaction commits or rolls back, so it only protects work done
// on this same connection inside an open transaction.
Result<void, DbError> Usage::lock_account(Connection& connection, const std::string& owner) {
  auto locked = connection.exec(
      "select pg_advisory_xact_lock(hashtext('kivora storage of ' || $1))", {owner});
  if (!locked) return fail(locked.error());
  return {};
}

Result<std::uint64_t, DbError> Usage::held(Connection& connection, const std::string& owner,
                                           const Leaving& leaving) {
  // Sizes are the service's own record; anything else in the field counts for nothing.
  auto rows = connection.exec(
      "select (select coalesce(sum(case when metadata->>'size' ~ '^[0-9]{1,18}$' "
      "                                  then (metadata->>'size')::bigint else 0 end), 0) "
      "        from storage.objects "
      "        where owner_id = $1 and not (bucket_id = $2 and name = $3)) "
      "     + (select coalesce(sum(length), 0) from storage.resumable_uploads "
      "        where owner = $1 and version <> $4 "
      "          and last_activity_at > now() - make_interval(secs => $5))",
      {owner, leaving.bucket, leaving.name, leaving.version,
       std::to_string(upload_expiry_.count())});
  if (!rows) return fail(rows.error());
  return to_number(rows->text(0, 0));
}

Result<std::uint64_t, DbError> Usage::room(Connection& connection, const std::string& owner,
                                           const Leaving& leaving) {
  auto holding = held(connection, owner, leaving);
  if (!holding) return holding;
  // Clamped at zero: a holding of 12 against a quota of 10 gives 10 - min(12, 10) = 0 instead of
  // wrapping around.
  return quota_ - std::min(*holding, quota_);
}

Result<std::optional<std::uint64_t>> Usage::spoken_for(Connection& connection,
                                                       const std::string& except_upload) {
  // Without a disk to watch, nothing is counted and no row is read.
  if (!blobs_.free_space()) return std::optional<std::uint64_t>();
  auto open = connection.exec(
      "select id, version, multipart, length from storage.resumable_uploads where id <> $1",
      {except_upload});
  if (!open) return fail(open.error().message);
  std::uint64_t outstanding = 0;
  for (int row = 0; row < open->size(); ++row) {
    const UploadBytes bytes{open->get(row, 0), object_key(open->get(row, 1)), open->get(row, 2)};
    const std::uint64_t length = to_number(open->text(row, 3));
    auto received = blobs_.upload_offset(bytes);
    // A failed or empty offset counts as nothing received, so the upload's whole length stays
    // spoken for.
    const std::uint64_t got = received && *received ? **received : 0;
    // A length of 100 with 30 received adds 70; an offset past the length adds 0.
    outstanding += length - std::min(got, length);
  }
  return std::optional<std::uint64_t>(outstanding);
}

}  // namespace kivora::backend
