/*
 * Keeps blobs in an S3 bucket through s3::Client. S3Writer buffers one object's bytes and sends a
 * single PUT if they never reach 8 MiB, or a multipart upload once they do. A resumable upload
 * keeps its bytes as the parts of a multipart upload plus a tail object under uploads/<id>/
 * holding whatever follows the last part, keyed by the part number it would become. read_state
 * rebuilds the parts, their total and the tail; S3Piece appends one piece to them; complete_upload
 * turns the tail into the last part, or into the whole object when there are no parts.
 * discard_upload aborts the multipart upload and removes everything under uploads/<id>/.
 */
#include "backend/storage/s3_blobs.h"

#include <vector>

namespace kivora::backend {
namespace {

// S3's smallest part but the last; parts are sent once this many bytes wait.
constexpr std::size_t kMinimumPart = 5u << 20;
// The buffer goes out as a part once it reaches 8 MiB; S3Piece::close also sends one from 5 MiB
// up.
constexpr std::size_t kPartSize = 8u << 20;

// An S3 error is reduced to its text.
Failure<std::string> failed(const s3::Error& error) {
  return fail(error.text());
}

// With parts 1 to 3 uploaded the tail is "uploads/<id>/tail-4"; a tail left behind by an earlier
// part count is never read, since read_state only looks for the next number.
std::string tail_key(const std::string& id, int next_part) {
  return "uploads/" + id + "/tail-" + std::to_string(next_part);
}

// Writes one object: a plain PUT when it stays under one part, a multipart upload beyond.
class S3Writer : public BlobWriter {
 public:
  S3Writer(s3::Client& client, std::string key) : client_(client), key_(std::move(key)) {}
  // A writer dropped before a successful finish() aborts its multipart upload; before the first
  // part nothing was sent to S3 at all.
  ~S3Writer() override {
    if (!finished_ && !upload_id_.empty()) (void)client_.abort_multipart(key_, upload_id_);
  }
  Status write(std::string_view bytes) override {
    buffer_.append(bytes);
    // A single large write makes one part of the whole buffer, which may exceed 8 MiB.
    if (buffer_.size() >= kPartSize) return send_part();
    return {};
  }
  Status finish() override {
    // No part was ever sent, so the whole object, empty included, goes out in one PUT.
    if (upload_id_.empty()) {
      if (auto put = client_.put(key_, buffer_); !put) return failed(put.error());
    } else {
      // The remaining bytes form the last part, which S3 lets be smaller than 5 MiB.
      if (!buffer_.empty()) KIVORA_TRY(send_part());
      if (auto done = client_.complete_multipart(key_, upload_id_, parts_); !done) {
        return failed(done.error());
      }
    }
    // Set only on success, so a failed finish still lets the destructor abort the upload.
    finished_ = true;
    return {};
  }

 private:
  Status send_part() {
    if (upload_id_.empty()) {
      auto created = client_.create_multipart(key_);
      if (!created) return failed(created.error());
      upload_id_ = *created;
    }
    // Parts are numbered from 1 in the order they are sent.
    auto part = client_.upload_part(key_, upload_id_, static_cast<int>(parts_.size()) + 1, buffer_);
    if (!part) return failed(part.error());
    parts_.push_back(*part);
    buffer_.clear();
    return {};
  }

