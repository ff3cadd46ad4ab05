// SPDX-License-Identifier: MIT
// The link commands' shared arguments, parsed into the link layer's types:
// a HOST:PORT and a framing name, with the tool's InputError on bad input.
#pragma once

#include <fmt/format.h>

#include <stdexcept>
#include <string>

#include "common.hpp"
#include <rmap/link.hpp>

namespace rmap_tool {

// text as HOST:PORT; the InputError message starts with label.
inline rmap::link::Endpoint endpointArgument(const std::string& text, const char* label) {
    try {
        return rmap::link::parseEndpoint(text);
    } catch (const std::invalid_argument& error) {
        throw InputError(fmt::format("{}: {}", label, error.what()));
    }
}

// --protocol: ssdtp2 or gresb.
inline rmap::link::Framing framingArgument(const std::string& protocol) {
    const auto framing = rmap::link::framingNamed(protocol);
    if (!framing) throw InputError(fmt::format("--protocol \"{}\": expected ssdtp2 or gresb", protocol));
    return *framing;
}

}  // namespace rmap_tool
