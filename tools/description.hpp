// SPDX-License-Identifier: MIT
// What decode says about one packet, shared by every input decode reads.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace rmap_tool {

// Members keep the order they were added in, as the text lines do.
using json = nlohmann::ordered_json;

inline constexpr std::size_t kLabelWidth = 16;

// What is said about one packet, in order: text lines and JSON members are
// built together so the two outputs cannot drift apart.
class Description {
public:
    void add(std::string label, std::string text, std::string key, json value) {
        lines_.emplace_back(std::move(label), std::move(text));
        members_.emplace_back(std::move(key), std::move(value));
    }
    void member(std::string key, json value) { members_.emplace_back(std::move(key), std::move(value)); }
    void line(std::string label, std::string text) { lines_.emplace_back(std::move(label), std::move(text)); }
    // As add(), for values costly to make (the hex of 16 MiB of data): each is made only for the
    // output that prints it.
    template <class MakeText, class MakeValue>
    void addComputed(std::string label, MakeText makeText, std::string key, MakeValue makeValue) {
        lines_.emplace_back(std::move(label), wantText_ ? std::string(makeText()) : std::string());
        members_.emplace_back(std::move(key), wantJson_ ? json(makeValue()) : json());
    }
    // Only one of the outputs will be printed.
    void onlyText() { wantJson_ = false; }
    void onlyJson() { wantText_ = false; }

    std::string text() const {
        std::string out;
        for (const auto& [label, value] : lines_) out += fmt::format("{:<{}}{}\n", label, kLabelWidth, value);
        return out;
    }
    json object() const {
        json object = json::object();
        for (const auto& [key, value] : members_) object[key] = value;
        return object;
    }

private:
    std::vector<std::pair<std::string, std::string>> lines_;
    std::vector<std::pair<std::string, json>> members_;
    bool wantText_ = true;
    bool wantJson_ = true;
};

// Checks bytes (from the logical address on) with the library, adds the
// verdict and every field to d, and returns the verdict.
std::int32_t describePacket(Description& d, std::span<const std::uint8_t> bytes, bool checkLength, bool full);

}  // namespace rmap_tool
