#pragma once
// libzip reads a NUL byte inside an entry name as a space, so an entry name that holds one cannot
// be told apart through libzip. This reads the raw names from the archive's central directory.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace kivora::games {

// The central-directory index of each entry whose raw name holds a NUL byte, mapped to that name
// with each NUL replaced by a space (as libzip reports it, so that callers can check they speak of
// the same entry). Empty when there is none or the directory cannot be read.
std::map<std::uint64_t, std::string> names_with_nul(const std::filesystem::path& archive);

}  // namespace kivora::games
