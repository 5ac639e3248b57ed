/*
 * Collects counters and current values of a video call in a table of numbered registers and prints
 * them as a text report. Recording functions return at once while profiling is off; otherwise they
 * take one global lock and reach a register through its id. Each remote user gets a slot, a set of
 * registers found by adding the slot number to fixed offsets, and users without a slot share the
 * merged one. jtagScan prints the table, then zeroes the counters and stores the time, so a report
 * covers the period since the one before.
 */
#include "system_wrappers/interface/jtag.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/source/recursive_mutex.h"

// The mutex has to be recursive: jtagRecvVideoPacket holds it when UserSlot calls
// jtagAllocUserCounters, which enters it again on the same thread.
CriticalSection::CriticalSection() { TavixRTC::InitRecursiveMutex(&mutex_); }

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&mutex_); }

void CriticalSection::Enter() { pthread_mutex_lock(&mutex_); }

void CriticalSection::Leave() { pthread_mutex_unlock(&mutex_); }

namespace {

struct Register {
  unsigned id;
  char name[32];
  unsigned flags;  // 1: a counter, zeroed by each report
  unsigned value;
};

// FillTable adds 9 + 40 * 9 + 4 + 10 + 1 = 384 rows. AddRow does not check the limit, so raise
// this before adding registers beyond it.
constexpr int kRegisterRows = 450;
constexpr int kMaxRegisterId = 3000;
constexpr size_t kReportSize = 102400;
// Slots 0 to 38 hold remote users; slot 39 merges everyone else.
constexpr int kMergedSlot = kJtagUserSlots - 1;
constexpr unsigned kLocalUid = 4097;

// Offsets of a slot's registers from its slot id.
enum SlotRegister {
  // Each kind takes a run of 40 ids, one per slot: the lost counter of slot 3 is kJtagUserBase + 3
  // + 160. More slots would make the runs overlap. Offset 320 belongs to no slot.
  kSlotUser = 0,
  kSlotSdkRxBig = 40,
  kSlotSdkRxSmall = 80,
  kSlotRx = 120,
  kSlotLost = 160,
  kSlotDecIn = 200,
  kSlotDecOut = 240,
  kSlotRenderIn = 280,
  kSlotRenderSize = 321,
};

Register g_registers[kRegisterRows];
// Row of each id (-1: none), so that lookups need no scan.
short g_row_of_id[kMaxRegisterId + 1];
int g_rows = 0;
// Until this is set Find returns null, so reads give 0 and writes do nothing.
bool g_table_filled = false;
// Atomic because the recording functions test it before taking the lock.
std::atomic<bool> g_enable_profiling{false};
char g_report[kReportSize];
// Last packet sequence by uid, kept apart from the slots so that losses are worked out per user
// even when the counts go to the merged slot.
std::map<unsigned, unsigned> g_last_sequence;

CriticalSection& RegisterLock() {
  // Allocated and not deleted, so no destructor takes the mutex away at exit while other threads
  // may still record.
  static CriticalSection* const lock = new CriticalSection();
  return *lock;
}
// Made at start-up, as the table's lock always exists.
CriticalSection& g_register_lock_at_start = RegisterLock();

class Locked {
 public:
  Locked() { RegisterLock().Enter(); }
  ~Locked() { RegisterLock().Leave(); }
};

void AddRow(unsigned id, const char* name, unsigned flags) {
  Register& r = g_registers[g_rows];
  r.id = id;
  snprintf(r.name, sizeof(r.name), "%s", name);
  r.flags = flags;
  r.value = 0;
  // The first row with an id keeps it. An id above kMaxRegisterId gets a row but cannot be looked
  // up.
  if (id <= kMaxRegisterId && g_row_of_id[id] < 0) g_row_of_id[id] = static_cast<short>(g_rows);
  ++g_rows;
}

void AddSlotRow(int slot, unsigned offset, const char* stem, const char* merged_name,
                unsigned flags) {
  char name[32];
  // Slot 3 with the stem "DecIn" is named "DecIn3", and the last slot takes the merged name
  // "DecInX".
  if (slot == kMergedSlot) {
    snprintf(name, sizeof(name), "%s", merged_name);
  } else {
    snprintf(name, sizeof(name), "%s%d", stem, slot);
  }
  AddRow(kJtagUserBase + slot + offset, name, flags);
}

void FillTable() {
  memset(g_registers, 0, sizeof(g_registers));
  // Bytes of 0xff make every short -1, the mark for an id without a row.
  memset(g_row_of_id, 0xff, sizeof(g_row_of_id));
  g_rows = 0;
  AddRow(kJtagLastTimeStampHigh, "LastTimeStampHigh", 0);
  AddRow(kJtagLastTimeStampLow, "LastTimeStampLow", 0);
  AddRow(kJtagReqCameraSize, "ReqCameraSize", 0);
  AddRow(kJtagReqCameraFps, "ReqCameraFps", 0);
  AddRow(kJtagCameraSize, "CameraSize", 0);
  AddRow(kJtagLocalVideoMuted, "LocalVideoMuted", 0);
  AddRow(kJtagDisableLocalVidTx, "DisableLocalVidTx", 0);
  AddRow(kJtagNoListener, "NoListener", 0);
  AddRow(kJtagMyUid, "myuid", 0);
  for (int k = 0; k < kJtagUserSlots; ++k) {
    AddSlotRow(k, kSlotUser, "User", "UserX", 0);
    AddSlotRow(k, kSlotSdkRxBig, "SdkRxBigVidPacks", "SdkRxVidPacksXBig", 1);
    AddSlotRow(k, kSlotSdkRxSmall, "SdkRxSmallVidPacks", "SdkRxVidPacksXSmall", 1);
    AddSlotRow(k, kSlotRx, "RxVidPacks", "RxVidPacksX", 1);
    AddSlotRow(k, kSlotLost, "LostVidPacks", "LostVidPacksX", 1);
    AddSlotRow(k, kSlotDecIn, "DecIn", "DecInX", 1);
    AddSlotRow(k, kSlotDecOut, "DecOut", "DecOutX", 1);
    AddSlotRow(k, kSlotRenderIn, "RenderOut", "RenderOutX", 1);
    AddSlotRow(k, kSlotRenderSize, "RenderSize", "RenderSizeX", 0);
  }
  AddRow(kJtagRenderOutLocal, "RenderOutLocal", 1);
  AddRow(kJtagRenderSizeLocal, "RenderSizeLocal", 0);
  AddRow(kJtagPrPFrames, "PrPFrames", 1);
  AddRow(kJtagPrPDuration, "PrPDuration", 1);
  const char* const local[] = {"CamOutFrames",       "EncInFrames",        "EncOutFramesMaster",
                               "EncOutFramesSmall",  "ToSendVPacksMaster", "ToSendVPacksSmall",
                               "SentVPacksMaster",   "SentVPacksSmall",    "SdkSentVPacksMaster",
                               "SdkSentVPacksSmall"};
  // These ids run on from kJtagCamOutFrames, so the order of the names has to match the order of
  // the ids.
  for (int i = 0; i < 10; ++i) AddRow(kJtagCamOutFrames + i, local[i], 1);
  AddRow(kJtagVosTimeout, "vostimeout", 1);
}

// The register with that id, or null. The caller holds the lock.
Register* Find(int id) {
  if (id < 0 || id > kMaxRegisterId || !g_table_filled) return nullptr;
  const short row = g_row_of_id[id];
  return row < 0 ? nullptr : &g_registers[row];
}

unsigned Value(int id) {
  const Register* r = Find(id);
  return r ? r->value : 0;
}

void SetValue(int id, unsigned value) {
  if (Register* r = Find(id)) r->value = value;
}

void AddValue(int id, unsigned amount) {
  if (Register* r = Find(id)) r->value += amount;
}

// The local user shows up under either uid and is never given a remote slot.
bool IsLocal(unsigned uid) { return uid == 0 || uid == kLocalUid; }

// The first slot among 0 to 38 whose user register holds |value| (0: a free
// slot), or -1. Lock held.
int SlotHolding(unsigned value) {
  for (int k = 0; k < kMergedSlot; ++k) {
    if (Value(kJtagUserBase + k) == value) return k;
  }
  return -1;
}

// Gives |uid| a slot when it has none and a free one exists; returns the slot
// that counts its events: its own, else the merged slot. A free slot holds 0,
// so uid 0 (the local user, never given a slot) must not be looked up: it
// would land in a free slot and be handed to the next new user. Lock held.
int UserSlot(unsigned uid) {
  // Does nothing for the local uids or when all slots are taken; the lookup below then fails and
  // the event goes to the merged slot.
  jtagAllocUserCounters(uid);
  const int slot = uid == 0 ? -1 : SlotHolding(uid);
  return slot < 0 ? kMergedSlot : slot;
}

void ClearSlotCounters(int slot) {
  for (unsigned offset : {kSlotRx, kSlotLost, kSlotDecIn, kSlotDecOut, kSlotRenderIn}) {
    SetValue(kJtagUserBase + slot + static_cast<int>(offset), 0);
  }
}

// Allocates the user's slot and changes one of its registers.
void AddToUserRegister(unsigned uid, SlotRegister which, unsigned amount) {
  // Tested before locking, so a disabled profiler costs the caller one atomic read.
  if (!g_enable_profiling) return;
  Locked lock;
  AddValue(kJtagUserBase + UserSlot(uid) + which, amount);
}

int Width(unsigned size) { return static_cast<int>(size >> 16); }
int Height(unsigned size) { return static_cast<int>(size & 0xFFFF); }

}  // namespace

