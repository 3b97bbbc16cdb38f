#pragma once
// Fetching a game's archive into a download folder, resumably.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/http_download.h"

namespace kivora::games {

struct DownloadLimits {
  std::uint64_t max_size;                 // largest body accepted, checked as it arrives
  std::chrono::seconds response_timeout;  // to connect and receive the response head
  std::chrono::seconds stall_timeout;     // longest time without a byte of the body
};

struct DownloadOptions {
  DownloadLimits limits;
  // The archive's expected SHA-256 in hexadecimal (either case); empty: not checked.
  std::string sha256;
  // Bytes held so far (a resumed part included) and the archive's length once announced.
  std::function<void(std::uint64_t held, std::optional<std::uint64_t> total)> progress;
  std::stop_token stop;
};

// The one text of an archive longer than the limit.
inline constexpr std::string_view too_large_text = "Archive supérieure à la limite autorisée.";

// The archive's file in a download folder.
std::filesystem::path archive_in(const std::filesystem::path& folder);

// Brings the archive at `address` whole into `folder` (which must exist) and answers its path.
// The body streams to disk; nothing but the transfer buffers is held in memory.
//
// A partial archive that an earlier download left in `folder` is completed with a range request
// when it comes from the same object and the server's validator still matches (see resume.h); a
// server that answers with the whole archive instead starts it over. A failure keeps the bytes
// received when they can be resumed this way (the connection broke, or no answer came) and
// removes the folder's content otherwise. With `sha256`, the archive is hashed as it arrives and
// a mismatch is refused, removing it, before anyone reads it.
Result<std::filesystem::path> download_archive(const std::string& address,
                                               const std::filesystem::path& folder,
                                               const DownloadOptions& options);

// What an installation says of a failed transfer: the client's description, after
// "Téléchargement : " when no answer came, or the cancellation text.
std::string transfer_failure_text(const platform::DownloadFailure& failure);

// Whether `folder` holds a partial archive that download_archive could resume.
bool holds_resumable_download(const std::filesystem::path& folder);

}  // namespace kivora::games
