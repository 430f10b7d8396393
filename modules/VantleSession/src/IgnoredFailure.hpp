#pragma once

#include <exception>

namespace vantle {

// Runs a step whose failure is ignored: a teardown or notice whose exception would change nothing
// for what follows.
template <class Step>
void attempt(Step&& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

}  // namespace vantle
