// Runs a fuzz target without libFuzzer: every file of the given seed directories, then a
// fixed number of pseudo-random inputs, so each build's sanitizers see the target too.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    std::size_t files = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++files;
        }
    }
    std::mt19937 random(20240131);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(0, 80);
    constexpr int random_inputs = 20000;
    for (int i = 0; i < random_inputs; ++i) {
        std::vector<std::uint8_t> bytes(length(random));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(random));
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu seed files and %d random inputs passed\n", files, random_inputs);
    return files > 0 ? 0 : 1;
}
