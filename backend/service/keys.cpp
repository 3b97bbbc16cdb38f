/*
 * Supplies the token-signing secret and the publishable key. A value given in the options wins;
 * otherwise each is kept in a file of the data folder, created with a fresh random token on first
 * start and read back on later starts. A kept file that group or others can access is refused.
 */
#include "backend/service/keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "backend/auth/tokens.h"

namespace kivora::backend {
namespace {

Result<std::string> read_secret(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(path.string() + ": " + std::strerror(errno));
  // Any group or other permission bit fails: mode 0640 gives 0640 & 077 = 040 and is refused.
  if ((info.st_mode & 077) != 0) {
    return fail(path.string() + " is readable by others; make it mode 0600");
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string value = text.str();
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  if (value.empty()) return fail(path.string() + " is empty");
  return value;
}

// Creates the file only if it does not exist yet, mode 0600 from the start.
Result<std::string> keep_or_create(const std::filesystem::path& path, const std::string& fresh) {
  // O_EXCL makes the existence check and the creation one step: when two starts share the folder,
  // one creates the file and the other gets EEXIST and reads it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return read_secret(path);
    return fail(path.string() + ": " + std::strerror(errno));
  }
  const std::string line = fresh + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written) return fail(path.string() + ": cannot write");
  return fresh;
}

}  // namespace

Result<Keys> load_keys(const std::filesystem::path& data_dir, const Options& options) {
  Keys keys;
  // An empty data_dir reaches this function only with both keys given, because parse_options
  // demands the folder otherwise, so no file path is formed from it.
  if (!options.jwt_secret.empty()) {
    keys.jwt_secret = options.jwt_secret;
  } else {
    auto secret = keep_or_create(data_dir / "jwt-secret", random_token(48));
    if (!secret) return fail(secret.error());
    // A kept file may have been edited by hand, so its length gets the same 32-character floor
    // that parse_options applies to --jwt-secret.
    if (secret->size() < 32) return fail("the kept JWT secret is shorter than 32 characters");
    keys.jwt_secret = *secret;
  }
  if (!options.publishable_key.empty()) {
    keys.publishable_key = options.publishable_key;
  } else {
    auto key = keep_or_create(data_dir / "publishable-key", "kivora_pk_" + random_token(24));
    if (!key) return fail(key.error());
    keys.publishable_key = *key;
  }
  return keys;
}

}  // namespace kivora::backend
