#include "modules/rtp_rtcp/source/tmmbr_help.h"

#include <algorithm>
#include <limits>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

namespace {
// Packets per second at which a tuple's bitrate is all overhead; with no
// overhead it never is.
double MaxPacketRate(uint32_t bitrate_kbps, uint32_t overhead) {
  if (overhead == 0) return std::numeric_limits<double>::infinity();
  return static_cast<double>(bitrate_kbps) * 1000.0 / (8.0 * overhead);
}
}  // namespace

TMMBRSet::TMMBRSet() : length_of_set_(0) {}
TMMBRSet::~TMMBRSet() {}

void TMMBRSet::VerifyAndAllocateSet(uint32_t min_size) {
  if (min_size > data_.size()) data_.resize(min_size);
  std::fill(data_.begin(), data_.end(), Entry());
  length_of_set_ = 0;
}

void TMMBRSet::VerifyAndAllocateSetKeepingData(uint32_t min_size) {
  if (min_size > data_.size()) data_.resize(min_size);
}

void TMMBRSet::SetEntry(unsigned int i, uint32_t tmmbr_set, uint32_t packet_oh_set,
                        uint32_t ssrc_set) {
  if (i >= data_.size()) return;
  data_[i].tmmbr = tmmbr_set;
  data_[i].packet_oh = packet_oh_set;
  data_[i].ssrc = ssrc_set;
  if (i + 1 > length_of_set_) length_of_set_ = i + 1;
}

void TMMBRSet::AddEntry(uint32_t tmmbr_set, uint32_t packet_oh_set, uint32_t ssrc_set) {
  SetEntry(length_of_set_, tmmbr_set, packet_oh_set, ssrc_set);
}

void TMMBRSet::ClearEntry(uint32_t idx) {
  if (idx < data_.size()) data_[idx] = Entry();
}

void TMMBRSet::RemoveEntry(uint32_t source_idx) {
  if (source_idx >= length_of_set_ || source_idx >= data_.size()) return;
  data_.erase(data_.begin() + source_idx);
  data_.push_back(Entry());  // the allocation stays
  --length_of_set_;
}

void TMMBRSet::SwapEntries(uint32_t first_idx, uint32_t second_idx) {
  if (first_idx >= data_.size() || second_idx >= data_.size()) return;
  std::swap(data_[first_idx], data_[second_idx]);
}

TMMBRHelp::TMMBRHelp() : critical_section_(CriticalSectionWrapper::CreateCriticalSection()) {}
TMMBRHelp::~TMMBRHelp() {}

TMMBRSet* TMMBRHelp::BoundingSet() { return &bounding_set_; }
TMMBRSet* TMMBRHelp::CandidateSet() { return &candidate_set_; }
TMMBRSet* TMMBRHelp::BoundingSetToSend() { return &bounding_set_to_send_; }

TMMBRSet* TMMBRHelp::VerifyAndAllocateCandidateSet(uint32_t min_size) {
  CriticalSectionScoped lock(critical_section_.get());
  candidate_set_.VerifyAndAllocateSet(min_size);
  return &candidate_set_;
}

TMMBRSet* TMMBRHelp::VerifyAndAllocateBoundingSet(uint32_t min_size) {
  CriticalSectionScoped lock(critical_section_.get());
  if (min_size > bounding_set_.sizeOfSet()) {
    intersection_.assign(min_size, 0.0);
    max_pr_.assign(min_size, 0.0);
  }
  bounding_set_.VerifyAndAllocateSet(min_size);
  return &bounding_set_;
}

TMMBRSet* TMMBRHelp::VerifyAndAllocateBoundingSetToSend(uint32_t min_size) {
  CriticalSectionScoped lock(critical_section_.get());
  bounding_set_to_send_.VerifyAndAllocateSet(min_size);
  return &bounding_set_to_send_;
}

