// kivora-backend: the local stand-in for the hosted backend that the Kivora page talks to.

#include <signal.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "backend/service/options.h"
#include "backend/service/service.h"

int main(int argc, char** argv) {
  using namespace kivora::backend;
  auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "kivora-backend: " << options.error() << "\n\n" << usage();
    return 2;
  }
  if (options->help) {
    std::cout << usage();
    return 0;
  }
  if (sodium_init() < 0) {
    std::cerr << "kivora-backend: libsodium could not start\n";
    return 1;
  }
  // Signals are taken by one thread with sigwait, never by whichever thread they land on.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto service = Service::start(*options);
  if (!service) {
    std::cerr << "kivora-backend: " << service.error() << '\n';
    return 1;
  }
  std::atomic<bool> finished = false;
  std::thread watcher([&] {
    int received = 0;
    sigwait(&stop_signals, &received);
    // A stop that lands before the listener runs is lost, so it is repeated until it takes.
    while (!finished) {
      (*service)->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::cout << "kivora-backend listening on http://" << (*service)->address() << ':'
            << (*service)->port() << std::endl;
  (*service)->run();
  finished = true;
  watcher.join();
  return 0;
}