void jtagEnable() {
  Locked lock;
  // The table is filled once, before the flag goes up. Enabling again after jtagDisable keeps the
  // values collected so far.
  if (!g_table_filled) {
    FillTable();
    g_table_filled = true;
  }
  g_enable_profiling = true;
}

// Takes no lock, so a call already past its own check may still record one event.
void jtagDisable() { g_enable_profiling = false; }

// An id that has no row is ignored.
void jtagLockedWriteRegister(int id, unsigned value) {
  if (!g_enable_profiling) return;
  Locked lock;
  SetValue(id, value);
}

void jtagLockedIncreaseCounter(int id) {
  if (!g_enable_profiling) return;
  Locked lock;
  AddValue(id, 1);
}

void jtagAllocUserCounters(unsigned uid) {
  if (!g_enable_profiling || IsLocal(uid)) return;
  Locked lock;
  if (SlotHolding(uid) >= 0) return;
  // A user register of 0 marks a free slot, so looking up 0 finds the first one.
  const int free_slot = SlotHolding(0);
  if (free_slot < 0) return;  // the user's events go to the merged slot
  SetValue(kJtagUserBase + free_slot, uid);
  ClearSlotCounters(free_slot);
}

void jtagReleaseUserCounters(unsigned uid) {
  // Uid 0 would match a free slot instead of a user.
  if (!g_enable_profiling || uid == 0) return;
  Locked lock;
  const int slot = SlotHolding(uid);
  if (slot < 0) return;
  SetValue(kJtagUserBase + slot, 0);
  // Counts not yet reported go with the slot; a later event of the same user allocates one again.
  ClearSlotCounters(slot);
}

