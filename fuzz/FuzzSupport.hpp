#pragma once

// Shared helpers of the libFuzzer targets: each target is one LLVMFuzzerTestOneInput over one
// reader of outside input. A reader may refuse input with its documented error (vantle::Error);
// anything else it throws, every sanitizer report and every broken promise checked here is a
// finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace vantle::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) { return {data, size}; }

// A promise of the reader under test that the input broke: report it and stop, so that libFuzzer
// keeps the input as a crash.
[[noreturn]] inline void broken(const char* promise) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

inline void require(bool holds, const char* promise) {
    if (!holds) broken(promise);
}

}  // namespace vantle::fuzz
