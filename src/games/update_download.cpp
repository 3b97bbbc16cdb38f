/*
 * Downloads only what an update needs from a release archive, into a copy changes.zip with a JSON
 * record changes.json of the byte ranges it holds. download_changes asks for the archive's tail,
 * then the central directory, and lets candidates and checked find installed files that still hold
 * an entry's bytes. entry_ranges gives the other entries' bytes, missing_ranges removes what is
 * held, and fetch gets the rest on several threads while HeldBytes records each finished piece.
 * Any doubt about the copy clears both files and answers nullopt, so the archive comes whole.
 */
#include "games/update_download.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "games/archive_path.h"
#include "games/central_directory.h"
#include "games/install_progress.h"
#include "games/resume.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace kivora::games {
namespace {

// The end of an archive that holds its end records: the end record with the longest comment, and
// the ZIP64 locator and end record before it.
constexpr std::uint64_t tail_length = 22 + 0xFFFF + 20 + 56;
// Ranges closer than this travel as one: a request costs more than this many bytes.
constexpr std::uint64_t merge_gap = 64 * 1024;
// The most one request asks for, so that a cut request loses little and progress moves.
constexpr std::uint64_t piece_limit = 4 << 20;
// Up to three pieces at a time; fetch starts fewer threads when there are fewer pieces.
constexpr unsigned requests_at_once = 3;
// How often fetch's calling thread wakes to report progress while workers run.
constexpr auto progress_wait = std::chrono::milliseconds(50);

std::filesystem::path changes_in(const std::filesystem::path& folder) {
  return folder / "changes.zip";
}
std::filesystem::path record_in(const std::filesystem::path& folder) {
  return folder / "changes.json";
}

// Drops the copy and its record together; errors are ignored, since either may already be absent.
void clear(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove(changes_in(folder), ignored);
  std::filesystem::remove(record_in(folder), ignored);
}

// A record counts only while the copy's file size equals the recorded archive size. A truncated or
// removed copy, or a failed file_size, voids the record.
std::optional<ChangesRecord> read_record(const std::filesystem::path& folder) {
  const Result<std::string> text = platform::read_file(record_in(folder));
  if (!text) return std::nullopt;
  std::optional<ChangesRecord> record = parse_changes_record(*text);
  std::error_code error;
  if (!record || std::filesystem::file_size(changes_in(folder), error) != record->size || error) {
    return std::nullopt;
  }
  return record;
}

// Sums the lengths of half-open ranges [first, end).
std::uint64_t length_of(const std::vector<HeldRange>& ranges) {
  std::uint64_t total = 0;
  for (const HeldRange& range : ranges) total += range.end - range.first;
  return total;
}

// The ranges the copy holds, kept in its record as they grow. Shared by the requests under way.
class HeldBytes {
 public:
  HeldBytes(std::filesystem::path folder, ChangesRecord record)
      : folder_(std::move(folder)), record_(std::move(record)) {}

  // Empty ranges, such as a piece cut before its first byte, are ignored. Merging with gap 0 joins
  // touching ranges: [0,10) and [10,20) become [0,20). This keeps held sorted and strictly apart,
  // the form parse_changes_record demands when the record is read again.
  void add(HeldRange range) {
    if (range.first >= range.end) return;
    std::lock_guard lock(mutex_);
    record_.held.push_back(range);
    record_.held = merge_ranges(std::move(record_.held), 0);
    // Losing the record loses only the chance to go on later.
    (void)platform::replace_file(record_in(folder_), format_changes_record(record_));
  }

  // Returns a copy under the lock, since workers may add while the caller reads.
  std::vector<HeldRange> held() const {
    std::lock_guard lock(mutex_);
    return record_.held;
  }