int32_t TMMBRHelp::SetTMMBRBoundingSetToSend(const TMMBRSet* bounding_set_to_send,
                                             uint32_t max_bitrate_kbit) {
  CriticalSectionScoped lock(critical_section_.get());
  if (bounding_set_to_send == nullptr) {
    bounding_set_to_send_.VerifyAndAllocateSet(0);
    return 0;
  }
  bounding_set_to_send_.VerifyAndAllocateSet(bounding_set_to_send->lengthOfSet());
  for (uint32_t i = 0; i < bounding_set_to_send->lengthOfSet(); ++i) {
    uint32_t bitrate = bounding_set_to_send->Tmmbr(static_cast<int>(i));
    if (max_bitrate_kbit != 0 && bitrate > max_bitrate_kbit) bitrate = max_bitrate_kbit;
    bounding_set_to_send_.SetEntry(i, bitrate, bounding_set_to_send->PacketOH(static_cast<int>(i)),
                                   bounding_set_to_send->Ssrc(static_cast<int>(i)));
  }
  return 0;
}

int32_t TMMBRHelp::FindTMMBRBoundingSet(TMMBRSet*& bounding_set) {
  CriticalSectionScoped lock(critical_section_.get());
  TMMBRSet working;
  working.VerifyAndAllocateSet(candidate_set_.sizeOfSet());
  int32_t num_candidates = 0;
  for (uint32_t i = 0; i < candidate_set_.lengthOfSet(); ++i) {
    const int idx = static_cast<int>(i);
    if (candidate_set_.Tmmbr(idx) != 0) {
      working.AddEntry(candidate_set_.Tmmbr(idx), candidate_set_.PacketOH(idx),
                       candidate_set_.Ssrc(idx));
      ++num_candidates;
    } else {
      candidate_set_.ClearEntry(i);
    }
  }
  if (num_candidates == 0) return 0;
  const int32_t result = FindTMMBRBoundingSet(num_candidates, working);
  if (result < 1 || static_cast<uint32_t>(result) > candidate_set_.sizeOfSet()) return -1;
  bounding_set = &bounding_set_;
  return result;
}