void jtagRecvVideoPacket(unsigned uid, const unsigned char* packet, unsigned length, int,
                         unsigned) {
  if (!g_enable_profiling || packet == nullptr || length < 16) return;
  Locked lock;
  // The sequence number is big-endian in bytes 2 and 3: 0x01 0x2C gives 300.
  const unsigned sequence = (static_cast<unsigned>(packet[2]) << 8) | packet[3];
  unsigned& last = g_last_sequence[uid];
  // A wrap or a repeat counts nothing.
  const unsigned lost = last != 0 && sequence > last + 1 ? sequence - 1 - last : 0;
  last = sequence;
  const int slot = UserSlot(uid);
  AddValue(kJtagUserBase + slot + kSlotRx, 1);
  AddValue(kJtagUserBase + slot + kSlotLost, lost);
}

void jtagSdkRxVideoPacket(unsigned uid, int small) {
  AddToUserRegister(uid, small ? kSlotSdkRxSmall : kSlotSdkRxBig, 1);
}

void jtagDecoderInputOneFrame(unsigned uid) { AddToUserRegister(uid, kSlotDecIn, 1); }

void jtagDecoderOutputOneFrame(unsigned uid) { AddToUserRegister(uid, kSlotDecOut, 1); }

void jtagRenderInputOneFrame(unsigned uid, int width, int height) {
  if (!g_enable_profiling) return;
  Locked lock;
  // Width sits in the upper 16 bits and height in the lower: 1280x720 is stored as 83886800. The
  // mask keeps the height from spilling into the width.
  const unsigned size = (static_cast<unsigned>(width) << 16) | (static_cast<unsigned>(height) & 0xFFFF);
  if (IsLocal(uid)) {
    AddValue(kJtagRenderOutLocal, 1);
    SetValue(kJtagRenderSizeLocal, size);
    return;
  }
  const int slot = UserSlot(uid);
  AddValue(kJtagUserBase + slot + kSlotRenderIn, 1);
  // Holds the latest size, not a sum; in the merged slot it is that of whichever user rendered
  // last.
  SetValue(kJtagUserBase + slot + kSlotRenderSize, size);
}