 private:
  const std::filesystem::path folder_;
  // Guards record_ and the write of the record file, so concurrent adds write whole records in
  // turn.
  mutable std::mutex mutex_;
  ChangesRecord record_;
};

// The answer to the request for the archive's end, kept in memory; an answer with the whole
// archive instead (no ranges, or an If-Range that no longer matches) is refused at its head.
class TailReceiver : public platform::DownloadReceiver {
 public:
  // Only a 206 answer with a readable Content-Range passes. Any other status, such as 200 with the
  // whole archive, sets whole_ so download_changes can tell it from a transfer failure. A 206
  // without a readable range fails with whole_ left false.
  Status head(const platform::ResponseHead& head) override {
    if (head.status != 206) {
      whole_ = true;
      return fail("the server answers no ranges");
    }
    range_ = parse_content_range(head.content_range);
    validator_ = range_validator(head);
    if (!range_) return fail("the answer is not a range");
    return {};
  }
  Status body(std::span<const char> bytes) override {
    // The tail asked for is at most tail_length bytes, so a longer body is refused and memory
    // stays bounded.
    if (bytes_.size() + bytes.size() > tail_length) return fail("the answer is longer than asked");
    bytes_.append(bytes.data(), bytes.size());
    return {};
  }

  bool whole() const { return whole_; }
  const std::optional<ContentRange>& range() const { return range_; }
  const std::string& validator() const { return validator_; }
  const std::string& bytes() const { return bytes_; }

 private:
  bool whole_ = false;
  std::optional<ContentRange> range_;
  std::string validator_;
  std::string bytes_;
};

// What every piece request must match: the address, the validator sent as If-Range, and the
// archive's total size.
struct Source {
  std::string address;
  std::string validator;
  std::uint64_t size = 0;
};

// Writes one asked range into the copy at its offset.
class PieceReceiver : public platform::DownloadReceiver {
 public:
  // Holds references, so file, source and fetched must outlive the receiver, as they do within
  // fetch.
  PieceReceiver(platform::PositionedFile& file, const Source& source, HeldRange piece,
                std::atomic<std::uint64_t>& fetched)
      : file_(file), source_(source), piece_(piece), fetched_(fetched) {}

  // The answer must be exactly the piece asked for, from the same archive: status 206, a first and
  // last that bound [first, end), the same total and the same validator. Any mismatch sets
  // changed_, and download_changes then drops the copy and fetches the archive whole.
  Status head(const platform::ResponseHead& head) override {
    const std::optional<ContentRange> range = parse_content_range(head.content_range);
    if (head.status != 206 || !range || range->first != piece_.first ||
        range->last + 1 != piece_.end || range->total != source_.size ||
        range_validator(head) != source_.validator) {
      changed_ = true;
      return fail("the answer is not the asked range of the same archive");
    }
    return {};
  }

  Status body(std::span<const char> bytes) override {
    // Keeps the writes inside the piece, so extra bytes from the server never land past piece_.end
    // in a neighbouring range.
    if (received_ + bytes.size() > piece_.end - piece_.first) {
      return fail("the answer is longer than asked");
    }
    // Written at the piece's own offset, so pieces finishing in any order on different threads
    // land in place.
    KIVORA_TRY(file_.write_at(piece_.first + received_, bytes));
    received_ += bytes.size();
    // fetched_ is shared by every receiver of one fetch and read by the reporting thread.
    fetched_ += bytes.size();
    return {};
  }

  std::uint64_t received() const { return received_; }
  bool changed() const { return changed_; }

