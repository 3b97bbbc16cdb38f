#pragma once
// Command-line settings of kivora-backend.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace kivora::backend {

struct Options {
  int port = 54321;
  std::string listen = "127.0.0.1";
  // Where clients reach the service (a proxy in front of several instances): the tokens' issuer.
  std::string public_url = "http://127.0.0.1:54321";
  std::string trusted_proxy;  // empty: the peer is the client
  std::string data_dir;
  std::string object_store;  // empty: objects live in the data folder
  std::string object_store_key;
  std::string object_store_secret;
  std::string object_store_region = "us-east-1";
  std::vector<std::string> redirected_buckets;
  std::string conninfo;          // the API's login: can only become anon or authenticated
  std::string auth_conninfo;     // empty: `conninfo` with user=supabase_auth_admin
  std::string storage_conninfo;  // empty: `conninfo` with user=supabase_storage_admin
  std::string jwt_secret;        // empty: generated once and kept in the data folder
  std::string publishable_key;   // likewise
  bool require_email_confirmation = false;
  int access_token_seconds = 3600;
  std::uint64_t file_size_limit = 2147483648ull;
  std::size_t threads = 32;
  std::size_t db_connections = 10;
  std::size_t max_connections = 1024;
  std::size_t max_rows = 1000;
  std::size_t max_answer_bytes = 32u << 20;
  int sign_in_per_address = 100;  // attempts per minute
  int sign_in_per_account = 20;
  int sign_up_per_address = 30;  // per hour
  int session_cache_seconds = 5;
  std::uint64_t storage_quota = 10ull << 30;  // stored and reserved bytes per account
  int upload_expiry_seconds = 24 * 3600;
  std::size_t max_open_uploads = 20;  // per account
  std::uint64_t max_reserved_upload_bytes = 10ull << 30;
  int upload_lease_seconds = 30;
  bool help = false;
};

Result<Options> parse_options(const std::vector<std::string>& arguments);
std::string usage();

}  // namespace kivora::backend
