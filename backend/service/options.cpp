/*
 * Turns the command-line words into an Options value and supplies the help text. Every flag except
 * --help, -h and --require-email-confirmation takes the next word as its value. Numeric values go
 * through parse_number with a range for each flag. A later repeat of a flag overwrites the earlier
 * value, except --redirect-signed-downloads, which collects its values. Once all words are read,
 * the rules that tie flags together are checked, and the first failure ends parsing with a message
 * naming the flag.
 */
#include "backend/service/options.h"

#include <charconv>

namespace kivora::backend {
namespace {

// Accepts only a whole decimal number in [low, high] and leaves out untouched on failure.
// from_chars rejects leading spaces, a '+', and a '-' for unsigned types, and it reports an error
// for a value too large for Number. The end check refuses trailing text, so "80x" stops at 'x' and
// fails.
template <class Number>
bool parse_number(const std::string& text, Number& out, Number low, Number high) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return false;
  if (value < low || value > high) return false;
  out = value;
  return true;
}

}  // namespace

// The help text lists the flags that parse_options accepts, with their defaults. It is returned as
// written, so a flag added to parse_options needs its own line here as well.
std::string usage() {
  return R"(Usage: kivora-backend --data DIR --db CONNINFO [options]
       kivora-backend --object-store URL --object-store-key K --object-store-secret S
                      --jwt-secret S --publishable-key K --db CONNINFO [options]

Serves the HTTP API that the Kivora page and its client libraries use: accounts (/auth/v1),
rows (/rest/v1), storage (/storage/v1) and resumable uploads (/storage/v1/upload/resumable),
over a PostgreSQL database that already holds the schema. Objects live in the data folder, or
in an S3 bucket; with the bucket, several instances can serve one database behind one address
(they must then be given the same keys and limits).

Options:
  --port N                      listening port (default 54321; 0 picks a free port)
  --listen ADDRESS              IPv4 address to listen on (default 127.0.0.1)
  --public-url URL              the address clients use, behind any proxy (default
                                http://127.0.0.1:54321); access tokens name URL/auth/v1 as
                                their issuer, whatever instance signs them
  --trusted-proxy ADDRESS       requests from this address (the proxy in front) are counted
                                against the client that the last X-Forwarded-For entry names;
                                without it, the header is ignored
  --data DIR                    data folder: stored files, unfinished uploads, generated keys,
                                and outbox/, where mail (password recovery) is written as
                                .eml files (not needed with --object-store and both keys
                                given; without it no mail can be sent)
  --object-store URL            keep objects and unfinished uploads in an S3 bucket:
                                http(s)://host:port/bucket (created when missing)
  --object-store-key K          its access key
  --object-store-secret S       its secret key
  --object-store-region R       its signing region (default us-east-1)
  --redirect-signed-downloads BUCKET
                                signed downloads from this bucket are redirected to a
                                five-minute address of the object store, so their bytes do not
                                pass through the service (repeatable; only with --object-store)
  --db CONNINFO                 libpq connection string of the API's login, a role that can
                                only become anon or authenticated (authenticator); a
                                superuser or a role that bypasses row-level security is
                                refused
  --auth-db CONNINFO            connection of the account service (default: --db as
                                user supabase_auth_admin)
  --storage-db CONNINFO         connection of the storage service (default: --db as
                                user supabase_storage_admin)
  --jwt-secret S                secret that signs access tokens (at least 32 characters);
                                without it one is generated at first start and kept in
                                DIR/jwt-secret (mode 0600)
  --publishable-key K           the public client key that requests must carry as `apikey`;
                                without it one is generated and kept in DIR/publishable-key
  --require-email-confirmation  new accounts must have their address confirmed before they
                                can sign in (set auth.users.email_confirmed_at to confirm)
  --jwt-expiry SECONDS          lifetime of access tokens (default 3600)
  --access-token-seconds N      the same
  --file-size-limit BYTES       largest stored file whatever the bucket (default 2147483648)
  --threads N                   request threads (default 32)
  --db-connections N            database connections of the API (default 10)
  --max-connections N           open client connections (default 1024)
  --max-rows N                  rows a read answers at most (default 1000); ask for the
                                next ones with offset, limit or a Range header
  --max-answer-bytes BYTES      largest row answer (default 33554432)
  --sign-in-per-address N       password sign-ins per minute from one address (default 100)
  --sign-in-per-account N       password sign-ins per minute for one account (default 20)
  --sign-up-per-address N       sign-ups per hour from one address (default 30)
  --session-cache SECONDS       an access token's session is looked up in the database at
                                most this often; a session ended through another instance
                                is refused here this long afterwards at most (default 5;
                                0 looks it up for every request)
  --storage-quota BYTES         bytes one account may hold in stored files and announce in
                                unfinished resumable uploads (default 10737418240)
  --upload-expiry SECONDS       unfinished resumable uploads are removed this long after
                                their last byte (default 86400)
  --max-open-uploads N          unfinished resumable uploads per account (default 20)
  --max-reserved-upload-bytes BYTES
                                bytes their announced lengths may add up to per account
                                (default 10737418240)
  --upload-lease SECONDS        a request appending to an upload holds it this long,
                                renewed as bytes arrive; an instance that stops lets go
                                after it (default 30)
  --help                        show this text

Once listening it prints "kivora-backend listening on http://ADDRESS:PORT".
)";
}