 private:
  platform::PositionedFile& file_;
  const Source& source_;
  const HeldRange piece_;
  std::atomic<std::uint64_t>& fetched_;
  std::uint64_t received_ = 0;
  bool changed_ = false;
};

struct FetchFailure {
  platform::DownloadFailure failure;
  bool changed = false;  // the server no longer serves the same archive
};

// Cuts each range into pieces of at most piece_limit (4 MiB): a 10 MiB range gives 4, 4 and 2 MiB
// pieces.
std::vector<HeldRange> split(const std::vector<HeldRange>& ranges) {
  std::vector<HeldRange> pieces;
  for (const HeldRange& range : ranges) {
    for (std::uint64_t first = range.first; first < range.end; first += piece_limit) {
      pieces.push_back({first, std::min(range.end, first + piece_limit)});
    }
  }
  return pieces;
}

// Fetches `ranges` into the copy, a few requests at a time. Each piece is noted held when it is
// complete, and the part received of a piece cut short. Progress goes out on the calling thread:
// `report` with the bytes fetched so far.
Result<void, FetchFailure> fetch(const std::vector<HeldRange>& ranges, const Source& source,
                                 platform::PositionedFile& file, HeldBytes& held,
                                 const DownloadOptions& options,
                                 const std::function<void(std::uint64_t)>& report) {
  // With nothing to fetch, it succeeds without starting any thread.
  const std::vector<HeldRange> pieces = split(ranges);
  if (pieces.empty()) return {};
  // abort ends every request. It follows the caller's stop through the callback, and a failing
  // worker also requests it so the others stop early.
  std::stop_source abort;
  const std::stop_callback forward(options.stop, [&abort] { abort.request_stop(); });
  // next hands out piece indexes; each worker takes the next one until none are left or abort is
  // requested.
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> fetched{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<FetchFailure> first_failure;
  // running counts live workers under mutex and starts at the number of threads made.
  unsigned running = std::min<unsigned>(requests_at_once, static_cast<unsigned>(pieces.size()));

  const auto work = [&] {
    for (std::size_t index = next++; index < pieces.size() && !abort.stop_requested();
         index = next++) {
      const HeldRange piece = pieces[index];
      PieceReceiver receiver(file, source, piece, fetched);
      // Asks for [first, end-1] inclusive, with If-Range, so a changed archive answers whole and
      // PieceReceiver::head refuses it.
      const platform::DownloadRequest request{.address = source.address,
                                              .response_timeout = options.limits.response_timeout,
                                              .stall_timeout = options.limits.stall_timeout,
                                              .resume_from = piece.first,
                                              .last = piece.end - 1,
                                              .if_range = source.validator};
      const Result<void, platform::DownloadFailure> done =
          platform::download(request, receiver, abort.get_token());
      if (done) {
        held.add(piece);
        continue;
      }
      // A failed piece still keeps the bytes it received from its start, so a later run asks only
      // for the rest.
      held.add({piece.first, piece.first + receiver.received()});
      {
        std::lock_guard lock(mutex);
        // A request ended by another's failure is not the failure.
        const bool knock_on = done.error().stage == platform::DownloadFailure::Stage::stopped &&
                              !options.stop.stop_requested();
        // Only the first real failure is kept. A request stopped by abort when the caller did not
        // stop is a consequence of another worker's failure.
        if (!first_failure && !knock_on) first_failure = FetchFailure{done.error(), receiver.changed()};
      }
      // A failure ends the whole fetch: the other requests and loops stop.
      abort.request_stop();
      break;
    }
    {
      std::lock_guard lock(mutex);
      --running;
    }
    // Sent after running is lowered, so the reporting loop wakes at once instead of at its next
    // timeout.
    finished.notify_all();
  };
  std::vector<std::jthread> workers;
  const unsigned count = running;
  // count is taken first because running falls as workers finish.
  for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
  {
    std::unique_lock lock(mutex);
    // Reports about every progress_wait until all workers end. The lock is released around report
    // so a slow callback does not hold workers at their exit.
    while (running > 0) {
      finished.wait_for(lock, progress_wait, [&] { return running == 0; });
      lock.unlock();
      report(fetched);
      lock.lock();
    }
  }
  // Joins the threads, since jthread joins on destruction, before first_failure is read without
  // the lock.
  workers.clear();
  if (first_failure) return fail(std::move(*first_failure));
  // A stop the caller asked for, with no other failure, still fails at stage stopped, and
  // fetched_or then clears the copy.
  if (options.stop.stop_requested()) {
    return fail(FetchFailure{{platform::DownloadFailure::Stage::stopped, {}, 0}});
  }
  return {};
}

// Whether the file holds the entry's bytes: their SHA-256 when known, else their CRC-32.
bool holds_entry(const std::filesystem::path& path, const DirectoryEntry& entry,
                 const std::optional<Sha256Digest>& digest, const std::stop_token& stop) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::optional<platform::Sha256> hash;
  // Only one check runs: SHA-256 when the manifest gave a digest, CRC-32 otherwise.
  if (digest) hash.emplace();
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<char> buffer(1 << 20);
  std::uint64_t length = 0;
  // Reads 1 MiB at a time. A stop request ends the loop and the answer is false, so a stopped
  // check never keeps a file.
  while (!stop.stop_requested()) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize read = file.gcount();
    if (read <= 0) break;
    const std::span<const char> piece(buffer.data(), static_cast<std::size_t>(read));
    length += piece.size();
    if (hash) {
      hash->update(piece);
    } else {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    }
  }
  // The length read must equal the entry's unpacked size, and a stopped or failed read answers
  // false.
  if (stop.stop_requested() || file.bad() || length != entry.size) return false;
  return hash ? hash->digest() == *digest : crc == entry.crc32;
}

