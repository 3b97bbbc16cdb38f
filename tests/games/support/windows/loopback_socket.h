#pragma once
// Plain TCP on 127.0.0.1 for the tests' hand-written servers: Winsock.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kivora::testing {

using Socket = SOCKET;

inline void start_winsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("Winsock did not start");
}

// A listening socket on 127.0.0.1:`port` (0: a free port), and the port it got.
inline Socket listen_on_loopback(int port, int& bound_port) {
  start_winsock();
  const Socket listener =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  // Exclusive: no other program may take the port while the test holds it.
  const BOOL exclusive = TRUE;
  ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  int length = sizeof address;
  if (listener == INVALID_SOCKET ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  bound_port = ntohs(address.sin_port);
  return listener;
}

// The next connection, or nullopt when none came within `wait`.
inline std::optional<Socket> accept_within(Socket listener, std::chrono::milliseconds wait) {
  WSAPOLLFD waiting{listener, POLLRDNORM, 0};
  ::WSAPoll(&waiting, 1, static_cast<int>(wait.count()));
  if (!(waiting.revents & POLLRDNORM)) return std::nullopt;
  const Socket connection = ::accept(listener, nullptr, nullptr);
  if (connection == INVALID_SOCKET) return std::nullopt;
  return connection;
}

// Bytes received (0: the peer closed, negative: an error).
inline long receive_some(Socket connection, char* buffer, std::size_t size) {
  return ::recv(connection, buffer, static_cast<int>(size), 0);
}

inline bool send_all(Socket connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = ::send(connection, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

inline void close_socket(Socket socket) {
  // A graceful end, so that the peer reads every byte sent before it.
  ::shutdown(socket, SD_SEND);
  ::closesocket(socket);
}

// A port of 127.0.0.1 that nothing listens on: bound once by the system, then released.
inline int closed_loopback_port() {
  int port = 0;
  ::closesocket(listen_on_loopback(0, port));
  return port;
}

}  // namespace kivora::testing
