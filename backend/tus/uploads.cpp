/*
 * Keeps rows of storage.resumable_uploads in step with the blob store's upload bytes. create
 * starts the blob upload first; then, in one transaction under the account lock, it checks the
 * open count, the announced bytes, the quota and the disk before inserting the row, and every
 * refusal discards the started bytes. lease marks a row as held by one request through a token and
 * a deadline; renew extends it and the destructor releases it. sweep deletes rows idle past the
 * expiry and discards their bytes, and at most once per grace period removes blobs that no row
 * names.
 */
#include "backend/tus/uploads.h"

#include <charconv>
#include <iostream>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/auth/tokens.h"

namespace kivora::backend {
namespace {

// Upload ids: 32 lower-case hex digits.
bool valid_id(const std::string& id) {
  // find checks ids here, so malformed ids never reach a query.
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string hex_id() {
  // Takes 32 characters of a hash of a fresh random token, the length valid_id requires.
  return sha256_hex(random_token(32)).substr(0, 32);
}

// Text that cannot be parsed, or that overflows, counts as 0.
std::uint64_t to_number(std::string_view text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

constexpr const char* kColumns =
    "id, bucket_id, name, owner, media_type, cache_control, upsert, length, version, multipart";

Upload read_upload(const Rows& rows, int row) {
  // The Upload takes owner, which is column 3, after media_type and cache_control. Postgres gives
  // booleans as "t" or "f".
  return Upload{rows.get(row, 0), rows.get(row, 1), rows.get(row, 2),
                rows.get(row, 4), rows.get(row, 5), rows.get(row, 3),
                rows.text(row, 6) == "t", to_number(rows.text(row, 7)),
                rows.get(row, 8), rows.get(row, 9)};
}

std::string seconds(std::chrono::seconds value) {
  return std::to_string(value.count());
}

void report(const std::string& what) {
  std::cerr << "kivora-backend: " << what << '\n';
}

// Sweeps of every instance take turns on this advisory lock.
constexpr const char* kSweepLock = "select pg_try_advisory_xact_lock(hashtext('kivora storage sweep'))";

}  // namespace

Result<Upload, RefusedUpload> Uploads::create(Upload upload) {
  // A fresh version per upload names the object key the finished file is assembled into.
  upload.id = hex_id();
  upload.version = random_uuid();
  // Begun before the transaction, so each refusal below goes through refuse, which discards these
  // bytes.
  auto begun = blobs_.begin_upload(upload.id, object_key(upload.version));
  if (!begun) {
    report("cannot start an upload: " + begun.error());
    return fail(RefusedUpload::failed);
  }
  upload.multipart = *begun;
  auto refuse = [&](RefusedUpload why) {
    blobs_.discard_upload(upload.bytes());
    return fail(why);
  };

  auto lease = pool_.acquire();
  if (!lease) return refuse(RefusedUpload::failed);
  Transaction transaction(**lease);
  if (!transaction.begin()) return refuse(RefusedUpload::failed);
  // The account's uploads are counted and the new one added by one instance at a time.
  if (!usage_.lock_account(**lease, upload.owner)) return refuse(RefusedUpload::failed);
  auto held = transaction.exec(
      "select count(*), coalesce(sum(length), 0) from storage.resumable_uploads "
      "where owner = $1 and last_activity_at > now() - make_interval(secs => $2)",
      {upload.owner, seconds(limits_.expiry)});
  if (!held) return refuse(RefusedUpload::failed);
  // Only uploads active within the expiry count: with max_open 5 and 5 open, the sixth is refused.
  if (to_number(held->text(0, 0)) >= limits_.max_open) return refuse(RefusedUpload::too_many);
  if (to_number(held->text(0, 1)) + upload.length > limits_.max_reserved) {
    return refuse(RefusedUpload::too_large_for_account);
  }
  // An upload without an owner skips the quota.
  if (!upload.owner.empty()) {
    // The object it replaces goes when it is stored.
    auto room = usage_.room(**lease, upload.owner,
                            {upload.bucket, upload.upsert ? upload.name : "", ""});
    if (!room) return refuse(RefusedUpload::failed);
    if (upload.length > *room) return refuse(RefusedUpload::over_quota);
  }
  auto spoken_for = usage_.spoken_for(**lease, upload.id);
  if (!spoken_for) return refuse(RefusedUpload::failed);
  const auto free = usage_.free_space();
  // With 70 spoken for, a new length of 40 and 100 free, 110 > 100 refuses.
  if (*spoken_for && free && **spoken_for + upload.length > *free) {
    return refuse(RefusedUpload::no_space);
  }
  auto inserted = transaction.exec(
      "insert into storage.resumable_uploads (id, bucket_id, name, owner, media_type, "
      "cache_control, upsert, length, version, multipart) "
      "values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
      {upload.id, upload.bucket, upload.name, upload.owner, upload.media_type,
       upload.cache_control, upload.upsert ? "true" : "false", std::to_string(upload.length),
       upload.version, upload.multipart});
  // A failed insert or commit also discards the started bytes.
  if (!inserted || !transaction.commit()) return refuse(RefusedUpload::failed);
  return upload;
}

Result<std::optional<Upload>> Uploads::find(const std::string& id) {
  // An invalid id answers "none" without touching the database.
  if (!valid_id(id)) return std::optional<Upload>();
  auto lease = pool_.acquire();
  if (!lease) return fail(lease.error().message);
  // Rows idle past the expiry count as gone even before a sweep deletes them.
  auto rows = (*lease)->exec(std::string("select ") + kColumns +
                                 " from storage.resumable_uploads where id = $1 and "
                                 "last_activity_at > now() - make_interval(secs => $2)",
                             {id, seconds(limits_.expiry)});
  if (!rows) return fail(rows.error().message);
  if (rows->size() == 0) return std::optional<Upload>();
  return std::optional<Upload>(read_upload(*rows, 0));
}

Result<std::optional<std::uint64_t>> Uploads::offset(const Upload& upload) {
  auto offset = blobs_.upload_offset(upload.bytes());
  // An error or a real offset passes through; only "none" leads on to the check for an assembled
  // object.
  if (!offset || *offset) return offset;
  // Assembled by a request whose object row could not be written.
  auto assembled = blobs_.size(object_key(upload.version));
  if (!assembled) return fail(assembled.error());
  // The assembled object counts only at exactly the announced length, and then reports the upload
  // as complete.
  if (*assembled && **assembled == upload.length) return std::optional<std::uint64_t>(upload.length);
  return std::optional<std::uint64_t>();
}

// A failed delete is ignored, and the bytes are discarded even without a connection.
void Uploads::remove(const Upload& upload) {
  auto lease = pool_.acquire();
  if (lease) {
    (void)(*lease)->exec("delete from storage.resumable_uploads where id = $1", {upload.id});
  }
  blobs_.discard_upload(upload.bytes());
}

Result<std::optional<Uploads::Lease>> Uploads::lease(const std::string& id) {
  const std::string token = random_token(18);
  auto connection = pool_.acquire();
  if (!connection) return fail(connection.error().message);
  // The row is taken only if no lease is set or its deadline has passed. clock_timestamp gives the
  // current time even inside a transaction, and taking the lease also marks the upload active.
  auto taken = (*connection)->exec(
      "update storage.resumable_uploads set lease_token = $2, "
      "lease_until = clock_timestamp() + make_interval(secs => $3), "
      "last_activity_at = clock_timestamp() "
      "where id = $1 and (lease_until is null or lease_until < clock_timestamp())",
      {id, token, seconds(limits_.lease)});
  if (!taken) return fail(taken.error().message);
  // No row changed: the upload is held elsewhere or gone, and callers answer 423.
  if (taken->affected() == 0) return std::optional<Lease>();
  return std::optional<Lease>(Lease(*this, id, token));
}

Status Uploads::Lease::renew() {
  if (owner_ == nullptr) return fail("the upload is no longer held");
  auto connection = owner_->pool_.acquire();
  if (!connection) return fail(connection.error().message);
  auto renewed = (*connection)->exec(
      "update storage.resumable_uploads set "
      "lease_until = clock_timestamp() + make_interval(secs => $3), "
      "last_activity_at = clock_timestamp() where id = $1 and lease_token = $2",
      {id_, token_, seconds(owner_->limits_.lease)});
  if (!renewed) return fail(renewed.error().message);
  // A different token means the lease ran out and another request took the row.
  if (renewed->affected() == 0) return fail("the upload was taken over by another request");
  return {};
}

// Clears the lease only while the token is still this one, so it never frees another request's
// lease. If it fails, the lease simply runs out.
Uploads::Lease::~Lease() {
  if (owner_ == nullptr) return;
  auto connection = owner_->pool_.acquire();
  if (!connection) return;
  (void)(*connection)->exec(
      "update storage.resumable_uploads set lease_token = null, lease_until = null, "
      "last_activity_at = clock_timestamp() where id = $1 and lease_token = $2",
      {id_, token_});
}

void Uploads::sweep(std::chrono::seconds grace) {
  std::vector<Upload> expired;
  {
    auto lease = pool_.acquire();
    if (!lease) return;
    Transaction transaction(**lease);
    if (!transaction.begin()) return;
    auto turn = transaction.exec(kSweepLock);
    // If another instance holds the sweep lock, this sweep does nothing.
    if (!turn || turn->text(0, 0) != "t") return;
    auto rows = transaction.exec(
        std::string("delete from storage.resumable_uploads where last_activity_at < now() - "
                    "make_interval(secs => $1) and (lease_until is null or lease_until < now()) "
                    "returning ") + kColumns,
        {seconds(limits_.expiry)});
    if (!rows || !transaction.commit()) return;
    for (int row = 0; row < rows->size(); ++row) expired.push_back(read_upload(*rows, row));
  }
  // Bytes are discarded only after the delete committed, so a rolled-back delete leaves both the
  // row and its bytes.
  for (const Upload& upload : expired) blobs_.discard_upload(upload.bytes());
  // The orphan search runs at most once per grace period on this instance.
  if (std::chrono::steady_clock::now() < next_orphan_sweep_) return;
  next_orphan_sweep_ = std::chrono::steady_clock::now() + grace;

  // Blobs without a row: a crash between writing a blob and committing its row, or a removal
  // that failed. Young ones may still be on their way to a row.
  const auto before = std::chrono::system_clock::now() - grace;
  std::vector<std::string> old_objects;
  std::set<std::string> old_uploads;
  auto listed = blobs_.list("objects/", [&](const std::string& key, auto modified) {
    // Stripping "objects/" (8 characters) leaves the version.
    if (modified < before) old_objects.push_back(key.substr(8));
  });
  if (!listed) return report("cannot list stored objects: " + listed.error());
  listed = blobs_.list("uploads/", [&](const std::string& key, auto modified) {
    const std::size_t slash = key.find('/', 8);
    // "uploads/<id>/tail-3" gives <id>; keys with no slash after the id are skipped.
    if (modified < before && slash != std::string::npos) old_uploads.insert(key.substr(8, slash - 8));
  });
  if (!listed) return report("cannot list uploads: " + listed.error());
  if (old_objects.empty() && old_uploads.empty()) return;

  auto lease = pool_.acquire();
  if (!lease) return;
  Transaction transaction(**lease);
  if (!transaction.begin()) return;
  auto turn = transaction.exec(kSweepLock);
  // The same turn is taken again, since the first transaction has already ended.
  if (!turn || turn->text(0, 0) != "t") return;
  auto as_array = [](const auto& values) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& value : values) array.push_back(value);
    return array.dump();
  };
  // A version is an orphan only if neither an object nor an upload row names it.
  auto orphans = transaction.exec(
      "select v from jsonb_array_elements_text($1::jsonb) as v where not exists "
      "(select 1 from storage.objects o where o.version = v) and not exists "
      "(select 1 from storage.resumable_uploads u where u.version = v)",
      {as_array(old_objects)});
  auto lost = transaction.exec(
      "select i from jsonb_array_elements_text($1::jsonb) as i where not exists "
      "(select 1 from storage.resumable_uploads u where u.id = i)",
      {as_array(old_uploads)});
  if (!orphans || !lost) return;
  for (int row = 0; row < orphans->size(); ++row) {
    (void)blobs_.remove(object_key(orphans->get(row, 0)));
  }
  for (int row = 0; row < lost->size(); ++row) {
    // Only the id is known, so the bytes are discarded with an empty key and multipart.
    blobs_.discard_upload(UploadBytes{lost->get(row, 0), "", ""});
  }
}

}  // namespace kivora::backend
