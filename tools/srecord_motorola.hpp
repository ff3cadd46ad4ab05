// SPDX-License-Identifier: MIT
// libsrecord's Motorola S-record reader and writer, whose headers Debian's
// libsrecord-dev leaves out though the library holds both classes. Declared as
// the library defines them, with only the factory each is used through.
#pragma once

#include <srecord/input/file.h>
#include <srecord/output/file.h>

#include <string>

namespace srecord {

class input_file_motorola : public input_file {
public:
    static pointer create(const std::string& file_name);
};

class output_file_motorola : public output_file {
public:
    static pointer create(const std::string& file_name);
};

}  // namespace srecord
