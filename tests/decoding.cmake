# SPDX-License-Identifier: MIT
# Packet decoding: the validator, the accessors, and round trips through the builders.
rmap_add_gtest(rmap_decoding_tests decoding_validation_test.cpp decoding_accessors_test.cpp)
rmap_add_gtest(rmap_round_trip_tests round_trip_test.cpp)
