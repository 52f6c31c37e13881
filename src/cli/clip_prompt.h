#pragma once
// The clipping question asked on a terminal, in place of the window's alert with its check box.

#include "core/job_host.h"

#include <cstdio>
#include <string>

namespace aurelith {

/// Shows the question on out and reads the answer from in: "[A]ttenuate / [c]lamp", then whether to
/// always do this from now on. An empty line takes the default (Attenuate, not remembered); the end of
/// the input takes it too.
ClipAnswer askClippingOnTerminal(std::FILE* in, std::FILE* out, const std::string& informativeText);

} // namespace aurelith
