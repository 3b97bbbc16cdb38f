/*
 * Assembles and runs the HTTP service. start resolves the data folder, the keys, the blob store
 * and the two service connection strings, then builds Parts, whose members are constructed in
 * declaration order so that each finds its dependencies already built. It then checks each
 * database login and the API role, prepares the blob store, starts the sweeper thread and binds
 * the listener. dispatch sends each request to one route group by path prefix, and run and stop
 * pass through to the server.
 */
#include "backend/service/service.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "backend/auth/accounts.h"
#include "backend/auth/routes.h"
#include "backend/db/pool.h"
#include "backend/http/server.h"
#include "backend/rest/catalogue.h"
#include "backend/rest/routes.h"
#include "backend/service/keys.h"
#include "backend/limits/rate_limits.h"
#include "backend/s3/client.h"
#include "backend/storage/folder_blobs.h"
#include "backend/storage/objects.h"
#include "backend/storage/s3_blobs.h"
#include "backend/storage/routes.h"
#include "backend/storage/usage.h"
#include "backend/tus/routes.h"
#include "backend/tus/uploads.h"

namespace kivora::backend {
namespace {

// A blob that no row names is removed once it is this old: younger, its row may be on the way.
constexpr std::chrono::seconds kOrphanGrace{3600};

// The API's connection must leave every decision to the row rules.
Status check_api_role(Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return fail(lease.error().message);
  auto role = (*lease)->exec(
      "select current_user, rolsuper or rolbypassrls from pg_roles where rolname = current_user");
  if (!role) return fail(role.error().message);
  // PostgreSQL renders booleans as "t" or "f" in text. Only a single row whose second column is
  // "t" fails, so a role that is not found in pg_roles passes.
  if (role->size() == 1 && role->text(0, 1) == "t") {
    return fail("--db connects as " + role->get(0, 0) +
                ", which bypasses row-level security; connect as the role authenticator "
                "(user=authenticator), which can only become anon or authenticated");
  }
  return {};
}

net::ServerLimits server_limits(const Options& options) {
  net::ServerLimits limits;
  limits.threads = options.threads;
  limits.max_connections = options.max_connections;
  // Uploads stream their bodies; every route refuses what passes its own limit.
  limits.max_body_bytes = options.file_size_limit + (1u << 20);
  return limits;
}

}  // namespace

struct Service::Parts {
  // The initializer list follows the member order below, which is the order C++ constructs them in
  // anyway. usage, store and uploads dereference blobs, so blobs must be declared before them, and
  // server comes after the routes that dispatch calls.
  Parts(const Options& options, Keys keys_in, std::unique_ptr<Blobs> blobs_in,
        const std::string& auth_conninfo, const std::string& storage_conninfo)
      : keys(std::move(keys_in)),
        pool(options.conninfo, options.db_connections),
        auth_pool(auth_conninfo, 4),
        storage_pool(storage_conninfo, 6),
        blobs(std::move(blobs_in)),
        usage(*blobs, options.storage_quota, std::chrono::seconds(options.upload_expiry_seconds)),
        sessions(auth_pool, std::chrono::seconds(options.session_cache_seconds)),
        limits(auth_pool),
        catalogue(pool),
        outbox(options.data_dir.empty()
                   ? std::filesystem::path()
                   : std::filesystem::absolute(options.data_dir) / "outbox"),
        accounts(auth_pool, keys,
                 AuthSettings{options.require_email_confirmation, options.access_token_seconds,
                              options.public_url + "/auth/v1"},
                 outbox),
        store(storage_pool, *blobs, usage, options.file_size_limit),
        uploads(storage_pool, *blobs, usage,
                UploadLimits{std::chrono::seconds(options.upload_expiry_seconds),
                             options.max_open_uploads, options.max_reserved_upload_bytes,
                             std::chrono::seconds(options.upload_lease_seconds)}),
        auth_routes(accounts, keys, limits, options.sign_in_per_address,
                    options.sign_in_per_account, options.sign_up_per_address),
        rest_routes(pool, catalogue, keys,
                    RestRoutes::Limits{options.max_rows, options.max_answer_bytes}),
        storage_routes(store, keys, options.redirected_buckets),
        tus_routes(store, uploads, keys),
        server([this](Exchange& exchange) { dispatch(exchange); }, server_limits(options),
               options.trusted_proxy),
        upload_expiry(options.upload_expiry_seconds) {
    // This runs in the body, once every member, sessions included, has been constructed.
    keys.sessions = &sessions;
  }

  ~Parts() {
    {
      // Stopping happens in the destructor body, which runs before any member is destroyed, so the
      // thread's last sweep still finds uploads and limits alive.
      std::lock_guard lock(sweeper_mutex);
      sweeping = false;
    }
    sweeper_wake.notify_all();
    if (sweeper.joinable()) sweeper.join();
  }

  // Unfinished uploads expire whether or not anyone asks for them again.
  void start_sweeper() {
    // The interval is a quarter of the expiry, kept between 1 and 600 seconds: the default 86400
    // gives 21600, clamped to 600, and an expiry of 3 gives 0, raised to 1.
    const auto interval = std::chrono::seconds(std::clamp(upload_expiry / 4, 1, 600));
    sweeper = std::thread([this, interval] {
      std::unique_lock lock(sweeper_mutex);
      // wait_for returns true only once sweeping has turned false, which ends the loop; on timeout
      // it returns false and a sweep runs, so the first sweep comes one interval after start. The
      // lock is released during the sweep so the destructor can clear the flag meanwhile, and the
      // predicate is checked again before the next wait.
      while (!sweeper_wake.wait_for(lock, interval, [this] { return !sweeping; })) {
        lock.unlock();
        uploads.sweep(kOrphanGrace);
        limits.forget_full_buckets();
        lock.lock();
      }
    });
  }

