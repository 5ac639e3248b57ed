/*
 * Splits a block of samples into bands by passing it down a full binary tree of filter nodes kept
 * in one array, where the children of node p sit at 2p and 2p + 1. WPDTree::Update copies the
 * input into the root, then has each node compute its data from its parent's, level by level, so a
 * parent is final before its children read it. NodeAt gives access to the results.
 */
#include "modules/audio_processing/transient/wpd_tree.h"

#include <cmath>
#include <cstring>

#include "common_audio/fir_filter.h"
#include "system_wrappers/interface/checks.h"

namespace TavixRTC {

namespace {
const float kRootCoefficient = 1.0f;
}  // namespace

WPDNode::WPDNode(size_t length, const float* coefficients, size_t coefficients_length)
    : data_(2 * length + 1, 0.0f),
      length_(length),
      filter_(FIRFilter::Create(coefficients, coefficients_length, 2 * length + 1)) {
  CHECK(filter_ != nullptr);
}

WPDNode::~WPDNode() = default;

int WPDNode::set_data(const float* data, size_t length) {
  if (data == nullptr || length != length_) return -1;
  std::memcpy(data_.data(), data, length * sizeof(*data));
  return 0;
}

int WPDNode::Update(const float* parent_data, size_t parent_data_length) {
  if (parent_data == nullptr || parent_data_length / 2 != length_) return -1;
  // The buffer needs room for one value per parent sample. The halving below can work in place
  // because it reads slot 2i + 1 and writes slot i, so nothing is overwritten before it is read.
  // Only the first length_ entries are the result.
  filter_->Filter(parent_data, parent_data_length, data_.data());
  // Down-sampling keeps the odd samples.
  for (size_t i = 0; i < length_; ++i) data_[i] = std::fabs(data_[2 * i + 1]);
  return 0;
}

WPDTree::WPDTree(size_t data_length, const float* high_pass_coefficients,
                 const float* low_pass_coefficients, size_t coefficients_length, int levels)
    : data_length_(data_length), levels_(levels), nodes_((size_t(1) << (levels + 1))) {
  // With 8 samples and 2 levels the node lengths are 8, 4 and 2; an uneven division would drop
  // samples on the way down.
  CHECK_EQ(0U, data_length % (size_t(1) << levels));
  // WPDTree::Update fills the root through set_data, so it does not run this one-tap filter.
  nodes_[1].reset(new WPDNode(data_length, &kRootCoefficient, 1));
  for (int level = 1; level <= levels; ++level) {
    const size_t length = data_length >> level;
    for (int i = 0; i < (1 << level); ++i) {
      const size_t index = (size_t(1) << level) + i;
      // Left children (even indices) keep the low band.
      const float* coefficients = index % 2 == 0 ? low_pass_coefficients : high_pass_coefficients;
      nodes_[index].reset(new WPDNode(length, coefficients, coefficients_length));
    }
  }
}

WPDTree::~WPDTree() = default;

WPDNode* WPDTree::NodeAt(int level, int index) {
  if (level < 0 || level > levels_ || index < 0 || index >= (1 << level)) return nullptr;
  // The tree keeps ownership of the node.
  return nodes_[(size_t(1) << level) + index].get();
}

int WPDTree::Update(const float* data, size_t data_length) {
  if (data == nullptr || data_length != data_length_) return -1;
  if (nodes_[1]->set_data(data, data_length) != 0) return -1;
  for (int level = 0; level < levels_; ++level) {
    for (int i = 0; i < (1 << level); ++i) {
      const size_t parent = (size_t(1) << level) + i;
      const WPDNode* node = nodes_[parent].get();
      if (nodes_[2 * parent]->Update(node->data(), node->length()) != 0) return -1;
      if (nodes_[2 * parent + 1]->Update(node->data(), node->length()) != 0) return -1;
    }
  }
  return 0;
}

}  // namespace TavixRTC
