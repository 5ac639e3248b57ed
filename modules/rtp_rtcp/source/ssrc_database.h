// The process-wide register of the SSRCs in use, so that every RTP sender of
// the process draws a distinct one. Reference counted: each sender takes a
// reference when it is made and returns it when it ends.
#pragma once

#include <cstdint>
#include <set>

namespace TavixRTC {

class CriticalSectionWrapper;

class SSRCDatabase {
 public:
  enum CountOperation { kRelease = 0, kAddRef = 1, kAddRefNoCreate = 2 };

  // Adds a reference, making the instance on the first one.
  static SSRCDatabase* GetSSRCDatabase();
  // Drops a reference; the last one deletes the instance.
  static void ReturnSSRCDatabase();
  // The common body of the two above; kAddRefNoCreate adds a reference only
  // to an existing instance (null otherwise), kRelease always returns null.
  static SSRCDatabase* StaticInstance(CountOperation op);

  // A new random SSRC, never 0 or 0xFFFFFFFF, not in use; recorded as used.
  uint32_t CreateSSRC();
  // Records an SSRC chosen elsewhere. 0.
  int32_t RegisterSSRC(uint32_t ssrc);
  // Frees an SSRC for drawing again. 0.
  int32_t ReturnSSRC(uint32_t ssrc);

  virtual ~SSRCDatabase();

 protected:
  SSRCDatabase();

 private:
  static uint32_t GenerateRandom();

  std::set<uint32_t> ssrcs_;
  CriticalSectionWrapper* lock_;
};

}  // namespace TavixRTC
