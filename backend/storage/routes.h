#pragma once
// /storage/v1/object: uploads (multipart or raw body), signed addresses, and downloads through
// public buckets, signed addresses or the caller's own read policies.

#include <string>
#include <string_view>
#include <vector>

#include "backend/auth/caller.h"
#include "backend/http/exchange.h"
#include "backend/storage/objects.h"

namespace kivora::backend {

class StorageRoutes {
 public:
  // Signed downloads from the buckets in `redirected` are answered with a redirection to the
  // object store itself, when it offers one, so that their bytes do not pass here.
  StorageRoutes(ObjectStore& store, const Keys& keys, std::vector<std::string> redirected = {});

  // `path` is what follows /storage/v1.
  void handle(Exchange& exchange, std::string_view path);

 private:
  void upload(Exchange& exchange, const std::string& bucket, const std::string& name, bool upsert);
  void sign(Exchange& exchange, const std::string& bucket, const std::string& name);
  void signed_download(Exchange& exchange, const std::string& bucket, const std::string& name);
  void public_download(Exchange& exchange, const std::string& bucket, const std::string& name);
  void caller_download(Exchange& exchange, const std::string& bucket, const std::string& name);
  void serve(Exchange& exchange, const StoredObject& object, const std::string& name);

  ObjectStore& store_;
  const Keys& keys_;
  std::string signing_key_;
  std::vector<std::string> redirected_;
};

// The token of a signed address: it names one object and expires.
std::string sign_object_url(const std::string& signing_key, const std::string& bucket,
                            const std::string& name, std::int64_t expires_in);

}  // namespace kivora::backend
