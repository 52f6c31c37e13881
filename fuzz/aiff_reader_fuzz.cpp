// Feeds arbitrary bytes to the AIFF and AIFF-C reader as a file.

#include "formats/aiff_reader.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return aurelith::fuzzReader(data, size, aurelith::AnalyseAIFC);
}
