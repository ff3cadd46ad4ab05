// SPDX-License-Identifier: MIT
// The length functions' share of the engine: only the arithmetic, out of line.
#include "builder.hpp"

namespace rmap::build {

template <Kind K>
std::uint32_t packetLength(std::uint32_t leadingLength, std::uint32_t replyLength, std::uint32_t dataLengthField,
                           std::int32_t alignment) {
    return detail::sizesOf<K>(leadingLength, replyLength, dataLengthField, alignment).total;
}

template std::uint32_t packetLength<Kind::WriteCommand>(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t);
template std::uint32_t packetLength<Kind::WriteReply>(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t);
template std::uint32_t packetLength<Kind::ReadCommand>(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t);
template std::uint32_t packetLength<Kind::ReadReply>(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t);
template std::uint32_t packetLength<Kind::ReadModifyWriteCommand>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                                  std::int32_t);
template std::uint32_t packetLength<Kind::ReadModifyWriteReply>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                                std::int32_t);

}  // namespace rmap::build
