#include "games/extraction.h"

#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "games/archive_path.h"
#include "games/central_directory.h"
#include "games/install_progress.h"
#include "games/installed_files.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace kivora::games {
namespace {

constexpr std::string_view invalid_prefix = "Archive ZIP invalide : ";
constexpr std::size_t buffer_size = 256 * 1024;
// How many entries may be unpacked ahead of the one being moved into place; bounds the memory
// and the disk space taken by entries waiting in the work folder.
constexpr std::uint64_t window = 64;

using Archive = std::unique_ptr<zip_t, void (*)(zip_t*)>;

Result<Archive> open_archive(const std::filesystem::path& path) {
  int code = 0;
  // libzip takes UTF-8 file names everywhere.
  const std::u8string name = path.u8string();
  zip_t* archive = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string description = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(std::string(invalid_prefix) + description);
  }
  return Archive(archive, zip_discard);
}

// What becomes of one entry, decided from its name alone.
struct Plan {
  std::optional<std::filesystem::path> target;  // nullopt: the entry is skipped
  bool folder = false;
};

struct Unpacked {
  bool done = false;
  Plan plan;
  const std::filesystem::path* reused = nullptr;  // the installed file that holds the entry
  std::optional<std::string> open_error;     // the entry could not be opened
  std::optional<std::string> content_error;  // its data could not be decompressed or stored
};

class Extraction {
 public:
  Extraction(const std::filesystem::path& install_folder, const std::filesystem::path& work_folder,
             std::vector<DirectoryEntry> directory,
             std::vector<std::optional<Sha256Digest>> digests, const ExtractionControl& control,
             const ExtractionSources& sources)
      : install_folder_(install_folder),
        work_folder_(work_folder),
        directory_(std::move(directory)),
        digests_(std::move(digests)),
        reused_(sources.reused),
        count_(directory_.size()),
        control_(control),
        slots_(window) {}

  ~Extraction() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  void start(std::vector<Archive>& archives) {
    for (Archive& archive : archives) {
      workers_.emplace_back([this, handle = archive.get()] { unpack_entries(handle); });
    }
  }

  // Moves the unpacked entries into place in order, applying the rules of the sequential reading.
  Status place_entries() {
    report(0);
    for (std::uint64_t index = 0; index < count_; ++index) {
      Status placed = control_.stop.stop_requested() ? fail(std::string(cancelled_text))
                                                     : place(index, wait_for(index));
      {
        std::lock_guard lock(mutex_);
        placed_ = index + 1;
        if (!placed) stopping_ = true;
      }
      changed_.notify_all();
      if (!placed) return placed;
      report(index + 1);
    }
    return {};
  }

 private:
  std::filesystem::path staged_path(std::uint64_t index) const {
    return work_folder_ / std::to_string(index);
  }

  void report(std::uint64_t done) const {
    if (control_.progress) control_.progress(done, count_);
  }

  Plan plan(zip_t* archive, std::uint64_t index) const {
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (name == nullptr) return {};
    // A name with a NUL is skipped like any unsafe one; libzip shows it with a space instead.
    if (directory_[index].raw_name.find('\0') != std::string::npos) return {};
    const std::string_view text = name;
    Plan plan;
    if (const auto relative = safe_relative_path(text)) plan.target = install_folder_ / *relative;
    plan.folder = text.ends_with('/') || text.ends_with('\\');
    return plan;
  }