void jtagSdkTxVideoPacket(unsigned uid, int small) {
  if (!g_enable_profiling) return;
  Locked lock;
  jtagAllocUserCounters(uid);
  AddValue(small ? kJtagSdkSentVPacksSmall : kJtagSdkSentVPacksMaster, 1);
  // The report takes its own uid from here, so it shows 0 until a packet has been sent.
  SetValue(kJtagMyUid, uid);
}

void jtagPrPProcessedOneFrame(int duration_ms) {
  if (!g_enable_profiling) return;
  Locked lock;
  AddValue(kJtagPrPFrames, 1);
  // Summed beside the frame count so that jtagScan can derive a rate from the two.
  AddValue(kJtagPrPDuration, static_cast<unsigned>(duration_ms));
}

void jtagSdkVosTimeout() { jtagLockedIncreaseCounter(kJtagVosTimeout); }

namespace {

// Appends to the report; the text is cut at the buffer's end.
class Report {
 public:
  // Reports share one static buffer, so the caller must hold the lock for as long as it builds
  // one.
  Report() { g_report[0] = '\0'; }
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (used_ >= kReportSize - 1) return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(g_report + used_, kReportSize - used_, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had. At 102390 used, a text of 50 is
    // cut and used_ stops at 102399, on the terminator, after which Add returns at once.
    if (n > 0) used_ = std::min(kReportSize - 1, used_ + static_cast<size_t>(n));
  }

 private:
  size_t used_ = 0;
};

void AddSlotCounters(Report& report, int slot) {
  const int s = kJtagUserBase + slot;
  const unsigned size = Value(s + kSlotRenderSize);
  report.Add(
      "  sdkRxBig=%d sdkRxSmall=%d Rx=%d lost=%d decInFrms=%d decOutFrms=%d renderInFrms=%d "
      "renderOutSize=%dx%d\n",
      static_cast<int>(Value(s + kSlotSdkRxBig)), static_cast<int>(Value(s + kSlotSdkRxSmall)),
      static_cast<int>(Value(s + kSlotRx)), static_cast<int>(Value(s + kSlotLost)),
      static_cast<int>(Value(s + kSlotDecIn)), static_cast<int>(Value(s + kSlotDecOut)),
      static_cast<int>(Value(s + kSlotRenderIn)), Width(size), Height(size));
}

}  // namespace