Result<Options> parse_options(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // Help returns at once: the words after it are not read and the rules after the loop are not
    // checked, so "--help --bogus" succeeds with help set.
    if (name == "--help" || name == "-h") {
      options.help = true;
      return options;
    }
    if (name == "--require-email-confirmation") {
      options.require_email_confirmation = true;
      continue;
    }
    // A flag in last place without a value fails here, before its name is looked at, so an unknown
    // flag at the end is reported as a missing value.
    if (i + 1 >= arguments.size()) return fail("missing value after " + name);
    // The next word is taken as the value whatever it looks like: "--data --db x" sets the data
    // folder to "--db" and then reads x as a flag name, which fails as unknown.
    const std::string& value = arguments[++i];
    bool ok = true;
    if (name == "--port") {
      // Here Number is deduced as int from both the field and the literals. The size_t and
      // uint64_t fields below name their type explicitly, because int literals would deduce a
      // conflicting type.
      ok = parse_number(value, options.port, 0, 65535);
    } else if (name == "--data") {
      options.data_dir = value;
    } else if (name == "--listen") {
      options.listen = value;
    } else if (name == "--public-url") {
      options.public_url = value;
      while (!options.public_url.empty() && options.public_url.back() == '/') {
        options.public_url.pop_back();
      }
      ok = options.public_url.starts_with("http://") || options.public_url.starts_with("https://");
    } else if (name == "--trusted-proxy") {
      options.trusted_proxy = value;
    } else if (name == "--object-store") {
      options.object_store = value;
    } else if (name == "--object-store-key") {
      options.object_store_key = value;
    } else if (name == "--object-store-secret") {
      options.object_store_secret = value;
    } else if (name == "--object-store-region") {
      options.object_store_region = value;
    } else if (name == "--redirect-signed-downloads") {
      options.redirected_buckets.push_back(value);
    } else if (name == "--upload-lease") {
      ok = parse_number(value, options.upload_lease_seconds, 1, 3600);
    } else if (name == "--db") {
      options.conninfo = value;
    } else if (name == "--jwt-secret") {
      options.jwt_secret = value;
      // Refused on the spot with a message of its own rather than through ok, so the user is told
      // the length rule.
      if (value.size() < 32) return fail("--jwt-secret must be at least 32 characters long");
    } else if (name == "--publishable-key") {
      options.publishable_key = value;
    } else if (name == "--auth-db") {
      options.auth_conninfo = value;
    } else if (name == "--storage-db") {
      options.storage_conninfo = value;
    } else if (name == "--access-token-seconds" || name == "--jwt-expiry") {
      // Both names set the same field, and the one given last wins. The upper bound is one week,
      // 604800 seconds.
      ok = parse_number(value, options.access_token_seconds, 1, 7 * 24 * 3600);
    } else if (name == "--file-size-limit") {
      // The ceiling of half the uint64_t range leaves room for sums built on this value, such as
      // the server's body cap, which adds one MiB to it.
      ok = parse_number<std::uint64_t>(value, options.file_size_limit, 0, UINT64_MAX / 2);
    } else if (name == "--threads") {
      // At least two request threads are required, and at most 1024.
      ok = parse_number<std::size_t>(value, options.threads, 2, 1024);
    } else if (name == "--db-connections") {
      ok = parse_number<std::size_t>(value, options.db_connections, 1, 200);
    } else if (name == "--max-connections") {
      ok = parse_number<std::size_t>(value, options.max_connections, 4, 100000);
    } else if (name == "--max-rows") {
      ok = parse_number<std::size_t>(value, options.max_rows, 1, 1000000);
    } else if (name == "--max-answer-bytes") {
      // Between 1 KiB and 2^34 bytes, which is 16 GiB.
      ok = parse_number<std::size_t>(value, options.max_answer_bytes, 1024, std::size_t(1) << 34);
    } else if (name == "--sign-in-per-address") {
      ok = parse_number(value, options.sign_in_per_address, 1, 1000000);
    } else if (name == "--sign-in-per-account") {
      ok = parse_number(value, options.sign_in_per_account, 1, 1000000);
    } else if (name == "--sign-up-per-address") {
      ok = parse_number(value, options.sign_up_per_address, 1, 1000000);
    } else if (name == "--session-cache") {
      // Unlike the other durations, zero is allowed here; it makes every request look the session
      // up.
      ok = parse_number(value, options.session_cache_seconds, 0, 3600);
    } else if (name == "--storage-quota") {
      ok = parse_number<std::uint64_t>(value, options.storage_quota, 0, UINT64_MAX / 2);
    } else if (name == "--upload-expiry") {
      ok = parse_number(value, options.upload_expiry_seconds, 1, 365 * 24 * 3600);
    } else if (name == "--max-open-uploads") {
      ok = parse_number<std::size_t>(value, options.max_open_uploads, 1, 100000);
    } else if (name == "--max-reserved-upload-bytes") {
      ok = parse_number<std::uint64_t>(value, options.max_reserved_upload_bytes, 0, UINT64_MAX / 2);
    } else {
      return fail("unknown option " + name);
    }
    if (!ok) return fail("invalid value for " + name + ": " + value);
  }
  // The folder may be left out only when objects go to the object store and both keys are given;
  // otherwise blobs or generated keys would need it. For example, --object-store with only
  // --jwt-secret still fails.
  const bool keys_given = !options.jwt_secret.empty() && !options.publishable_key.empty();
  if (options.data_dir.empty() && (options.object_store.empty() || !keys_given)) {
    return fail("--data DIR is required (unless --object-store, --jwt-secret and "
                "--publishable-key are all given)");
  }
  if (!options.object_store.empty() &&
      (options.object_store_key.empty() || options.object_store_secret.empty())) {
    return fail("--object-store needs --object-store-key and --object-store-secret");
  }
  // Redirects point at object-store addresses, so they are refused when objects live in the data
  // folder.
  if (!options.redirected_buckets.empty() && options.object_store.empty()) {
    return fail("--redirect-signed-downloads needs --object-store");
  }
  if (options.conninfo.empty()) return fail("--db CONNINFO is required");
  // This checks only the given value: an empty key passes, and a key generated later by load_keys
  // is not checked here.
  if (options.publishable_key.find_first_of(" \t\r\n") != std::string::npos) {
    return fail("--publishable-key must not contain spaces");
  }
  return options;
}

}  // namespace kivora::backend
