// The built-in trust anchors for HTTPS: the PEM bundle compiled into the
// binary (see embed_ca_bundle.cmake), so that the operating system's store is
// never consulted at run time.
#pragma once

#include <span>

namespace vaxel::tolva {

std::span<const unsigned char> ca_bundle();

}  // namespace vaxel::tolva
