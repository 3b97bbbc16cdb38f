#include "backend/service/service.h"

#include <sys/stat.h>

#include <filesystem>

#include "backend/auth/accounts.h"
#include "backend/auth/routes.h"
#include "backend/db/pool.h"
#include "backend/http/server.h"
#include "backend/rest/catalogue.h"
#include "backend/rest/routes.h"
#include "backend/service/keys.h"
#include "backend/storage/objects.h"
#include "backend/storage/routes.h"
#include "backend/tus/routes.h"
#include "backend/tus/uploads.h"

namespace kivora::backend {

struct Service::Parts {
  Parts(const Options& options, Keys keys_in, const std::filesystem::path& data_dir)
      : keys(std::move(keys_in)),
        pool(options.conninfo, options.db_connections),
        catalogue(pool),
        accounts(
            pool, keys,
            AuthSettings{options.require_email_confirmation, options.access_token_seconds, ""}),
        store(pool, data_dir, options.file_size_limit),
        uploads(data_dir / "uploads"),
        auth_routes(accounts, keys),
        rest_routes(pool, catalogue, keys),
        storage_routes(store, keys),
        tus_routes(store, uploads, keys),
        server([this](Exchange& exchange) { dispatch(exchange); }, options.threads) {}

  void dispatch(Exchange& exchange) {
    const std::string_view path = exchange.path();
    std::string_view rest;
    if (strip_prefix(path, "/auth/v1", rest)) return auth_routes.handle(exchange, rest);
    if (strip_prefix(path, "/rest/v1", rest)) return rest_routes.handle(exchange, rest);
    if (strip_prefix(path, "/storage/v1/upload/resumable", rest)) {
      return tus_routes.handle(exchange, rest);
    }
    if (strip_prefix(path, "/storage/v1", rest)) return storage_routes.handle(exchange, rest);
    exchange.reply_json(404, {{"message", "no Route matched with those values"}});
  }

  Keys keys;
  Pool pool;
  CatalogueCache catalogue;
  Accounts accounts;
  ObjectStore store;
  Uploads uploads;
  AuthRoutes auth_routes;
  RestRoutes rest_routes;
  StorageRoutes storage_routes;
  TusRoutes tus_routes;
  HttpServer server;
  int port = 0;
};

Service::Service(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Service::~Service() = default;

Result<std::unique_ptr<Service>> Service::start(const Options& options) {
  const std::filesystem::path data_dir = std::filesystem::absolute(options.data_dir);
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) return fail("cannot create " + data_dir.string() + ": " + error.message());
  ::chmod(data_dir.c_str(), 0700);
  auto keys = load_keys(data_dir, options);
  if (!keys) return fail(keys.error());

  auto parts = std::make_unique<Parts>(options, std::move(*keys), data_dir);
  if (auto checked = parts->pool.check(); !checked) {
    return fail("cannot reach the database: " + checked.error());
  }
  if (auto folders = parts->store.prepare_folders(); !folders) return fail(folders.error());
  if (auto folder = parts->uploads.prepare_folder(); !folder) return fail(folder.error());
  auto port = parts->server.bind(options.port);
  if (!port) return fail(port.error());
  parts->port = *port;
  parts->accounts.set_issuer("http://127.0.0.1:" + std::to_string(*port) + "/auth/v1");
  return std::unique_ptr<Service>(new Service(std::move(parts)));
}

int Service::port() const {
  return parts_->port;
}
void Service::run() {
  parts_->server.run();
}
void Service::stop() {
  parts_->server.stop();
}

}  // namespace kivora::backend
