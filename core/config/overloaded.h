// A visitor built from lambdas, one per alternative of a variant. Internal to core/config.
#pragma once

namespace tvl::config {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace tvl::config
