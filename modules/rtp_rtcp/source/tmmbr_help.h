// Temporary maximum media bitrate requests: sets of (bitrate, packet overhead,
// SSRC) tuples and their reduction to the bounding set, the tuples that can
// limit the sender at some packet rate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace TavixRTC {

class CriticalSectionWrapper;

class TMMBRSet {
 public:
  TMMBRSet();
  ~TMMBRSet();

  // Grows to at least |min_size| entries, then clears every entry.
  void VerifyAndAllocateSet(uint32_t min_size);
  // Grows only.
  void VerifyAndAllocateSetKeepingData(uint32_t min_size);
  // Entries beyond the allocation are not written (read back as 0).
  void SetEntry(unsigned int i, uint32_t tmmbr_set, uint32_t packet_oh_set, uint32_t ssrc_set);
  void AddEntry(uint32_t tmmbr_set, uint32_t packet_oh_set, uint32_t ssrc_set);
  void ClearEntry(uint32_t idx);
  void RemoveEntry(uint32_t source_idx);
  void SwapEntries(uint32_t first_idx, uint32_t second_idx);

  uint32_t lengthOfSet() const { return length_of_set_; }
  uint32_t sizeOfSet() const { return static_cast<uint32_t>(data_.size()); }
  uint32_t Tmmbr(int i) const { return InBounds(i) ? data_[i].tmmbr : 0; }
  uint32_t PacketOH(int i) const { return InBounds(i) ? data_[i].packet_oh : 0; }
  uint32_t Ssrc(int i) const { return InBounds(i) ? data_[i].ssrc : 0; }

 private:
  struct Entry {
    uint32_t tmmbr = 0;
    uint32_t packet_oh = 0;
    uint32_t ssrc = 0;
  };
  bool InBounds(int i) const { return i >= 0 && static_cast<size_t>(i) < data_.size(); }

  std::vector<Entry> data_;
  uint32_t length_of_set_;
};

class TMMBRHelp {
 public:
  TMMBRHelp();
  virtual ~TMMBRHelp();

  TMMBRSet* BoundingSet();
  TMMBRSet* CandidateSet();
  TMMBRSet* BoundingSetToSend();

  TMMBRSet* VerifyAndAllocateCandidateSet(uint32_t min_size);
  TMMBRSet* VerifyAndAllocateBoundingSet(uint32_t min_size);
  TMMBRSet* VerifyAndAllocateBoundingSetToSend(uint32_t min_size);

  int32_t SetTMMBRBoundingSetToSend(const TMMBRSet* bounding_set_to_send,
                                    uint32_t max_bitrate_kbit);
  // The number of bounding tuples (|bounding_set| points at them), 0 without
  // candidates, -1 when the reduction fails.
  int32_t FindTMMBRBoundingSet(TMMBRSet*& bounding_set);
  bool IsOwner(uint32_t ssrc, uint32_t length) const;
  bool CalcMinBitRate(uint32_t* min_bitrate_kbit) const;

 protected:
  int32_t FindTMMBRBoundingSet(int32_t num_candidates, TMMBRSet& candidate_set);

 private:
  std::unique_ptr<CriticalSectionWrapper> critical_section_;
  TMMBRSet candidate_set_;
  TMMBRSet bounding_set_;
  TMMBRSet bounding_set_to_send_;
  std::vector<double> intersection_;
  std::vector<double> max_pr_;
};

}  // namespace TavixRTC
