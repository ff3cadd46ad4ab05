// SPDX-License-Identifier: MIT
#include "common.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "rmap.h"
#include "rmap_node.h"

namespace rmap_tool {
namespace {

// Turns command-line text and file contents into bytes and numbers for the tool's commands, and
// formats bytes, sizes and status codes back into messages. The parsers share one contract: they
// return a value that is already in range or throw InputError with the caller's name for the input
// in the message. parseHex builds on parseHexAllowEmpty, and parseNumber and parseSize end in
// parseWideNumber. Nothing is kept between calls except the state of the standard streams, which
// flushStandardOutput checks after printing.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':' || c == ','; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A character as a message shows it: printable ones quoted, others by code.
std::string describeChar(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02X}", byte);
}

}  // namespace

Bytes parseHexAllowEmpty(std::string_view text, std::string_view where) {
    Bytes bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        const std::size_t groupStart = i;
        // A prefix is skipped at the start of a group, so "0xFE01" gives two bytes, while an x
        // later in a group is refused as a bad digit.
        if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
        const std::size_t digitsStart = i;
        while (i < text.size() && !isSeparator(text[i])) {
            if (hexValue(text[i]) < 0) {
                throw InputError(fmt::format("{} is not a hex digit, in {}", describeChar(text[i]), where));
            }
            ++i;
        }
        const std::string_view group = text.substr(groupStart, i - groupStart);
        const std::size_t digits = i - digitsStart;
        // Covers a bare "0x", where the digit loop ends at once; without a prefix a group has at
        // least one digit.
        if (digits == 0) throw InputError(fmt::format("\"{}\" has no hex digits after 0x, in {}", group, where));
        // Pairs are counted per group and not across separators, so "F E" is refused and does not
        // become FE.
        if (digits % 2 != 0) throw InputError(fmt::format("odd number of hex digits in {}: \"{}\"", where, group));
        // The digits were checked above, so hexValue cannot return -1 here: "4C" gives 4 * 16 + 12
        // = 76.
        for (std::size_t d = digitsStart; d < i; d += 2) {
            bytes.push_back(static_cast<std::uint8_t>(hexValue(text[d]) * 16 + hexValue(text[d + 1])));
        }
    }
    return bytes;
}

Bytes parseHex(std::string_view text, std::string_view where) {
    Bytes bytes = parseHexAllowEmpty(text, where);
    if (bytes.empty()) throw InputError(fmt::format("no hex bytes in {}", where));
    return bytes;
}

std::uint64_t parseWideNumber(std::string_view name, std::string_view text, std::uint64_t min, std::uint64_t max) {
    std::string_view digits = text;
    int base = 10;
    // More than two characters are required, so a bare "0x" stays decimal text and fails below,
    // where parsing stops at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value, base);
    // from_chars takes no sign for an unsigned type and no leading space, and it may stop early;
    // comparing stop with end refuses trailing text such as "12z".
    if (digits.empty() || stop != end || error == std::errc::invalid_argument) {
        throw InputError(fmt::format("{} \"{}\" is not a number (decimal, or hex after 0x)", name, text));
    }
    // An overflowing number still consumes its digits, so it passes the test above and is reported
    // here as out of range, not as malformed.
    if (error == std::errc::result_out_of_range || value < min || value > max) {
        const std::string limit = max > 0xFFFF ? fmt::format("0x{:X}", max) : fmt::format("{}", max);
        throw InputError(fmt::format("{} {} is out of range ({} to {})", name, text, min, limit));
    }
    return value;
}

std::uint32_t parseNumber(std::string_view name, std::string_view text, std::uint32_t min, std::uint32_t max) {
    return static_cast<std::uint32_t>(parseWideNumber(name, text, min, max));
}

