#pragma once
// Random bytes for secrets and nonces, from the system's cryptographically secure generator.

#include <span>

#include "common/result.h"

namespace kivora::platform {

// Fills `bytes`; fails with the system's error text when the generator cannot be read.
Status fill_random(std::span<unsigned char> bytes);

}  // namespace kivora::platform
