// SPDX-License-Identifier: MIT
// The engine's out-of-line share: the length functions' arithmetic and, in the
// size profile, the one copy of the fill that every kind calls.
#include "builder.hpp"

namespace rmap::build {

#if RMAP_SMALL
namespace detail {
namespace {

// The size profile: one copy of the length arithmetic for every kind.
RMAP_NOINLINE std::uint32_t packetLengthAnyKind(Kind kind, std::uint32_t leadingLength, std::uint32_t replyLength,
                                                std::uint32_t dataLengthField, std::int32_t alignment) {
    // The total is 0 when sizesOf refuses the arguments. Every instantiation of packetLength in
    // this profile ends up here, with the kind as a run-time value.
    return sizesOf(kind, leadingLength, replyLength, dataLengthField, alignment).total;
}

}  // namespace

bool fillAnyKind(Kind kind, const Description& packet, std::uint32_t* packetLength, RMAP_Packet* record,
                 std::int32_t alignment, std::uint8_t* buffer, std::uint32_t bufferLength) {
    // A false result leaves the buffer unwritten, but *packetLength is still set when the only
    // problem is a buffer that is too short.
    return fillAs(kind, packet, packetLength, record, alignment, buffer, bufferLength);
}

#if RMAP_WITH_ALLOCATION
std::uint8_t* allocateAndFillAnyKind(Kind kind, const Description& packet, std::uint32_t* packetLength,
                                     RMAP_Packet* record, std::int32_t alignment) {
    // Null means refused arguments or a failed allocation; in the second case *packetLength
    // already holds the needed size.
    return allocateAndFillAs(kind, packet, packetLength, record, alignment);
}
#endif

}  // namespace detail
#endif

template <Kind K>
std::uint32_t packetLength(std::uint32_t leadingLength, std::uint32_t replyLength, std::uint32_t dataLengthField,
                           std::int32_t alignment) {
#if RMAP_SMALL
    return detail::packetLengthAnyKind(K, leadingLength, replyLength, dataLengthField, alignment);
#else
    // Leading bytes before the logical address and the padding both count: a 3-byte leading
    // address before a 16-byte packet gives 2 + 16 = 18, which alignment 4 pads to 20.
    return detail::sizesOf(K, leadingLength, replyLength, dataLengthField, alignment).total;
#endif
}

// The template body is visible only here and the header declares these instantiations extern, so
// each kind needs its line in both places; a kind without one here fails to link where its length
// is used.
template std::uint32_t packetLength<Kind::WriteCommand>(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t);
template std::uint32_t packetLength<Kind::WriteReply>(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t);
template std::uint32_t packetLength<Kind::ReadCommand>(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t);
template std::uint32_t packetLength<Kind::ReadReply>(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t);
template std::uint32_t packetLength<Kind::ReadModifyWriteCommand>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                                  std::int32_t);
template std::uint32_t packetLength<Kind::ReadModifyWriteReply>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                                std::int32_t);

}  // namespace rmap::build