  s3::Client& client_;
  std::string key_;
  std::string upload_id_;
  std::vector<s3::Part> parts_;
  std::string buffer_;
  bool finished_ = false;
};

// The uploaded parts, their total bytes, and the tail: its bytes, or only its length when they
// were not fetched.
struct UploadState {
  std::vector<s3::Part> parts;
  std::uint64_t in_parts = 0;
  std::string tail;
};

Result<std::optional<UploadState>> read_state(s3::Client& client, const UploadBytes& upload,
                                              bool with_tail_bytes) {
  auto parts = client.list_parts(upload.key, upload.multipart);
  if (!parts) return failed(parts.error());
  // No part list means the multipart upload no longer exists; callers treat the empty answer as
  // bytes that are gone.
  if (!*parts) return std::optional<UploadState>();
  UploadState state;
  state.parts = std::move(**parts);
  for (const s3::Part& part : state.parts) state.in_parts += part.size;
  const int next = state.parts.empty() ? 1 : state.parts.back().number + 1;
  if (with_tail_bytes) {
    auto got = client.get(tail_key(upload.id, next), 0, 0, [&](std::string_view bytes) {
      state.tail.append(bytes);
      return true;
    });
    // A missing tail (404) means no bytes follow the parts.
    if (!got && got.error().status != 404) return failed(got.error());
  } else {
    auto size = client.head(tail_key(upload.id, next));
    if (!size) return failed(size.error());
    // Only the tail's length is needed here, so it is filled with zero bytes of the object's size,
    // or 0 when it is absent.
    state.tail.resize(size->value_or(0));
  }
  return std::optional<UploadState>(std::move(state));
}

class S3Piece : public PieceWriter {
 public:
  // The piece starts at the upload's current end, parts plus tail, and the old tail begins the
  // buffer, so the next part carries it first. first_next_ records the next part number at the
  // start, to tell later whether any part was sent.
  S3Piece(s3::Client& client, UploadBytes upload, UploadState state, LeaseCheck check)
      : client_(client),
        upload_(std::move(upload)),
        parts_(std::move(state.parts)),
        durable_(state.in_parts),
        offset_(state.in_parts + state.tail.size()),
        buffer_(std::move(state.tail)),
        tail_at_start_(buffer_.size()),
        first_next_(next_part()),
        check_(std::move(check)) {}

  std::uint64_t offset() const override { return offset_; }

  Status write(std::string_view bytes) override {
    buffer_.append(bytes);
    if (buffer_.size() >= kPartSize) return send_part();
    return {};
  }

  // From 5 MiB the buffer may go out as a part even though more may follow. A smaller buffer is
  // stored as the tail for the now-next part, but only if parts were sent (the tail's key changed)
  // or the buffer grew: a 1 MiB tail plus 2 MiB of new bytes rewrites a 3 MiB tail, while an
  // unchanged buffer already is the stored tail. The answer is the upload's new total.
  Result<std::uint64_t> close() override {
    const bool parts_sent = next_part() != first_next_;
    if (buffer_.size() >= kMinimumPart) {
      KIVORA_TRY(send_part());
    } else if (!buffer_.empty() && (parts_sent || buffer_.size() > tail_at_start_)) {
      // The lease is checked again before each write that changes the stored bytes, as in
      // send_part().
      KIVORA_TRY(check_());
      if (auto put = client_.put(tail_key(upload_.id, next_part()), buffer_); !put) {
        return failed(put.error());
      }
    }
    // A tail that went into a part counts for nothing now; removing it only tidies.
    if (next_part() != first_next_ && tail_at_start_ > 0) {
      (void)client_.remove(tail_key(upload_.id, first_next_));
    }
    // Everything written: bytes in parts plus the bytes left in the buffer.
    return durable_ + buffer_.size();
  }

 private:
  int next_part() const { return parts_.empty() ? 1 : parts_.back().number + 1; }

  Status send_part() {
    KIVORA_TRY(check_());
    auto part = client_.upload_part(upload_.key, upload_.multipart, next_part(), buffer_);
    if (!part) return failed(part.error());
    parts_.push_back(*part);
    durable_ += buffer_.size();
    buffer_.clear();
    return {};
  }

