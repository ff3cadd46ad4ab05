// SPDX-License-Identifier: MIT
// Inside the link library: an options structure's fields that the caller
// left 0 take the defaults' values, 0 meaning "the default" throughout.
#pragma once

namespace rmap::link {

template <typename Options, typename... Fields>
void takeDefaults(Options& options, const Options& defaults, Fields... fields) {
    ((options.*fields == 0 ? void(options.*fields = defaults.*fields) : void()), ...);
}

}  // namespace rmap::link
