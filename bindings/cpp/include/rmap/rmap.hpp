// SPDX-License-Identifier: MIT
// rmap for C++20: the C library behind value types, spans and results.
//
//   - Builders are aggregates named after the packet kind (WriteCommand, ReadReply, ...), filled with
//     designated initializers. build() returns a BuiltPacket that owns the library's buffer and frees it
//     with RMAP_FreeBuffer; fill() lays the packet into a buffer of the caller's.
//   - check() describes received bytes as a PacketView, whose accessors return std::optional where the
//     packet's kind has no such field.
//   - Nothing throws. A rejected argument gives a Result holding an Error that names the argument and
//     says why; a failed check gives a Result holding the Status.
//   - Every length comes from a span, so no length can disagree with its bytes. Nothing copies packet
//     bytes unless asked to (BuiltPacket::copy).
//
// A PacketView does not own bytes: it is valid as long as the bytes it was made from. The traps that
// would leave one dangling do not compile: a view of a temporary BuiltPacket (or of the temporary
// Result holding one), check() of a temporary container, a builder member bound to a temporary.
#pragma once

#include <rmap.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#if defined(__clang__)
#define RMAP_LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define RMAP_LIFETIMEBOUND
#endif

namespace rmap {

using ByteView = std::span<const std::uint8_t>;

namespace detail {
// A range whose bytes outlive the expression that names it: an lvalue, or a view such as a span.
template <class R>
concept LastingBytes = std::is_constructible_v<ByteView, R> &&
                       (std::is_lvalue_reference_v<R> || std::ranges::borrowed_range<R>);
// A temporary container: its bytes go when the full expression ends.
template <class R>
concept TemporaryBytes = std::ranges::contiguous_range<R> && !std::is_lvalue_reference_v<R> &&
                         !std::ranges::borrowed_range<R>;
// Whether a Result's value owns the bytes its views point into (a BuiltPacket).
template <class T>
inline constexpr bool kOwnsPacketBytes = false;
}  // namespace detail

// The bytes a builder member refers to: a ByteView that cannot be bound to a temporary container.
class BytesRef : public ByteView {
  public:
    constexpr BytesRef() noexcept = default;
    constexpr BytesRef(ByteView bytes) noexcept : ByteView(bytes) {}
    template <class R>
        requires detail::LastingBytes<R> && (!std::is_same_v<std::remove_cvref_t<R>, BytesRef>) &&
                 (!std::is_same_v<std::remove_cvref_t<R>, ByteView>)
    constexpr BytesRef(R&& bytes RMAP_LIFETIMEBOUND) noexcept : ByteView(std::forward<R>(bytes)) {}
    template <class R>
        requires detail::TemporaryBytes<R>
    BytesRef(R&&) = delete;  // the container would be gone before the builder is used
};

enum class PacketType : std::int32_t {
    WriteCommand = RMAP_PACKET_TYPE_WRITE_COMMAND,
    WriteReply = RMAP_PACKET_TYPE_WRITE_REPLY,
    ReadCommand = RMAP_PACKET_TYPE_READ_COMMAND,
    ReadReply = RMAP_PACKET_TYPE_READ_REPLY,
    ReadModifyWriteCommand = RMAP_PACKET_TYPE_READ_MODIFY_WRITE_COMMAND,
    ReadModifyWriteReply = RMAP_PACKET_TYPE_READ_MODIFY_WRITE_REPLY,
    Invalid = RMAP_PACKET_TYPE_INVALID,
};

// The results of check(), numbered as the RMAP status codes.
enum class Status : std::int32_t {
    Success = RMAP_STATUS_SUCCESS,
    GeneralError = RMAP_STATUS_GENERAL_ERROR,
    UnusedPacketType = RMAP_STATUS_UNUSED_PACKET_TYPE,
    InvalidKey = RMAP_STATUS_INVALID_KEY,
    InvalidDataCrc = RMAP_STATUS_INVALID_DATA_CRC,
    EarlyEop = RMAP_STATUS_EARLY_EOP,
    TooMuchData = RMAP_STATUS_TOO_MUCH_DATA,
    EarlyEep = RMAP_STATUS_EARLY_EEP,
    VerifyBufferOverrun = RMAP_STATUS_VERIFY_BUFFER_OVERRUN,
    NotImplementedOrNotAuthorised = RMAP_STATUS_NOT_IMPLEMENTED_OR_NOT_AUTHORISED,
    RmwDataLengthError = RMAP_STATUS_RMW_DATA_LENGTH_ERROR,
    InvalidTargetLogicalAddress = RMAP_STATUS_INVALID_TARGET_LOGICAL_ADDRESS,
};

constexpr std::string_view to_string(PacketType type) noexcept {
    switch (type) {
        case PacketType::WriteCommand:
            return "WriteCommand";
        case PacketType::WriteReply:
            return "WriteReply";
        case PacketType::ReadCommand:
            return "ReadCommand";
        case PacketType::ReadReply:
            return "ReadReply";
        case PacketType::ReadModifyWriteCommand:
            return "ReadModifyWriteCommand";
        case PacketType::ReadModifyWriteReply:
            return "ReadModifyWriteReply";
        case PacketType::Invalid:
            return "Invalid";
    }
    return "Unknown";
}

constexpr std::string_view to_string(Status status) noexcept {
    switch (status) {
        case Status::Success:
            return "Success";
        case Status::GeneralError:
            return "GeneralError";
        case Status::UnusedPacketType:
            return "UnusedPacketType";
        case Status::InvalidKey:
            return "InvalidKey";
        case Status::InvalidDataCrc:
            return "InvalidDataCrc";
        case Status::EarlyEop:
            return "EarlyEop";
        case Status::TooMuchData:
            return "TooMuchData";
        case Status::EarlyEep:
            return "EarlyEep";
        case Status::VerifyBufferOverrun:
            return "VerifyBufferOverrun";
        case Status::NotImplementedOrNotAuthorised:
            return "NotImplementedOrNotAuthorised";
        case Status::RmwDataLengthError:
            return "RmwDataLengthError";
        case Status::InvalidTargetLogicalAddress:
            return "InvalidTargetLogicalAddress";
    }
    return "Unknown";
}

constexpr bool isCommand(PacketType type) noexcept {
    return type == PacketType::WriteCommand || type == PacketType::ReadCommand ||
           type == PacketType::ReadModifyWriteCommand;
}
constexpr bool isReply(PacketType type) noexcept {
    return type == PacketType::WriteReply || type == PacketType::ReadReply || type == PacketType::ReadModifyWriteReply;
}

// Why a builder refused its arguments. argument is the builder member at fault (empty when no
// argument is, as for an allocation that failed); both strings are static.
struct Error {
    std::string_view argument;
    std::string_view reason;

