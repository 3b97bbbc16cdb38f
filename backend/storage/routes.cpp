/*
 * Serves the storage object routes: handle() matches a path prefix and method, locate() turns the
 * rest of the path into a checked bucket and name, and each branch identifies the caller where it
 * needs one before asking the ObjectStore. An upload streams its body into a fresh blob named by a
 * random version, checking size, quota and disk room on every piece, then asks store() to record
 * the row, removing the blob if that is refused. Downloads find the object and go through serve(),
 * which sets caching, ETag and range headers and streams the blob's bytes. Signed addresses are
 * tokens naming "bucket/name" with an expiry, signed with a key derived from the JWT secret.
 */
#include "backend/storage/routes.h"

#include <algorithm>
#include <memory>

#include "backend/auth/tokens.h"
#include "backend/http/json_body.h"
#include "backend/http/range.h"
#include "backend/storage/media_type.h"
#include "backend/storage/object_name.h"

namespace kivora::backend {
namespace {

// Largest JSON body read, 64 KiB; sign() reads its expiresIn request through it.
constexpr std::size_t kJsonLimit = 64u << 10;
// Multipart framing around the file never comes near this.
constexpr std::uint64_t kMultipartSlack = 64u << 10;
// How far ahead a single-request upload makes sure of the disk's room.
constexpr std::uint64_t kDiskStep = 1u << 20;

// Every refusal on these routes goes out as the storage client's JSON error body, with the error's
// own HTTP status.
void reply_error(Exchange& exchange, const StorageError& error) {
  exchange.reply_json(error.status, error.body());
}

// Used both for absent objects and for objects the caller may not read, so the two answers look
// the same.
StorageError not_found() {
  return storage_error(404, "404", "not_found", "Object not found");
}

struct Location {
  std::string bucket;
  std::string name;
};

// "<bucket>/<name>" from the still-encoded path, decoded leniently and checked.
Result<Location, StorageError> locate(std::string_view encoded) {
  // Only the first slash splits: "photos/a/b.png" gives bucket "photos" and name "a/b.png". With
  // no slash the name is empty and valid_object_name decides on it.
  const std::size_t slash = encoded.find('/');
  // The split is made before decoding, so an encoded slash (%2F) stays inside its half.
  const std::string bucket = percent_decode(encoded.substr(0, slash));
  if (!valid_bucket_id(bucket)) {
    return fail(storage_error(400, "400", "InvalidBucketName", "The bucket name is invalid"));
  }
  const std::string name =
      slash == std::string_view::npos ? std::string() : percent_decode(encoded.substr(slash + 1));
  if (!valid_object_name(name)) {
    return fail(storage_error(400, "400", "InvalidKey", "Invalid key: " + name));
  }
  return Location{bucket, name};
}

// A file name for Content-Disposition: plain ASCII in the quoted form, UTF-8 in filename*.
std::string disposition(const std::string& name) {
  std::string plain;
  std::string encoded;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Bytes are handled one at a time, so a UTF-8 character such as é (0xC3 0xA9) becomes "__" in
  // the plain name and "%C3%A9" in filename*. A space stays in the quoted form but is encoded as
  // %20 in filename*: "a b.pdf" gives "a b.pdf" and "a%20b.pdf".
  for (unsigned char c : name) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    plain.push_back(safe || c == ' ' ? static_cast<char>(c) : '_');
    if (safe) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded += '%';
      // High nibble, then low: the byte 0x20 is written as "%20".
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0f];
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}


}  // namespace

// The url claim is the unencoded "bucket/name"; signed_download compares it with the same
// concatenation made from the decoded path.
std::string sign_object_url(const std::string& signing_key, const std::string& bucket,
                            const std::string& name, std::int64_t expires_in) {
  const std::int64_t now = unix_now();
  return sign_token({{"url", bucket + "/" + name}, {"iat", now}, {"exp", now + expires_in}},
                    signing_key);
}

StorageRoutes::StorageRoutes(ObjectStore& store, const Keys& keys,
                             std::vector<std::string> redirected)
    : store_(store),
      keys_(keys),
      // Signed addresses use a key of their own, so that they can never pass for access
      // tokens, nor access tokens for them.
      signing_key_(hmac_sha256(keys.jwt_secret, "kivora storage signed address")),
      redirected_(std::move(redirected)) {}

