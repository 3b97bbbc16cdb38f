#include "backend/tus/uploads.h"

#include <sys/statvfs.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "backend/auth/tokens.h"

namespace kivora::backend {
namespace {

bool valid_id(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string hex_id() {
  const std::string token = sha256_hex(random_token(32));
  return token.substr(0, 32);
}

}  // namespace

Status Uploads::prepare_folder() {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return fail("cannot create " + folder_.string() + ": " + error.message());
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    const std::string id = entry.path().filename().string();
    if (auto upload = find(id)) {
      std::lock_guard lock(mutex_);
      open_[id] = Reservation{upload->owner, upload->length};
    } else {
      std::filesystem::remove_all(entry.path(), error);
    }
  }
  return {};
}

bool Uploads::expired(const std::string& id) const {
  // The data file changes with every byte received; the record, once, at creation.
  std::error_code error;
  auto last = std::filesystem::last_write_time(folder_ / id / "data", error);
  if (error) last = std::filesystem::last_write_time(folder_ / id / "info.json", error);
  if (error) return true;
  return std::filesystem::file_time_type::clock::now() - last > limits_.expiry;
}

void Uploads::remove_expired() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, reservation] : open_) {
      if (!busy_.contains(id)) ids.push_back(id);
    }
  }
  for (const std::string& id : ids) {
    if (!expired(id)) continue;
    auto hold = this->hold(id);
    if (hold) remove(Upload{id});
  }
}

Result<Upload, RefusedUpload> Uploads::create(Upload upload) {
  {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    std::uint64_t reserved = 0;
    std::uint64_t outstanding = 0;
    for (const auto& [id, reservation] : open_) {
      if (reservation.owner == upload.owner) {
        ++count;
        reserved += reservation.length;
      }
      std::error_code error;
      const auto received = std::filesystem::file_size(folder_ / id / "data", error);
      outstanding +=
          reservation.length - std::min<std::uint64_t>(error ? 0 : received, reservation.length);
    }
    if (count >= limits_.max_open) return fail(RefusedUpload::too_many);
    if (reserved + upload.length > limits_.max_reserved) {
      return fail(RefusedUpload::too_large_for_account);
    }
    struct statvfs disk {};
    if (::statvfs(folder_.c_str(), &disk) == 0) {
      const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
      if (outstanding + upload.length > free) return fail(RefusedUpload::no_space);
    }
    upload.id = hex_id();
    open_[upload.id] = Reservation{upload.owner, upload.length};
  }
  auto recorded = record(upload);
  if (!recorded) {
    remove(upload);
    return fail(RefusedUpload::failed);
  }
  return upload;
}

Status Uploads::record(const Upload& upload) {
  const std::filesystem::path dir = folder_ / upload.id;
  std::error_code error;
  if (!std::filesystem::create_directory(dir, error)) return fail("cannot create an upload folder");
  const nlohmann::json info = {
      {"bucket", upload.bucket},         {"name", upload.name},
      {"media_type", upload.media_type}, {"cache_control", upload.cache_control},
      {"owner", upload.owner},           {"upsert", upload.upsert},
      {"length", upload.length}};
  // Written whole under another name, then renamed: a reader never sees half a record.
  {
    std::ofstream out(dir / "info.json.part");
    out << info.dump();
    if (!out) return fail("cannot record the upload");
  }
  std::ofstream(dir / "data", std::ios::binary);
  std::filesystem::rename(dir / "info.json.part", dir / "info.json", error);
  if (error) return fail("cannot record the upload");
  return {};
}

Result<Upload> Uploads::find(const std::string& id) {
  if (!valid_id(id)) return fail("no such upload");
  if (expired(id)) {
    if (auto hold = this->hold(id)) remove(Upload{id});
    return fail("no such upload");
  }
  std::ifstream in(folder_ / id / "info.json");
  if (!in) return fail("no such upload");
  std::stringstream text;
  text << in.rdbuf();
  const auto info = nlohmann::json::parse(text.str(), nullptr, false);
  if (!info.is_object()) return fail("no such upload");
  try {
    return Upload{id,
                  info.at("bucket").get<std::string>(),
                  info.at("name").get<std::string>(),
                  info.at("media_type").get<std::string>(),
                  info.at("cache_control").get<std::string>(),
                  info.at("owner").get<std::string>(),
                  info.at("upsert").get<bool>(),
                  info.at("length").get<std::uint64_t>()};
  } catch (const nlohmann::json::exception&) {
    return fail("no such upload");
  }
}

std::uint64_t Uploads::offset(const Upload& upload) const {
  std::error_code error;
  const auto size = std::filesystem::file_size(data_path(upload), error);
  return error ? 0 : size;
}

std::filesystem::path Uploads::data_path(const Upload& upload) const {
  return folder_ / upload.id / "data";
}

void Uploads::remove(const Upload& upload) {
  std::error_code error;
  std::filesystem::remove_all(folder_ / upload.id, error);
  std::lock_guard lock(mutex_);
  open_.erase(upload.id);
}

Uploads::Hold Uploads::hold(const std::string& id) {
  std::lock_guard lock(mutex_);
  const bool held = busy_.insert(id).second;
  return Hold(*this, id, held);
}

Uploads::Hold::~Hold() {
  if (!held_) return;
  std::lock_guard lock(owner_.mutex_);
  owner_.busy_.erase(id_);
}

}  // namespace kivora::backend
