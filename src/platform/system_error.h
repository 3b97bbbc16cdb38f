#pragma once
// The system's own description of an error, as every command error that comes from the OS reads.

#include <string>
#include <system_error>

namespace kivora::platform {

// "<system message> (os error N)", with the platform's message for the error number.
std::string system_error_text(int code);

// The same for an error reported through the standard library (file-system operations, ...).
std::string system_error_text(const std::error_code& error);

// The system's number for "access denied" (EACCES, ERROR_ACCESS_DENIED).
int access_denied_error();

// The system's number for "no such file" (ENOENT, ERROR_FILE_NOT_FOUND).
int file_not_found_error();

// The number of the last failed system call of this thread (errno, GetLastError).
int last_error();

}  // namespace kivora::platform