// The specific prefixes are tried before the generic /object/, so that "public", "sign" and
// "authenticated" are not taken as bucket names there. A prefix that matches with a method its
// branch does not take falls through to the later tests.
void StorageRoutes::handle(Exchange& exchange, std::string_view path) {
  const std::string& method = exchange.method();
  // HEAD takes the same branches as GET; serve() answers it with headers only.
  const bool reading = method == "GET" || method == "HEAD";
  std::string_view rest;
  if (strip_prefix(path, "/object/public/", rest) && reading) {
    auto location = locate(rest);
    if (!location) return reply_error(exchange, location.error());
    return public_download(exchange, location->bucket, location->name);
  }
  if (strip_prefix(path, "/object/sign/", rest) && (reading || method == "POST")) {
    auto location = locate(rest);
    if (!location) return reply_error(exchange, location.error());
    if (reading) return signed_download(exchange, location->bucket, location->name);
    return sign(exchange, location->bucket, location->name);
  }
  if (strip_prefix(path, "/object/authenticated/", rest) && reading) {
    auto location = locate(rest);
    if (!location) return reply_error(exchange, location.error());
    return caller_download(exchange, location->bucket, location->name);
  }
  if (strip_prefix(path, "/object/", rest)) {
    if (method == "POST" || method == "PUT" || reading) {
      auto location = locate(rest);
      if (!location) return reply_error(exchange, location.error());
      if (reading) return caller_download(exchange, location->bucket, location->name);
      // PUT replaces an existing object; POST replaces only when asked with x-upsert.
      const bool upsert = method == "PUT" || exchange.header("x-upsert") == "true";
      return upload(exchange, location->bucket, location->name, upsert);
    }
  }
  // Any other path or method gets a 404 in the storage error shape.
  reply_error(exchange, storage_error(404, "404", "not_found", "Route not found"));
}