  void dispatch(Exchange& exchange) {
    const std::string_view path = exchange.path();
    std::string_view rest;
    if (strip_prefix(path, "/auth/v1", rest)) return auth_routes.handle(exchange, rest);
    if (strip_prefix(path, "/rest/v1", rest)) return rest_routes.handle(exchange, rest);
    // This prefix also begins with /storage/v1, so it is tried before the general storage prefix,
    // which would otherwise take resumable uploads.
    if (strip_prefix(path, "/storage/v1/upload/resumable", rest)) {
      return tus_routes.handle(exchange, rest);
    }
    if (strip_prefix(path, "/storage/v1", rest)) return storage_routes.handle(exchange, rest);
    exchange.reply_json(404, {{"message", "no Route matched with those values"}});
  }

  Keys keys;
  Pool pool;          // the API's login, as the caller's role
  Pool auth_pool;     // accounts, sessions and refresh tokens
  Pool storage_pool;  // buckets and objects, and writes as the caller's role
  std::unique_ptr<Blobs> blobs;
  Usage usage;
  Sessions sessions;
  RateLimits limits;
  CatalogueCache catalogue;
  Outbox outbox;  // mail, as files in the data folder
  Accounts accounts;
  ObjectStore store;
  Uploads uploads;
  AuthRoutes auth_routes;
  RestRoutes rest_routes;
  StorageRoutes storage_routes;
  TusRoutes tus_routes;
  HttpServer server;
  int upload_expiry;
  int port = 0;
  std::string address;
  std::mutex sweeper_mutex;
  std::condition_variable sweeper_wake;
  bool sweeping = true;
  std::thread sweeper;
};

Service::Service(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Service::~Service() = default;

Result<std::unique_ptr<Service>> Service::start(const Options& options) {
  std::filesystem::path data_dir;
  if (!options.data_dir.empty()) {
    // The folder is made absolute and limited to its owner before load_keys may write generated
    // keys into it.
    data_dir = std::filesystem::absolute(options.data_dir);
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) return fail("cannot create " + data_dir.string() + ": " + error.message());
    ::chmod(data_dir.c_str(), 0700);
  }
  auto keys = load_keys(data_dir, options);
  if (!keys) return fail(keys.error());
  std::unique_ptr<Blobs> blobs;
  if (options.object_store.empty()) {
    blobs = std::make_unique<FolderBlobs>(data_dir);
  } else {
    auto location = s3::parse_location(options.object_store);
    if (!location) return fail("--object-store: " + location.error());
    blobs = std::make_unique<S3Blobs>(std::make_unique<s3::Client>(
        *location, s3::Credentials{options.object_store_key, options.object_store_secret,
                                   options.object_store_region}));
  }

  // Without their own flags, the account and storage services reuse the --db string under another
  // user name. A string that conninfo_as cannot rewrite makes start fail.
  auto auth_conninfo = options.auth_conninfo.empty()
                           ? conninfo_as(options.conninfo, "supabase_auth_admin")
                           : Result<std::string>(options.auth_conninfo);
  if (!auth_conninfo) return fail("--db: " + auth_conninfo.error());
  auto storage_conninfo = options.storage_conninfo.empty()
                              ? conninfo_as(options.conninfo, "supabase_storage_admin")
                              : Result<std::string>(options.storage_conninfo);
  if (!storage_conninfo) return fail("--db: " + storage_conninfo.error());

  auto parts = std::make_unique<Parts>(options, std::move(*keys), std::move(blobs),
                                       *auth_conninfo, *storage_conninfo);
  // The database checks run after Parts is built and before the listener binds, so a wrong login
  // or role stops start without any port being opened.
  if (auto checked = parts->pool.check(); !checked) {
    return fail("cannot reach the database: " + checked.error());
  }
  if (auto checked = check_api_role(parts->pool); !checked) return fail(checked.error());
  if (auto checked = parts->auth_pool.check(); !checked) {
    return fail("cannot reach the database as the account service: " + checked.error());
  }
  if (auto checked = parts->storage_pool.check(); !checked) {
    return fail("cannot reach the database as the storage service: " + checked.error());
  }
  if (auto prepared = parts->blobs->prepare(); !prepared) {
    return fail("cannot prepare the object store: " + prepared.error());
  }
  // The sweeper starts before bind, so a bind failure destroys parts, and its destructor joins the
  // running thread.
  parts->start_sweeper();
  // The port that bind returns is stored rather than options.port, so with 0 port() reports the
  // port actually chosen.
  auto port = parts->server.bind(options.listen, options.port);
  if (!port) return fail(port.error());
  parts->port = *port;
  parts->address = options.listen;
  return std::unique_ptr<Service>(new Service(std::move(parts)));
}

int Service::port() const {
  return parts_->port;
}
const std::string& Service::address() const {
  return parts_->address;
}
void Service::run() {
  parts_->server.run();
}
void Service::stop() {
  parts_->server.stop();
}

}  // namespace kivora::backend
