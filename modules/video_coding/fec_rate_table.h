// The FEC protection factor table: 50 effective-rate classes by 129 loss
// bytes; made by video_engine/tools/make_tables.py.
#pragma once

#include <cstdint>

namespace TavixRTC {
constexpr int kFecRateTableColumns = 129;
constexpr int kFecRateTableRows = 50;
constexpr int kFecRateTableSize = kFecRateTableColumns * kFecRateTableRows;
extern const uint8_t kFecRateTable[kFecRateTableSize];
}  // namespace TavixRTC