void StorageRoutes::upload(Exchange& exchange, const std::string& bucket_id,
                           const std::string& name, bool upsert) {
  // The caller is refused before the bucket is looked up, so a refused request learns nothing
  // about which buckets exist.
  auto caller = identify(exchange, keys_, false);
  if (!caller) return reply_error(exchange, caller_refusal(caller.error()));
  auto bucket = store_.bucket(bucket_id);
  if (!bucket) return reply_error(exchange, bucket.error());
  const std::uint64_t limit = store_.size_limit(*bucket);
  const bool multipart = exchange.is_multipart();
  const auto length = exchange.content_length();
  // Multipart framing is allowed its slack here only: with a 1 MiB limit, a multipart body of 1
  // MiB plus 64 KiB still passes, and write_file then holds the file's own bytes to the limit
  // exactly.
  if (length && *length > limit + (multipart ? kMultipartSlack : 0)) {
    return reply_error(exchange, store_.check_size(*bucket, *length).error());
  }
  // Refused before the body is read when its length already says so, and as soon as its bytes
  // pass the room otherwise. Storing the object decides in the end.
  auto room = store_.upload_room(*caller, *bucket, name, upsert);
  if (!room) return reply_error(exchange, room.error());
  // An estimate of the file's bytes: a raw body's whole length, or a multipart length less the
  // slack, floored at zero (100 KiB gives 36 KiB, 40 KiB gives 0). Without a Content-Length it is
  // 0, leaving every check to the streaming.
  const std::uint64_t declared =
      !length ? 0 : multipart ? *length - std::min(*length, kMultipartSlack) : *length;
  // Quota is only checked when the account has a bound; a visitor's room says so as well.
  if (room->account && declared > *room->account) {
    return reply_error(exchange, over_quota(store_.usage().quota()));
  }
  // File bytes written to the blob so far.
  std::uint64_t size = 0;
  // The disk is asked again as bytes arrive, at least a step ahead: other uploads fill it too.
  std::uint64_t disk_checked_until = 0;
  // Without spoken_for the bytes do not land on this disk, and an unknown free space lets the
  // piece through. Otherwise the disk must hold what open uploads have claimed plus a step ahead.
  // Example: declared 10 MiB, size 0, a 64 KiB piece: ahead = max(64 KiB, min(1 MiB, 10 MiB)) = 1
  // MiB, and no further check is made until the bytes pass 1 MiB.
  auto disk_has_room = [&](std::uint64_t piece) {
    if (!room->spoken_for || size + piece <= disk_checked_until) return true;
    const auto free = store_.usage().free_space();
    if (!free) return true;
    // Once the bytes pass the declared size, or none was declared, each check looks one full step
    // ahead.
    const std::uint64_t rest = declared > size ? declared - size : kDiskStep;
    const std::uint64_t ahead = std::max(piece, std::min(kDiskStep, rest));
    if (*free < *room->spoken_for + ahead) return false;
    disk_checked_until = size + ahead;
    return true;
  };
  // The whole declared size is checked once before the blob is even opened.
  if (declared > 0 && room->spoken_for) {
    const auto free = store_.usage().free_space();
    if (free && *free < *room->spoken_for + declared) {
      return reply_error(exchange, insufficient_storage());
    }
  }

  // A fresh random version names the blob, so new bytes never overwrite the blob the current row
  // names; the row moves to it only in store().
  const std::string version = random_uuid();
  auto out = store_.blobs().write(object_key(version));
  if (!out) return reply_error(exchange, storage_error(500, "500", "internal", out.error()));
  // Set by the lambdas when they stop the stream, so the specific reason is answered ahead of the
  // generic "not received whole" message.
  std::optional<StorageError> refusal;
  std::string media_type;
  auto accept_type = [&](const std::string& raw) {
    // A missing Content-Type is taken as application/octet-stream, and the stored type is the
    // checked essence.
    const auto essence = media_type_essence(raw.empty() ? "application/octet-stream" : raw);
    if (!essence) {
      refusal = storage_error(415, "415", "invalid_mime_type", "invalid mime type " + raw);
      return false;
    }
    if (auto allowed = store_.check_type(*bucket, *essence); !allowed) {
      refusal = allowed.error();
      return false;
    }
    media_type = *essence;
    return true;
  };
  auto write_file = [&](std::string_view piece) {
    // Sizes are cumulative: with a 5 MiB limit, 4.9 MiB written and a 200 KiB piece, check_size is
    // handed the 5.1 MiB total.
    if (size + piece.size() > limit) {
      refusal = store_.check_size(*bucket, size + piece.size()).error();
      return false;
    }
    if (room->account && size + piece.size() > *room->account) {
      refusal = over_quota(store_.usage().quota());
      return false;
    }
    if (!disk_has_room(piece.size())) {
      refusal = insufficient_storage();
      return false;
    }
    // A piece reaches the blob only after every check passes, and size grows only after the write
    // succeeds.
    if (auto written = (*out)->write(piece); !written) {
      refusal = storage_error(500, "500", "internal", written.error());
      return false;
    }
    size += piece.size();
    return true;
  };

  std::string cache_control_field;
  bool have_file = false;
  Status received;
  if (multipart) {
    // Which multipart part the incoming data belongs to.
    enum class Part { file, cache_control, other } current = Part::other;
    received = exchange.stream_multipart(
        [&](const PartHeader& part) {
          // The file travels in the part with a file name (the client leaves its name empty).
          if (!have_file && (!part.filename.empty() || part.name.empty())) {
            // Only the first file part is the file; any later one falls to the branch below, and
            // its data is dropped unless it is named cacheControl.
            have_file = true;
            current = Part::file;
            // A refused type stops the stream with refusal set.
            return accept_type(part.content_type);
          }
          current = part.name == "cacheControl" ? Part::cache_control : Part::other;
          return true;
        },
        [&](std::string_view data) {
          if (current == Part::file) return write_file(data);
          if (current == Part::cache_control) {
            // The cacheControl field is capped at 256 bytes; a longer one stops reading without a
            // refusal of its own.
            if (cache_control_field.size() + data.size() > 256) return false;
            cache_control_field.append(data);
          }
          return true;
        });
  } else {
    // A raw body is always the file, and its cache control comes from the header.
    have_file = true;
    cache_control_field = exchange.header("Cache-Control");
    // The type is checked before any byte of the body is read.
    if (!accept_type(exchange.header("Content-Type"))) return reply_error(exchange, *refusal);
    received = exchange.stream_body(write_file);
  }
  if (refusal) return reply_error(exchange, *refusal);
  if (!received) {
    return reply_error(exchange, storage_error(400, "400", "InvalidRequest",
                                               "The request body was not received whole"));
  }
  // A multipart body that never had a part taken as the file.
  if (!have_file) {
    return reply_error(exchange,
                       storage_error(400, "400", "InvalidRequest", "No file found in the request"));
  }
  // Finishing comes only after everything was accepted; with S3 this is where the object is
  // actually written or assembled.
  if (auto finished = (*out)->finish(); !finished) {
    return reply_error(exchange, storage_error(500, "500", "internal", finished.error()));
  }

  const ObjectContent content{media_type,
                              cache_control_value(cache_control_field).value_or("no-cache"), size};
  auto id = store_.store(*caller, *bucket, name, upsert, content, version);
  if (!id) {
    (void)store_.blobs().remove(object_key(version));
    return reply_error(exchange, id.error());
  }
  exchange.reply_json(200, {{"Key", bucket_id + "/" + name}, {"Id", *id}});
}

