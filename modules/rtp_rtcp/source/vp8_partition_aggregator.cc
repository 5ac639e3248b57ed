/*
 * Decides which neighbouring partitions share a packet and how many pieces a large partition is
 * cut into. The aggregator copies the partition sizes and builds a root node; the search then
 * grows the tree below it on demand, one level per partition. Walking the parent links from the
 * best node back to the root yields the packet indices. Prior size bounds must be set on the root
 * before the search, because children copy them when they are created. The fragment count is
 * worked out separately, without the tree.
 */
#include "modules/rtp_rtcp/source/vp8_partition_aggregator.h"

#include <algorithm>
#include <climits>

namespace TavixRTC {

// The starting bounds 0 and INT_MAX are neutral for max and min, so the first closed packet
// replaces both.
PartitionTreeNode::PartitionTreeNode(PartitionTreeNode* parent, const int* size_vector,
                                     int num_partitions, int this_size)
    : parent_(parent),
      children_{nullptr, nullptr},
      this_size_(this_size),
      size_vector_(size_vector),
      num_partitions_(num_partitions),
      max_parent_size_(0),
      min_parent_size_(INT_MAX),
      packet_start_(false) {}

// A node owns its children, so deleting the root frees the whole tree, including the node a search
// returned.
PartitionTreeNode::~PartitionTreeNode() {
  delete children_[kLeftChild];
  delete children_[kRightChild];
}

// Reads size_vector[0] at once, so there must be at least one partition. The array is not copied
// and must outlive the tree.
PartitionTreeNode* PartitionTreeNode::CreateRootNode(const int* size_vector, int num_partitions) {
  PartitionTreeNode* root =
      new PartitionTreeNode(nullptr, &size_vector[1], num_partitions - 1, size_vector[0]);
  root->set_packet_start(true);
  return root;
}

// For an unfinished grouping this is a lower bound: the open packet can still grow, so it counts
// towards the maximum but not yet the minimum. With closed packets of 8 to 10 and an open one of
// 5, the spread is 2; if that packet is the last, it is 5.
int PartitionTreeNode::Cost(int penalty) const {
  int cost;
  if (num_partitions_ == 0) {
    // A complete grouping: its last packet counts too.
    cost = std::max(max_parent_size_, this_size_) - std::min(min_parent_size_, this_size_);
  } else {
    cost = std::max(max_parent_size_, this_size_) - min_parent_size_;
  }
  return cost + NumPackets() * penalty;
}

// The loop stops before the root, whose own packet is the initial 1.
int PartitionTreeNode::NumPackets() const {
  int packets = 1;
  for (const PartitionTreeNode* node = this; node->parent_ != nullptr; node = node->parent_) {
    if (node->packet_start_) ++packets;
  }
  return packets;
}

bool PartitionTreeNode::CreateChildren(int max_size) {
  bool children_created = false;
  if (num_partitions_ > 0) {
    if (this_size_ + size_vector_[0] <= max_size && children_[kLeftChild] == nullptr) {
      PartitionTreeNode* left = new PartitionTreeNode(this, &size_vector_[1], num_partitions_ - 1,
                                                      this_size_ + size_vector_[0]);
      left->set_max_parent_size(max_parent_size_);
      left->set_min_parent_size(min_parent_size_);
      left->set_packet_start(false);  // continues this packet
      children_[kLeftChild] = left;
      children_created = true;
    }
    // An empty packet is never closed. The new packet is not checked against max_size, so an
    // oversized partition still gets a packet of its own.
    if (this_size_ > 0 && children_[kRightChild] == nullptr) {
      PartitionTreeNode* right =
          new PartitionTreeNode(this, &size_vector_[1], num_partitions_ - 1, size_vector_[0]);
      // Moving right closes this node's packet, so its size enters the bounds here; a left child
      // inherits them unchanged because the packet is still open.
      right->set_max_parent_size(std::max(max_parent_size_, this_size_));
      right->set_min_parent_size(std::min(min_parent_size_, this_size_));
      right->set_packet_start(true);  // starts a new packet
      children_[kRightChild] = right;
      children_created = true;
    }
  }
  return children_created;
}

PartitionTreeNode* PartitionTreeNode::GetOptimalNode(int max_size, int penalty) {
  CreateChildren(max_size);
  PartitionTreeNode* left = children_[kLeftChild];
  PartitionTreeNode* right = children_[kRightChild];
  if (left == nullptr && right == nullptr) return this;
  if (left == nullptr) return right->GetOptimalNode(max_size, penalty);
  if (right == nullptr) return left->GetOptimalNode(max_size, penalty);
  PartitionTreeNode* first = left;
  PartitionTreeNode* second = right;
  // The branch with the lower estimate goes first, since a cheap result lets the other be skipped;
  // a tie goes left.
  if (left->Cost(penalty) > right->Cost(penalty)) std::swap(first, second);
  first = first->GetOptimalNode(max_size, penalty);
  // The other branch can only win when its estimate is not above the optimum
  // found; its own optimum must then be strictly cheaper.
  if (second->Cost(penalty) <= first->Cost(penalty)) {
    second = second->GetOptimalNode(max_size, penalty);
    if (second->Cost(penalty) < first->Cost(penalty)) return second;
  }
  return first;
}

Vp8PartitionAggregator::Vp8PartitionAggregator(const RTPFragmentationHeader& fragmentation,
                                               int first_partition_idx, int last_partition_idx)
    : root_(nullptr),
      num_partitions_(static_cast<size_t>(last_partition_idx - first_partition_idx + 1)),
      size_vector_(num_partitions_),
      largest_partition_size_(0) {
  // Entry 0 here is partition first_partition_idx of the header; the range is inclusive, so 2..4
  // gives three entries.
  for (size_t i = 0; i < num_partitions_; ++i) {
    size_vector_[i] = static_cast<int>(fragmentation.fragmentationLength[i + first_partition_idx]);
    largest_partition_size_ = std::max(largest_partition_size_, size_vector_[i]);
  }
  // Nodes keep pointers into size_vector_, so it must not be resized while the tree exists.
  root_ = PartitionTreeNode::CreateRootNode(size_vector_.data(), static_cast<int>(num_partitions_));
}

Vp8PartitionAggregator::~Vp8PartitionAggregator() {
  delete root_;
}

void Vp8PartitionAggregator::SetPriorMinMax(int min_size, int max_size) {
  root_->set_min_parent_size(min_size);
  root_->set_max_parent_size(max_size);
}

Vp8PartitionAggregator::ConfigVec Vp8PartitionAggregator::FindOptimalConfiguration(int max_size,
                                                                                   int penalty) {
  PartitionTreeNode* opt = root_->GetOptimalNode(max_size, penalty);
  ConfigVec config(num_partitions_, 0);
  PartitionTreeNode* node = opt;
  int packet_index = opt->NumPackets() - 1;
  // Walks from last partition to first, lowering the index after each packet start. For sizes 10,
  // 10, 20 and a maximum of 20, the best path is root, left, right: two packets, giving 0, 0, 1.
  for (int i = static_cast<int>(num_partitions_) - 1; i >= 0 && node != nullptr; --i) {
    config[i] = packet_index;
    if (node->packet_start()) --packet_index;
    node = node->parent();
  }
  return config;
}

void Vp8PartitionAggregator::CalcMinMax(const ConfigVec& config, int* min_size,
                                        int* max_size) const {
  if (*min_size < 0) *min_size = INT_MAX;
  if (*max_size < 0) *max_size = 0;
  size_t i = 0;
  while (i < config.size()) {
    int this_size = 0;
    size_t j = i;
    // A packet is a run of equal neighbouring indices; j starts at i, so every pass consumes at
    // least one entry.
    while (j < config.size() && config[i] == config[j]) {
      this_size += size_vector_[j];
      ++j;
    }
    i = j;
    *min_size = std::min(*min_size, this_size);
    *max_size = std::max(*max_size, this_size);
  }
}

int Vp8PartitionAggregator::CalcNumberOfFragments(int large_partition_size, int max_payload_size,
                                                  int penalty, int min_size, int max_size) {
  if (max_payload_size <= 0 || large_partition_size <= 0) return -1;
  // Rounds up: 1000 bytes at 300 per packet need 4 fragments.
  const int num_fragments_min = (large_partition_size + max_payload_size - 1) / max_payload_size;
  if (min_size < 0 || max_size < 0) return num_fragments_min;  // no aggregates to match
  int num_fragments_max;
  if (min_size == 0) {
    // An empty aggregate: no lower bound on the fragment size, so only the
    // upper one limits the count.
    num_fragments_max =
        max_size > 0 ? (large_partition_size + max_size - 1) / max_size : num_fragments_min;
    num_fragments_max = std::max(num_fragments_max, num_fragments_min);
  } else {
    num_fragments_max = (large_partition_size + min_size - 1) / min_size;
  }
  // Happens when the smallest aggregate exceeds what a payload can hold: 1000 bytes, payload 300
  // and minimum 400 give 4 against 3.
  if (num_fragments_min > num_fragments_max) return -1;
  int best_cost = INT_MAX;
  int best_number = -1;
  // Cost is the distance of the fragment size from the aggregates' range plus the penalty per
  // fragment. For 1000 bytes, payload 300 and range 200 to 240, 4 fragments of 250 cost 10 + 4
  // penalties and 5 of 200 cost 5 penalties: a penalty of 1 picks 5, one of 20 picks 4. Equal
  // costs keep the smaller count.
  for (int n = num_fragments_min; n <= num_fragments_max; ++n) {
    const int fragment_size = (large_partition_size + n - 1) / n;
    int cost = 0;
    if (fragment_size < min_size) {
      cost = min_size - fragment_size;
    } else if (fragment_size > max_size) {
      cost = fragment_size - max_size;
    }
    cost += n * penalty;
    if (fragment_size <= max_payload_size && cost < best_cost) {
      best_number = n;
      best_cost = cost;
    }
  }
  return best_number;
}

}  // namespace TavixRTC
