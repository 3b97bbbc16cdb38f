#pragma once
// Fetching a game's archive.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/result.h"
#include "platform/files.h"

namespace kivora::games {

struct DownloadLimits {
  std::uint64_t max_size;                 // largest body accepted, checked as it arrives
  std::chrono::seconds response_timeout;  // to connect and receive the response head
  std::chrono::seconds stall_timeout;     // longest time without a byte of the body
};

// Streams the body of one GET request for `address` into `file`; nothing but the bounded
// transfer buffers is held in memory. There is no cap on the total transfer time.
Status download_archive(const std::string& address, platform::OutputFile& file,
                        const DownloadLimits& limits);

}  // namespace kivora::games
