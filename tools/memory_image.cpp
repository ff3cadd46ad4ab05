// SPDX-License-Identifier: MIT
// Memory images through libsrecord: its readers parse and checksum every
// record; this file keeps the runs of bytes, refuses overlaps and addresses
// past the 40-bit space, and turns the library's fatal errors into the tool's.
#include "memory_image.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <map>

#include "common.hpp"

#ifdef RMAP_TOOL_HAS_SRECORD
#include <srecord/input/file/intel.h>
#include <srecord/output/file/intel.h>
#include <srecord/quit.h>
#include <srecord/record.h>

#include "srecord_motorola.hpp"
#endif

namespace rmap_tool {

namespace {

// One past the last 40-bit address. Range ends are exclusive, so an end equal to this value is
// still allowed.
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 40;

// Compares backwards from the last character and lowers the case of text only, so suffix must be
// given in lower case: IMAGE.HEX matches ".hex".
bool endsWith(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

#ifdef RMAP_TOOL_HAS_SRECORD
// libsrecord reports a damaged record by calling its quitter, which must not
// return: this one throws the message ("image.hex: 3: checksum mismatch (01 != 00)").
// Its warnings come as messages too. Those about records that carry no data
// (a missing header or start address record) are let pass; any other (a
// missing end record, garbage lines, a record count that differs) means a
// damaged file.
class ThrowingQuit : public srecord::quit {
public:
    void message_v(const char* format, va_list arguments) override {
        // A longer message is cut to 511 characters, which vsnprintf still terminates.
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        const std::string_view message(text);
        for (std::string_view harmless : {"warning: no header record", "warning: no execution start address record",
                                          "warning: address in header record ignored"})
            if (message.ends_with(harmless)) return;
        throw InputError(text);
    }
    // Throws whatever the code, since returning would let the library carry on after a fatal
    // error.
    void exit(int) override { throw InputError("the image could not be read"); }
};

srecord::input::pointer openRecords(const std::string& path, ImageFormat format, ThrowingQuit& quit) {
    // The library opens the file at its first read and cannot report a failure there: open it here first.
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) throw InputError(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    std::fclose(probe);
    srecord::input::pointer input = format == ImageFormat::IntelHex ? srecord::input_file_intel::create(path)
                                                                     : srecord::input_file_motorola::create(path);
    // The reader keeps a reference to quit, so quit must outlive it. Callers declare quit before
    // the reader, which makes it the last of the two to be destroyed.
    input->set_quit(quit);
    return input;
}

// The record's bytes as 40-bit addresses, or an InputError naming the line.
std::uint64_t recordAddress(const srecord::input& input, const srecord::record& record, std::uint64_t offset) {
    // Widened to 64 bits before the sum, as record addresses are 32-bit. With offset 0xFF00000000,
    // a 16-byte record at 0xFFFFFFF0 ends exactly at the limit and is accepted.
    const std::uint64_t address = std::uint64_t{record.get_address()} + offset;
    if (address + record.get_length() > kAddressSpace) {
        throw InputError(fmt::format("{}: a record at 0x{:X} (0x{:X} with the offset) ends past the 40-bit address "
                                     "space",
                                     input.filename_and_line(), record.get_address(), address));
    }
    return address;
}
#endif

// Marked maybe_unused because builds with libsrecord have no call to it.
[[noreturn, maybe_unused]] void withoutRecords(const std::string& path) {
    throw InputError(fmt::format("{}: this rmap was built without libsrecord, so it reads and writes raw images only",
                                 path));
}

// Byte ranges already taken, merged where they touch: as many entries as the file has separate runs.
class Coverage {
public:
    // Adds [address, address + length); false when it overlaps a range already there.
    bool add(std::uint64_t address, std::uint64_t length) {
        const std::uint64_t end = address + length;
        // The first range starting at or after address. As ranges never overlap, only this one and
        // the one before it can collide with or touch the new bytes.
        auto next = ranges_.lower_bound(address);
        if (next != ranges_.end() && next->first < end) return false;
        if (next != ranges_.begin()) {
            auto previous = std::prev(next);
            // The previous range starts lower but runs past address, so the two overlap; an end
            // equal to address only touches.
            if (previous->second > address) return false;
            if (previous->second == address) {
                previous->second = end;
                // The new bytes may fill the gap between two ranges. With 0-16 and 32-48 present,
                // adding 16-32 extends the first to 32, then takes over the second's end and
                // leaves the single range 0-48.
                if (next != ranges_.end() && next->first == end) {
                    previous->second = next->second;
                    ranges_.erase(next);
                }
                return true;
            }
        }
        if (next != ranges_.end() && next->first == end) {
            const std::uint64_t nextEnd = next->second;
            // The map is keyed by start and a key cannot be changed in place, so a range that
            // grows downwards is removed and entered again at its new start.
            ranges_.erase(next);
            ranges_[address] = nextEnd;
            return true;
        }
        ranges_[address] = end;
        return true;
    }

private:
    std::map<std::uint64_t, std::uint64_t> ranges_;  // start -> end
};

// Measures by seeking to the end, so input that cannot seek, such as a pipe, is refused. The
// position is put back to the start afterwards.
std::uint64_t fileSize(std::FILE* file, const std::string& path) {
    if (std::fseek(file, 0, SEEK_END) != 0) throw InputError(fmt::format("cannot seek in {}", path));
    const long size = std::ftell(file);
    if (size < 0) throw InputError(fmt::format("cannot tell the size of {}", path));
    std::rewind(file);
    return static_cast<std::uint64_t>(size);
}

}  // namespace

std::optional<ImageFormat> imageFormatNamed(std::string_view name) {
    if (name == "raw") return ImageFormat::Raw;
    if (name == "ihex") return ImageFormat::IntelHex;
    if (name == "srec") return ImageFormat::SRecord;
    return std::nullopt;
}

const char* imageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::IntelHex: return "ihex";
        case ImageFormat::SRecord: return "srec";
        case ImageFormat::Raw: break;
    }
    return "raw";
}