    std::string message() const {
        if (argument.empty()) return std::string(reason);
        std::string text(argument);
        text += ' ';
        text += reason;
        return text;
    }
    friend bool operator==(const Error&, const Error&) = default;
};

// Either a value or the reason there is none. Like std::optional, operator* and -> require a value;
// value() checks (it throws std::bad_variant_access, or aborts where exceptions are off).
template <class T, class E>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}
    // The value made in place from args, so a large one is never copied.
    template <class... Args>
    explicit Result(std::in_place_t, Args&&... args) : state_(std::in_place_index<0>, std::forward<Args>(args)...) {}

    bool hasValue() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return hasValue(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & noexcept { return *get(); }
    const T& operator*() const& noexcept { return *get(); }
    T&& operator*() && noexcept { return std::move(*get()); }
    T* operator->() & noexcept { return get(); }
    const T* operator->() const& noexcept { return get(); }
    // A temporary Result that owns packet bytes would free them at the end of the expression, and
    // -> cannot tell a view from a copy; name the Result, or move the value out with *.
    T* operator->() && noexcept
        requires(!detail::kOwnsPacketBytes<T>)
    {
        return get();
    }
    T* operator->() &&
        requires detail::kOwnsPacketBytes<T>
    = delete;

    // Requires !hasValue().
    const E& error() const { return std::get<1>(state_); }

  private:
    T* get() noexcept {
        assert(hasValue());
        return std::get_if<0>(&state_);
    }
    const T* get() const noexcept {
        assert(hasValue());
        return std::get_if<0>(&state_);
    }
    std::variant<T, E> state_;
};

// One packet as a record describes it: a checked packet, a built one or one laid into a buffer.
// Cheap to copy; points into the packet's bytes and is valid exactly as long as they are.
class PacketView {
  public:
    // Wraps a record that a successful check, fill or build call filled.
    explicit PacketView(const RMAP_Packet& record) noexcept : record_(record) {}

    // Every field is read from the record inline: RMAP_Packet is a plain struct whose layout the ABI
    // fixes, so a read costs a load or two instead of a call into the library. Each read gives what
    // the C accessor of the same name gives for such a record, in which every field the kind has is
    // set: only data, its CRC and the mask may be absent.
    PacketType type() const noexcept { return static_cast<PacketType>(record_.packetType); }
    bool isCommand() const noexcept { return rmap::isCommand(type()); }
    bool isReply() const noexcept { return rmap::isReply(type()); }

