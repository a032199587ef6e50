// The kinds of the characters of the Basic Multilingual Plane as the VT
// modules read text: UNICODE::BmpCellWidths with the controls marked.
#pragma once

#include "velmot/core/eightkinds.h"
#include "velmot/core/vtypes.h"

#include <cstdint>

// The kind the C0 controls, DEL and the C1 controls have in the table
// (no width is 3).
constexpr uint8_t kBmpControlKind = 3;

// UNICODE::BmpCellWidths with the C0 controls, DEL and the C1 controls as
// kBmpControlKind, and three bytes more (a gather reads four at a time),
// made once for the process. Any thread.
VELMOT_EXPORT uint8_t const* BmpCellWidthsControlsMarked();
// Its stretches of one kind (KindRangesOf), found once for the process.
VELMOT_EXPORT KINDRANGES const& BmpCellWidthsControlsMarkedRanges();
