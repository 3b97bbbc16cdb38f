#pragma once
// Sets environment variables of this process for one test and puts the previous values back
// afterwards; the Windows half of the game manager reads them with GetEnvironmentVariableW.

#include <windows.h>

#include <map>
#include <optional>
#include <string>

#include "platform/windows/wide.h"

namespace kivora::testing {

// Between the folders of PATH.
inline constexpr char path_list_separator = ';';

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }

  void set(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wide_name = platform::to_wide(name);
    if (!saved_.contains(wide_name)) {
      const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
      std::optional<std::wstring> previous;
      if (size > 0) {
        previous.emplace(size, L'\0');
        previous->resize(::GetEnvironmentVariableW(wide_name.c_str(), previous->data(), size));
      }
      saved_[wide_name] = previous;
    }
    apply(wide_name, value ? std::optional<std::wstring>(platform::to_wide(*value)) : std::nullopt);
  }

 private:
  static void apply(const std::wstring& name, const std::optional<std::wstring>& value) {
    ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }

  std::map<std::wstring, std::optional<std::wstring>> saved_;
};

}  // namespace kivora::testing
