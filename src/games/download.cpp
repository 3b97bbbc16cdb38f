/*
 * Downloads a game archive into a folder as archive.zip, next to a resume record (archive.json)
 * that holds the object, the server's validator and the full size. download_archive reads any kept
 * record, and resumable cuts the kept file back to an offset it can continue from. Each attempt
 * then builds an ArchiveReceiver that re-hashes the kept prefix, asks the platform client for the
 * rest with If-Range, and streams body bytes to disk and to a BackgroundHash worker thread. The
 * receiver's head callback chooses between appending to the kept part and starting a new file. A
 * rejected partial answer or a 416 on a resumed request clears the folder and retries once from
 * zero, and on other failures the stage decides whether the folder's content is kept or removed.
 */
#include "games/download.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "games/install_progress.h"
#include "games/resume.h"
#include "platform/files.h"
#include "platform/http_download.h"
#include "platform/sha256.h"
#include "platform/system_error.h"

namespace kivora::games {
namespace {

constexpr std::string_view download_prefix = "Téléchargement : ";

// The resume record sits beside the archive; its text goes through parse_resume_record and
// format_resume_record.
std::filesystem::path record_in(const std::filesystem::path& folder) {
  return folder / "archive.json";
}

// Errors are ignored, so a missing archive or record is no failure; afterwards the folder holds
// nothing that resumable or holds_resumable_download would accept.
void clear(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove(archive_in(folder), ignored);
  std::filesystem::remove(record_in(folder), ignored);
}

// A missing or unreadable record gives nullopt; otherwise whatever parse_resume_record answers.
std::optional<ResumeRecord> read_record(const std::filesystem::path& folder) {
  Result<std::string> text = platform::read_file(record_in(folder));
  if (!text) return std::nullopt;
  return parse_resume_record(*text);
}

// The record that a kept archive was started under, and the bytes of it already on disk, which is
// where the range request begins.
struct Resume {
  ResumeRecord record;
  std::uint64_t offset = 0;
};

// Where a kept partial archive of `object` can go on from, with the file cut to that point. A
// complete archive is cut by one byte, so that the server still confirms the build is the same.
std::optional<Resume> resumable(const std::filesystem::path& folder, const std::string& object) {
  const std::optional<ResumeRecord> record = read_record(folder);
  // A record for another object is never resumed, because the address now names different content.
  if (!record || record->object != object) return std::nullopt;
  std::error_code error;
  const std::uint64_t held = std::filesystem::file_size(archive_in(folder), error);
  // An empty file, or one longer than the recorded size, cannot be a prefix of the recorded
  // archive.
  if (error || held == 0 || held > record->size) return std::nullopt;
  // Worked numbers: with size 1000 and 400 held, offset is 400 and nothing is cut; with 1000 held,
  // offset is 999 and the file is cut to 999; with size 1 and 1 held, offset is 0, so there is no
  // resume.
  const std::uint64_t offset = std::min(held, record->size - 1);
  if (offset == 0) return std::nullopt;
  if (offset < held) {
    // The file must end exactly at offset so the appended rest lines up; if the cut fails, the
    // resume is given up.
    std::filesystem::resize_file(archive_in(folder), offset, error);
    if (error) return std::nullopt;
  }
  return Resume{*record, offset};
}

// Hashes on a thread of its own, so that the transfer never waits for the hash: pieces are copied
// into blocks, and full blocks handed over through a bounded queue.
class BackgroundHash {
 public:
  // The worker runs work() from construction until closed_ is set and every queued block is
  // hashed.
  BackgroundHash() : worker_([this] { work(); }) {}
  BackgroundHash(const BackgroundHash&) = delete;
  BackgroundHash& operator=(const BackgroundHash&) = delete;
  // Closing without hex_digest still lets the worker drain the blocks already queued before the
  // join; bytes left in current_ are dropped.
  ~BackgroundHash() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  // Copies bytes into 1 MiB blocks and hands each full block to the worker. The caller blocks only
  // when all eight blocks are queued or being hashed. For example, 2.5 MiB fills two blocks and
  // leaves 0.5 MiB in current_.
  void update(std::span<const char> bytes) {
    while (!bytes.empty()) {
      // After hand_over, current_ has no capacity; a block from take_free_block always has
      // block_size reserved.
      if (current_.capacity() == 0) current_ = take_free_block();
      const std::size_t taken = std::min(bytes.size(), block_size - current_.size());
      current_.insert(current_.end(), bytes.begin(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(taken));
      bytes = bytes.subspan(taken);
      if (current_.size() == block_size) hand_over();
    }
  }

  // Call it once, after the last update: it queues the partial last block, closes the queue and
  // waits until the worker has hashed everything.
  std::string hex_digest() {
    if (!current_.empty()) hand_over();
    std::unique_lock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return finished_; });
    return digest_;
  }

