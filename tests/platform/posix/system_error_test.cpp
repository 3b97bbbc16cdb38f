// The system's description of errors that only POSIX systems give.

#include "platform/system_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

namespace kivora::platform {
namespace {

// A portable std::errc code gets the same text as the system's own error with that number: the
// system's message, then the number in brackets.
TEST(SystemErrorText, ReadsTheStandardLibrarysPortableErrorsAsTheSystemsOwn) {
  EXPECT_EQ(system_error_text(std::make_error_code(std::errc::not_a_directory)),
            "Not a directory (os error 20)");
}

TEST(SystemErrorText, DescribesARealFailure) {
  // The open must fail, so the error read next is the one this call set; no other call may come
  // between them, or that call could change errno first.
  ASSERT_LT(::open("/nonexistent/kivora/registry", O_RDONLY), 0);
  EXPECT_EQ(system_error_text(last_error()), "No such file or directory (os error 2)");

  std::error_code error;
  // The error_code overload reports the failure in `error` instead of throwing.
  std::filesystem::create_directories("/proc/kivora-cannot-exist", error);
  ASSERT_TRUE(error);
  // The text for an error_code must match the text for its bare number.
  EXPECT_EQ(system_error_text(error), system_error_text(error.value()));
  EXPECT_TRUE(
      system_error_text(error).ends_with(" (os error " + std::to_string(error.value()) + ")"));
}

}  // namespace
}  // namespace kivora::platform
