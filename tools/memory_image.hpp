// SPDX-License-Identifier: MIT
// Memory images: raw binary, Intel HEX and Motorola S-record files, read with
// libsrecord. An image is checked whole first (every record's syntax and
// checksum, no two records over the same byte, every byte within the 40-bit
// space once offset) and only then streamed, so nothing is loaded from a
// damaged file and memory never grows with the file's size, only with the
// number of separate runs of bytes it holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rmap_tool {

enum class ImageFormat { Raw, IntelHex, SRecord };

// "raw", "ihex" or "srec"; nullopt otherwise.
std::optional<ImageFormat> imageFormatNamed(std::string_view name);
const char* imageFormatName(ImageFormat format);

// The format a file's name says: .hex, .ihex, .ihx → Intel HEX; .srec, .s19, .s28, .s37, .mot → S-record; else raw.
ImageFormat imageFormatOfName(std::string_view path);

// Bytes at consecutive addresses, in the order the file holds them.
struct ImageRun {
    std::uint64_t address = 0;  // 40 bits
    std::uint64_t length = 0;
};

class MemoryImage {
public:
    // Checks the whole file; offset is added to every address (a raw file starts at it). Throws InputError naming
    // the file, the line and the reason.
    MemoryImage(std::string path, ImageFormat format, std::uint64_t offset);
    ~MemoryImage();
    MemoryImage(const MemoryImage&) = delete;
    MemoryImage& operator=(const MemoryImage&) = delete;

    const std::string& path() const { return path_; }
    const std::vector<ImageRun>& runs() const { return runs_; }  // in file order
    std::uint64_t size() const;                                  // bytes of every run together
    std::uint64_t lowest() const;                                // first address held (0 when empty)
    std::uint64_t end() const;                                   // one past the last address held

    // The bytes of every run, one after another in file order: up to `length` more into out, 0 at the end.
    // Starts again from the first byte after rewind().
    std::size_t read(std::uint8_t* out, std::size_t length);
    void rewind();

private:
    struct Stream;
    std::string path_;
    ImageFormat format_;
    std::uint64_t offset_;
    std::vector<ImageRun> runs_;
    std::unique_ptr<Stream> stream_;
};

// Writes regions to path, atomically (a temporary file beside it, then renamed): raw bytes one region after the
// other, or Intel HEX or S-record records carrying each region's address. Throws InputError.
struct ImageRegion {
    std::uint64_t address = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint64_t length = 0;
};
void writeImage(const std::string& path, ImageFormat format, const std::vector<ImageRegion>& regions);

}  // namespace rmap_tool