    // Checked packets: the logical address alone. Built packets: the whole leading address where it lies
    // (path bytes, padding and logical address) for a command's target and a reply's reply address.
    ByteView targetAddress() const noexcept {
        return {record_.targetAddress, record_.targetAddressLength};
    }
    // Commands: the reply address field with its leading zeros, then the initiator logical address.
    ByteView replyAddress() const noexcept {
        return {record_.replyAddress, record_.replyAddressLength};
    }

    bool verifyBeforeWrite() const noexcept { return record_.verifyBeforeWrite != 0; }
    bool performAcknowledgement() const noexcept { return record_.performAcknowledgement != 0; }
    bool incrementAddress() const noexcept { return record_.incrementAddress != 0; }
    std::uint16_t transactionID() const noexcept {
        const std::uint8_t* id = record_.transactionID;
        return static_cast<std::uint16_t>((id[0] << 8) | id[1]);
    }
    std::uint8_t headerCRC() const noexcept { return *record_.headerCRC; }

    // Commands only.
    std::optional<std::uint8_t> key() const noexcept {
        if (!isCommand()) return std::nullopt;
        return *record_.key;
    }
    std::optional<std::uint32_t> address() const noexcept {
        if (!isCommand()) return std::nullopt;
        const std::uint8_t* a = record_.address;
        return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
    }
    std::optional<std::uint8_t> extendedAddress() const noexcept {
        if (!isCommand()) return std::nullopt;
        return *record_.extendedAddress;
    }
    // Read commands only: the number of bytes the command asks for.
    std::optional<std::uint32_t> requestedLength() const noexcept {
        if (type() != PacketType::ReadCommand) return std::nullopt;
        return record_.dataLength;
    }

    // Replies only.
    std::optional<std::uint8_t> status() const noexcept {
        if (!isReply()) return std::nullopt;
        return *record_.status;
    }

    // Kinds that carry data: write command, read reply and both read-modify-write kinds. A
    // read-modify-write command's data is its data half; its mask half is mask().
    std::optional<ByteView> data() const noexcept {
        if (!carriesData()) return std::nullopt;
        return present(record_.data, record_.dataLength);
    }
    // 0 when the packet carries no data bytes.
    std::optional<std::uint8_t> dataCRC() const noexcept {
        if (!carriesData()) return std::nullopt;
        return byteOr(record_.dataCRC, 0);
    }
    std::optional<ByteView> mask() const noexcept {
        if (type() != PacketType::ReadModifyWriteCommand) return std::nullopt;
        return present(record_.mask, record_.maskLength);
    }

    // The header, header CRC included.
    ByteView header() const noexcept { return {record_.header, record_.headerLength}; }
    // Every byte of the packet: for a built packet path and padding included; for a checked one the
    // bytes passed to check(), trailing bytes included.
    ByteView bytes() const noexcept { return {record_.packet, record_.packetLength}; }
    // From the header on: what the far end receives once the path bytes are spent, and what check()
    // accepts.
    ByteView fromHeader() const noexcept {
        return bytes().subspan(static_cast<std::size_t>(header().data() - bytes().data()));
    }

    const RMAP_Packet& record() const noexcept { return record_; }

  private:
    friend Result<PacketView, Status> check(ByteView bytes, bool checkLength) noexcept;
    struct ToBeChecked {};

  public:
    // Only check() can name the tag: a record that RMAP_CheckPacketValid fills whole on success, so
    // nothing clears it first, and whose fields are read only once the check has passed.
    explicit PacketView(ToBeChecked) noexcept {}

  private:

    // A field the record leaves null reads as empty, whatever its length says.
    static ByteView present(const std::uint8_t* bytes, std::uint32_t length) noexcept {
        return bytes != nullptr ? ByteView{bytes, length} : ByteView{};
    }
    static std::uint8_t byteOr(const std::uint8_t* field, std::uint8_t fallback) noexcept {
        return field != nullptr ? *field : fallback;
    }
    bool carriesData() const noexcept {
        const PacketType t = type();
        return t == PacketType::WriteCommand || t == PacketType::ReadReply || t == PacketType::ReadModifyWriteCommand ||
               t == PacketType::ReadModifyWriteReply;
    }
    RMAP_Packet record_;
};

class BuiltPacket;
namespace detail {
template <class Builder>
Result<BuiltPacket, Error> buildPacket(const Builder& builder);
template <>
inline constexpr bool kOwnsPacketBytes<BuiltPacket> = true;
}

