#pragma once
// An S3 client for one bucket, over libcurl: objects (put, ranged get, head, delete, list),
// multipart uploads (create, parts, list parts, complete, abort), the bucket's own set-up
// (creation, a lifecycle rule for stale multipart uploads) and presigned GET addresses.
// Requests are signed with SigV4, payloads included; connections are kept and reused.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/s3/signing.h"
#include "common/result.h"

namespace kivora::backend::s3 {

struct Error {
  int status = 0;  // 0: no answer (connection refused, time-out)
  std::string code;
  std::string message;

  std::string text() const;
};

struct Part {
  int number = 0;
  std::uint64_t size = 0;
  std::string etag;
};

struct Listed {
  std::string key;
  std::chrono::system_clock::time_point modified;
};

// "http(s)://host[:port]/bucket": where the store is and which bucket to use.
struct Location {
  std::string scheme;
  std::string host;  // with ":port" when given
  std::string bucket;
};
Result<Location> parse_location(std::string_view url);

class Client {
 public:
  Client(Location location, Credentials credentials);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Creates the bucket unless this account already has it.
  Result<void, Error> ensure_bucket();
  // Multipart uploads left unfinished are aborted by the store after `days`.
  Result<void, Error> abort_stale_multipart_uploads(int days);

  Result<void, Error> put(const std::string& key, std::string_view body);
  // The object's size; nothing when there is no such object.
  Result<std::optional<std::uint64_t>, Error> head(const std::string& key);
  // Hands bytes [first, first + length) of the object to `sink`; length 0 means to its end.
  // A sink that answers false ends the transfer (as an error with status 0).
  Result<void, Error> get(const std::string& key, std::uint64_t first, std::uint64_t length,
                          const std::function<bool(std::string_view)>& sink);
  // Absent objects are not an error.
  Result<void, Error> remove(const std::string& key);
  // Objects under `prefix`, in key order.
  Result<void, Error> list(const std::string& prefix,
                           const std::function<void(const Listed&)>& each);

  Result<std::string, Error> create_multipart(const std::string& key);
  Result<Part, Error> upload_part(const std::string& key, const std::string& upload_id,
                                  int number, std::string_view body);
  // Nothing when the upload no longer exists.
  Result<std::optional<std::vector<Part>>, Error> list_parts(const std::string& key,
                                                             const std::string& upload_id);
  Result<void, Error> complete_multipart(const std::string& key, const std::string& upload_id,
                                         const std::vector<Part>& parts);
  // The multipart uploads in progress, as (key, upload id).
  Result<std::vector<std::pair<std::string, std::string>>, Error> multipart_uploads();
  // An upload that no longer exists is not an error.
  Result<void, Error> abort_multipart(const std::string& key, const std::string& upload_id);

  // An address that lets anyone GET the object for `seconds`, with optional response-*
  // overrides (such as response-content-disposition).
  std::string presigned_get(const std::string& key, long seconds,
                            const std::vector<std::pair<std::string, std::string>>& query) const;

 private:
  struct Call;
  struct Answer;
  Result<Answer, Error> perform(Call& call);
  std::string object_path(const std::string& key) const;
  void* take_handle();
  void give_back(void* handle);

  Location location_;
  Credentials credentials_;
  std::mutex mutex_;
  std::vector<void*> idle_;
};

}  // namespace kivora::backend::s3
