#pragma once
// Plain TCP on 127.0.0.1 for the tests' hand-written servers: BSD sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kivora::testing {

using Socket = int;

// A listening socket on 127.0.0.1:`port` (0: a free port), and the port it got.
inline Socket listen_on_loopback(int port, int& bound_port) {
  const Socket listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  bound_port = ntohs(address.sin_port);
  return listener;
}

// The next connection, or nullopt when none came within `wait`.
inline std::optional<Socket> accept_within(Socket listener, std::chrono::milliseconds wait) {
  pollfd waiting{listener, POLLIN, 0};
  ::poll(&waiting, 1, static_cast<int>(wait.count()));
  if (!(waiting.revents & POLLIN)) return std::nullopt;
  const Socket connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return std::nullopt;
  return connection;
}

// Bytes received (0: the peer closed, negative: an error).
inline long receive_some(Socket connection, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(connection, buffer, size, 0));
}

inline bool send_all(Socket connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

inline void close_socket(Socket socket) {
  ::close(socket);
}

// A port of 127.0.0.1 that nothing listens on: bound once by the system, then released.
inline int closed_loopback_port() {
  int port = 0;
  close_socket(listen_on_loopback(0, port));
  return port;
}

}  // namespace kivora::testing