// Never fails: a name with no known suffix, such as image.bin, counts as raw.
ImageFormat imageFormatOfName(std::string_view path) {
    for (const char* suffix : {".hex", ".ihex", ".ihx"})
        if (endsWith(path, suffix)) return ImageFormat::IntelHex;
    for (const char* suffix : {".srec", ".s19", ".s28", ".s37", ".mot"})
        if (endsWith(path, suffix)) return ImageFormat::SRecord;
    return ImageFormat::Raw;
}

// What is being read now: a raw file, or a record reader and the record it is part-way through.
struct MemoryImage::Stream {
    std::vector<char> buffer;  // raw's stdio buffer, freed after the file is closed
    std::FILE* raw = nullptr;
#ifdef RMAP_TOOL_HAS_SRECORD
    // Declared before records so that it is destroyed after the reader that refers to it.
    ThrowingQuit quit;
    srecord::input::pointer records;
    // Starts out empty, which read() takes as a finished record and so fetches the first one.
    srecord::record record;
    std::size_t used = 0;  // bytes of record already given
#endif
    ~Stream() {
        if (raw != nullptr) std::fclose(raw);
    }
};

MemoryImage::MemoryImage(std::string path, ImageFormat format, std::uint64_t offset)
    : path_(std::move(path)), format_(format), offset_(offset) {
    // Keeping the offset below the limit also keeps the subtraction further down from wrapping.
    if (offset_ >= kAddressSpace) throw InputError(fmt::format("{}: offset 0x{:X} is past the 40-bit space", path_, offset_));
    if (format_ == ImageFormat::Raw) {
        std::FILE* file = std::fopen(path_.c_str(), "rb");
        if (file == nullptr) throw InputError(fmt::format("cannot open {}: {}", path_, std::strerror(errno)));
        std::uint64_t size = 0;
        // The handle is a plain FILE pointer, so it has to be closed by hand when fileSize throws.
        try {
            size = fileSize(file, path_);
        } catch (...) {
            std::fclose(file);
            throw;
        }
        std::fclose(file);
        // Compares with the room left rather than adding, so a huge size cannot overflow the sum.
        if (size > kAddressSpace - offset_)
            throw InputError(fmt::format("{}: {} at 0x{:X} end past the 40-bit space", path_, bytesText(size), offset_));
        // An empty file is valid and simply has no runs.
        if (size != 0) runs_.push_back({offset_, size});
        rewind();
        return;
    }
#ifdef RMAP_TOOL_HAS_SRECORD
    ThrowingQuit quit;
    srecord::input::pointer input = openRecords(path_, format_, quit);
    Coverage coverage;
    srecord::record record;
    // This first pass goes through the whole file, so damage or an overlap is found before read()
    // hands out a single byte. Only the runs are kept; the data is read again later.
    while (input->read(record)) {
        if (record.get_type() != srecord::record::type_data || record.get_length() == 0) continue;
        const std::uint64_t address = recordAddress(*input, record, offset_);
        // The coverage is sorted by address and catches overlaps between records in any order,
        // which runs_, kept in file order, could not show.
        if (!coverage.add(address, record.get_length())) {
            throw InputError(fmt::format("{}: the record at 0x{:X} overlaps bytes an earlier record gave",
                                         input->filename_and_line(), record.get_address()));
        }
        // Only the latest run can grow, so runs stay in file order, the order in which read()
        // gives the bytes. Records of 16 bytes at 0x00, 0x10 and 0x30 make two runs: 32 bytes at
        // 0x00 and 16 at 0x30.
        if (!runs_.empty() && runs_.back().address + runs_.back().length == address) {
            runs_.back().length += record.get_length();
        } else {
            runs_.push_back({address, record.get_length()});
        }
    }
    rewind();
#else
    withoutRecords(path_);
#endif
}

