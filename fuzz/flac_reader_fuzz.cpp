// Feeds arbitrary bytes to the FLAC reader as a file.

#include "formats/flac_reader.h"
#include "reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return aurelith::fuzzReader(data, size, aurelith::AnalyseFLAC);
}
