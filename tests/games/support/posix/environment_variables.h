/*
 * Changes process environment variables for one test and restores them when the object dies. Only
 * the first set of a name saves its prior value, so several sets still restore the original.
 */
#pragma once
// Sets environment variables for one test and puts the previous values back afterwards.

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace kivora::testing {

// Between the folders of PATH.
inline constexpr char path_list_separator = ':';

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* previous = getenv(name.c_str());
      // An absent variable is saved as nullopt, so restoring unsets it rather than leaving an
      // empty value.
      saved_[name] = previous ? std::optional<std::string>(previous) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace kivora::testing