// A packet in a buffer that the library allocated; released with RMAP_FreeBuffer when this goes.
// Moving keeps every view valid, since the bytes stay where they are.
class BuiltPacket {
  public:
    BuiltPacket(BuiltPacket&& other) noexcept
        : buffer_(std::move(other.buffer_)), record_(std::exchange(other.record_, RMAP_Packet{})) {}
    BuiltPacket& operator=(BuiltPacket&& other) noexcept {
        buffer_ = std::move(other.buffer_);
        record_ = std::exchange(other.record_, RMAP_Packet{});
        return *this;
    }

    // Views into the buffer this object owns: never of a temporary, whose buffer goes with it.
    PacketView view() const& noexcept RMAP_LIFETIMEBOUND { return PacketView(record_); }
    ByteView bytes() const& noexcept RMAP_LIFETIMEBOUND { return view().bytes(); }
    ByteView fromHeader() const& noexcept RMAP_LIFETIMEBOUND { return view().fromHeader(); }
    const RMAP_Packet& record() const& noexcept RMAP_LIFETIMEBOUND { return record_; }
    PacketView view() const&& = delete;
    ByteView bytes() const&& = delete;
    ByteView fromHeader() const&& = delete;
    const RMAP_Packet& record() const&& = delete;

    // The only copy of packet bytes this interface makes.
    std::vector<std::uint8_t> copy() const {
        const ByteView all = bytes();
        return {all.begin(), all.end()};
    }
    // Hands the buffer over, to be released with RMAP_FreeBuffer; this object is empty afterwards.
    std::uint8_t* release() noexcept {
        record_ = RMAP_Packet{};
        return buffer_.release();
    }

  private:
    template <class Builder>
    friend Result<BuiltPacket, Error> detail::buildPacket(const Builder& builder);

    struct FreeBuffer {
        void operator()(std::uint8_t* buffer) const noexcept { RMAP_FreeBuffer(buffer); }
    };
    BuiltPacket(std::uint8_t* buffer, const RMAP_Packet& record) noexcept : buffer_(buffer), record_(record) {}

    std::unique_ptr<std::uint8_t, FreeBuffer> buffer_;
    RMAP_Packet record_;
};

// ---- Limits on builder arguments ---------------------------------------------
// The builders check these and name the member at fault; a front end that reads the values from a
// person (the rmap tool) takes its ranges from here rather than stating them again.

inline constexpr std::uint32_t kMaxDataLength = 0xFFFFFF;    // the data length field is 24 bits
inline constexpr std::size_t kMaxReplyAddressLength = 13;    // 12 path bytes and the logical address
inline constexpr std::size_t kMaxReadModifyWriteData = 4;    // data half; the mask half is as long
inline constexpr std::uint8_t kLowestLogicalAddress = 32;    // 0 to 31 are path addresses
inline constexpr int kMinAlignment = 1;
inline constexpr int kMaxAlignment = 127;

// ---- Builders --------------------------------------------------------------
// Address strings are the path bytes followed by the logical address (32 or more); a reply address holds
// at most 13 bytes. alignment pads the packet's front to a multiple of it (1 to 127; 1: no padding).

struct WriteCommand {
    BytesRef targetAddress;
    BytesRef replyAddress;
    bool verifyBeforeWrite = false;
    bool performAcknowledgement = true;
    bool incrementAddress = true;
    std::uint8_t key = 0;
    std::uint16_t transactionID = 0;
    std::uint8_t extendedAddress = 0;
    std::uint32_t address = 0;
    BytesRef data = {};  // at most 0xFFFFFF bytes
    int alignment = 1;

    Result<BuiltPacket, Error> build() const;
    Result<PacketView, Error> fill(std::span<std::uint8_t> buffer) const;
    Result<std::uint32_t, Error> packetLength() const;
};

struct WriteReply {
    BytesRef replyAddress;
    std::uint8_t targetLogicalAddress = 0;  // the replying target's, 32 or more
    bool verifyBeforeWrite = false;
    bool incrementAddress = true;
    std::uint8_t status = 0;
    std::uint16_t transactionID = 0;
    int alignment = 1;

    Result<BuiltPacket, Error> build() const;
    Result<PacketView, Error> fill(std::span<std::uint8_t> buffer) const;
    Result<std::uint32_t, Error> packetLength() const;
};

struct ReadCommand {
    BytesRef targetAddress;
    BytesRef replyAddress;
    bool incrementAddress = true;
    std::uint8_t key = 0;
    std::uint16_t transactionID = 0;
    std::uint8_t extendedAddress = 0;
    std::uint32_t address = 0;
    std::uint32_t dataLength = 0;  // bytes to read, at most 0xFFFFFF
    int alignment = 1;

