#pragma once
// Resumable uploads with the tus 1.0 protocol at /storage/v1/upload/resumable: creation (with
// the first bytes), offset queries, appends and termination. The finished file is stored with
// the same limits and policies as a direct upload.

#include <optional>
#include <string>
#include <string_view>

#include "backend/auth/caller.h"
#include "backend/http/exchange.h"
#include "backend/storage/objects.h"
#include "backend/tus/uploads.h"

namespace kivora::backend {

class TusRoutes {
 public:
  TusRoutes(ObjectStore& store, Uploads& uploads, const Keys& keys)
      : store_(store), uploads_(uploads), keys_(keys) {}

  // `path` is what follows /storage/v1/upload/resumable.
  void handle(Exchange& exchange, std::string_view path);

 private:
  void create(Exchange& exchange, const Caller& caller);
  void append(Exchange& exchange, const Caller& caller, const Upload& upload);
  // Appends the body to the upload at `claimed` (nothing: wherever it stands) under `lease`;
  // answers the new offset.
  Result<std::uint64_t, StorageError> receive(Exchange& exchange, const Upload& upload,
                                              Uploads::Lease& lease,
                                              std::optional<std::uint64_t> claimed);
  // Stores the object once every byte is there.
  Result<void, StorageError> complete(const Caller& caller, const Upload& upload,
                                      Uploads::Lease& lease);

  ObjectStore& store_;
  Uploads& uploads_;
  const Keys& keys_;
};

}  // namespace kivora::backend