// The installed file each entry could come from: a file of the recorded build at the path the
// entry unpacks to, with the entry's size and CRC-32 as recorded. Names that are not plain UTF-8
// are left out (the unpacked path then reads differently) and fetched.
std::map<std::uint64_t, std::filesystem::path> candidates(
    const std::vector<DirectoryEntry>& entries, const InstalledCopy& installed) {
  // Indexes the recorded build's files by path, so each entry's name can be looked up.
  std::map<std::string, const InstalledFile*> recorded;
  for (const InstalledFile& file : installed.build.files) recorded[file.path] = &file;
  std::map<std::uint64_t, std::filesystem::path> found;
  for (std::uint64_t index = 0; index < entries.size(); ++index) {
    const DirectoryEntry& entry = entries[index];
    const std::string& name = entry.raw_name;
    // Skips folder names ending in '/' or '\\', names holding a NUL, and names that utf8_lossy
    // would change.
    if (name.empty() || name.ends_with('/') || name.ends_with('\\') ||
        name.find('\0') != std::string::npos || platform::utf8_lossy(name) != name) {
      continue;
    }
    const std::optional<std::filesystem::path> relative = safe_relative_path(name);
    // With no usable relative path, no installed file can stand for the entry.
    if (!relative || relative->empty()) continue;
    const auto file = recorded.find(relative_text(*relative, {}));
    // The recorded size and CRC-32 must match the entry; checked later reads the file to see it
    // still holds those bytes.
    if (file == recorded.end() || file->second->size != entry.size ||
        file->second->crc32 != entry.crc32) {
      continue;
    }
    const std::filesystem::path path = installed.folder / *relative;
    std::error_code error;
    // symlink_status does not follow links, so a link at that path is not taken as the file.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
      found[index] = path;
    }
  }
  return found;
}

// Keeps the candidates whose installed file still holds the entry's bytes (a game may have
// changed a file of its build), reading the files on a few threads.
std::map<std::uint64_t, std::filesystem::path> checked(
    const std::map<std::uint64_t, std::filesystem::path>& candidates,
    const std::vector<DirectoryEntry>& entries,
    const std::vector<std::optional<Sha256Digest>>& digests, const std::stop_token& stop) {
  // A vector so workers can index it. holds uses char, not bool: vector<bool> packs bits, and
  // threads writing neighbouring elements would race.
  const std::vector<std::pair<std::uint64_t, std::filesystem::path>> list(candidates.begin(),
                                                                          candidates.end());
  std::vector<char> holds(list.size(), 0);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < list.size(); i = next++) {
      const auto& [index, path] = list[i];
      // Indexes past the digest list, as when no manifest gave digests, fall back to CRC-32.
      const std::optional<Sha256Digest> digest =
          index < digests.size() ? digests[index] : std::nullopt;
      holds[i] = holds_entry(path, entries[index], digest, stop) ? 1 : 0;
    }
  };
  {
    // One to four reading threads; hardware_concurrency may answer 0, which clamps to 1. The scope
    // joins them before holds is read.
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
  }
  std::map<std::uint64_t, std::filesystem::path> kept;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (holds[i]) kept.insert(list[i]);
  }
  return kept;
}