std::string hex(std::span<const std::uint8_t> bytes, std::string_view separator) {
    // Written in place, digit by digit: the hex of 16 MiB of data is 32 million characters.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Empty input returns early because the length below subtracts one separator and would wrap
    // round for zero bytes.
    if (bytes.empty()) return {};
    // Three bytes with a one-character separator give 3 * 3 - 1 = 8 characters, as in "DE AD BE".
    const std::size_t step = 2 + separator.size();
    std::string text(bytes.size() * step - separator.size(), '\0');
    char* out = text.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out = std::copy(separator.begin(), separator.end(), out);
        *out++ = kDigits[bytes[i] >> 4];
        *out++ = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

Bytes readBinaryFile(const std::string& path, std::size_t most, std::string_view what) {
    const bool standardInput = path == "-";
    std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw InputError(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    const std::string name = standardInput ? std::string("standard input") : path;
    Bytes bytes;
    std::size_t size = 0;
    // One byte past the limit tells a long input from one exactly at it.
    while (size <= most) {
        // Grows by at most 1 MiB a pass and up to most + 1 in total, so memory follows what has
        // been read and not the limit.
        bytes.resize(std::min(most + 1, size + (std::size_t{1} << 20)));
        const std::size_t got = std::fread(bytes.data() + size, 1, bytes.size() - size, file);
        size += got;
        // Zero bytes read means end of input or an error; ferror tells them apart after the loop.
        if (got == 0) break;
    }
    const bool failed = std::ferror(file) != 0;
    if (!standardInput) std::fclose(file);
    if (failed) throw InputError(fmt::format("cannot read {}", name));
    if (size > most) {
        throw InputError(fmt::format("{} ({}) is too long: more than {}, longer than any packet", name, what,
                                     bytesText(most)));
    }
    bytes.resize(size);
    return bytes;
}

std::string bytesText(std::uint64_t count) { return fmt::format("{} {}", count, count == 1 ? "byte" : "bytes"); }

bool flushStandardOutput() {
    std::cout.flush();
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good()) return true;
    // Saved before formatting and printing, which may change errno; zero falls back to EIO so the
    // message still gives a cause.
    const int error = errno;
    printError(fmt::format("cannot write to standard output: {}", std::strerror(error != 0 ? error : EIO)));
    return false;
}

std::string_view kindName(rmap::PacketType type) {
    switch (type) {
        case rmap::PacketType::WriteCommand: return "write command";
        case rmap::PacketType::WriteReply: return "write reply";
        case rmap::PacketType::ReadCommand: return "read command";
        case rmap::PacketType::ReadReply: return "read reply";
        case rmap::PacketType::ReadModifyWriteCommand: return "read-modify-write command";
        case rmap::PacketType::ReadModifyWriteReply: return "read-modify-write reply";
        case rmap::PacketType::Invalid: break;
    }
    return {};
}

std::string_view statusName(std::int32_t status) { return RMAP_GetStatusName(status); }

std::string statusText(std::int32_t status) {
    const std::string_view name = statusName(status);
    return name.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, name);
}

std::uint64_t parseBase(std::string_view text, std::string_view where) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    // Ten hex digits are 40 bits, so the length test also keeps the loop below from overflowing 64
    // bits; leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) throw InputError(fmt::format("{}: base \"{}\" is not a 40-bit hex address", where, text));
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                     ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                     ? c - 'A' + 10
                                                                       : -1;
        if (digit < 0) throw InputError(fmt::format("{}: base \"{}\" is not hex", where, text));
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

std::uint32_t parseSize(std::string_view text, std::string_view where) {
    std::uint32_t unit = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
    if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = 1024 * 1024;
    if (unit != 1) text.remove_suffix(1);
    // The limit is divided by the unit so that count * unit fits 32 bits: for "64K" the count may
    // reach 4194303, and 64 * 1024 gives 65536.
    const std::uint32_t count = parseNumber(where, text, 1, 0xFFFFFFFFu / unit);
    return count * unit;
}

void printError(std::string_view message) { fmt::print(stderr, "rmap: {}\n", message); }

}  // namespace rmap_tool
