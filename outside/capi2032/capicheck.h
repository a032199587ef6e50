// The check of every message an application puts, in both backends: the
// message is read as libcapi20 reads it (capi_message2cmsg) and assembled
// again from what was read (capi_cmsg2message); a request or response
// whose parameters take another length than the message says is refused
// with 0x1102, "illegal command or message length", before a controller
// or the simulator sees it.
//
// libcapi20 reads a B protocol structure always with its global
// configuration, which CAPI 2.0 allows to leave out (a structure of 9
// bytes plus the three configurations): such a structure is read as if it
// ended with an empty global configuration.
#pragma once

#include <capiutils.h>

#include <cstdint>
#include <vector>

namespace capicheck {

constexpr unsigned ILLEGAL_LENGTH = 0x1102;
// The longest message taken (a CAPI message is far shorter; the data of
// DATA_B3_REQ travels beside it).
constexpr unsigned MAX_MESSAGE = 2048;

// 0, or ILLEGAL_LENGTH for a message that is not a well-formed request or
// response of CAPI 2.0 (an unknown command, a header without parameters,
// a length that disagrees with the parameters, a DATA_B3_REQ without its
// 64-bit data field).
// Without libcapi20 (capilib.h) only the header is checked.
unsigned CheckPut(uint8_t const* msg);

// The message as libcapi20 reads it, for tests: *out points into storage,
// which must outlive it. False when CheckPut refuses the message (out is
// then unchanged).
bool Decode(uint8_t const* msg, _cmsg* out, std::vector<uint8_t>* storage);

} // namespace capicheck
