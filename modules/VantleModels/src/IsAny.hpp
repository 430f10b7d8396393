#pragma once

#include <algorithm>
#include <initializer_list>

namespace vantle {

// Whether value is one of cases: the state checks of the continuity rules, e.g.
// isAny(status.stream, {StreamHealth::starting, StreamHealth::live}).
template <typename T>
bool isAny(T value, std::initializer_list<T> cases) {
    return std::find(cases.begin(), cases.end(), value) != cases.end();
}

}  // namespace vantle
