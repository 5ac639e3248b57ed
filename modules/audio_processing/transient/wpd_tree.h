// Wavelet-packet decomposition: each node filters its parent's data with the
// low- or high-pass filter of the wavelet, keeps every other sample and takes
// magnitudes, so a leaf of level l holds one band of 1/2^l of the spectrum.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace TavixRTC {

class FIRFilter;

class WPDNode {
 public:
  WPDNode(size_t length, const float* coefficients, size_t coefficients_length);
  ~WPDNode();

  // 0, or -1 for null data or a length other than this node's.
  int set_data(const float* data, size_t length);
  // Filters the parent's data (of twice this node's length) into this node.
  int Update(const float* parent_data, size_t parent_data_length);

  const float* data() const { return data_.data(); }
  size_t length() const { return length_; }

 private:
  std::vector<float> data_;  // 2 × length + 1: room for the filtered parent
  const size_t length_;
  std::unique_ptr<FIRFilter> filter_;
};

class WPDTree {
 public:
  // data_length must be a multiple of 2^levels.
  WPDTree(size_t data_length, const float* high_pass_coefficients,
          const float* low_pass_coefficients, size_t coefficients_length, int levels);
  ~WPDTree();

  // 0, or -1 for null data, a length other than data_length or a node failure.
  int Update(const float* data, size_t data_length);
  // Node `index` (0-based) of `level`, or null outside the tree.
  WPDNode* NodeAt(int level, int index);

  int levels() const { return levels_; }
  size_t data_length() const { return data_length_; }

 private:
  const size_t data_length_;
  const int levels_;
  // Index 1 is the root, node i of level l at 2^l + i; index 0 holds nothing.
  std::vector<std::unique_ptr<WPDNode>> nodes_;
};

}  // namespace TavixRTC
