// Two-dimensional array whose rows each start on an aligned address, for the
// FFT buffers of the lapped transform.
#pragma once

#include <cstddef>

#include "system_wrappers/interface/aligned_malloc.h"
#include "system_wrappers/interface/checks.h"

namespace TavixRTC {

// Holds a table of row pointers with a separate allocation per row, so rows are not contiguous and
// must not be walked as one block.
template <typename T>
class AlignedArray {
 public:
  // Only memory is obtained: no element is set and no constructor of T runs, so write elements
  // before reading them.
  AlignedArray(size_t rows, size_t cols, size_t alignment)
      : rows_(rows), cols_(cols), alignment_(alignment) {
    CHECK_GT(alignment_, 0U);
    head_ = static_cast<T**>(AlignedMalloc(rows_ * sizeof(*head_), alignment_));
    for (size_t i = 0; i < rows_; ++i)
      head_[i] = static_cast<T*>(AlignedMalloc(cols_ * sizeof(**head_), alignment_));
  }
  // The array owns its memory; a member-wise copy would free the rows twice.
  AlignedArray(const AlignedArray&) = delete;
  AlignedArray& operator=(const AlignedArray&) = delete;
  ~AlignedArray() {
    // Rows go first, since their addresses are in the table.
    for (size_t i = 0; i < rows_; ++i) AlignedFree(head_[i]);
    AlignedFree(head_);
  }

  // Access through this table skips the range checks of Row and At.
  T* const* Array() { return head_; }
  const T* const* Array() const { return head_; }

  T* Row(size_t row) {
    CHECK_LT(row, rows_);
    return head_[row];
  }
  const T* Row(size_t row) const {
    CHECK_LT(row, rows_);
    return head_[row];
  }

  T& At(size_t row, size_t col) {
    CHECK_LT(col, cols_);
    return Row(row)[col];
  }

  size_t rows() const { return rows_; }
  size_t cols() const { return cols_; }
  size_t alignment() const { return alignment_; }

 private:
  size_t rows_;
  size_t cols_;
  size_t alignment_;
  T** head_;
};

}  // namespace TavixRTC
