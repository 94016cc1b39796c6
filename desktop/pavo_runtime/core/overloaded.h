// One visitor of a variant made of several lambdas, one per alternative.
#pragma once

namespace pavo_runtime::core {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

} // namespace pavo_runtime::core
