/*
 * Serves tus requests. handle sets the protocol headers, checks the caller, sends a POST on the
 * base to create, and otherwise looks up the upload by id, hiding uploads that belong to other
 * owners. create validates the request and records the upload; append does the same for PATCH.
 * Both take a lease on the upload row before receive streams bytes through Blobs::append. Once the
 * offset reaches Upload-Length, complete re-checks the bucket, assembles the bytes and stores the
 * object, and only then removes the row and its bytes.
 */
#include "backend/tus/routes.h"

#include <charconv>

#include "backend/storage/media_type.h"
#include "backend/storage/object_name.h"
#include "backend/tus/metadata.h"

namespace kivora::backend {
namespace {

// The Location of a new upload is this base followed by its id.
constexpr const char* kBase = "/storage/v1/upload/resumable/";
constexpr const char* kChunkType = "application/offset+octet-stream";

void reply_error(Exchange& exchange, const StorageError& error) {
  exchange.reply_json(error.status, error.body());
}

StorageError bad_request(std::string message) {
  return storage_error(400, "400", "InvalidRequest", std::move(message));
}

StorageError internal(std::string message) {
  return storage_error(500, "500", "internal", std::move(message));
}

StorageError upload_not_found() {
  return storage_error(404, "404", "not_found", "Upload not found");
}

StorageError busy() {
  return storage_error(423, "423", "Locked", "The upload is busy");
}

// Gives nothing for a header that is missing, empty, not all digits or too large for 64 bits. For
// example, "12a" fails the end check, and "-1" fails to parse.
std::optional<std::uint64_t> number_header(const Exchange& exchange, const char* name) {
  if (!exchange.has_header(name)) return std::nullopt;
  const std::string text = exchange.header(name);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool chunk_type(const Exchange& exchange) {
  return media_type_essence(exchange.header("Content-Type")) == kChunkType;
}

}  // namespace

void TusRoutes::handle(Exchange& exchange, std::string_view path) {
  // Set before any reply, so error answers carry it too.
  exchange.set_header("Tus-Resumable", "1.0.0");
  const std::string& method = exchange.method();
  // HEAD passes without the request header. Every other method needs exactly "1.0.0" and otherwise
  // gets 412, with Tus-Version naming the one version served.
  if (method != "HEAD" && exchange.header("Tus-Resumable") != "1.0.0") {
    exchange.set_header("Tus-Version", "1.0.0");
    return reply_error(exchange, storage_error(412, "412", "PreconditionFailed",
                                               "Tus-Resumable 1.0.0 is required"));
  }
  auto caller = identify(exchange, keys_, false);
  if (!caller) return reply_error(exchange, caller_refusal(caller.error()));
  // Only an empty path or "/" creates. A POST that names an id falls through to 405 at the end.
  if ((path.empty() || path == "/") && method == "POST") return create(exchange, *caller);

  // "/abc" gives the id "abc". Any other method on the base gets an empty id, which find rejects
  // as invalid, so the answer is 404.
  const std::string id = path.size() > 1 ? std::string(path.substr(1)) : std::string();
  auto found = uploads_.find(id);
  if (!found) return reply_error(exchange, internal(found.error()));
  // Someone else's upload is answered as if it did not exist.
  if (!*found || (*found)->owner != caller->user_id) {
    return reply_error(exchange, upload_not_found());
  }
  const Upload& upload = **found;
  if (method == "HEAD") {
    auto offset = uploads_.offset(upload);
    if (!offset) return reply_error(exchange, internal(offset.error()));
    // No blob upload and no assembled object of the right size: the bytes are gone, so the upload
    // is treated as missing.
    if (!*offset) return reply_error(exchange, upload_not_found());
    exchange.set_header("Upload-Offset", std::to_string(**offset));
    exchange.set_header("Upload-Length", std::to_string(upload.length));
    exchange.set_header("Cache-Control", "no-store");
    return exchange.reply_empty(200);
  }
  if (method == "PATCH") return append(exchange, *caller, upload);
  if (method == "DELETE") {
    // DELETE does not wait. While another request holds the lease, the answer is 423.
    auto lease = uploads_.lease(upload.id);
    if (!lease) return reply_error(exchange, internal(lease.error()));
    if (!*lease) return reply_error(exchange, busy());
    (*lease)->forget();
    // Deletes the row and discards the upload's bytes in the blob store.
    uploads_.remove(upload);
    return exchange.reply_empty(204);
  }
  reply_error(exchange, storage_error(405, "405", "MethodNotAllowed", "Method not allowed"));
}

void TusRoutes::create(Exchange& exchange, const Caller& caller) {
  // The length must be known at creation.
  if (exchange.has_header("Upload-Defer-Length")) {
    return reply_error(exchange, bad_request("Upload-Defer-Length is not supported"));
  }
  const auto length = number_header(exchange, "Upload-Length");
  if (!length) return reply_error(exchange, bad_request("Upload-Length is required"));
  auto metadata = parse_upload_metadata(exchange.header("Upload-Metadata"));
  if (!metadata) return reply_error(exchange, bad_request(metadata.error()));
  // operator[] yields "" for a missing key, and that empty name is what the validity checks then
  // judge.
  const std::string bucket_id = (*metadata)["bucketName"];
  const std::string name = (*metadata)["objectName"];
  if (!valid_bucket_id(bucket_id)) {
    return reply_error(
        exchange, storage_error(400, "400", "InvalidBucketName", "The bucket name is invalid"));
  }
  if (!valid_object_name(name)) {
    return reply_error(exchange, storage_error(400, "400", "InvalidKey", "Invalid key: " + name));
  }
  auto bucket = store_.bucket(bucket_id);
  if (!bucket) return reply_error(exchange, bucket.error());
  // Size, type and permission are all checked before any row or blob upload exists, so a refused
  // file leaves nothing behind.
  if (auto fits = store_.check_size(*bucket, *length); !fits) {
    return reply_error(exchange, fits.error());
  }
  const std::string declared = (*metadata)["contentType"];
  const auto media_type =
      media_type_essence(declared.empty() ? "application/octet-stream" : declared);
  if (!media_type) {
    return reply_error(
        exchange, storage_error(415, "415", "invalid_mime_type", "invalid mime type " + declared));
  }
  if (auto allowed = store_.check_type(*bucket, *media_type); !allowed) {
    return reply_error(exchange, allowed.error());
  }
  // Only the exact value "true" asks for upsert.
  const bool upsert = exchange.header("x-upsert") == "true";
  // Asked now, so that a refused upload is not sent whole first.
  if (auto permitted = store_.check_write(caller, *bucket, name, upsert); !permitted) {
    return reply_error(exchange, permitted.error());
  }
  auto upload =
      uploads_.create(Upload{"", bucket_id, name, *media_type,
                             cache_control_value((*metadata)["cacheControl"]).value_or("no-cache"),
                             caller.user_id, upsert, *length});
  if (!upload) {
    // Both limits on open uploads answer 429 with the same code but different messages; failed
    // leaves the switch and ends in 500.
    switch (upload.error()) {
      case RefusedUpload::too_many:
        return reply_error(exchange,
                           storage_error(429, "429", "too_many_uploads",
                                         "This account has too many unfinished uploads; finish "
                                         "or cancel one first"));
      case RefusedUpload::too_large_for_account:
        return reply_error(exchange,
                           storage_error(429, "429", "too_many_uploads",
                                         "The unfinished uploads of this account announce too "
                                         "many bytes; finish or cancel one first"));
      case RefusedUpload::over_quota:
        return reply_error(exchange, over_quota(uploads_.quota()));
      case RefusedUpload::no_space:
        return reply_error(exchange, insufficient_storage());
      case RefusedUpload::failed:
        break;
    }
    return reply_error(exchange, storage_error(500, "500", "internal", "cannot record the upload"));
  }
  // From here the upload row exists, so a failure later in this request still leaves an upload the
  // client can resume at this Location.
  exchange.set_header("Location", std::string(kBase) + upload->id);

  // A POST without a body creates the upload at offset 0.
  const bool has_body = exchange.content_length().value_or(0) > 0 ||
                        exchange.header("Transfer-Encoding") == "chunked";
  if (has_body && !chunk_type(exchange)) {
    return reply_error(exchange,
                       storage_error(415, "415", "UnsupportedMediaType",
                                     std::string("Content-Type must be ") + kChunkType));
  }
  std::uint64_t offset = 0;
  // A zero-length upload is completed here, since no PATCH could ever reach its length. It still
  // needs the lease, because complete renews it.
  if (has_body || upload->length == 0) {
    auto lease = uploads_.lease(upload->id);
    if (!lease) return reply_error(exchange, internal(lease.error()));
    if (!*lease) return reply_error(exchange, busy());
    if (has_body) {
      auto received = receive(exchange, *upload, **lease, 0);
      if (!received) return reply_error(exchange, received.error());
      offset = *received;
    }
    // A length of 10 with a first body of 10 bytes completes in the creating request.
    if (offset == upload->length) {
      if (auto done = complete(caller, *upload, **lease); !done) {
        return reply_error(exchange, done.error());
      }
    }
  }
  exchange.set_header("Upload-Offset", std::to_string(offset));
  exchange.reply_empty(201);
}

void TusRoutes::append(Exchange& exchange, const Caller& caller, const Upload& upload) {
  if (!chunk_type(exchange)) {
    return reply_error(exchange, storage_error(415, "415", "UnsupportedMediaType",
                                               std::string("Content-Type must be ") + kChunkType));
  }
  // Required here; a value that differs from the stored offset is refused with 409 in receive.
  const auto claimed = number_header(exchange, "Upload-Offset");
  if (!claimed) return reply_error(exchange, bad_request("Upload-Offset is required"));
  auto lease = uploads_.lease(upload.id);
  if (!lease) return reply_error(exchange, internal(lease.error()));
  if (!*lease) return reply_error(exchange, busy());
  auto received = receive(exchange, upload, **lease, *claimed);
  if (!received) return reply_error(exchange, received.error());
  // The request that brings the last byte also stores the object.
  if (*received == upload.length) {
    if (auto done = complete(caller, upload, **lease); !done) {
      return reply_error(exchange, done.error());
    }
  }
  exchange.set_header("Upload-Offset", std::to_string(*received));
  exchange.reply_empty(204);
}

Result<std::uint64_t, StorageError> TusRoutes::receive(Exchange& exchange, const Upload& upload,
                                                      Uploads::Lease& lease,
                                                      std::optional<std::uint64_t> claimed) {
  // The writer starts at the stored offset. The callback lets it renew the lease while it writes,
  // and renewing fails once another request has taken the upload over.
  auto piece = uploads_.blobs().append(upload.bytes(), [&lease] { return lease.renew(); });
  if (!piece) return fail(internal(piece.error()));
  const std::uint64_t start = (*piece)->offset();
  if (claimed && *claimed != start) {
    // The 409 answer carries the real offset, so the client can go on from there.
    exchange.set_header("Upload-Offset", std::to_string(start));
    return fail(storage_error(409, "409", "Conflict",
                              "Upload-Offset " + std::to_string(*claimed) +
                                  " does not match the stored offset " + std::to_string(start)));
  }
  // The room is clamped: a start already at or past the length leaves 0.
  const std::uint64_t room = upload.length - std::min(start, upload.length);
  // A declared Content-Length is refused before any byte is read; a chunked body is checked piece
  // by piece below.
  if (const auto length = exchange.content_length(); length && *length > room) {
    return fail(storage_error(413, "413", "Payload too large", "The body goes past Upload-Length"));
  }
  std::uint64_t offset = start;
  bool past_end = false;
  std::optional<std::string> failure;
  const Status streamed = exchange.stream_body([&](std::string_view bytes) {
    // With a length of 100, an offset of 95 and a piece of 10, 105 > 100 stops the stream. The 95
    // bytes already written stay.
    if (offset + bytes.size() > upload.length) {
      past_end = true;
      return false;
    }
    if (auto written = (*piece)->write(bytes); !written) {
      failure = written.error();
      return false;
    }
    offset += bytes.size();
    return true;
  });
  // Bytes that did arrive are kept: the client asks for the offset and goes on from there.
  auto closed = (*piece)->close();
  // Errors are reported in this order: past the end, a write failure, a close failure, then a body
  // that was cut short.
  if (past_end) {
    return fail(storage_error(413, "413", "Payload too large", "The body goes past Upload-Length"));
  }
  if (failure) return fail(internal("cannot write the upload: " + *failure));
  if (!closed) return fail(internal("cannot write the upload: " + closed.error()));
  if (!streamed) return fail(bad_request("The request body was not received whole"));
  // The closed writer answers the offset the upload now stands at.
  return *closed;
}

Result<void, StorageError> TusRoutes::complete(const Caller& caller, const Upload& upload,
                                               Uploads::Lease& lease) {
  auto bucket = store_.bucket(upload.bucket);
  if (!bucket) return fail(bucket.error());
  // The bucket is read again here, so limits that changed since creation can still refuse the
  // finished file.
  if (auto fits = store_.check_size(*bucket, upload.length); !fits) return fits;
  if (auto allowed = store_.check_type(*bucket, upload.media_type); !allowed) return allowed;
  // A lost lease gives 423 before anything is assembled.
  if (auto renewed = lease.renew(); !renewed) return fail(busy());
  // Assembles the parts and tail into the blob under object_key(upload.version).
  if (auto assembled = uploads_.blobs().complete_upload(upload.bytes()); !assembled) {
    return fail(internal(assembled.error()));
  }
  const ObjectContent content{upload.media_type, upload.cache_control, upload.length};
  // On failure the upload stays, assembled: completing it again stores the same blob.
  auto stored = store_.store(caller, *bucket, upload.name, upload.upsert, content, upload.version);
  if (!stored) return fail(stored.error());
  // The row and bytes are dropped only after the object is stored.
  lease.forget();
  uploads_.remove(upload);
  return {};
}

}  // namespace kivora::backend