int32_t TMMBRHelp::FindTMMBRBoundingSet(int32_t num_candidates, TMMBRSet& candidate_set) {
  CriticalSectionScoped lock(critical_section_.get());
  const uint32_t size = candidate_set.sizeOfSet();
  // The bounding set and its two rate arrays, as large as the candidates.
  if (size > bounding_set_.sizeOfSet()) {
    intersection_.assign(size, 0.0);
    max_pr_.assign(size, 0.0);
  } else {
    std::fill(intersection_.begin(), intersection_.end(), 0.0);
    std::fill(max_pr_.begin(), max_pr_.end(), 0.0);
  }
  bounding_set_.VerifyAndAllocateSet(size);
  int32_t num_bounding = 0;

  if (num_candidates == 1) {
    for (uint32_t i = 0; i < size; ++i) {
      const int idx = static_cast<int>(i);
      if (candidate_set.Tmmbr(idx) > 0) {
        bounding_set_.AddEntry(candidate_set.Tmmbr(idx), candidate_set.PacketOH(idx),
                               candidate_set.Ssrc(idx));
        ++num_bounding;
      }
    }
    return num_bounding == 1 ? 1 : -1;
  }

  // By increasing overhead.
  for (uint32_t i = 0; i + 1 < size; ++i) {
    for (uint32_t j = 0; j + 1 < size - i; ++j) {
      if (candidate_set.PacketOH(static_cast<int>(j)) >
          candidate_set.PacketOH(static_cast<int>(j + 1))) {
        candidate_set.SwapEntries(j, j + 1);
      }
    }
  }
  // One tuple per overhead: the lowest bitrate (the first of equals).
  for (uint32_t i = 0; i < size; ++i) {
    const int ii = static_cast<int>(i);
    if (candidate_set.Tmmbr(ii) == 0) continue;
    uint32_t keep = i;
    for (uint32_t j = 0; j < size; ++j) {
      const int jj = static_cast<int>(j);
      if (j == keep || candidate_set.Tmmbr(jj) == 0) continue;
      if (candidate_set.PacketOH(jj) != candidate_set.PacketOH(static_cast<int>(keep))) continue;
      if (candidate_set.Tmmbr(jj) < candidate_set.Tmmbr(static_cast<int>(keep))) {
        candidate_set.ClearEntry(keep);
        keep = j;
      } else {
        candidate_set.ClearEntry(j);
      }
      --num_candidates;
    }
  }
  // The lowest bitrate (the last of equals, the highest overhead) starts the set.
  uint32_t min_bitrate = 0;
  int min_index = -1;
  for (uint32_t i = 0; i < size; ++i) {
    const int ii = static_cast<int>(i);
    if (candidate_set.Tmmbr(ii) == 0) continue;
    if (min_index < 0 || candidate_set.Tmmbr(ii) <= min_bitrate) {
      min_bitrate = candidate_set.Tmmbr(ii);
      min_index = ii;
    }
  }
  if (min_index < 0) return -1;
  bounding_set_.SetEntry(0, candidate_set.Tmmbr(min_index), candidate_set.PacketOH(min_index),
                         candidate_set.Ssrc(min_index));
  intersection_[0] = 0;
  max_pr_[0] = MaxPacketRate(bounding_set_.Tmmbr(0), bounding_set_.PacketOH(0));
  num_bounding = 1;
  candidate_set.ClearEntry(static_cast<uint32_t>(min_index));
  --num_candidates;
  for (uint32_t i = 0; i < size; ++i) {
    const int ii = static_cast<int>(i);
    if (candidate_set.Tmmbr(ii) > 0 && candidate_set.PacketOH(ii) < bounding_set_.PacketOH(0)) {
      candidate_set.ClearEntry(i);
      --num_candidates;
    }
  }
  if (num_candidates <= 0) return num_bounding;

  bool get_new_candidate = true;
  uint32_t cand_br = 0, cand_oh = 0, cand_ssrc = 0;
  while (num_candidates > 0) {
    if (get_new_candidate) {
      int cur_candidate = -1;
      for (uint32_t i = 0; i < size; ++i) {
        if (candidate_set.Tmmbr(static_cast<int>(i)) > 0) {
          cur_candidate = static_cast<int>(i);
          break;
        }
      }
      if (cur_candidate < 0) break;
      // Taken out of the working set; kept here while it is compared.
      cand_br = candidate_set.Tmmbr(cur_candidate);
      cand_oh = candidate_set.PacketOH(cur_candidate);
      cand_ssrc = candidate_set.Ssrc(cur_candidate);
      candidate_set.ClearEntry(static_cast<uint32_t>(cur_candidate));
    }
    const int last = num_bounding - 1;
    // Signed: a candidate's bitrate may lie below the last entry's.
    const double d_bitrate = static_cast<double>(cand_br) - bounding_set_.Tmmbr(last);
    const double d_overhead = static_cast<double>(cand_oh) - bounding_set_.PacketOH(last);
    const double packet_rate = d_overhead > 0 ? d_bitrate * 1000.0 / (8.0 * d_overhead)
                                              : std::numeric_limits<double>::infinity();
    if (packet_rate <= intersection_[last] && last > 0) {
      bounding_set_.ClearEntry(static_cast<uint32_t>(last));
      intersection_[last] = 0;
      max_pr_[last] = 0;
      --num_bounding;
      get_new_candidate = false;
      continue;
    }
    if (packet_rate < max_pr_[last]) {
      bounding_set_.SetEntry(static_cast<unsigned>(num_bounding), cand_br, cand_oh, cand_ssrc);
      intersection_[num_bounding] = packet_rate;
      max_pr_[num_bounding] = MaxPacketRate(cand_br, cand_oh);
      ++num_bounding;
    }
    --num_candidates;
    get_new_candidate = true;
  }
  return num_bounding;
}

bool TMMBRHelp::IsOwner(uint32_t ssrc, uint32_t length) const {
  CriticalSectionScoped lock(critical_section_.get());
  const uint32_t n = std::min(length, bounding_set_.sizeOfSet());
  for (uint32_t i = 0; i < n; ++i) {
    if (bounding_set_.Ssrc(static_cast<int>(i)) == ssrc) return true;
  }
  return false;
}

bool TMMBRHelp::CalcMinBitRate(uint32_t* min_bitrate_kbit) const {
  CriticalSectionScoped lock(critical_section_.get());
  if (candidate_set_.sizeOfSet() == 0) return false;
  uint32_t min = std::numeric_limits<uint32_t>::max();
  for (uint32_t i = 0; i < candidate_set_.lengthOfSet(); ++i) {
    const uint32_t br = std::max<uint32_t>(candidate_set_.Tmmbr(static_cast<int>(i)), 30);
    min = std::min(min, br);
  }
  *min_bitrate_kbit = min;
  return true;
}

}  // namespace TavixRTC