  void unpack_entries(zip_t* archive) {
    std::vector<char> buffer(buffer_size);
    for (;;) {
      std::uint64_t index;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock,
                      [&] { return stopping_ || next_ >= count_ || next_ < placed_ + window; });
        if (stopping_ || next_ >= count_) return;
        index = next_++;
      }
      Unpacked entry;
      entry.plan = plan(archive, index);
      zip_file_t* file = nullptr;
      if (const auto found = reused_.find(index); found != reused_.end()) {
        entry.reused = &found->second;
      } else {
        file = zip_fopen_index(archive, index, 0);
      }
      if (entry.reused) {
        // Its bytes are in the installed copy; the archive holds only its directory record.
      } else if (file == nullptr) {
        entry.open_error = zip_error_strerror(zip_get_error(archive));
        zip_error_clear(archive);
      } else {
        if (entry.plan.target && !entry.plan.folder) {
          entry.content_error = unpack(file, staged_path(index), directory_[index].size,
                                       digest_of(index), buffer);
        }
        zip_fclose(file);
      }
      entry.done = true;
      {
        std::lock_guard lock(mutex_);
        slots_[index % window] = std::move(entry);
      }
      changed_.notify_all();
    }
  }

  // Decompresses one entry into `staged`, never past the size its directory record declares.
  // With `expected`, the bytes must have that SHA-256.
  std::optional<std::string> unpack(zip_file_t* file, const std::filesystem::path& staged,
                                    std::uint64_t declared, const Sha256Digest* expected,
                                    std::vector<char>& buffer) const {
    Result<platform::OutputFile> output = platform::OutputFile::create(staged);
    if (!output) return output.error();
    std::optional<platform::Sha256> hash;
    if (expected) hash.emplace();
    std::uint64_t written = 0;
    for (;;) {
      if (control_.stop.stop_requested()) return std::string(cancelled_text);
      const zip_int64_t read = zip_fread(file, buffer.data(), buffer.size());
      if (read < 0) return zip_error_strerror(zip_file_get_error(file));
      if (read == 0) break;
      written += static_cast<std::uint64_t>(read);
      if (written > declared) {
        return std::string(invalid_prefix) + "une entrée dépasse la taille déclarée.";
      }
      const std::span<const char> piece(buffer.data(), static_cast<std::size_t>(read));
      if (hash) hash->update(piece);
      if (Status written = output->write(piece); !written) return written.error();
    }
    if (Status closed = output->close(); !closed) return closed.error();
    if (hash && hash->digest() != *expected) return std::string(corrupt_archive_text);
    return std::nullopt;
  }

  const Sha256Digest* digest_of(std::uint64_t index) const {
    return index < digests_.size() && digests_[index] ? &*digests_[index] : nullptr;
  }

  Unpacked wait_for(std::uint64_t index) {
    std::unique_lock lock(mutex_);
    Unpacked& slot = slots_[index % window];
    changed_.wait(lock, [&] { return slot.done; });
    return std::exchange(slot, Unpacked{});
  }

  Status place(std::uint64_t index, const Unpacked& entry) const {
    // The steps and their order are those of reading the archive sequentially: open the entry,
    // check its name, make its folders, decompress it, write it.
    if (entry.open_error) return fail(*entry.open_error);
    if (!entry.plan.target) return {};
    const std::filesystem::path& target = *entry.plan.target;
    std::error_code error;
    if (entry.plan.folder) {
      std::filesystem::create_directories(target, error);
      if (error) return fail(platform::system_error_text(error));
      return {};
    }
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return fail(platform::system_error_text(error));
    if (entry.reused) {
      // A later entry of the same path replaces an earlier one, as a rename over it would.
      std::filesystem::remove(target, error);
      return carry_file(*entry.reused, target);
    }
    if (entry.content_error) return fail(*entry.content_error);
    std::filesystem::rename(staged_path(index), target, error);
    if (error) return fail(platform::system_error_text(error));
    return {};
  }

  const std::filesystem::path install_folder_;
  const std::filesystem::path work_folder_;
  const std::vector<DirectoryEntry> directory_;
  const std::vector<std::optional<Sha256Digest>> digests_;
  const std::map<std::uint64_t, std::filesystem::path>& reused_;
  const std::uint64_t count_;
  const ExtractionControl& control_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Unpacked> slots_;
  std::uint64_t next_ = 0;
  std::uint64_t placed_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

Status extract_archive(const std::filesystem::path& archive,
                       const std::filesystem::path& install_folder,
                       const std::filesystem::path& work_folder, const ExtractionControl& control,
                       const ExtractionSources& sources) {
  Archive directory = KIVORA_TRY(open_archive(archive));
  const zip_int64_t count = zip_get_num_entries(directory.get(), 0);
  if (count <= 0) return {};

  // Checks of the whole archive before any entry is unpacked.
  std::optional<std::vector<DirectoryEntry>> entries = read_central_directory(archive);
  if (!entries || entries->size() != static_cast<std::uint64_t>(count)) {
    return fail(std::string(invalid_prefix) + "répertoire central illisible.");
  }
  if (entries_overlap(archive, *entries)) {
    return fail(std::string(invalid_prefix) +
                "des entrées se chevauchent ou partagent les mêmes données.");
  }
  std::vector<std::optional<Sha256Digest>> digests;
  if (sources.manifest) digests = KIVORA_TRY(expected_digests(*sources.manifest, *entries));
  std::uint64_t declared_total = 0;
  for (const DirectoryEntry& entry : *entries) {
    declared_total =
        entry.size > UINT64_MAX - declared_total ? UINT64_MAX : declared_total + entry.size;
  }
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(install_folder, error);
  if (error) return fail(platform::system_error_text(error));
  if (declared_total > space.available) {
    return fail("Espace disque insuffisant pour installer ce jeu.");
  }

  // Each worker reads through its own handle: a libzip archive is not shared between threads.
  const unsigned worker_count = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
  std::vector<Archive> archives;
  archives.push_back(std::move(directory));
  while (archives.size() <
         std::min<std::uint64_t>(worker_count, static_cast<std::uint64_t>(count))) {
    archives.push_back(KIVORA_TRY(open_archive(archive)));
  }

  Extraction extraction(install_folder, work_folder, std::move(*entries), std::move(digests),
                        control, sources);
  extraction.start(archives);
  return extraction.place_entries();
}

}  // namespace kivora::games
