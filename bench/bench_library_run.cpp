// One run of a player through libbliptone, as a program using the library
// makes it, for the instruction count of bench/instructions.sh: the sample
// given in memory, the sound to a PCM callback that only sums it.
//   bench_library_run PROGRAM SAMPLE NUMBER [CPU]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "include/bliptone.h"

namespace {

void sum_samples(void* user, const int16_t* samples, size_t count) {
    auto& sum = *static_cast<uint64_t*>(user);
    for (size_t i = 0; i < count; ++i) sum += uint16_t(samples[i]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s blipnear|blipfar|blipirq SAMPLE NUMBER [CPU]\n", argv[0]);
        return 2;
    }
    const bliptone_program program = std::strcmp(argv[1], "blipirq") == 0   ? BLIPTONE_BLIPIRQ
                                     : std::strcmp(argv[1], "blipfar") == 0 ? BLIPTONE_BLIPFAR
                                                                            : BLIPTONE_BLIPNEAR;
    std::ifstream file(argv[2], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    bliptone_run* run = nullptr;
    if (bliptone_run_create(program, &run) != BLIPTONE_OK) return 2;
    const char* arguments[] = {"SAMPLE.RAW", argv[3]};
    uint64_t sum = 0;
    int status = 2;
    if (bliptone_run_arguments(run, 2, arguments) != BLIPTONE_OK ||
        bliptone_run_file(run, "SAMPLE.RAW", bytes.data(), bytes.size()) != BLIPTONE_OK ||
        (argc > 4 && bliptone_run_setting(run, "BLIPTONE_CPU", argv[4]) != BLIPTONE_OK) ||
        bliptone_run_on_pcm(run, sum_samples, &sum) != BLIPTONE_OK || bliptone_run_start(run) != BLIPTONE_OK ||
        bliptone_run_wait(run, &status) != BLIPTONE_OK)
        std::fprintf(stderr, "%s: %s\n", argv[0], bliptone_run_error(run));
    bliptone_run_destroy(run);
    return status;
}
