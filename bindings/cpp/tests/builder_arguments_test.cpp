// SPDX-License-Identifier: MIT
// The shared table of builder arguments (tests/support/builder_arguments.json) run through the C++
// builders: a number that does not fit its member's type is refused by that type, any other wrong
// argument by the builder's Error, which must name the member the table gives. The Python package
// runs the same table, so its own statement of each rule is held to this one.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <rmap/rmap.hpp>
#include <string>
#include <variant>
#include <vector>

namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// RMAP_SUPPORT_DIR must be defined by the build as a string literal, since it is joined to the
// file name at compile time. A file that is absent or malformed makes parse throw, which fails the
// test.
json table() {
    std::ifstream file(RMAP_SUPPORT_DIR "/builder_arguments.json");
    return json::parse(file);
}

// Where a value went: into the member, or refused because the member's type cannot hold it.
enum class Fit { Fits, Refused };

// Serves the members that are not BytesRef. It ignores the deque, which is in the signature so
// that set can call either overload the same way.
template <class T>
Fit assign(T& member, const json& value, std::deque<Bytes>&) {
    // Strings, fractions and null stop here, before get could throw on them or cut a fraction
    // short.
    if (!value.is_number_integer() && !value.is_boolean()) return Fit::Refused;
    const long long number = value.is_boolean() ? value.get<bool>() : value.get<long long>();
    const long long low = std::is_same_v<T, bool> ? 0 : static_cast<long long>(std::numeric_limits<T>::min());
    const long long high = std::is_same_v<T, bool> ? 1 : static_cast<long long>(std::numeric_limits<T>::max());
    // The range is checked in long long before the cast. For a std::uint8_t member 256 exceeds 255
    // and is refused, where casting first would have stored 0.
    if (number < low || number > high) return Fit::Refused;
    member = static_cast<T>(number);
    return Fit::Fits;
}

// A BytesRef only refers to bytes, so they are stored in keep, which the caller must hold until
// the builder has been used. A deque leaves its earlier elements in place as it grows.
Fit assign(rmap::BytesRef& member, const json& value, std::deque<Bytes>& keep) {
    Bytes& bytes = keep.emplace_back();
    if (value.is_object()) {
        // An object such as {"zeros": 300} stands for 300 zero bytes, which spares the table a
        // long hex string.
        bytes.resize(value["zeros"].get<std::size_t>());
    } else {
        const std::string hex = value.get<std::string>();
        // Two digits make one byte: "03FE" gives 0x03, then 0xFE.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
    }
    // Bound last, because filling the vector can move its storage.
    member = bytes;
    return Fit::Fits;
}

// Sets the member named, if this builder has it.
#define RMAP_TRY_MEMBER(name)                                                              \
    if constexpr (requires { builder.name; }) {                                            \
        if (member == #name) return assign(builder.name, value, keep);                     \
    }

// The requires test drops members this builder type lacks, so one list serves all six builders. An
// empty result means no such member, which is distinct from Refused.
template <class Builder>
std::optional<Fit> set(Builder& builder, const std::string& member, const json& value, std::deque<Bytes>& keep) {
    RMAP_TRY_MEMBER(targetAddress)
    RMAP_TRY_MEMBER(targetLogicalAddress)
    RMAP_TRY_MEMBER(replyAddress)
    RMAP_TRY_MEMBER(verifyBeforeWrite)
    RMAP_TRY_MEMBER(performAcknowledgement)
    RMAP_TRY_MEMBER(incrementAddress)
    RMAP_TRY_MEMBER(key)
    RMAP_TRY_MEMBER(transactionID)
    RMAP_TRY_MEMBER(extendedAddress)
    RMAP_TRY_MEMBER(address)
    RMAP_TRY_MEMBER(status)
    RMAP_TRY_MEMBER(data)
    RMAP_TRY_MEMBER(mask)
    RMAP_TRY_MEMBER(dataLength)
    RMAP_TRY_MEMBER(alignment)
    return std::nullopt;
}
#undef RMAP_TRY_MEMBER

using AnyBuilder = std::variant<rmap::WriteCommand, rmap::WriteReply, rmap::ReadCommand, rmap::ReadReply,
                                rmap::ReadModifyWriteCommand, rmap::ReadModifyWriteReply>;

// An unknown name records a failure but does not stop the test; the WriteCommand is there only to
// give a return value.
AnyBuilder builderNamed(const std::string& name) {
    if (name == "write_command") return rmap::WriteCommand{};
    if (name == "write_reply") return rmap::WriteReply{};
    if (name == "read_command") return rmap::ReadCommand{};
    if (name == "read_reply") return rmap::ReadReply{};
    if (name == "rmw_command") return rmap::ReadModifyWriteCommand{};
    if (name == "rmw_reply") return rmap::ReadModifyWriteReply{};
    ADD_FAILURE() << "no builder " << name;
    return rmap::WriteCommand{};
}

// A keyword maps to one member name, or to an object with separate names for commands and replies.
std::string memberFor(const json& members, const std::string& keyword, bool command) {
    const json& member = members.at(keyword);
    return member.is_object() ? member.at(command ? "command" : "reply").get<std::string>() : member.get<std::string>();
}

TEST(BuilderArguments, TheSharedTableRefusesByMember) {
    const json rules = table();
    const json& members = rules["members"];
    // With no cases the loop would pass without testing anything.
    ASSERT_FALSE(rules["cases"].empty());
    for (const json& c : rules["cases"]) {
        const std::string name = c["builder"];
        const bool command = name.ends_with("command");
        SCOPED_TRACE(name + " " + c["change"].dump().substr(0, 60));
        // Copied from the base, so a case's change cannot leak into the next.
        json arguments = rules["bases"][name == "read_command" ? "read_command" : command ? "command" : "reply"];
        arguments.update(c["change"]);

        AnyBuilder builder = builderNamed(name);
        // Declared outside the argument loop so the bytes are still alive when build reads them.
        std::deque<Bytes> keep;
        std::optional<std::string> refused;  // member at fault, if any
        for (const auto& item : arguments.items()) {
            const std::string member = memberFor(members, item.key(), command);
            const json& value = item.value();
            const auto fit = std::visit([&](auto& b) { return set(b, member, value, keep); }, builder);
            ASSERT_TRUE(fit.has_value()) << name << " has no member " << member;
            // The first refusal is the one reported; later arguments are still set, so an unknown
            // member is still caught.
            if (*fit == Fit::Refused && !refused) refused = member;
        }
        // After a refusal the member still has its default, so building would not test the case's
        // value.
        if (!refused) {
            const auto built = std::visit([](const auto& b) { return b.build(); }, builder);
            if (!built) refused = std::string(built.error().argument);
        }
        if (c["refused"].is_null()) {
            EXPECT_EQ(refused, std::nullopt);
        } else {
            // The table names a keyword, so it is translated to the C++ member before comparing.
            EXPECT_EQ(refused, memberFor(members, c["refused"], command));
        }
    }
}

}  // namespace
