// SPDX-License-Identifier: MIT
// Shared by the server and the client: codec handles and framing helpers.
#pragma once

#include <memory>
#include <span>

#include "link.hpp"
#include "rmap_node.h"

namespace rmap::link::detail {

using DecoderHandle = std::unique_ptr<RMAP_FramingDecoder, decltype(&RMAP_FramingDecoderDestroy)>;

int codecFraming(Framing framing);

// A packet from the first byte at or above 32: the path bytes a router would have taken off.
std::span<const std::uint8_t> withoutPathBytes(std::span<const std::uint8_t> packet);

DecoderHandle makeDecoder(Framing framing, int side, std::uint32_t limit);

// One frame from `side` carrying the whole packet; throws LinkError where the framing cannot carry it.
Bytes frame(Framing framing, int side, std::span<const std::uint8_t> packet, int end);

}  // namespace rmap::link::detail
