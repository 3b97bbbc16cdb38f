/*
 * Writes one plain-text mail per call as a file in the outbox folder. send() rejects a recipient
 * that could break out of its header, builds the headers with a random id and the current UTC
 * time, and converts line endings to CRLF. It then writes and syncs a hidden partial file and
 * renames it into place.
 */
#include "backend/mail/outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "backend/auth/tokens.h"

namespace kivora::backend {
namespace {

// RFC 2047 for a header holding other than printable ASCII.
std::string header_text(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e) {
      std::string encoded = base64url_encode(text);
      // Turns the URL-safe alphabet back into standard base64 and pads to a multiple of four, as
      // the B encoding needs.
      for (char& e : encoded) {
        if (e == '-') e = '+';
        if (e == '_') e = '/';
      }
      while (encoded.size() % 4 != 0) encoded.push_back('=');
      return "=?UTF-8?B?" + encoded + "?=";
    }
  }
  return text;
}

std::string utc_time(const char* format, std::time_t now) {
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char buffer[64];
  // strftime returns how many characters it wrote, so the string holds exactly the formatted time,
  // or nothing if the time would not fit in 64 bytes.
  return std::string(buffer, std::strftime(buffer, sizeof buffer, format, &parts));
}

// Line endings of the message format.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A \r already in the text is copied as is, so \r\n in the input becomes \r\r\n.
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace

Result<void> Outbox::send(const Mail& mail) const {
  if (folder_.empty()) return fail(std::string("no outbox: the service was started without --data"));
  // A recipient is one address; a line break would add headers.
  if (mail.to.find_first_of("\r\n<>") != std::string::npos) {
    return fail(std::string("invalid recipient address"));
  }
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return fail("cannot create " + folder_.string() + ": " + error.message());

  const std::time_t now = std::time(nullptr);
  std::string id = random_token(12);
  for (char& c : id) {
    if (c == '_' || c == '-') c = 'x';
  }
  const std::string message = crlf(
      "From: Kivora <no-reply@kivora.invalid>\n"
      "To: <" + mail.to + ">\n"
      "Subject: " + header_text(mail.subject) + "\n"
      "Date: " + utc_time("%a, %d %b %Y %H:%M:%S +0000", now) + "\n"
      "Message-ID: <" + id + "@kivora.invalid>\n"
      "MIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=utf-8\n"
      "Content-Transfer-Encoding: 8bit\n"
      "\n" + mail.text);

  // Written under a hidden name, then renamed: a reader of the folder never sees half a mail.
  const std::string name = utc_time("%Y%m%dT%H%M%SZ", now) + "-" + id + ".eml";
  const std::filesystem::path partial = folder_ / ("." + name + ".part");
  // O_EXCL makes the open fail rather than reuse an existing file of the same name; mode 0600
  // limits the mail to the service's user.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write " + partial.string() + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < message.size()) {
    const ssize_t n = ::write(fd, message.data() + written, message.size() - written);
    // An interrupted write is retried; a short write loops for the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      std::filesystem::remove(partial, error);
      return fail("cannot write " + partial.string() + ": " + reason);
    }
    written += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  // errno is saved before close can overwrite it, so a failed fsync reports its own cause.
  const int sync_error = errno;
  if (::close(fd) != 0 || !synced) {
    const std::string reason = std::strerror(synced ? errno : sync_error);
    std::filesystem::remove(partial, error);
    return fail("cannot write " + partial.string() + ": " + reason);
  }
  std::filesystem::rename(partial, folder_ / name, error);
  if (error) {
    std::filesystem::remove(partial, error);
    return fail("cannot place " + name + " in the outbox: " + error.message());
  }
  return {};
}

}  // namespace kivora::backend
