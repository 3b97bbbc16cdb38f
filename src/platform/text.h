#pragma once
// Text conversions: every text the game manager stores or answers is UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

namespace kivora::platform {

// `bytes` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// UTF-16 converted to UTF-8, with every unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// A path as text: its native form converted to UTF-8, lossily.
std::string path_text(const std::filesystem::path& path);

// The path named by a UTF-8 text.
std::filesystem::path path_from_text(std::string_view text);

}  // namespace kivora::platform
