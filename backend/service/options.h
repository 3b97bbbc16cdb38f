#pragma once
// Command-line settings of kivora-backend.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace kivora::backend {

struct Options {
  int port = 54321;
  std::string data_dir;
  std::string conninfo;
  std::string jwt_secret;       // empty: generated once and kept in the data folder
  std::string publishable_key;  // likewise
  bool require_email_confirmation = false;
  int access_token_seconds = 3600;
  std::uint64_t file_size_limit = 2147483648ull;
  std::size_t threads = 32;
  std::size_t db_connections = 10;
  bool help = false;
};

Result<Options> parse_options(const std::vector<std::string>& arguments);
std::string usage();

}  // namespace kivora::backend
