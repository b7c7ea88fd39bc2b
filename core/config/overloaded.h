// A visitor built from lambdas, one per alternative of a variant. Internal to core/config.
#pragma once

namespace tvl::config {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out for compilers without deduction for aggregates (the fuzz build's clang).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace tvl::config