    Result<BuiltPacket, Error> build() const;
    Result<PacketView, Error> fill(std::span<std::uint8_t> buffer) const;
    Result<std::uint32_t, Error> packetLength() const;
};

struct ReadReply {
    BytesRef replyAddress;
    std::uint8_t targetLogicalAddress = 0;
    bool incrementAddress = true;
    std::uint8_t status = 0;
    std::uint16_t transactionID = 0;
    BytesRef data = {};  // at most 0xFFFFFF bytes
    int alignment = 1;

    Result<BuiltPacket, Error> build() const;
    Result<PacketView, Error> fill(std::span<std::uint8_t> buffer) const;
    Result<std::uint32_t, Error> packetLength() const;
};

struct ReadModifyWriteCommand {
    BytesRef targetAddress;
    BytesRef replyAddress;
    std::uint8_t key = 0;
    std::uint16_t transactionID = 0;
    std::uint8_t extendedAddress = 0;
    std::uint32_t address = 0;
    BytesRef data = {};  // 0 to 4 bytes
    BytesRef mask = {};  // as many bytes as data
    int alignment = 1;

    Result<BuiltPacket, Error> build() const;
    Result<PacketView, Error> fill(std::span<std::uint8_t> buffer) const;
    Result<std::uint32_t, Error> packetLength() const;
};

struct ReadModifyWriteReply {
    BytesRef replyAddress;
    std::uint8_t targetLogicalAddress = 0;
    std::uint8_t status = 0;
    std::uint16_t transactionID = 0;
    BytesRef data = {};  // 0 to 4 bytes
    int alignment = 1;

    Result<BuiltPacket, Error> build() const;
    Result<PacketView, Error> fill(std::span<std::uint8_t> buffer) const;
    Result<std::uint32_t, Error> packetLength() const;
};

// ---- Checking and CRC ---------------------------------------------------------

// Checks received bytes, from the logical address that opens the header, as one RMAP packet. With
// checkLength, bytes after the end of the packet are an error. On success the view points into bytes.
inline Result<PacketView, Status> check(ByteView bytes, bool checkLength = false) noexcept {
    constexpr std::size_t kLongest = std::numeric_limits<std::uint32_t>::max();
    // An empty span may carry no pointer; the library reads a null buffer as "no buffer" rather
    // than as no bytes.
    static constexpr std::uint8_t kNothing = 0;
    const std::uint8_t* start = bytes.data() != nullptr ? bytes.data() : &kNothing;
    // The record is filled where the result keeps it, so reading a checked packet's fields never
    // waits for a copy of the record.
    Result<PacketView, Status> result{std::in_place, PacketView::ToBeChecked{}};
    RMAP_Packet& record = result->record_;
    std::int32_t status = RMAP_STATUS_SUCCESS;
    if (bytes.size() <= kLongest) {
        status = RMAP_CheckPacketValid(start, static_cast<std::uint32_t>(bytes.size()), &record, checkLength ? 1 : 0);
    } else {
        // No packet is this long, so the first 2^32 - 1 bytes hold all of it and the rest is trailing.
        // With checkLength, trailing bytes fail before the data CRC and the read-modify-write length
        // are judged, so those outcomes, and success, become the length failure.
        status = RMAP_CheckPacketValid(start, static_cast<std::uint32_t>(kLongest), &record, 0);
        if (checkLength && (status == RMAP_STATUS_SUCCESS || status == RMAP_STATUS_INVALID_DATA_CRC ||
                            status == RMAP_STATUS_RMW_DATA_LENGTH_ERROR))
            status = RMAP_STATUS_GENERAL_ERROR;
    }
    if (status != RMAP_STATUS_SUCCESS) result = Result<PacketView, Status>(static_cast<Status>(status));
    return result;
}

// A temporary container's bytes are gone before the view could be used.
template <class R>
    requires detail::TemporaryBytes<R>
Result<PacketView, Status> check(R&& bytes, bool checkLength = false) = delete;

// The RMAP CRC-8 of the bytes.
inline std::uint8_t crc8(ByteView bytes) noexcept {
    constexpr std::size_t kChunk = std::numeric_limits<std::uint32_t>::max();
    std::uint8_t crc = 0;
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t length = bytes.size() - done < kChunk ? bytes.size() - done : kChunk;
        crc = RMAP_CalculateCRCWithSeed(bytes.data() + done, static_cast<std::uint32_t>(length), crc);
        done += length;
    }
    return crc;
}

inline std::uint32_t libraryVersion() noexcept { return RMAP_GetVersion(); }

// ---- Builder implementation -----------------------------------------------------

