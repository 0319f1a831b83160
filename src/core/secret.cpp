/*
 * Wipes secret memory through libsodium, skipping null or empty buffers.
 */
#include "core/secret.hpp"

#include <sodium.h>

namespace vaxel {

void secure_wipe(void* data, std::size_t size) {
  if (data && size) sodium_memzero(data, size);
}

}  // namespace vaxel
