// Runs the fuzz target once on each input file (directories: every file in
// them), without libFuzzer: for builds without it and for runs under valgrind,
// which also sees reads inside uninstrumented libraries such as TinyXML.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            std::vector<std::string> inDir;
            for (const fs::directory_entry& entry : fs::directory_iterator(argv[i], ec))
                if (entry.is_regular_file())
                    inDir.push_back(entry.path().string());
            std::sort(inDir.begin(), inDir.end());
            files.insert(files.end(), inDir.begin(), inDir.end());
        } else {
            files.push_back(argv[i]);
        }
    }
    LLVMFuzzerInitialize(&argc, &argv);
    for (const std::string& name : files) {
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            fprintf(stderr, "cannot read %s\n", name.c_str());
            return 1;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    fprintf(stderr, "replayed %zu inputs\n", files.size());
    return 0;
}
