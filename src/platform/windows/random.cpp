/*
 * Fills a buffer with bytes from the system's preferred random generator through BCryptGenRandom,
 * turning a failing NTSTATUS into the matching Windows error text.
 */
#include "platform/random.h"

// windows.h comes first: bcrypt.h depends on it.
#include <windows.h>

#include <bcrypt.h>
#include <winternl.h>

#include "platform/system_error.h"

namespace kivora::platform {

Status fill_random(std::span<unsigned char> bytes) {
  const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) {
    return fail(system_error_text(static_cast<int>(::RtlNtStatusToDosError(status))));
  }
  return {};
}

}  // namespace kivora::platform
