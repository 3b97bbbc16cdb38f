#include "backend/tus/uploads.h"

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
  return {};
}

Result<Upload> Uploads::create(Upload upload) {
  upload.id = hex_id();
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
  return upload;
}

Result<Upload> Uploads::find(const std::string& id) const {
  if (!valid_id(id)) return fail("no such upload");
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