void StorageRoutes::sign(Exchange& exchange, const std::string& bucket, const std::string& name) {
  auto caller = identify(exchange, keys_, false);
  if (!caller) return reply_error(exchange, caller_refusal(caller.error()));
  // A body that cannot be read or parsed becomes a null JSON value and gets the same 400 as a bad
  // expiresIn.
  auto body = exchange.read_body(kJsonLimit);
  auto parsed =
      body ? parse_json(*body) : Result<nlohmann::json, JsonError>(fail(JsonError::invalid));
  const nlohmann::json request = parsed ? std::move(*parsed) : nlohmann::json();
  const auto expires = request.is_object() ? request.find("expiresIn") : request.end();
  // Up to ten years: far beyond any use, and far from overflowing a timestamp.
  constexpr double kLongest = 10.0 * 365 * 24 * 3600;
  // expiresIn must lie between 1 second and about ten years.
  if (!request.is_object() || expires == request.end() || !expires->is_number() ||
      expires->get<double>() < 1 || expires->get<double>() > kLongest) {
    return reply_error(exchange, storage_error(400, "400", "InvalidRequest",
                                               "expiresIn must be a number of seconds from 1"));
  }
  auto readable = store_.readable(*caller, bucket, name);
  if (!readable) return reply_error(exchange, readable.error());
  // An object the caller may not read is not even looked up; it is answered like an absent one.
  auto object = *readable ? store_.find(bucket, name)
                          : Result<std::optional<StoredObject>, StorageError>(std::nullopt);
  if (!object) return reply_error(exchange, object.error());
  if (!*object) {
    return reply_error(exchange, storage_error(400, "404", "not_found", "Object not found"));
  }
  // Fractional seconds are dropped by the cast: 90.7 signs for 90 seconds.
  const std::string token = sign_object_url(signing_key_, bucket, name,
                                            static_cast<std::int64_t>(expires->get<double>()));
  // Relative to /storage/v1 and not encoded: the client adds both.
  exchange.reply_json(200,
                      {{"signedURL", "/object/sign/" + bucket + "/" + name + "?token=" + token}});
}

void StorageRoutes::signed_download(Exchange& exchange, const std::string& bucket,
                                    const std::string& name) {
  // The token travels in the query, so the address works without any Authorization header.
  const std::string token = exchange.query_value("token").value_or("");
  if (token.empty()) {
    return reply_error(exchange, storage_error(400, "400", "InvalidJWT", "Missing token"));
  }
  auto claims = verify_token(token, signing_key_, unix_now());
  if (!claims) {
    return reply_error(exchange,
                       storage_error(400, "400", "InvalidJWT", token_error_text(claims.error())));
  }
  const auto url = claims->find("url");
  // A token without an exp claim is refused even if it verifies, and the url claim must name
  // exactly this bucket and object, so a token for one object cannot open another.
  if (!claims->contains("exp") || url == claims->end() || *url != bucket + "/" + name) {
    return reply_error(exchange, storage_error(400, "400", "InvalidSignature",
                                               "The url does not match the signature"));
  }
  // Looked up without policies: the valid token stands as the permission.
  auto object = store_.find(bucket, name);
  if (!object) return reply_error(exchange, object.error());
  if (!*object) return reply_error(exchange, not_found());
  // Only buckets listed in redirected are sent away, and only when the blob store gives a direct
  // address; otherwise the bytes are served here.
  if (std::find(redirected_.begin(), redirected_.end(), bucket) != redirected_.end()) {
    const auto download = exchange.query_value("download");
    // Short-lived: the client follows it at once, and asks here again to resume.
    const auto address = store_.blobs().direct_address(
        object_key((*object)->version), 300,
        download ? disposition(download_name(*download, name)) : "");
    if (address) {
      exchange.set_header("Location", *address);
      // The short-lived address must not be kept by caches.
      exchange.set_header("Cache-Control", "no-store");
      return exchange.reply_empty(302);
    }
  }
  serve(exchange, **object, name);
}

