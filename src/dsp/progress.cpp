/*
 * Reports each run-out of the countdown as the next percentage on its job.
 */
#include "dsp/progress.h"

#include "job/audio_file.h"

namespace aurelith {

void ProgressCountdown::advance() {
    remaining_ = step_;
    ++count_;
    // With a null job the count still rises, but nothing is reported.
    if (job_ != nullptr) {
        job_->updateProgressTableText(count_);
    }
}

} // namespace aurelith