 private:
  static constexpr std::size_t block_size = 1 << 20;
  static constexpr std::size_t block_count = 8;

  // Reuses a hashed block when one is free, otherwise makes a new one while fewer than block_count
  // exist. With all of them in flight it waits for the worker, which bounds the buffers to about 8
  // MiB.
  std::vector<char> take_free_block() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty() || made_ < block_count; });
    if (free_.empty()) {
      ++made_;
      std::vector<char> block;
      block.reserve(block_size);
      return block;
    }
    std::vector<char> block = std::move(free_.back());
    free_.pop_back();
    return block;
  }

  // current_ moves into the queue under the lock and is reset outside it, since only the
  // transferring thread touches current_.
  void hand_over() {
    {
      std::lock_guard lock(mutex_);
      full_.push_back(std::move(current_));
    }
    current_ = {};
    changed_.notify_all();
  }

  // Takes blocks in arrival order, which the stream hash needs, and hashes outside the lock so
  // update can keep filling. Each emptied block goes back to free_, and finished_ is set only
  // after the digest is stored.
  void work() {
    platform::Sha256 hash;
    for (;;) {
      std::vector<char> block;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !full_.empty() || closed_; });
        // Woken with nothing queued can only mean closed_, with every block already hashed.
        if (full_.empty()) break;
        block = std::move(full_.front());
        full_.pop_front();
      }
      hash.update(block);
      // clear keeps the block's capacity, so reuse needs no new allocation.
      block.clear();
      {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(block));
      }
      changed_.notify_all();
    }
    const std::string digest = hash.hex_digest();
    {
      std::lock_guard lock(mutex_);
      digest_ = digest;
      finished_ = true;
    }
    changed_.notify_all();
  }

  std::vector<char> current_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Blocks waiting to be hashed, oldest first.
  std::deque<std::vector<char>> full_;
  // Hashed blocks ready for reuse.
  std::vector<std::vector<char>> free_;
  // Blocks created so far, never above block_count.
  std::size_t made_ = 0;
  // Set by hex_digest or the destructor: no more blocks will come.
  bool closed_ = false;
  // Set by the worker once digest_ holds the final hash.
  bool finished_ = false;
  std::string digest_;
  std::thread worker_;  // last: starts once everything it uses exists
};

// Hashes the first `length` bytes of `path`; false when they cannot all be read or a stop came.
bool hash_prefix(const std::filesystem::path& path, std::uint64_t length, BackgroundHash& hash,
                 const std::stop_token& stop) {
  // A file that opens badly or is shorter than length makes read fail, so the answer is false; a
  // stop leaves length above zero. For example, 2.5 MiB is read as chunks of 1, 1 and 0.5 MiB.
  std::ifstream file(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (length > 0 && !stop.stop_requested()) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
    if (!file.read(buffer.data(), static_cast<std::streamsize>(chunk))) return false;
    hash.update({buffer.data(), chunk});
    length -= chunk;
  }
  return length == 0;
}

// Applied to the expected hash, so its letter case does not matter in the comparison with
// hex_digest.
std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Receives one answer: the rest of a kept archive (206 matching the kept part) or the whole one.
class ArchiveReceiver : public platform::DownloadReceiver {
 public:
  // folder_ and options_ are references, so the receiver must not outlive download_archive's
  // arguments.
  ArchiveReceiver(const std::filesystem::path& folder, std::string object,
                  const DownloadOptions& options, std::optional<Resume> resume)
      : folder_(folder), object_(std::move(object)), options_(options), resume_(resume) {}

