#pragma once

#include "VantleSupport/IgnoredFailure.hpp"

namespace vantle {

// Unnamed form, being replaced by the named one: its failure is logged without saying what was tried.
template <class Step>
void attempt(Step&& step) {
    attempt("finish a step", std::forward<Step>(step));
}

}  // namespace vantle
