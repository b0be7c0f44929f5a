// Writes the renderer's step table as C++ source, every value exactly (as a
// hexadecimal float): step_table_generator OUTPUT.cpp
#include <cstdio>
#include <memory>

#include "audio/step_table.h"

// Computes the whole table in memory, then prints it as the definition of kValues that the header
// declares extern.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: step_table_generator OUTPUT.cpp\n");
        return 2;
    }
    auto values = std::make_unique<audio::step_table::Values>();
    audio::step_table::compute(*values);
    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) return 1;
    std::fprintf(out, "// Written by step_table_generator at build time.\n"
                      "#include \"audio/step_table.h\"\n\n"
                      "namespace audio::step_table {\n"
                      "alignas(4096) const Values kValues{{\n");
    // Widening to double is exact, and the f suffix makes each literal a float with the same bits.
    for (size_t i = 0; i < values->size(); ++i)
        std::fprintf(out, "%af,%s", double((*values)[i]), i % 8 == 7 ? "\n" : " ");
    std::fprintf(out, "}};\n}  // namespace audio::step_table\n");
    // Closing flushes the last buffered text, so a failure there must also give a nonzero status.
    return std::fclose(out) == 0 ? 0 : 1;
}
