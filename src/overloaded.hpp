// One visitor out of several lambdas, for std::visit.
#pragma once

namespace launcher {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// clang 16 (the fuzz build) does not deduce aggregate template arguments yet.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace launcher
