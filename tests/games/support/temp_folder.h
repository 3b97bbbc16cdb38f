/*
 * Makes a randomly named folder under the system temp directory and deletes it with its content on
 * destruction.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with its content at the end.

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace kivora::testing {

class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path candidate =
          std::filesystem::temp_directory_path() / ("kivora-test." + std::to_string(random()));
      std::error_code error;
      // Returns false when the name is taken, so a clash tries another random name; errors fill
      // error instead of throwing.
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("no temporary folder could be made");
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    // Gives the owner full rights on the folder itself first, so a test that removed them cannot
    // block remove_all; failures are ignored.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const {
    return path_ / child;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kivora::testing