void StorageRoutes::public_download(Exchange& exchange, const std::string& bucket_id,
                                    const std::string& name) {
  // An unknown bucket gets the bucket lookup's own error.
  auto bucket = store_.bucket(bucket_id);
  if (!bucket) return reply_error(exchange, bucket.error());
  // A private bucket is told apart from a missing object by nobody.
  if (!bucket->is_public) return reply_error(exchange, not_found());
  auto object = store_.find(bucket_id, name);
  if (!object) return reply_error(exchange, object.error());
  if (!*object) return reply_error(exchange, not_found());
  serve(exchange, **object, name);
}

void StorageRoutes::caller_download(Exchange& exchange, const std::string& bucket,
                                    const std::string& name) {
  auto caller = identify(exchange, keys_, false);
  if (!caller) return reply_error(exchange, caller_refusal(caller.error()));
  // Readability is asked before the lookup, so an unreadable object and a missing one both answer
  // 404.
  auto readable = store_.readable(*caller, bucket, name);
  if (!readable) return reply_error(exchange, readable.error());
  if (!*readable) return reply_error(exchange, not_found());
  auto object = store_.find(bucket, name);
  if (!object) return reply_error(exchange, object.error());
  if (!*object) return reply_error(exchange, not_found());
  serve(exchange, **object, name);
}

void StorageRoutes::serve(Exchange& exchange, const StoredObject& object, const std::string& name) {
  // Stored values are checked again on the way out; one that does not pass is sent as
  // application/octet-stream or "no-cache".
  const std::string media_type =
      media_type_essence(object.media_type).value_or("application/octet-stream");
  exchange.set_header("Cache-Control",
                      cache_control_value(object.cache_control).value_or("no-cache"));
  // Each upload has a new version, so the ETag changes whenever the object is replaced.
  exchange.set_header("ETag", "\"" + object.version + "\"");
  exchange.set_header("X-Content-Type-Options", "nosniff");
  // "download=" asks for the object's own file name, "download=x" for the name x, kept to the
  // object's own extension.
  if (const auto download = exchange.query_value("download")) {
    exchange.set_header("Content-Disposition", disposition(download_name(*download, name)));
  }
  exchange.set_header("Accept-Ranges", "bytes");
  // A range applies only to the version it was asked of, when the client names one.
  const std::string if_range = exchange.header("If-Range");
  // If-Range is compared exactly with the quoted version; if it names another version, the range
  // is ignored and the whole object goes out with 200.
  const bool same_version = if_range.empty() || if_range == "\"" + object.version + "\"";
  const RangeChoice choice =
      choose_range(same_version ? exchange.range() : std::nullopt, object.size);
  if (choice.kind == RangeChoice::unsatisfiable) {
    exchange.set_header("Content-Range", "bytes */" + std::to_string(object.size));
    return reply_error(exchange, storage_error(416, "416", "InvalidRange",
                                               "The requested range is not satisfiable"));
  }
  const bool part = choice.kind == RangeChoice::part;
  const std::uint64_t first = part ? choice.range.first : 0;
  // An inclusive range: bytes 100-199 give a length of 100.
  const std::uint64_t length = part ? choice.range.last - choice.range.first + 1 : object.size;
  const int status = part ? 206 : 200;
  if (part) {
    exchange.set_header("Content-Range", "bytes " + std::to_string(choice.range.first) + "-" +
                                             std::to_string(choice.range.last) + "/" +
                                             std::to_string(object.size));
  }
  // HEAD gets the headers and the length a GET would send, but no bytes.
  if (exchange.method() == "HEAD") {
    exchange.set_header("Content-Type", media_type);
    exchange.set_header("Content-Length", std::to_string(length));
    return exchange.reply_empty(status);
  }
  // The provider is called again from where the last call stopped, until `length` is sent.
  Blobs& blobs = store_.blobs();
  const std::string key = object_key(object.version);
  // key and first are captured by copy, so the provider does not depend on serve's locals. offset
  // counts from the start of the reply: for the range 100-199 and offset 40, the blob is read from
  // byte 140. A failed read or sink write returns false.
  exchange.reply_stream(status, length, media_type,
                        [&blobs, key, first](std::size_t offset, std::size_t wanted,
                                             httplib::DataSink& sink) {
                          return static_cast<bool>(blobs.read(
                              key, first + offset, wanted, [&](std::string_view bytes) {
                                return sink.write(bytes.data(), bytes.size());
                              }));
                        });
}

}  // namespace kivora::backend
