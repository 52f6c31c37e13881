#include "cli/commands.h"
#include "cli/demo.h"
#include "core/atomic_write.h"

#include <cstdio>

namespace aurelith {

int runDemo(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        return usageError("demo needs the name of the file to write");
    }
    const std::string& path = args[0];
    switch (writeFileAtomically(path, demoNeedleDropWav())) {
    case AtomicWriteResult::written:
        std::printf("Wrote the demo needle drop to %s\n", path.c_str());
        return kExitSuccess;
    case AtomicWriteResult::exists:
        std::fprintf(stderr, "aurelith-cli: %s already exists; choose a new name\n", path.c_str());
        return kExitFailure;
    case AtomicWriteResult::failed:
        break;
    }
    std::fprintf(stderr, "aurelith-cli: cannot write %s\n", path.c_str());
    return kExitFailure;
}

} // namespace aurelith