namespace detail {

inline std::uint32_t size32(ByteView bytes) noexcept { return static_cast<std::uint32_t>(bytes.size()); }

inline std::optional<Error> checkTargetAddress(ByteView address) noexcept {
    if (address.empty()) return Error{"targetAddress", "is empty"};
    if (std::uint64_t{address.size()} > std::numeric_limits<std::uint32_t>::max())
        return Error{"targetAddress", "is longer than 4294967295 bytes"};
    if (address.back() < kLowestLogicalAddress) return Error{"targetAddress", "ends in a logical address below 32"};
    return std::nullopt;
}

inline std::optional<Error> checkReplyAddress(ByteView address) noexcept {
    if (address.empty()) return Error{"replyAddress", "is empty"};
    if (address.size() > kMaxReplyAddressLength)
        return Error{"replyAddress", "is longer than 13 bytes (12 path bytes and the logical address)"};
    if (address.back() < kLowestLogicalAddress) return Error{"replyAddress", "ends in a logical address below 32"};
    return std::nullopt;
}

inline std::optional<Error> checkTargetLogicalAddress(std::uint8_t address) noexcept {
    if (address < kLowestLogicalAddress) return Error{"targetLogicalAddress", "is below 32"};
    return std::nullopt;
}

inline std::optional<Error> checkData(ByteView data) noexcept {
    if (data.size() > kMaxDataLength) return Error{"data", "is longer than 16777215 bytes"};
    return std::nullopt;
}

inline std::optional<Error> checkAlignment(int alignment) noexcept {
    if (alignment < kMinAlignment || alignment > kMaxAlignment) return Error{"alignment", "is not 1 to 127"};
    return std::nullopt;
}

template <class... Checks>
std::optional<Error> firstError(Checks... checks) noexcept {
    std::optional<Error> error;
    ((error = error ? error : checks), ...);
    return error;
}

// Per kind: argument checks in the order the library makes them, then the three C calls.

inline std::optional<Error> validate(const WriteCommand& c) noexcept {
    return firstError(checkTargetAddress(c.targetAddress), checkReplyAddress(c.replyAddress), checkData(c.data),
                      checkAlignment(c.alignment));
}
inline std::uint32_t lengthOf(const WriteCommand& c) noexcept {
    return RMAP_CalculateWriteCommandPacketLength(size32(c.targetAddress), size32(c.replyAddress), size32(c.data),
                                                  c.alignment);
}
inline std::uint8_t fillC(const WriteCommand& c, std::uint8_t* buffer, std::uint32_t bufferLength,
                          std::uint32_t* length, RMAP_Packet* record) noexcept {
    return RMAP_FillWriteCommandPacket(
        c.targetAddress.data(), size32(c.targetAddress), c.replyAddress.data(), size32(c.replyAddress),
        c.verifyBeforeWrite, c.performAcknowledgement, c.incrementAddress, c.key, c.transactionID, c.address,
        c.extendedAddress, c.data.data(), size32(c.data), length, record, c.alignment, buffer, bufferLength);
}
inline std::uint8_t* buildC(const WriteCommand& c, std::uint32_t* length, RMAP_Packet* record) noexcept {
    return RMAP_BuildWriteCommandPacket(c.targetAddress.data(), size32(c.targetAddress), c.replyAddress.data(),
                                        size32(c.replyAddress), c.verifyBeforeWrite, c.performAcknowledgement,
                                        c.incrementAddress, c.key, c.transactionID, c.address, c.extendedAddress,
                                        c.data.data(), size32(c.data), length, record, c.alignment);
}

inline std::optional<Error> validate(const WriteReply& r) noexcept {
    return firstError(checkReplyAddress(r.replyAddress), checkTargetLogicalAddress(r.targetLogicalAddress),
                      checkAlignment(r.alignment));
}
inline std::uint32_t lengthOf(const WriteReply& r) noexcept {
    return RMAP_CalculateWriteReplyPacketLength(size32(r.replyAddress), r.alignment);
}
inline std::uint8_t fillC(const WriteReply& r, std::uint8_t* buffer, std::uint32_t bufferLength, std::uint32_t* length,
                          RMAP_Packet* record) noexcept {
    return RMAP_FillWriteReplyPacket(r.replyAddress.data(), size32(r.replyAddress), r.targetLogicalAddress,
                                     r.verifyBeforeWrite, r.incrementAddress, r.status, r.transactionID, length, record,
                                     r.alignment, buffer, bufferLength);
}
inline std::uint8_t* buildC(const WriteReply& r, std::uint32_t* length, RMAP_Packet* record) noexcept {
    return RMAP_BuildWriteReplyPacket(r.replyAddress.data(), size32(r.replyAddress), r.targetLogicalAddress,
                                      r.verifyBeforeWrite, r.incrementAddress, r.status, r.transactionID, length,
                                      record, r.alignment);
}

inline std::optional<Error> validate(const ReadCommand& c) noexcept {
    std::optional<Error> length;
    if (c.dataLength > kMaxDataLength) length = Error{"dataLength", "is above 16777215"};
    return firstError(checkTargetAddress(c.targetAddress), checkReplyAddress(c.replyAddress), length,
                      checkAlignment(c.alignment));
}
inline std::uint32_t lengthOf(const ReadCommand& c) noexcept {
    return RMAP_CalculateReadCommandPacketLength(size32(c.targetAddress), size32(c.replyAddress), c.alignment);
}
inline std::uint8_t fillC(const ReadCommand& c, std::uint8_t* buffer, std::uint32_t bufferLength, std::uint32_t* length,
                          RMAP_Packet* record) noexcept {
    return RMAP_FillReadCommandPacket(c.targetAddress.data(), size32(c.targetAddress), c.replyAddress.data(),
                                      size32(c.replyAddress), c.incrementAddress, c.key, c.transactionID, c.address,
                                      c.extendedAddress, c.dataLength, length, record, c.alignment, buffer,
                                      bufferLength);
}
inline std::uint8_t* buildC(const ReadCommand& c, std::uint32_t* length, RMAP_Packet* record) noexcept {
    return RMAP_BuildReadCommandPacket(c.targetAddress.data(), size32(c.targetAddress), c.replyAddress.data(),
                                       size32(c.replyAddress), c.incrementAddress, c.key, c.transactionID, c.address,
                                       c.extendedAddress, c.dataLength, length, record, c.alignment);
}

inline std::optional<Error> validate(const ReadReply& r) noexcept {
    return firstError(checkReplyAddress(r.replyAddress), checkTargetLogicalAddress(r.targetLogicalAddress),
                      checkData(r.data), checkAlignment(r.alignment));
}
inline std::uint32_t lengthOf(const ReadReply& r) noexcept {
    return RMAP_CalculateReadReplyPacketLength(size32(r.replyAddress), size32(r.data), r.alignment);
}
inline std::uint8_t fillC(const ReadReply& r, std::uint8_t* buffer, std::uint32_t bufferLength, std::uint32_t* length,
                          RMAP_Packet* record) noexcept {
    return RMAP_FillReadReplyPacket(r.replyAddress.data(), size32(r.replyAddress), r.targetLogicalAddress,
                                    r.incrementAddress, r.status, r.transactionID, r.data.data(), size32(r.data),
                                    length, record, r.alignment, buffer, bufferLength);
}
inline std::uint8_t* buildC(const ReadReply& r, std::uint32_t* length, RMAP_Packet* record) noexcept {
    return RMAP_BuildReadReplyPacket(r.replyAddress.data(), size32(r.replyAddress), r.targetLogicalAddress,
                                     r.incrementAddress, r.status, r.transactionID, r.data.data(), size32(r.data),
                                     length, record, r.alignment);
}

// The library takes data and mask as one length, twice the data half.
inline std::uint8_t readModifyWriteLength(const ReadModifyWriteCommand& c) noexcept {
    return static_cast<std::uint8_t>(2 * c.data.size());
}
inline std::optional<Error> validate(const ReadModifyWriteCommand& c) noexcept {
    std::optional<Error> data, mask;
    if (c.data.size() > kMaxReadModifyWriteData) data = Error{"data", "is longer than 4 bytes"};
    if (c.mask.size() != c.data.size()) mask = Error{"mask", "is not as long as data"};
    return firstError(checkTargetAddress(c.targetAddress), checkReplyAddress(c.replyAddress), data, mask,
                      checkAlignment(c.alignment));
}
inline std::uint32_t lengthOf(const ReadModifyWriteCommand& c) noexcept {
    return RMAP_CalculateReadModifyWriteCommandPacketLength(size32(c.targetAddress), size32(c.replyAddress),
                                                            readModifyWriteLength(c), c.alignment);
}
inline std::uint8_t fillC(const ReadModifyWriteCommand& c, std::uint8_t* buffer, std::uint32_t bufferLength,
                          std::uint32_t* length, RMAP_Packet* record) noexcept {
    return RMAP_FillReadModifyWriteCommandPacket(c.targetAddress.data(), size32(c.targetAddress), c.replyAddress.data(),
                                                 size32(c.replyAddress), c.key, c.transactionID, c.address,
                                                 c.extendedAddress, readModifyWriteLength(c), c.data.data(),
                                                 c.mask.data(), length, record, c.alignment, buffer, bufferLength);
}
inline std::uint8_t* buildC(const ReadModifyWriteCommand& c, std::uint32_t* length, RMAP_Packet* record) noexcept {
    return RMAP_BuildReadModifyWriteCommandPacket(c.targetAddress.data(), size32(c.targetAddress),
                                                  c.replyAddress.data(), size32(c.replyAddress), c.key, c.transactionID,
                                                  c.address, c.extendedAddress, readModifyWriteLength(c), c.data.data(),
                                                  c.mask.data(), length, record, c.alignment);
}

inline std::optional<Error> validate(const ReadModifyWriteReply& r) noexcept {
    std::optional<Error> data;
    if (r.data.size() > kMaxReadModifyWriteData) data = Error{"data", "is longer than 4 bytes"};
    return firstError(checkReplyAddress(r.replyAddress), checkTargetLogicalAddress(r.targetLogicalAddress), data,
                      checkAlignment(r.alignment));
}
inline std::uint32_t lengthOf(const ReadModifyWriteReply& r) noexcept {
    return RMAP_CalculateReadModifyWriteReplyPacketLength(size32(r.replyAddress), size32(r.data), r.alignment);
}
inline std::uint8_t fillC(const ReadModifyWriteReply& r, std::uint8_t* buffer, std::uint32_t bufferLength,
                          std::uint32_t* length, RMAP_Packet* record) noexcept {
    return RMAP_FillReadModifyWriteReplyPacket(r.replyAddress.data(), size32(r.replyAddress), r.targetLogicalAddress,
                                               r.status, r.transactionID, size32(r.data), r.data.data(), length, record,
                                               r.alignment, buffer, bufferLength);
}
inline std::uint8_t* buildC(const ReadModifyWriteReply& r, std::uint32_t* length, RMAP_Packet* record) noexcept {
    return RMAP_BuildReadModifyWriteReplyPacket(r.replyAddress.data(), size32(r.replyAddress), r.targetLogicalAddress,
                                                r.status, r.transactionID, size32(r.data), r.data.data(), length,
                                                record, r.alignment);
}

// Every argument judged, the total is the one thing left that can fail: only a command's target
// address can be long enough to push it past 32 bits.
template <class Builder>
Result<std::uint32_t, Error> checkedLength(const Builder& builder) noexcept {
    if (std::optional<Error> error = validate(builder)) return *error;
    const std::uint32_t length = lengthOf(builder);
    if (length == 0) return Error{"targetAddress", "makes the packet longer than 4294967295 bytes"};
    return length;
}

template <class Builder>
Result<BuiltPacket, Error> buildPacket(const Builder& builder) {
    const Result<std::uint32_t, Error> length = detail::checkedLength(builder);
    if (!length) return length.error();
    RMAP_Packet record{};
    std::uint32_t built = 0;
    std::uint8_t* buffer = detail::buildC(builder, &built, &record);
    if (buffer == nullptr) return Error{"", "the packet buffer could not be allocated"};
    return BuiltPacket(buffer, record);
}

template <class Builder>
Result<PacketView, Error> fillPacket(const Builder& builder, std::span<std::uint8_t> buffer) noexcept {
    const Result<std::uint32_t, Error> length = checkedLength(builder);
    if (!length) return length.error();
    if (buffer.size() < *length) return Error{"buffer", "is smaller than the packet"};
    RMAP_Packet record{};
    std::uint32_t filled = 0;
    if (fillC(builder, buffer.data(), *length, &filled, &record) == 0)
        return Error{"", "the library rejected the packet"};
    return PacketView(record);
}
}  // namespace detail

#define RMAP_HPP_BUILDER_MEMBERS(Builder)                                                           \
    inline Result<BuiltPacket, Error> Builder::build() const { return detail::buildPacket(*this); } \
    inline Result<PacketView, Error> Builder::fill(std::span<std::uint8_t> buffer) const {          \
        return detail::fillPacket(*this, buffer);                                                   \
    }                                                                                               \
    inline Result<std::uint32_t, Error> Builder::packetLength() const { return detail::checkedLength(*this); }

RMAP_HPP_BUILDER_MEMBERS(WriteCommand)
RMAP_HPP_BUILDER_MEMBERS(WriteReply)
RMAP_HPP_BUILDER_MEMBERS(ReadCommand)
RMAP_HPP_BUILDER_MEMBERS(ReadReply)
RMAP_HPP_BUILDER_MEMBERS(ReadModifyWriteCommand)
RMAP_HPP_BUILDER_MEMBERS(ReadModifyWriteReply)
#undef RMAP_HPP_BUILDER_MEMBERS

}  // namespace rmap
