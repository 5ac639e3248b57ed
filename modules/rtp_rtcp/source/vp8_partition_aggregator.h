// The grouping of small VP8 partitions into packets: an exhaustive search over
// a binary tree in which a left child continues the current packet with the
// next partition and a right child starts a new packet with it. The cost of a
// grouping is the spread of its packet sizes plus a penalty per packet.
#pragma once

#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

class PartitionTreeNode {
 public:
  enum Children { kLeftChild = 0, kRightChild = 1 };

  PartitionTreeNode(PartitionTreeNode* parent, const int* size_vector, int num_partitions,
                    int this_size);
  ~PartitionTreeNode();

  static PartitionTreeNode* CreateRootNode(const int* size_vector, int num_partitions);

  int Cost(int penalty) const;
  // 1 + the packet starts on the way to the root.
  int NumPackets() const;
  bool CreateChildren(int max_size);
  PartitionTreeNode* GetOptimalNode(int max_size, int penalty);

  PartitionTreeNode* parent() const { return parent_; }
  PartitionTreeNode* left_child() const { return children_[kLeftChild]; }
  PartitionTreeNode* right_child() const { return children_[kRightChild]; }
  int this_size() const { return this_size_; }
  bool packet_start() const { return packet_start_; }
  void set_max_parent_size(int size) { max_parent_size_ = size; }
  void set_min_parent_size(int size) { min_parent_size_ = size; }
  void set_packet_start(bool value) { packet_start_ = value; }

  PartitionTreeNode(const PartitionTreeNode&) = delete;
  PartitionTreeNode& operator=(const PartitionTreeNode&) = delete;

 private:
  PartitionTreeNode* parent_;
  PartitionTreeNode* children_[2];
  int this_size_;
  const int* size_vector_;
  int num_partitions_;
  int max_parent_size_;
  int min_parent_size_;
  bool packet_start_;
};

class Vp8PartitionAggregator {
 public:
  typedef std::vector<int> ConfigVec;

  // Partitions first_partition_idx..last_partition_idx of |fragmentation|.
  Vp8PartitionAggregator(const RTPFragmentationHeader& fragmentation, int first_partition_idx,
                         int last_partition_idx);
  ~Vp8PartitionAggregator();

  void SetPriorMinMax(int min_size, int max_size);
  // The packet index of each partition, from 0.
  ConfigVec FindOptimalConfiguration(int max_size, int penalty);
  // Widens *min_size and *max_size (negative: none yet) to the packet sizes of
  // |config|.
  void CalcMinMax(const ConfigVec& config, int* min_size, int* max_size) const;
  // How many equal fragments a partition of |large_partition_size| is cut
  // into so that they fit |max_payload_size| and match the aggregates'
  // sizes; -1 when no count fits the bounds. A negative bound means none, a
  // zero minimum no lower bound.
  static int CalcNumberOfFragments(int large_partition_size, int max_payload_size, int penalty,
                                   int min_size, int max_size);

  Vp8PartitionAggregator(const Vp8PartitionAggregator&) = delete;
  Vp8PartitionAggregator& operator=(const Vp8PartitionAggregator&) = delete;

 private:
  PartitionTreeNode* root_;
  size_t num_partitions_;
  std::vector<int> size_vector_;
  int largest_partition_size_;
};

}  // namespace TavixRTC