  // The hash of the kept part, when the archive is checked and a part is kept.
  Status prepare() {
    // With no expected hash, nothing is hashed at all.
    if (options_.sha256.empty()) return {};
    hash_.emplace();
    // A kept part that cannot be read back is dropped, so the whole archive is asked for; a stop
    // ends the download as cancelled instead.
    if (resume_ && !hash_prefix(archive_in(folder_), resume_->offset, *hash_, options_.stop)) {
      if (options_.stop.stop_requested()) return fail(std::string(cancelled_text));
      resume_.reset();
    }
    return {};
  }

  // download_archive sends 0 when this is empty, asking for the whole archive.
  std::optional<std::uint64_t> offset() const {
    return resume_ ? std::optional<std::uint64_t>(resume_->offset) : std::nullopt;
  }
  // Sent as If-Range: a server whose build changed answers with the whole archive instead of a
  // range.
  std::string if_range() const { return resume_ ? resume_->record.validator : std::string(); }

  Status head(const platform::ResponseHead& head) override {
    if (resume_) {
      if (head.status == 206) {
        const std::optional<ContentRange> range = parse_content_range(head.content_range);
        // Only a range from offset to the last byte of the recorded size, under the same
        // validator, is appended. For example, offset 999 of 1000 needs first 999, last 999, total
        // 1000.
        if (range && range->first == resume_->offset && range->total == resume_->record.size &&
            range->last + 1 == range->total && range_validator(head) == resume_->record.validator) {
          return open(platform::OutputFile::open_end(archive_in(folder_)), resume_->offset,
                      resume_->record.size);
        }
        // Any other 206 sets restart_, which download_archive turns into one fresh attempt after
        // clearing the folder.
        restart_ = true;
        return fail("the answer is not the rest of the kept archive");
      }
      // The whole archive came instead: the server ignored the range, or the build changed.
      resume_.reset();
      // The kept prefix was already fed to the hash, so a new hash replaces it for the whole body.
      if (hash_) hash_.emplace();
    }

    // create starts the archive from nothing; content_length, possibly absent, becomes the
    // progress total.
    Status opened = open(platform::OutputFile::create(archive_in(folder_)), 0, head.content_length);
    if (!opened) return opened;
    const std::string validator = range_validator(head);
    std::error_code ignored;
    // A record is written only when both the length and the validator are known, since a later
    // resume checks both. Otherwise any old record is removed, so the new file is never taken for
    // resumable.
    if (head.content_length && *head.content_length > 0 && !validator.empty()) {
      KIVORA_TRY(platform::replace_file(
          record_in(folder_), format_resume_record({object_, validator, *head.content_length})));
    } else {
      std::filesystem::remove(record_in(folder_), ignored);
    }
    return {};
  }

  Status body(std::span<const char> bytes) override {
    // held_ starts at the resume offset, so the limit applies to the whole archive, kept part
    // included.
    if (held_ + bytes.size() > options_.limits.max_size) {
      return fail(std::string(too_large_text));
    }
    // held_ grows only after both the write and the hash update, and progress follows it.
    KIVORA_TRY(file_->write(bytes));
    if (hash_) hash_->update(bytes);
    held_ += bytes.size();
    report();
    return {};
  }

  // Closes the archive and checks what arrived.
  Status finish() {
    if (!file_) {
      // No body at all (an empty answer): the archive is empty.
      Status opened = open(platform::OutputFile::create(archive_in(folder_)), 0, 0);
      if (!opened) return opened;
    }
    Status closed = file_->close();
    // file_ is reset even when closing fails, so the archive is never left open.
    file_.reset();
    KIVORA_TRY(closed);
    // When no total was announced, or the announced one differs, the last report shows held equal
    // to total.
    if (!total_ || *total_ != held_) {
      total_ = held_;
      report();
    }
    // hex_digest waits for the worker to hash every block before the comparison.
    if (hash_ && hash_->hex_digest() != lower_case(options_.sha256)) {
      return fail(std::string(corrupt_archive_text));
    }
    return {};
  }

  bool restart_asked() const { return restart_; }

  // Lets go of the archive after a failed transfer, so that it can be removed or kept: Windows
  // removes no file that is still open.
  void abandon() { file_.reset(); }

 private:
  // Answers the open error, or sets the counters a body then adds to. It reports the start, for
  // example held 999 of total 1000 on a resume.
  Status open(Result<platform::OutputFile> file, std::uint64_t held,
              std::optional<std::uint64_t> total) {
    if (!file) return fail(std::move(file).error());
    file_.emplace(std::move(*file));
    held_ = held;
    total_ = total;
    report();
    return {};
  }