// The bytes of each entry not taken from the installed copy: from its local header to the next
// entry's (or the directory), so that its data and any data descriptor come with it.
std::vector<HeldRange> entry_ranges(const std::vector<DirectoryEntry>& entries,
                                    const std::map<std::uint64_t, std::filesystem::path>& reused,
                                    std::uint64_t directory_offset) {
  // Sorted starts of every entry before the directory, reused or not, since an entry's bytes end
  // where the next one starts.
  std::vector<std::uint64_t> starts;
  for (const DirectoryEntry& entry : entries) {
    if (entry.local_header_offset < directory_offset) starts.push_back(entry.local_header_offset);
  }
  std::ranges::sort(starts);
  std::vector<HeldRange> ranges;
  for (std::uint64_t index = 0; index < entries.size(); ++index) {
    const std::uint64_t start = entries[index].local_header_offset;
    // Reused entries, and entries whose header offset is at or past the directory, are not
    // fetched.
    if (reused.contains(index) || start >= directory_offset) continue;
    const auto after = std::ranges::upper_bound(starts, start);
    // Entries at 0, 500 and 900 with the directory at 1200, and the entry at 500 reused, give
    // [0,500) and [900,1200). merge_gap then joins these into [0,1200).
    ranges.push_back({start, after == starts.end() ? directory_offset : *after});
  }
  return merge_ranges(std::move(ranges), merge_gap);
}

}  // namespace

