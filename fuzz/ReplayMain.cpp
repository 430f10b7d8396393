// Replays a fuzz target over saved inputs without libFuzzer: each argument is a file or a folder
// (searched recursively; hidden files are skipped), and every input goes once, in name order,
// through the target's LLVMFuzzerTestOneInput. The test build links the targets with this main so
// that every seed and every input that once found a fault is checked by the sanitizers of that
// build; scripts/fuzz builds the same targets with libFuzzer for real fuzzing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

bool hidden(const fs::path& path) {
    const auto name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

void collect(const fs::path& root, std::vector<fs::path>& inputs) {
    std::error_code error;
    if (fs::is_regular_file(root, error)) {
        inputs.push_back(root);
        return;
    }
    if (!fs::is_directory(root, error)) return;  // a seed folder that does not exist holds nothing
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (hidden(it->path())) {
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(error)) inputs.push_back(it->path());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) {
        if (const int failed = LLVMFuzzerInitialize(&argc, &argv); failed != 0) return failed;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) collect(argv[i], inputs);
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 1;
    }
    for (const auto& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::fprintf(stderr, "input %s (%zu bytes)\n", path.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs, no fault\n", inputs.size());
    return 0;
}
