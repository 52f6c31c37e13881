#pragma once
// How the command line shows its rows while they work: on a terminal one live line per running file,
// rewritten in place with its state text and a progress bar; elsewhere one plain line per change of a
// row's state text, which suits logs and pipes.

#include "job/audio_file.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace aurelith {

class ProgressDisplay {
public:
    /// Writes to out: live lines when live is set (out must then be a terminal), else plain lines.
    ProgressDisplay(std::FILE* out, bool live);

    /// Shows what changed in the rows since the last call.
    void update(const std::vector<std::shared_ptr<AudioFile>>& rows);

    /// Takes the live lines off the screen so that other text can be written; update draws them again.
    void suspend();

private:
    void clearLiveLines();

    std::FILE* out_;
    bool live_;
    std::map<const AudioFile*, std::string> shown_;
    std::vector<std::string> liveLines_;
};

/// The live line of a row: name, state text and, while it reports progress, a bar and the percentage; cut
/// to fit columns.
std::string liveProgressLine(const RowTexts& texts, std::size_t columns);

} // namespace aurelith
