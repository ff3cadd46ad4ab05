// SPDX-License-Identifier: MIT
// The pcap writer and reader: libpcap does the file format, this only hands it records.
#include <pcap/pcap.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "capture.hpp"

namespace rmap::capture {

const char* toString(Direction direction) { return direction == Direction::Sent ? "sent" : "received"; }

const char* toString(EndMarker end) {
    switch (end) {
        case EndMarker::EOP: return "EOP";
        case EndMarker::EEP: return "EEP";
        case EndMarker::None: return "none";
        case EndMarker::Reserved: break;
    }
    return "reserved";
}

std::string timeStampProblem(const Record& record) {
    if (!record.fractionTooLarge) return {};
    return "time stamp fraction is a second or more: the time shown is the whole second";
}

Time Time::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds as one integer, then split: 1'500'000'000 becomes 1 second and 500'000'000
    // nanoseconds.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return Time{ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

struct Writer::Handles {
    pcap_t* pcap = nullptr;
    pcap_dumper_t* dumper = nullptr;
    // The dumper is closed first, which writes out what it still buffers. As handles_ is a
    // complete member before the Writer constructor's body runs, a throw there still closes
    // whatever was opened.
    ~Handles() {
        if (dumper != nullptr) pcap_dump_close(dumper);
        if (pcap != nullptr) pcap_close(pcap);
    }
};

// "cannot read PATH: why"; libpcap names the file itself in some of its
// messages, and the path is said once.
static std::string failure(const char* what, const std::string& path, const std::string& message) {
    // The colon belongs to the test: with path "a", a message starting "a:" is kept as it is,
    // while "ab: why" still gets "a: " in front.
    return std::string(what) + " " + (message.starts_with(path + ":") ? message : path + ": " + message);
}

Writer::Writer(const std::string& path) : handles_(std::make_unique<Handles>()) {
    // A dead handle captures nothing; it carries the link type, snapshot length and time precision
    // that pcap_dump_open puts into the file header.
    handles_->pcap =
        pcap_open_dead_with_tstamp_precision(kLinkTypeSpaceWire, kSnapshotLength, PCAP_TSTAMP_PRECISION_NANO);
    if (handles_->pcap == nullptr) throw CaptureError("libpcap cannot make a capture handle");
    handles_->dumper = pcap_dump_open(handles_->pcap, path.c_str());
    if (handles_->dumper == nullptr) {
        // The message lives in the pcap handle, so it is copied into the exception before
        // unwinding closes that handle.
        throw CaptureError(failure("cannot write", path, pcap_geterr(handles_->pcap)));
    }
}

// Defaulted here and not in the header, because unique_ptr can delete Handles just where its
// definition is known.
Writer::~Writer() = default;

void Writer::write(const Time& time, const PacketInfo& info, std::span<const std::uint8_t> packet) {
    const auto header = pseudoHeader(info);
    // A pcap record holds its lengths in 32 bits, so a larger sum is capped and does not wrap to a
    // small number.
    const std::size_t whole = std::min<std::size_t>(packet.size() + header.size(), UINT32_MAX);
    // A packet of 300000 bytes gives whole 300004 and kept 262144, so 262140 packet bytes follow
    // the pseudo-header. whole includes the pseudo-header, so kept is at least 4 and the
    // subtraction below cannot go negative.
    const std::size_t kept = std::min<std::size_t>(whole, kSnapshotLength);
    // record_ is a member so that its memory is reused from one packet to the next.
    record_.assign(header.begin(), header.end());
    record_.insert(record_.end(), packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(kept - header.size()));
    pcap_pkthdr pkthdr{};
    pkthdr.ts.tv_sec = static_cast<decltype(pkthdr.ts.tv_sec)>(time.seconds);
    // With nanosecond precision, libpcap reads this field as nanoseconds.
    pkthdr.ts.tv_usec = static_cast<decltype(pkthdr.ts.tv_usec)>(time.nanoseconds);
    pkthdr.caplen = static_cast<bpf_u_int32>(kept);
    pkthdr.len = static_cast<bpf_u_int32>(whole);
    // pcap_dump has the signature of a pcap_loop callback, which is why the dumper passes as a
    // u_char pointer.
    pcap_dump(reinterpret_cast<u_char*>(handles_->dumper), &pkthdr, record_.data());
}

void Writer::flush() {
    if (pcap_dump_flush(handles_->dumper) != 0) throw CaptureError("cannot write the capture file");
}

struct Reader::Handle {
    pcap_t* pcap = nullptr;
    ~Handle() {
        if (pcap != nullptr) pcap_close(pcap);
    }
};

Reader::Reader(const std::string& path) : handle_(std::make_unique<Handle>()) {
    char message[PCAP_ERRBUF_SIZE] = "";
    handle_->pcap = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, message);
    if (handle_->pcap == nullptr) throw CaptureError(failure("cannot read", path, message));
}

Reader::Reader(std::FILE* file) : handle_(std::make_unique<Handle>()) {
    char message[PCAP_ERRBUF_SIZE] = "";
    handle_->pcap = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_NANO, message);
    if (handle_->pcap == nullptr) {
        // libpcap leaves the file open when this call fails, and the constructor has already taken
        // it over, so it is closed here. After a successful open, pcap_close closes it.
        std::fclose(file);
        throw CaptureError(std::string("not a capture file: ") + message);
    }
}

Reader::~Reader() = default;

int Reader::linkType() const { return pcap_datalink(handle_->pcap); }

std::optional<Record> Reader::next() {
    // An error is final: once one is recorded, libpcap is not asked again and the first message
    // stays.
    if (!error_.empty()) return std::nullopt;
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    const int result = pcap_next_ex(handle_->pcap, &header, &bytes);
    if (result != 1) {
        // 0 (a live timeout) cannot happen on a file; -2 is the end.
        if (result != PCAP_ERROR_BREAK) {
            // count_ is the number of records read whole, so damage in the very first record reads
            // "after record 0".
            error_ = "after record " + std::to_string(count_) + ": " + pcap_geterr(handle_->pcap);
        }
        return std::nullopt;
    }
    Record record;
    record.number = ++count_;
    // Opened with nanosecond precision, libpcap scales a microsecond file's field by 1000: either
    // way a fraction of a second or more means the writer broke the format.
    const auto fraction = static_cast<std::uint64_t>(header->ts.tv_usec);
    // The cast to unsigned turns a negative fraction into a huge value, so this one test catches
    // it too.
    record.fractionTooLarge = fraction >= 1'000'000'000u;
    record.time = Time{static_cast<std::int64_t>(header->ts.tv_sec),
                       static_cast<std::uint32_t>(record.fractionTooLarge ? 0 : fraction)};
    record.capturedLength = header->caplen;
    record.originalLength = header->len;
    // Nothing is copied: the span points into libpcap's buffer, which the next read may overwrite.
    record.bytes = std::span<const std::uint8_t>(bytes, header->caplen);
    return record;
}

}  // namespace rmap::capture