MemoryImage::~MemoryImage() = default;

std::uint64_t MemoryImage::size() const {
    std::uint64_t total = 0;
    for (const ImageRun& run : runs_) total += run.length;
    return total;
}

std::uint64_t MemoryImage::lowest() const {
    // Runs need not be sorted by address, so all of them are looked at. An image without runs
    // gives 0.
    std::uint64_t low = runs_.empty() ? 0 : runs_.front().address;
    for (const ImageRun& run : runs_) low = std::min(low, run.address);
    return low;
}

// One past the highest byte, or 0 without runs. Gaps count here but not in size(): 32 bytes at
// 0x00 and 16 at 0x30 give an end of 0x40 but a size of 48.
std::uint64_t MemoryImage::end() const {
    std::uint64_t high = 0;
    for (const ImageRun& run : runs_) high = std::max(high, run.address + run.length);
    return high;
}

void MemoryImage::rewind() {
    // Replacing the stream destroys the old one, which closes its file, and the next read() starts
    // again at the first byte.
    stream_ = std::make_unique<Stream>();
    if (format_ == ImageFormat::Raw) {
        stream_->raw = std::fopen(path_.c_str(), "rb");
        if (stream_->raw == nullptr) throw InputError(fmt::format("cannot open {}: {}", path_, std::strerror(errno)));
        stream_->buffer.resize(kStreamBuffer);
        // setvbuf must come before the first read, and the buffer must not be resized afterwards,
        // since stdio keeps the pointer to it.
        std::setvbuf(stream_->raw, stream_->buffer.data(), _IOFBF, stream_->buffer.size());
    } else {
#ifdef RMAP_TOOL_HAS_SRECORD
        stream_->records = openRecords(path_, format_, stream_->quit);
#endif
    }
}

