#pragma once
// The whole service: settings, keys, database, the four APIs and the listener.

#include <memory>

#include "backend/service/options.h"
#include "common/result.h"

namespace kivora::backend {

class Service {
 public:
  static Result<std::unique_ptr<Service>> start(const Options& options);
  ~Service();

  int port() const;
  const std::string& address() const;
  // Serves until stop() is called from another thread or a signal handler thread.
  void run();
  void stop();

 private:
  struct Parts;
  explicit Service(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace kivora::backend
