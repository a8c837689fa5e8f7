// Helper of the container tests: reads an enumerator to its end, so that a
// test compares what a snapshot holds as one vector.
#pragma once

#include "concurrency/GenericsEnumerator.h"

#include <memory>
#include <vector>

namespace norvane::testing {

/// Every item the enumerator still yields, in its order.
template <typename T> std::vector<T> Drain(const std::shared_ptr<IEnumerator<T>>& pEnumerator) {
  std::vector<T> result;
  ForEach(pEnumerator, [&](const T& pValue) { result.push_back(pValue); });
  return result;
}

} // namespace norvane::testing