std::vector<HeldRange> merge_ranges(std::vector<HeldRange> ranges, std::uint64_t gap) {
  // Sorts by start, then joins each range to the last when it starts within gap bytes of its end.
  // With gap 0, [0,10) and [10,20) give [0,20); with gap 5, [0,10) and [14,20) also join. Empty
  // ranges are dropped.
  std::ranges::sort(ranges, {}, &HeldRange::first);
  std::vector<HeldRange> merged;
  for (const HeldRange& range : ranges) {
    if (range.first >= range.end) continue;
    if (!merged.empty() && range.first <= merged.back().end + gap) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// Relies on both lists being sorted and disjoint; cover only moves forward, so each call is
// linear. Wanted [0,100) with held [20,30) and [50,60) gives [0,20), [30,50) and [60,100).
std::vector<HeldRange> missing_ranges(const std::vector<HeldRange>& wanted,
                                      const std::vector<HeldRange>& held) {
  std::vector<HeldRange> missing;
  auto cover = held.begin();
  for (const HeldRange& range : wanted) {
    std::uint64_t from = range.first;
    while (cover != held.end() && cover->end <= from) ++cover;
    for (auto at = cover; at != held.end() && at->first < range.end; ++at) {
      if (at->first > from) missing.push_back({from, at->first});
      from = std::max(from, at->end);
    }
    if (from < range.end) missing.push_back({from, range.end});
  }
  return missing;
}

std::string format_changes_record(const ChangesRecord& record) {
  // held is written as [first, end] pairs, which parse_changes_record reads back.
  nlohmann::ordered_json held = nlohmann::ordered_json::array();
  for (const HeldRange& range : record.held) held.push_back({range.first, range.end});
  const nlohmann::ordered_json json = {{"object", record.object},
                                       {"validator", record.validator},
                                       {"size", record.size},
                                       {"held", held}};
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<ChangesRecord> parse_changes_record(std::string_view text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto object = json.find("object");
  const auto validator = json.find("validator");
  const auto size = json.find("size");
  const auto held = json.find("held");
  if (object == json.end() || !object->is_string() || validator == json.end() ||
      !validator->is_string() || size == json.end() || !size->is_number_unsigned() ||
      held == json.end() || !held->is_array()) {
    return std::nullopt;
  }
  ChangesRecord record{object->get<std::string>(), validator->get<std::string>(),
                       size->get<std::uint64_t>(), {}};
  if (record.object.empty() || record.validator.empty() || record.size == 0) return std::nullopt;
  // Each pair must be non-empty, end within size, and start strictly after the previous end, the
  // form merge_ranges gives. Any other pair voids the whole record.
  for (const nlohmann::json& range : *held) {
    if (!range.is_array() || range.size() != 2 || !range[0].is_number_unsigned() ||
        !range[1].is_number_unsigned()) {
      return std::nullopt;
    }
    const HeldRange read{range[0].get<std::uint64_t>(), range[1].get<std::uint64_t>()};
    const bool in_order = record.held.empty() || record.held.back().end < read.first;
    if (read.first >= read.end || read.end > record.size || !in_order) return std::nullopt;
    record.held.push_back(read);
  }
  return record;
}

bool holds_resumable_changes(const std::filesystem::path& folder) {
  return read_record(folder).has_value();
}

// Answers nullopt when the archive should be downloaded whole, a PartialArchive when the copy
// holds every byte this update needs, and an error when the update must stop.
Result<std::optional<PartialArchive>> download_changes(const std::string& address,
                                                       const std::filesystem::path& folder,
                                                       const InstalledCopy& installed,
                                                       const ReleaseManifest* manifest,
                                                       const DownloadOptions& options) {
  // The answer that leaves the archive to be downloaded whole.
  const std::optional<PartialArchive> fetch_whole;
  // An address that cannot be parsed gets no partial download.
  const std::optional<platform::UrlParts> url = platform::parse_url(address);
  if (!url) return fetch_whole;
  const std::string object = object_of(*url);
  // A kept copy of another object is dropped. The query is not part of the object, so a re-signed
  // address of the same file keeps its copy.
  std::optional<ChangesRecord> kept = read_record(folder);
  if (!kept || kept->object != object) {
    clear(folder);
    kept.reset();
  }

  // The archive's end: its length, its validator and its end records. A kept copy is asked with
  // its validator; when the archive changed since, it starts over without.
  TailReceiver tail;
  // At most two passes. A kept copy whose If-Range no longer matches gets the whole archive, which
  // TailReceiver refuses; the copy is then dropped and the tail is asked for again without a
  // validator.
  for (;;) {
    tail = TailReceiver();
    const platform::DownloadRequest request{.address = address,
                                            .response_timeout = options.limits.response_timeout,
                                            .stall_timeout = options.limits.stall_timeout,
                                            .last_length = tail_length,
                                            .if_range = kept ? kept->validator : std::string()};
    const Result<void, platform::DownloadFailure> done =
        platform::download(request, tail, options.stop);
    if (done) break;
    if (tail.whole() && kept) {
      clear(folder);
      kept.reset();
      continue;
    }
    // A server that serves no ranges cannot serve parts, so the archive comes whole.
    if (tail.whole()) return fetch_whole;
    // A stop clears the copy; other transfer failures keep it for a later attempt.
    if (done.error().stage == platform::DownloadFailure::Stage::stopped) clear(folder);
    return fail(transfer_failure_text(done.error()));
  }
  // range is set here, since the download succeeds only after TailReceiver::head has read it.
  const std::optional<ContentRange>& range = tail.range();
  const std::uint64_t size = range->total;
  // The answer must be exactly the last tail_length bytes, or the whole archive when it is
  // smaller: for 1000 bytes, "bytes 0-999/1000" with 1000 bytes received. Without a validator,
  // later pieces could not be matched.
  if (range->last + 1 != size || range->first != size - std::min(size, tail_length) ||
      tail.bytes().size() != size - range->first || tail.validator().empty()) {
    clear(folder);
    return fetch_whole;
  }
  if (size > options.limits.max_size) {
    clear(folder);
    return fail(std::string(too_large_text));
  }
  // A kept copy must have the size and validator the server reports now.
  if (kept && (kept->size != size || kept->validator != tail.validator())) {
    clear(folder);
    kept.reset();
  }

  const Source source{address, tail.validator(), size};
  // A kept copy is reopened as it is; a new one is created with the archive's size, so pieces can
  // be written at their offsets in any order.
  Result<platform::PositionedFile> opened = kept
                                                ? platform::PositionedFile::open(changes_in(folder))
                                                : platform::PositionedFile::create(changes_in(folder), size);
  if (!opened) {
    clear(folder);
    return fail(std::move(opened).error());
  }
  platform::PositionedFile file = std::move(*opened);
  // A new record starts with nothing held; the tail is added right after it is written.
  HeldBytes held(folder, kept.value_or(ChangesRecord{object, source.validator, size, {}}));
  if (Status written = file.write_at(range->first, tail.bytes()); !written) {
    clear(folder);
    return fail(std::move(written).error());
  }
  // Marks the tail held, which also writes the record file on a fresh copy.
  held.add({range->first, size});

  // The failures of the fetches below: what was received stays for the next attempt, unless the
  // archive changed (the whole archive is fetched instead) or the copy cannot be trusted.
  const auto fetched_or = [&](Result<void, FetchFailure> done) -> Result<bool> {
    if (done) return true;
    const FetchFailure& failure = done.error();
    using Stage = platform::DownloadFailure::Stage;
    if (failure.changed) {
      clear(folder);
      return false;
    }
    if (failure.failure.stage == Stage::receiver || failure.failure.stage == Stage::stopped) {
      clear(folder);
    }
    return fail(transfer_failure_text(failure.failure));
  };

  // The central directory, when it starts before the end already held.
  const std::optional<std::uint64_t> directory_offset = central_directory_offset(changes_in(folder));
  if (!directory_offset) {
    clear(folder);
    return fetch_whole;
  }
  const std::vector<HeldRange> directory = {{*directory_offset, size}};
  // Fetches the directory bytes not already in the tail, with no progress reported. false from
  // fetched_or means fetch the archive whole.
  if (!KIVORA_TRY(fetched_or(fetch(missing_ranges(directory, held.held()), source, file, held,
                                   options, [](std::uint64_t) {})))) {
    return fetch_whole;
  }
  const std::optional<std::vector<DirectoryEntry>> entries = read_central_directory(changes_in(folder));
  if (!entries) {
    clear(folder);
    return fetch_whole;
  }
  std::vector<std::optional<Sha256Digest>> digests;
  if (manifest) {
    // With a manifest, the entries must match it one for one, or the update fails instead of
    // fetching whole.
    Result<std::vector<std::optional<Sha256Digest>>> expected = expected_digests(*manifest, *entries);
    if (!expected) {
      clear(folder);
      return fail(std::move(expected).error());
    }
    digests = std::move(*expected);
  }

  // Installed files are confirmed by reading them before entry_ranges leaves their entries out.
  std::map<std::uint64_t, std::filesystem::path> reused =
      checked(candidates(*entries, installed), *entries, digests, options.stop);
  // A stop makes holds_entry answer false, so reused may be incomplete; the copy is cleared and
  // the update reported cancelled.
  if (options.stop.stop_requested()) {
    clear(folder);
    return fail(std::string(cancelled_text));
  }

  // Progress counts the bytes this update needs against those it holds.
  const std::vector<HeldRange> entries_wanted = entry_ranges(*entries, reused, *directory_offset);
  // needed adds the directory to the entry ranges for the progress total; missing leaves it out,
  // since it is already held.
  std::vector<HeldRange> needed = entries_wanted;
  needed.push_back(directory.front());
  needed = merge_ranges(std::move(needed), 0);
  const std::uint64_t total = length_of(needed);
  const std::vector<HeldRange> missing = missing_ranges(entries_wanted, held.held());
  // held_before is what needed already has: with a 10 MB total and 3 MB missing, progress starts
  // at 7 MB of 10.
  const std::uint64_t held_before = total - length_of(missing);
  const auto report = [&](std::uint64_t fetched) {
    if (options.progress) options.progress(held_before + fetched, total);
  };
  report(0);
  if (!KIVORA_TRY(fetched_or(fetch(missing, source, file, held, options, report)))) {
    return fetch_whole;
  }
  // Reports held_before plus all that was missing, which equals total.
  report(length_of(missing));
  // A failed close leaves the copy unreliable, so it is cleared.
  if (Status closed = file.close(); !closed) {
    clear(folder);
    return fail(std::move(closed).error());
  }
  // The copy and the map from entry index to the installed file that stands for it.
  return std::optional<PartialArchive>(PartialArchive{changes_in(folder), std::move(reused)});
}

}  // namespace kivora::games