// Gives the bytes of the runs one after another, without filling gaps; the caller places them by
// the runs' addresses. A count below length means the end of the image.
std::size_t MemoryImage::read(std::uint8_t* out, std::size_t length) {
    Stream& s = *stream_;
    if (s.raw != nullptr) {
        const std::size_t got = std::fread(out, 1, length, s.raw);
        // fread returns a short count both at the end and on an error, and only ferror tells them
        // apart.
        if (got < length && std::ferror(s.raw) != 0) throw InputError(fmt::format("cannot read {}", path_));
        return got;
    }
    std::size_t given = 0;
#ifdef RMAP_TOOL_HAS_SRECORD
    while (given < length) {
        // True for a used-up record, an empty one, and a header or end record, whose bytes are not
        // image data.
        if (s.used == s.record.get_length() || s.record.get_type() != srecord::record::type_data) {
            s.used = 0;
            s.record = srecord::record();
            if (!s.records->read(s.record)) break;
            // Goes round again rather than copying, because the record just fetched may itself be
            // empty or carry no data.
            continue;
        }
        // A record may be spread over several calls: with 32 bytes in it and room for 20, this
        // call takes 20 and used makes the next one start at the remaining 12.
        const std::size_t take = std::min(length - given, s.record.get_length() - s.used);
        std::memcpy(out + given, s.record.get_data() + s.used, take);
        given += take;
        s.used += take;
    }
#endif
    return given;
}

void writeImage(const std::string& path, ImageFormat format, const std::vector<ImageRegion>& regions) {
    // Written beside the target under a name with the process id, then renamed, so a failure on
    // the way leaves an existing image as it was.
    const std::string temporary = fmt::format("{}.tmp{}", path, ::getpid());
    if (format == ImageFormat::Raw) {
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        if (file == nullptr) throw InputError(fmt::format("cannot create {}: {}", temporary, std::strerror(errno)));
        bool ok = true;
        // Raw output is the regions back to back: their addresses are not used and gaps are not
        // filled. After one failed write the rest are skipped.
        for (const ImageRegion& region : regions)
            ok = ok && std::fwrite(region.bytes, 1, region.length, file) == region.length;
        // fclose stands first so that it runs even after a failed write. Its result matters, as
        // buffered bytes may only reach the disk here.
        ok = std::fclose(file) == 0 && ok;
        if (!ok) {
            std::remove(temporary.c_str());
            throw InputError(fmt::format("cannot write {}", temporary));
        }
    } else {
#ifndef RMAP_TOOL_HAS_SRECORD
        withoutRecords(path);
#else
        for (const ImageRegion& region : regions) {
            // Every region is checked before the temporary file is created. An end of exactly 2^32
            // is allowed, as the last byte then sits at 0xFFFFFFFF.
            if (region.address + region.length > (std::uint64_t{1} << 32))
                throw InputError(fmt::format("{}: {} records carry 32-bit addresses; a region at 0x{:X} goes past them",
                                             path, imageFormatName(format), region.address));
        }
        // The library stops the program on an error it meets while writing; one it would meet creating
        // the file is found here first.
        std::FILE* probe = std::fopen(temporary.c_str(), "wb");
        if (probe == nullptr) throw InputError(fmt::format("cannot create {}: {}", temporary, std::strerror(errno)));
        std::fclose(probe);
        {
            // The inner block ends the writer's life before the rename, so its output is flushed
            // and closed by then.
            srecord::output::pointer output = format == ImageFormat::IntelHex
                                                  ? srecord::output_file_intel::create(temporary)
                                                  : srecord::output_file_motorola::create(temporary);
            output->write_header();
            for (const ImageRegion& region : regions)
                output->write_data(static_cast<unsigned long>(region.address), region.bytes, region.length);
            output->write_execution_start_address();
        }
#endif
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, because remove may change errno before the message is built.
        const int error = errno;
        std::remove(temporary.c_str());
        throw InputError(fmt::format("cannot rename {} to {}: {}", temporary, path, std::strerror(error)));
    }
}

}  // namespace rmap_tool