  void report() const {
    if (options_.progress) options_.progress(held_, total_);
  }

  const std::filesystem::path& folder_;
  const std::string object_;
  const DownloadOptions& options_;
  // Reset when the kept part cannot be used; from then on the transfer is treated as a whole
  // download.
  std::optional<Resume> resume_;
  // Present only when an expected hash was given.
  std::optional<BackgroundHash> hash_;
  // Open from head (or from finish on an empty answer) until finish or abandon.
  std::optional<platform::OutputFile> file_;
  std::uint64_t held_ = 0;
  std::optional<std::uint64_t> total_;
  bool restart_ = false;
};

}  // namespace

std::filesystem::path archive_in(const std::filesystem::path& folder) {
  return folder / "archive.zip";
}

// Checks only the file size against the record: it neither compares the object nor cuts the file
// as resumable does.
bool holds_resumable_download(const std::filesystem::path& folder) {
  std::error_code error;
  const std::uint64_t held = std::filesystem::file_size(archive_in(folder), error);
  const std::optional<ResumeRecord> record = read_record(folder);
  return !error && record && held > 0 && held <= record->size;
}

// Request failures get the prefix and a stop gets the cancellation text; body and receiver
// failures keep their description as it is.
std::string transfer_failure_text(const platform::DownloadFailure& failure) {
  using Stage = platform::DownloadFailure::Stage;
  switch (failure.stage) {
    case Stage::request:
      return std::string(download_prefix) + failure.description;
    case Stage::stopped:
      return std::string(cancelled_text);
    case Stage::body:
    case Stage::receiver:
      break;
  }
  return failure.description;
}

Result<std::filesystem::path> download_archive(const std::string& address,
                                               const std::filesystem::path& folder,
                                               const DownloadOptions& options) {
  const std::optional<platform::UrlParts> url = platform::parse_url(address);
  // An address that does not parse has no object, so nothing kept is resumed and the folder is
  // cleared.
  const std::string object = url ? object_of(*url) : std::string();

  std::optional<Resume> resume = object.empty() ? std::nullopt : resumable(folder, object);
  // Without a usable resume, leftovers are removed before the first attempt so a stale record
  // cannot be matched later.
  if (!resume) clear(folder);

  // At most two passes: the second comes only after a failed resume, with resume already reset.
  for (;;) {
    // A new receiver for each attempt, so its file, hash and counters start fresh.
    ArchiveReceiver receiver(folder, object, options, resume);
    KIVORA_TRY(receiver.prepare());
    const platform::DownloadRequest request{.address = address,
                                            .response_timeout = options.limits.response_timeout,
                                            .stall_timeout = options.limits.stall_timeout,
                                            .resume_from = receiver.offset().value_or(0),
                                            .if_range = receiver.if_range()};
    Result<void, platform::DownloadFailure> fetched =
        platform::download(request, receiver, options.stop);
    if (fetched) {
      if (Status checked = receiver.finish(); !checked) {
        // A failed close or a hash mismatch removes the archive and its record, so no unchecked
        // archive stays.
        clear(folder);
        return fail(std::move(checked).error());
      }
      return archive_in(folder);
    }

    // Done before any clear below, and before a kept part is left for a later resume.
    receiver.abandon();
    const platform::DownloadFailure& failure = fetched.error();
    using Stage = platform::DownloadFailure::Stage;
    // A kept part the server will not complete as asked: start over once, from nothing.
    const bool refused_range =
        failure.stage == Stage::request && failure.status == 416 && request.resume_from > 0;
    // Only when this attempt was a resume: restart_ or a 416 both mean the kept part no longer
    // fits.
    if (resume && (receiver.restart_asked() || refused_range)) {
      clear(folder);
      resume.reset();
      continue;
    }
    switch (failure.stage) {
      case Stage::request:
        // Nothing arrived: a kept part stays as it was.
        break;
      case Stage::body:
        // The bytes received stay for the next installation when it can resume them.
        if (!holds_resumable_download(folder)) clear(folder);
        break;
      // A receiver failure (write error, limit exceeded) or a stop leaves nothing worth keeping.
      case Stage::receiver:
      case Stage::stopped:
        clear(folder);
        break;
    }
    return fail(transfer_failure_text(failure));
  }
}

}  // namespace kivora::games
