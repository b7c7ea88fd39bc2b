// The refit's loops over an index range on the shared oneTBB pool.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>
#include <type_traits>

namespace tvl::refit {

// Runs body(i) for every i in [0, n) on the shared pool, in tasks of at least `grain` indices
// (fewer only at the end); each i writes only its own slot. A body that takes two numbers gets
// body(i, first), `first` the first index of the task that runs i: the indices from first to i
// run in order on one thread.
template <class Body>
void for_each_on_pool(size_t n, size_t grain, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, grain), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) {
      if constexpr (std::is_invocable_v<const Body&, size_t, size_t>) {
        body(i, range.begin());
      } else {
        body(i);
      }
    }
  });
}

}  // namespace tvl::refit