  s3::Client& client_;
  UploadBytes upload_;
  std::vector<s3::Part> parts_;
  std::uint64_t durable_;  // bytes in parts
  std::uint64_t offset_;   // where this piece started
  std::string buffer_;     // bytes after the parts: the old tail, then this piece's
  std::size_t tail_at_start_;
  int first_next_;
  LeaseCheck check_;
};

}  // namespace

Status S3Blobs::prepare() {
  if (auto made = client_->ensure_bucket(); !made) return failed(made.error());
  // Uploads expire long before this; the rule only catches what a lost instance left.
  if (auto rule = client_->abort_stale_multipart_uploads(7); !rule) return failed(rule.error());
  return {};
}

// Nothing reaches S3 until a part's worth of bytes arrives or finish() is called.
Result<std::unique_ptr<BlobWriter>> S3Blobs::write(const std::string& key) {
  return std::unique_ptr<BlobWriter>(std::make_unique<S3Writer>(*client_, key));
}

Status S3Blobs::read(const std::string& key, std::uint64_t first, std::uint64_t length,
                     const ByteSink& sink) {
  // An empty range sends no request, which is how an empty object is served.
  if (length == 0) return {};
  if (auto got = client_->get(key, first, length, sink); !got) return failed(got.error());
  return {};
}

Result<std::optional<std::uint64_t>> S3Blobs::size(const std::string& key) {
  auto size = client_->head(key);
  if (!size) return failed(size.error());
  return *size;
}

Status S3Blobs::remove(const std::string& key) {
  if (auto removed = client_->remove(key); !removed) return failed(removed.error());
  return {};
}

Status S3Blobs::list(const std::string& prefix, const BlobVisitor& each) {
  auto listed = client_->list(prefix, [&](const s3::Listed& item) { each(item.key, item.modified); });
  if (!listed) return failed(listed.error());
  return {};
}

std::optional<std::string> S3Blobs::direct_address(const std::string& key, long seconds,
                                                   const std::string& disposition) {
  std::vector<std::pair<std::string, std::string>> query;
  // S3 then sets Content-Disposition on its own reply, so a redirected download keeps the
  // requested file name.
  if (!disposition.empty()) query.emplace_back("response-content-disposition", disposition);
  return client_->presigned_get(key, seconds, query);
}

// The upload's id is not needed here; the answer is the new multipart upload id.
Result<std::string> S3Blobs::begin_upload(const std::string&, const std::string& key) {
  auto created = client_->create_multipart(key);
  if (!created) return failed(created.error());
  return *created;
}

// Uses HEAD for the tail, so the offset is found without downloading any tail bytes.
Result<std::optional<std::uint64_t>> S3Blobs::upload_offset(const UploadBytes& upload) {
  auto state = read_state(*client_, upload, false);
  if (!state) return fail(state.error());
  if (!*state) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>((*state)->in_parts + (*state)->tail.size());
}

Result<std::unique_ptr<PieceWriter>> S3Blobs::append(const UploadBytes& upload, LeaseCheck check) {
  auto state = read_state(*client_, upload, true);
  if (!state) return fail(state.error());
  if (!*state) return fail("the upload's bytes are gone");
  return std::unique_ptr<PieceWriter>(
      std::make_unique<S3Piece>(*client_, upload, std::move(**state), std::move(check)));
}

Status S3Blobs::complete_upload(const UploadBytes& upload) {
  auto state = read_state(*client_, upload, true);
  if (!state) return fail(state.error());
  if (!*state) {
    // Assembled already by an earlier attempt whose answer was lost.
    auto size = client_->head(upload.key);
    // The object already exists, so the completion is taken as done; this makes a repeated
    // completion succeed.
    if (size && *size) return {};
    return fail("the upload's bytes are gone");
  }
  UploadState& bytes = **state;
  // The multipart upload is abandoned, and a failure to abort it is ignored.
  if (bytes.parts.empty()) {
    // Small enough for one request: no multipart upload needed after all.
    if (auto put = client_->put(upload.key, bytes.tail); !put) return failed(put.error());
    (void)client_->abort_multipart(upload.key, upload.multipart);
  } else {
    if (!bytes.tail.empty()) {
      // The tail becomes the final part, which may be below the 5 MiB minimum as the last part.
      auto part = client_->upload_part(upload.key, upload.multipart,
                                       bytes.parts.back().number + 1, bytes.tail);
      if (!part) return failed(part.error());
      bytes.parts.push_back(*part);
    }
    if (auto done = client_->complete_multipart(upload.key, upload.multipart, bytes.parts); !done) {
      return failed(done.error());
    }
  }
  // An empty multipart id stops discard_upload from aborting the upload just completed; only the
  // tail objects are removed.
  discard_upload(UploadBytes{upload.id, upload.key, ""});
  return {};
}

void S3Blobs::discard_upload(const UploadBytes& upload) {
  // Keys are collected first and removed after the listing ends; each failed abort or removal is
  // ignored.
  if (!upload.multipart.empty()) (void)client_->abort_multipart(upload.key, upload.multipart);
  std::vector<std::string> leftovers;
  (void)client_->list("uploads/" + upload.id + "/",
                      [&](const s3::Listed& item) { leftovers.push_back(item.key); });
  for (const std::string& key : leftovers) (void)client_->remove(key);
}

}  // namespace kivora::backend
