// SPDX-License-Identifier: MIT
#include "map_session.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "link_arguments.hpp"
#include "pcap_recording.hpp"

namespace rmap_tool {

// The capture file, fed from the link's C observer.
struct Session::Recorder {
    // The observer is taken from recording, which has to exist first; members are built in
    // declaration order, so recording must stay declared above observer.
    explicit Recorder(const std::string& path) : recording(path), observer(recording.observer()) {}
    static void onPacket(void* context, const RMAP_LinkPacketEvent* event) {
        // A C callback has no this: context is the Recorder the Session constructor put in
        // observerContext.
        static_cast<Recorder*>(context)->observer(*event);
    }
    PcapRecording recording;
    rmap::link::PacketObserver observer;
};

namespace {

Bytes logicalAddressBytes(const std::string& text, const char* option) {
    Bytes bytes = parseHex(text, option);
    // Only the last byte is held to this range, since the ones before it are path bytes: 03:FE
    // passes because FE is 254, while FE:03 is refused because it ends in 3.
    if (bytes.back() < 32) throw InputError(fmt::format("{}: the last byte is a logical address, 32 or more", option));
    if (bytes.size() > 13) throw InputError(fmt::format("{}: at most 13 bytes (12 path bytes)", option));
    return bytes;
}

// Rounds to the nearest nanosecond instead of cutting off, so 0.0015 s becomes exactly 1500000.
// The constructor's limit of 86400 s gives 8.64e13, far inside 64 bits.
std::uint64_t nanoseconds(double seconds) { return static_cast<std::uint64_t>(std::llround(seconds * 1e9)); }

}  // namespace

// A status error is worded from the status alone and ignores reason; any other error gives its
// name, followed by the reason when there is one.
std::string SessionResult::failure() const {
    if (error == RMAP_LINK_ERROR_STATUS) return fmt::format("the target replied with status {}", statusText(status));
    return reason.empty() ? std::string(RMAP_LinkErrorName(error))
                          : fmt::format("{}: {}", RMAP_LinkErrorName(error), reason);
}

Session::Session(const SessionSettings& s) {
    const rmap::link::Endpoint endpoint = endpointArgument(s.server, "HOST:PORT");
    const rmap::link::Framing framing = framingArgument(s.protocol);
    // Written as !(timeout > 0) so that NaN is refused too: each comparison with NaN is false, and
    // timeout <= 0 would let it through.
    if (!(s.timeout > 0) || s.timeout > 86400) throw InputError("--timeout: seconds above 0, at most 86400");
    target_ = logicalAddressBytes(s.target, "--target");
    reply_ = logicalAddressBytes(s.reply, "--reply");
    key_ = static_cast<std::uint8_t>(parseNumber("--key", s.key, 0, 255));
    timeout_ = s.timeout;

    RMAP_LinkClientOptions options;
    RMAP_LinkClientDefaultOptions(&options);
    options.framing = framing == rmap::link::Framing::Gresb ? RMAP_FRAMING_GRESB : RMAP_FRAMING_SSDTP2;
    options.timeout = nanoseconds(s.timeout);
    options.retries = parseNumber("--retries", s.retries, 0, 255);
    options.retryWrites = s.retryWrites ? 1 : 0;
    options.lenient = s.lenient ? 1 : 0;
    if (!s.pcapFile.empty()) {
        // Made before the link opens, so the observer is ready from the first packet. The link
        // holds a plain pointer to it, which stays good because the Recorder lives on the heap for
        // as long as the session.
        recorder_ = std::make_unique<Recorder>(s.pcapFile);
        options.observer = &Recorder::onPacket;
        options.observerContext = recorder_.get();
    }
    char reason[RMAP_LINK_REASON_SIZE] = "";
    const std::int32_t opened = RMAP_LinkOpen(endpoint.host.c_str(), endpoint.port, &options, &link_, reason);
    if (opened != RMAP_LINK_OK)
        throw LinkFailure(fmt::format("cannot connect to {}: {}", s.server, *reason ? reason : RMAP_LinkErrorName(opened)));
}

// This body runs before the members are destroyed, so the link is closed while the Recorder its
// observer points to still exists.
Session::~Session() { RMAP_LinkClose(link_); }

// The request borrows target_ and reply_ by pointer, so it must not outlive the session. Defaults
// are filled in first, and the session's own values then replace some of them.
RMAP_LinkRequest Session::request(std::uint64_t address) const {
    RMAP_LinkRequest r;
    RMAP_LinkDefaultRequest(&r);
    r.targetAddress = target_.data();
    r.targetAddressLength = static_cast<std::uint32_t>(target_.size());
    r.replyAddress = reply_.data();
    r.replyAddressLength = static_cast<std::uint32_t>(reply_.size());
    r.key = key_;
    r.address = static_cast<std::uint32_t>(address);
    // Splits the 40-bit address: 0x0123456789 gives address 0x23456789 and extended address 0x01.
    // The mask drops whatever lies above bit 39.
    r.extendedAddress = static_cast<std::uint32_t>(address >> 32) & 0xFF;
    return r;
}

namespace {

SessionResult resultOf(std::int32_t error, const RMAP_LinkResult& r, Bytes data, double timeout) {
    SessionResult out;
    out.error = error;
    out.status = r.status;
    // A timeout that brings no reason is given one here from the session's setting, the only place
    // where the waiting time is known in seconds.
    out.reason = error == RMAP_LINK_ERROR_TIMEOUT && r.reason[0] == '\0'
                     ? fmt::format("no reply within {} s", timeout)
                     : std::string(r.reason);
    // The buffer was sized for the length asked for. If 4 bytes were asked for and 2 came, 2 are
    // kept; the minimum also stops dataLength from growing the buffer, so a write's empty data
    // stays empty.
    data.resize(std::min<std::size_t>(data.size(), r.dataLength));
    out.data = std::move(data);
    return out;
}

}  // namespace

SessionResult Session::read(std::uint64_t address, std::uint32_t length) {
    const RMAP_LinkRequest r = request(address);
    RMAP_LinkResult result{};
    Bytes data(length);
    const std::int32_t error = RMAP_LinkRead(link_, &r, length, data.data(), &result);
    return resultOf(error, result, std::move(data), timeout_);
}

SessionResult Session::write(std::uint64_t address, std::span<const std::uint8_t> data) {
    const RMAP_LinkRequest r = request(address);
    RMAP_LinkResult result{};
    const std::int32_t error =
        RMAP_LinkWrite(link_, &r, data.data(), static_cast<std::uint32_t>(data.size()), &result);
    return resultOf(error, result, {}, timeout_);
}

SessionResult Session::readModifyWrite(std::uint64_t address, std::span<const std::uint8_t> data,
                                       std::span<const std::uint8_t> mask) {
    const RMAP_LinkRequest r = request(address);
    RMAP_LinkResult result{};
    Bytes before(data.size());
    const std::int32_t error = RMAP_LinkReadModifyWrite(link_, &r, data.data(), mask.data(),
                                                        static_cast<std::uint32_t>(data.size()), before.data(), &result);
    return resultOf(error, result, std::move(before), timeout_);
}

SessionResult Session::timeCode(std::uint8_t value) {
    // No request is built, as a time-code has no address or reply: status stays -1 and data stays
    // empty.
    SessionResult out;
    out.error = RMAP_LinkSendTimeCode(link_, value);
    if (!out.ok()) out.reason = out.error == RMAP_LINK_ERROR_UNSUPPORTED ? "this framing carries no time-codes" : "";
    return out;
}

}  // namespace rmap_tool