const char* jtagScan(int) {
  // A scan switches profiling on, also after jtagDisable. It fills the table if needed, so the
  // lookups below find their rows.
  jtagEnable();
  // Held from the first read to the reset; an event counted in between would be zeroed without
  // being printed.
  Locked lock;
  const int64_t now = TavixRTC::Clock::GetRealTimeClock()->TimeInMilliseconds();
  const unsigned last_low = Value(kJtagLastTimeStampLow);
  const int64_t last =
      static_cast<int64_t>((static_cast<uint64_t>(Value(kJtagLastTimeStampHigh)) << 32) | last_low);
  Report report;
  // The 32-bit subtraction survives a wrap of the low word: from 4294967000 to 704 is 1000 ms.
  // Before the first report the stored time is 0, so the period is then the low word of the
  // current time.
  report.Add("Period: %d ms (%lld - %lld)\n",
             static_cast<int>(static_cast<uint32_t>(now) - last_low),
             static_cast<long long>(last), static_cast<long long>(now));
  report.Add("uid: %u vosTimeout: %d\n", Value(kJtagMyUid),
             static_cast<int>(Value(kJtagVosTimeout)));
  for (int k = 0; k < kMergedSlot; ++k) {
    const unsigned uid = Value(kJtagUserBase + k);
    // Free slots are left out, while the merged slot below is printed even when nothing was
    // counted.
    if (uid == 0) continue;
    report.Add("\n++++++++Remote: uid=%u\n", uid);
    AddSlotCounters(report, k);
  }
  report.Add("\n++++++++Remote: merge all unknown users\n");
  AddSlotCounters(report, kMergedSlot);

  const unsigned req = Value(kJtagReqCameraSize);
  const unsigned cam = Value(kJtagCameraSize);
  const unsigned render = Value(kJtagRenderSizeLocal);
  const unsigned prp_duration = Value(kJtagPrPDuration);
  // A rate over processing time, not elapsed time: 30 frames in 600 ms give 50.0. The zero test
  // avoids a division by zero when no frame was processed.
  const float prp_fps =
      prp_duration == 0 ? 0.0f : static_cast<float>(Value(kJtagPrPFrames)) * 1000 / prp_duration;
  auto v = [](int id) { return static_cast<int>(Value(id)); };
  report.Add(
      "\n++++++++local:\n  setCam=%dx%d@%dfps camOut=%dx%d videoMuted=%d stopVidSent=%d "
      "camOutFrms=%d\n  encInFrms=%d encOutFrmsMaster=%d encOutFrmsSmall=%d willTxMaster=%d "
      "willTxSmall=%d TxMaster=%d TxSmall=%d sdkTxMaster=%d sdkTxSmall=%d\n  renderInFrms=%d "
      "renderOutSize=%dx%d prp=%.1ffps\n",
      Width(req), Height(req), v(kJtagReqCameraFps), Width(cam), Height(cam),
      v(kJtagLocalVideoMuted), v(kJtagDisableLocalVidTx), v(kJtagCamOutFrames),
      v(kJtagEncInFrames), v(kJtagEncOutFramesMaster), v(kJtagEncOutFramesSmall),
      v(kJtagToSendVPacksMaster), v(kJtagToSendVPacksSmall), v(kJtagSentVPacksMaster),
      v(kJtagSentVPacksSmall), v(kJtagSdkSentVPacksMaster), v(kJtagSdkSentVPacksSmall),
      v(kJtagRenderOutLocal), Width(render), Height(render), static_cast<double>(prp_fps));
  report.Add("nolistener=%d\n", v(kJtagNoListener));

  // Rows 0 and 1 are the time stamps. Users, sizes and settings have flag 0 and carry over into
  // the next period.
  for (int row = 2; row < g_rows; ++row) {
    if (g_registers[row].flags == 1) g_registers[row].value = 0;
  }
  SetValue(kJtagLastTimeStampHigh, static_cast<unsigned>(static_cast<uint64_t>(now) >> 32));
  SetValue(kJtagLastTimeStampLow, static_cast<unsigned>(now));
  // Points into the static buffer, which the next scan overwrites, so a caller that keeps the text
  // has to copy it first.
  return g_report;
}
