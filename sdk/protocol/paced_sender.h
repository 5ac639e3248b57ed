#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>

namespace tavix {
namespace pacing {

// Orders 16-bit sequence numbers across wrap-around: a comes before b when b lies
// less than half the number circle ahead of a. Numbers exactly 32768 apart are
// unordered.
struct CompareSeqNumber {
  bool operator()(uint16_t a, uint16_t b) const {
    return a != b && static_cast<uint16_t>(b - a) < 32768;
  }
};

// A queued resend descriptor; the owner keeps the packet itself.
struct Packet {
  uint32_t ssrc = 0;
  uint32_t sequenceKey = 0;
  int64_t captureTimeMs = 0;
  int32_t bytes = 0;
};

// Descriptors in arrival order; a key is queued at most once.
class PacketList {
 public:
  bool empty() const { return packets_.empty(); }
  size_t size() const { return packets_.size(); }
  const Packet& front() const { return packets_.front(); }
  // False when the key is queued already.
  bool push_back(const Packet& packet);
  void pop_front();

 private:
  std::list<Packet> packets_;
  std::set<uint32_t> keys_;
};

// Releases queued video resends at a byte rate derived from the video send rate,
// and throws away resends the receiver no longer wants. Runs on the network
// thread; the owner drives it with Process() every 20 ms.
class PacedSender {
 public:
  enum Priority { kHighPriority = 0, kNormalPriority = 2, kLowPriority = 3 };

  class Callback {
   public:
    // Sends the packet now; false when the owner has nothing to send (the packet
    // stays queued and the pass ends).
    virtual bool TimeToSendPacket(unsigned int ssrc, unsigned int sequenceKey,
                                  long long captureTimeMs) = 0;
    // The pacer dropped this resend; the owner drops its copy (false when it
    // had none). The pacer goes on either way.
    virtual bool DropRexferPacket(unsigned int sequenceKey) = 0;
    virtual ~Callback() = default;
  };

  // Milliseconds of the system clock; replaceable so that tests drive time.
  using Clock = std::function<int64_t()>;
  static int64_t SystemClockMs();

  // Requests counted per sequence number are bounded to this many entries.
  static constexpr size_t kMaxRequestCounts = 512;

  PacedSender(Callback* callback, int initialRateKbps, float paceMultiplier,
              Clock clock = SystemClockMs);
  virtual ~PacedSender();

  // True when pacing is off (the caller sends the packet itself); otherwise the
  // descriptor is queued and the result is false. A negative capture time means now.
  virtual bool SendPacket(Priority priority, uint32_t ssrc, uint32_t sequenceKey,
                          int64_t captureTimeMs, int bytes);
  // Age in ms of the oldest packet at the head of a list; 0 when nothing is queued.
  virtual int64_t QueueInMs() const;

  int32_t Process();
  void UpdateBitrate(int targetKbps, int unused1, int unused2);
  void OnRecvRexferReq(uint16_t sequenceNumber);
  void updateOldestRexfer(uint16_t sequenceNumber);
  void UpdateBytesPerInterval(unsigned int intervalMs);
  void UpdateMediaBytesSent(int bytes);
  void GetNextPacketFromList(PacketList* list, uint32_t* ssrc, uint32_t* sequenceKey,
                             int64_t* captureTimeMs);
  void Pause() { paused_ = true; }
  void Resume() { paused_ = false; }
  void SetStatus(bool enabled) { enabled_ = enabled; }
  bool Enabled() const { return enabled_; }

  // Read-only views, for the owner's statistics and for tests.
  int32_t targetRateKbps() const { return budget_.targetRateKbps; }
  int32_t bytesRemaining() const { return budget_.bytesRemaining; }
  size_t queuedPackets() const;
  int requestCount(uint16_t sequenceNumber) const;
  size_t requestCountEntries() const { return requestCounts_.size(); }

 private:
  struct Budget {
    int32_t targetRateKbps = 0;
    int32_t bytesRemaining = 0;
  };

  PacketList* ShouldSendNextPacket();
  PacketList* listFor(Priority priority);
  void addIntervalBytes(int64_t intervalMs);
  void chargeBytes(int32_t bytes);
  void evictOldestRequestCount();

  Callback* callback_;
  const float paceMultiplier_;
  Clock clock_;
  bool enabled_ = true;
  bool paused_ = false;
  uint16_t oldestWanted_ = 0;
  Budget budget_;
  int64_t lastBudgetUpdateMs_;
  int64_t lastSendMs_;
  PacketList high_;
  PacketList normal_;
  PacketList low_;
  // Keyed by the plain number so that lookups stay exact whatever numbers the
  // receiver asks for; the wrap-around order is applied where the oldest entry
  // is evicted.
  std::map<uint16_t, int32_t> requestCounts_;
};

}  // namespace pacing
}  // namespace tavix
