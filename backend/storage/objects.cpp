/*
 * Answers the storage API's questions about buckets and objects from the storage tables and turns
 * every failure into a StorageError reply. write() serves both store() and the dry-run
 * check_write(): with the service's own rights it locks the account and the named row and checks
 * quota, then switches to the caller's role with act_as so that row-level policies decide the
 * insert or update. After a commit, the replaced version's blob is removed. bucket() and find()
 * read without the caller's role.
 */
#include "backend/storage/objects.h"

#include <charconv>
#include <system_error>

#include "backend/auth/tokens.h"
#include "backend/storage/media_type.h"

namespace kivora::backend {
namespace {

// Every database failure is a 500 whose message carries the database's own text.
StorageError database_failure(const DbError& error) {
  return storage_error(500, "500", "internal", "Database error: " + error.message);
}

// A row-level policy refusal: 403 with the database's message.
StorageError refused(const DbError& error) {
  return storage_error(403, "403", "Unauthorized", error.message);
}

// The HTTP status is 400 while the body's statusCode says 409.
StorageError duplicate() {
  return storage_error(400, "409", "Duplicate", "The resource already exists");
}

// Parsed without exceptions: text that is not a JSON array gives an empty list, which
// media_type_allowed reads as allowing every type; items that are not strings are skipped.
std::vector<std::string> text_array(std::string_view json_text) {
  const auto parsed = nlohmann::json::parse(json_text, nullptr, false);
  std::vector<std::string> out;
  if (!parsed.is_array()) return out;
  for (const auto& item : parsed) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// The lower-case form only: 36 characters, dashes at 8, 13, 18 and 23, hex digits elsewhere;
// upper-case hex is refused.
bool looks_like_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

nlohmann::json StorageError::body() const {
  return {{"statusCode", status_code}, {"error", error}, {"message", message}};
}

StorageError storage_error(int status, std::string status_code, std::string error,
                           std::string message) {
  return StorageError{status, std::move(status_code), std::move(error), std::move(message)};
}

// Missing or bad API keys are 401, token and session failures 403, an unchecked caller 503; any
// other kind falls back to 403.
StorageError caller_refusal(const CallerFailure& failure) {
  switch (failure.kind) {
    case CallerFailure::missing_api_key:
    case CallerFailure::invalid_api_key:
      return storage_error(401, "401", "Unauthorized", failure.message);
    case CallerFailure::expired_token:
    case CallerFailure::invalid_token:
    case CallerFailure::ended_session:
      return storage_error(403, "403", "Unauthorized", failure.message);
    case CallerFailure::unchecked:
      return storage_error(503, "503", "internal", failure.message);
  }
  return storage_error(403, "403", "Unauthorized", failure.message);
}

StorageError over_quota(std::uint64_t quota) {
  return storage_error(413, "413", "quota_exceeded",
                       "The files of this account would exceed its storage quota of " +
                           std::to_string(quota) + " bytes");
}

StorageError insufficient_storage() {
  return storage_error(507, "507", "insufficient_storage",
                       "Not enough free space for this upload");
}

// Holds references only, so pool, blobs and usage must outlive the store; size_limit is the
// service-wide cap that bounds every bucket's own limit.
ObjectStore::ObjectStore(Pool& pool, Blobs& blobs, Usage& usage, std::uint64_t size_limit)
    : pool_(pool), blobs_(blobs), usage_(usage), size_limit_(size_limit) {}

Result<Bucket, StorageError> ObjectStore::bucket(const std::string& id) {
  auto lease = pool_.acquire();
  if (!lease) return fail(database_failure(lease.error()));
  // Read on the lease's connection without act_as, so bucket settings are seen whatever the caller
  // may do; a null type list becomes '[]'.
  auto rows = (*lease)->exec(
      "select id, public, file_size_limit, coalesce(array_to_json(allowed_mime_types), '[]') "
      "from storage.buckets where id = $1",
      {id});
  if (!rows) return fail(database_failure(rows.error()));
  if (rows->size() == 0)
    return fail(storage_error(400, "404", "Bucket not found", "Bucket not found"));
  // Booleans come back as text, "t" for true.
  Bucket bucket{rows->get(0, 0), rows->text(0, 1) == "t", std::nullopt,
                text_array(rows->text(0, 3))};
  if (!rows->is_null(0, 2)) bucket.size_limit = std::stoull(rows->get(0, 2));
  return bucket;
}

// The smaller limit wins: a bucket limit of 5,000,000 under a service limit of 50,000,000 gives
// 5,000,000; a bucket without one gets the service's.
std::uint64_t ObjectStore::size_limit(const Bucket& bucket) const {
  return bucket.size_limit ? std::min(*bucket.size_limit, size_limit_) : size_limit_;
}

Result<void, StorageError> ObjectStore::check_size(const Bucket& bucket, std::uint64_t size) const {
  // An object exactly at the limit passes.
  if (size > size_limit(bucket)) {
    return fail(storage_error(413, "413", "Payload too large",
                              "The object exceeded the maximum allowed size"));
  }
  return {};
}

Result<void, StorageError> ObjectStore::check_type(const Bucket& bucket,
                                                   const std::string& media_type) const {
  if (!media_type_allowed(media_type, bucket.allowed_types)) {
    return fail(storage_error(415, "415", "invalid_mime_type",
                              "mime type " + media_type + " is not supported"));
  }
  return {};
}

Result<UploadRoom, StorageError> ObjectStore::upload_room(const Caller& caller,
                                                         const Bucket& bucket,
                                                         const std::string& name, bool upsert) {
  auto lease = pool_.acquire();
  if (!lease) return fail(database_failure(lease.error()));
  UploadRoom room;
  // A caller without a user id gets no account room; the name goes to usage_ only when upsert lets
  // this write replace an existing object.
  if (!caller.user_id.empty()) {
    auto account = usage_.room(**lease, caller.user_id, {bucket.id, upsert ? name : "", ""});
    if (!account) return fail(database_failure(account.error()));
    room.account = *account;
  }
  auto spoken_for = usage_.spoken_for(**lease);
  if (!spoken_for) return fail(storage_error(500, "500", "internal", spoken_for.error()));
  room.spoken_for = *spoken_for;
  return room;
}

Result<void, StorageError> ObjectStore::check_write(const Caller& caller, const Bucket& bucket,
                                                    const std::string& name, bool upsert) {
  // Null content and version make write() a dry run: no quota is counted and it returns before the
  // commit.
  auto written = write(caller, bucket, name, upsert, nullptr, nullptr);
  if (!written) return fail(std::move(written).error());
  return {};
}

Result<std::string, StorageError> ObjectStore::store(const Caller& caller, const Bucket& bucket,
                                                     const std::string& name, bool upsert,
                                                     const ObjectContent& content,
                                                     const std::string& version) {
  return write(caller, bucket, name, upsert, &content, &version);
}

Result<std::string, StorageError> ObjectStore::write(const Caller& caller, const Bucket& bucket,
                                                     const std::string& name, bool upsert,
                                                     const ObjectContent* content,
                                                     const std::string* new_version) {
  auto lease = pool_.acquire();
  if (!lease) return fail(database_failure(lease.error()));
  Transaction transaction(**lease);
  if (auto begun = transaction.begin(); !begun) return fail(database_failure(begun.error()));
  // What the account holds is counted, and the object added, by one writer at a time.
  const bool counted = content != nullptr && !caller.user_id.empty();
  // write() always takes the account lock before the row lock.
  if (counted) {
    if (auto locked = usage_.lock_account(**lease, caller.user_id); !locked) {
      return fail(database_failure(locked.error()));
    }
  }
  // Found with the service's own rights and locked, so that two writers of one name take
  // turns; what the caller may do is asked below, under its role.
  auto existing = transaction.exec(
      "select id, version from storage.objects where bucket_id = $1 and name = $2 for update",
      {bucket.id, name});
  if (!existing) return fail(database_failure(existing.error()));
  const bool exists = existing->size() > 0;
  // An existing row without upsert is a duplicate before any policy is asked.
  if (exists && !upsert) return fail(duplicate());
  const std::optional<std::string> old_version =
      exists ? existing->optional(0, 1) : std::optional<std::string>();
  if (counted) {
    // The object replaced, and the resumable upload that brought these bytes, leave the count.
    auto room = usage_.room(**lease, caller.user_id, {bucket.id, name, *new_version});
    if (!room) return fail(database_failure(room.error()));
    if (content->size > *room) return fail(over_quota(usage_.quota()));
  }

  // The quota and duplicate checks above did not depend on the caller's policies; from here every
  // statement runs under its role.
  if (auto role = act_as(transaction, caller); !role) return fail(database_failure(role.error()));
  // A dry run checks the rules with a version that names nothing.
  const std::string version = new_version != nullptr ? *new_version : random_uuid();
  // A replaced object keeps its id; only its version, and so its blob key, changes.
  const std::string id = exists ? existing->get(0, 0) : random_uuid();
  nlohmann::json metadata = nlohmann::json::object();
  if (content != nullptr) {
    // The eTag is the quoted version, so it changes with every store.
    metadata = {{"eTag", "\"" + version + "\""},   {"size", content->size},
                {"mimetype", content->media_type}, {"cacheControl", content->cache_control},
                {"contentLength", content->size},  {"httpStatusCode", 200}};
  }
  // An anonymous caller writes a null owner; the same parameter fills owner and owner_id.
  const Param owner = caller.user_id.empty() ? Param() : Param(caller.user_id);
  // No RETURNING: it would also ask the read policies about the new row.
  if (exists) {
    auto updated = transaction.exec(
        "update storage.objects set version = $1, metadata = $2::jsonb, owner = $3::uuid, "
        "owner_id = $4, updated_at = now(), last_accessed_at = now() where id = $5",
        {version, metadata.dump(), owner, owner, id});
    if (!updated) {
      // 42501 is PostgreSQL's insufficient-privilege code, which a refusing policy raises.
      if (updated.error().sqlstate == "42501") return fail(refused(updated.error()));
      return fail(database_failure(updated.error()));
    }
    // A row that the update policies hide is not updated, and that is a refusal too.
    if (updated->affected() == 0) {
      return fail(
          storage_error(403, "403", "Unauthorized", "new row violates row-level security policy"));
    }
  } else {
    auto inserted = transaction.exec(
        "insert into storage.objects (id, bucket_id, name, owner, owner_id, metadata, version) "
        "values ($1, $2, $3, $4::uuid, $5, $6::jsonb, $7)",
        {id, bucket.id, name, owner, owner, metadata.dump(), version});
    if (!inserted) {
      if (inserted.error().sqlstate == "42501") return fail(refused(inserted.error()));
      // 23505, a unique violation, is answered as the duplicate above: with no row to lock,
      // another writer may have inserted the same name first.
      if (inserted.error().sqlstate == "23505") return fail(duplicate());
      return fail(database_failure(inserted.error()));
    }
  }
  if (new_version == nullptr) return id;  // a dry run: the transaction rolls back

  if (auto done = transaction.commit(); !done) return fail(database_failure(done.error()));
  // Left behind if this fails; the sweep of blobs without a row takes it later.
  if (old_version && looks_like_uuid(*old_version)) (void)blobs_.remove(object_key(*old_version));
  return id;
}

// Asked under the caller's role in a transaction that is never committed; a privilege refusal
// reads as not readable rather than as an error.
Result<bool, StorageError> ObjectStore::readable(const Caller& caller, const std::string& bucket,
                                                 const std::string& name) {
  auto lease = pool_.acquire();
  if (!lease) return fail(database_failure(lease.error()));
  Transaction transaction(**lease);
  if (auto begun = transaction.begin(); !begun) return fail(database_failure(begun.error()));
  if (auto role = act_as(transaction, caller); !role) return fail(database_failure(role.error()));
  auto rows = transaction.exec("select 1 from storage.objects where bucket_id = $1 and name = $2",
                               {bucket, name});
  if (!rows) {
    if (rows.error().sqlstate == "42501") return false;
    return fail(database_failure(rows.error()));
  }
  return rows->size() > 0;
}

Result<std::optional<StoredObject>, StorageError> ObjectStore::find(const std::string& bucket,
                                                                    const std::string& name) {
  auto lease = pool_.acquire();
  if (!lease) return fail(database_failure(lease.error()));
  // Read with the service's rights; rows whose version is null are skipped, and missing type or
  // cache settings get defaults.
  auto rows = (*lease)->exec(
      "select id, version, coalesce(metadata->>'mimetype', 'application/octet-stream'), "
      "coalesce(metadata->>'cacheControl', 'no-cache'), metadata->>'size' "
      "from storage.objects where bucket_id = $1 and name = $2 and version is not null",
      {bucket, name});
  if (!rows) return fail(database_failure(rows.error()));
  if (rows->size() == 0) return std::optional<StoredObject>();
  StoredObject object{rows->get(0, 0), rows->get(0, 1), rows->get(0, 2), rows->get(0, 3), 0};
  // Versions are written by this service as UUIDs; anything else never names a file.
  if (!looks_like_uuid(object.version)) return std::optional<StoredObject>();
  // The row's size is trusted where asking the store costs a request; a folder is asked, so
  // that a row whose file is gone is not found.
  const std::optional<std::string> recorded = rows->optional(0, 4);
  std::uint64_t size = 0;
  // A recorded size that does not parse as a number also sends the question to the store, even a
  // costly one.
  const bool size_recorded =
      recorded && std::from_chars(recorded->data(), recorded->data() + recorded->size(), size).ec ==
                      std::errc();
  if (!size_recorded || !blobs_.checks_are_costly()) {
    auto stored = blobs_.size(object_key(object.version));
    if (!stored) return fail(storage_error(500, "500", "internal", stored.error()));
    if (!*stored) return std::optional<StoredObject>();  // a row without its blob
    size = **stored;
  }
  object.size = size;
  return std::optional<StoredObject>(std::move(object));
}

}  // namespace kivora::backend
