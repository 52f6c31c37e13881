#include "gui/lane_player.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace aurelith {
namespace {

// The sink's buffer in seconds: the longest a lane switch or a move of the playhead waits to be heard.
constexpr double kSinkBufferSeconds = 0.05;

// How often the sink's buffer is topped up: a fraction of the buffer, so that it never runs dry.
constexpr int kFeedIntervalMs = 10;

// The record of where output frames came from needs only the last moments the device may still be
// playing; a long run of loop turns must not grow it without end.
constexpr std::size_t kMaxStretches = 256;

constexpr std::uint32_t kOutputChannels = 2;

std::uint32_t sampleBytes(QAudioFormat::SampleFormat format) {
    return format == QAudioFormat::Int16 ? 2 : 4;
}

} // namespace

LaneSource::LaneSource(const ComparePair& pair, QAudioFormat::SampleFormat format, QObject* parent)
    : QIODevice(parent), pair_(pair), format_(format) {
    for (const Lane& lane : pair_.lanes) {
        frames_ = std::max(frames_, lane.frames());
    }
}

void LaneSource::setLane(std::size_t lane) {
    const std::lock_guard lock(mutex_);
    lane_ = std::min(lane, pair_.lanes.empty() ? 0 : pair_.lanes.size() - 1);
}

std::size_t LaneSource::lane() const {
    const std::lock_guard lock(mutex_);
    return lane_;
}

void LaneSource::setFrame(std::uint64_t frame) {
    const std::lock_guard lock(mutex_);
    frame_ = std::min(frame, frames_);
}

std::uint64_t LaneSource::frame() const {
    const std::lock_guard lock(mutex_);
    return frame_;
}

void LaneSource::setLoop(std::optional<FrameRange> range) {
    const std::lock_guard lock(mutex_);
    if (range) {
        range->second = std::min(range->second, frames_);
        if (range->first >= range->second) {
            range.reset();
        }
    }
    loop_ = range;
}

void LaneSource::restartCount() {
    const std::lock_guard lock(mutex_);
    output_ = 0;
    stretches_.clear();
}

std::uint64_t LaneSource::frameAtOutput(std::uint64_t outputFrame) const {
    const std::lock_guard lock(mutex_);
    for (auto s = stretches_.rbegin(); s != stretches_.rend(); ++s) {
        if (s->output <= outputFrame) {
            return s->frame + std::min(outputFrame - s->output, s->count);
        }
    }
    return stretches_.empty() ? frame_ : stretches_.front().frame;
}

bool LaneSource::atEnd() const {
    const std::lock_guard lock(mutex_);
    return !loop_ && frame_ >= frames_;
}

qint64 LaneSource::readData(char* data, qint64 maxSize) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t frameBytes = kOutputChannels * sampleBytes(format_);
    const std::uint64_t wanted = maxSize <= 0 ? 0 : static_cast<std::uint64_t>(maxSize) / frameBytes;
    std::uint64_t done = 0;
    while (done < wanted) {
        const std::uint64_t end = loop_ ? loop_->second : frames_;
        if (frame_ >= end) {
            if (!loop_) {
                break;
            }
            frame_ = loop_->first;
            continue;
        }
        const std::uint64_t count = std::min(end - frame_, wanted - done);
        copyFrames(data + done * frameBytes, count);
        recordStretch(count);
        frame_ += count;
        done += count;
    }
    return static_cast<qint64>(done * frameBytes);
}

qint64 LaneSource::writeData(const char* data, qint64 maxSize) {
    static_cast<void>(data);
    static_cast<void>(maxSize);
    return -1;
}

void LaneSource::copyFrames(char* out, std::uint64_t count) const {
    const Lane* lane = pair_.lanes.empty() ? nullptr : &pair_.lanes[lane_];
    const std::uint32_t channels = lane == nullptr ? 0 : lane->channels;
    const std::uint64_t laneFrames = lane == nullptr ? 0 : lane->frames();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t frame = frame_ + i;
        float left = 0.0f;
        float right = 0.0f;
        if (frame < laneFrames) {
            const float* samples = lane->audio.data() + frame * channels;
            left = samples[0];
            // A mono lane sounds on both sides.
            right = channels > 1 ? samples[1] : left;
        }
        for (const float sample : {left, right}) {
            if (format_ == QAudioFormat::Int16) {
                const auto value =
                    static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
                std::memcpy(out, &value, sizeof value);
                out += sizeof value;
            } else {
                std::memcpy(out, &sample, sizeof sample);
                out += sizeof sample;
            }
        }
    }
}

void LaneSource::recordStretch(std::uint64_t count) {
    if (!stretches_.empty()) {
        Stretch& last = stretches_.back();
        if (last.output + last.count == output_ && last.frame + last.count == frame_) {
            last.count += count;
            output_ += count;
            return;
        }
    }
    stretches_.push_back({output_, frame_, count});
    if (stretches_.size() > kMaxStretches) {
        stretches_.pop_front();
    }
    output_ += count;
}

LanePlayer::LanePlayer(const ComparePair& pair, QObject* parent) : QObject(parent), pair_(pair) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    const auto rate = static_cast<int>(std::lround(pair_.rate));
    format_.setSampleRate(rate);
    format_.setChannelCount(static_cast<int>(kOutputChannels));
    format_.setSampleFormat(QAudioFormat::Float);
    if (QMediaDevices::audioOutputs().isEmpty() || device.isNull()) {
        unavailableReason_ = "No audio output device: playback is not available.";
    } else if (!device.isFormatSupported(format_)) {
        format_.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format_)) {
            unavailableReason_ =
                QString("The audio output device does not play %1 Hz: playback is not available.").arg(rate);
        }
    }
    source_ = std::make_unique<LaneSource>(pair_, format_.sampleFormat());
    // Unbuffered, so that nothing read ahead of the sink's own buffer delays a lane switch.
    source_->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (!unavailableReason_.isEmpty()) {
        return;
    }
    sink_ = std::make_unique<QAudioSink>(device, format_);
    sink_->setBufferSize(static_cast<qsizetype>(rate * kSinkBufferSeconds) * format_.bytesPerFrame());
    connect(sink_.get(), &QAudioSink::stateChanged, this, [this] { handleSinkState(); });
    feedTimer_ = new QTimer(this);
    feedTimer_->setTimerType(Qt::PreciseTimer);
    feedTimer_->setInterval(kFeedIntervalMs);
    connect(feedTimer_, &QTimer::timeout, this, [this] { feed(); });
}

LanePlayer::~LanePlayer() {
    if (sink_) {
        sink_->disconnect(this);
        sink_->stop();
    }
}

void LanePlayer::play() {
    if (!sink_ || playing_) {
        return;
    }
    if (suspended_) {
        sink_->resume();
    } else {
        if (source_->atEnd()) {
            source_->setFrame(0);
        }
        playStart_ = source_->frame();
        source_->restartCount();
        sinkInput_ = sink_->start();
    }
    suspended_ = false;
    playing_ = true;
    feed();
    feedTimer_->start();
    emit playingChanged(true);
}

// The sink is fed in push mode, as much as it has room for: Qt's PulseAudio sink pulls only whole periods,
// and with a buffer as short as this one the stream then waits for a prebuffer that is never filled.
void LanePlayer::feed() {
    const qsizetype frameBytes = format_.bytesPerFrame();
    const qsizetype room = sink_->bytesFree() / frameBytes * frameBytes;
    if (sinkInput_ == nullptr || room <= 0) {
        return;
    }
    feedBuffer_.resize(room);
    const qint64 read = source_->read(feedBuffer_.data(), room);
    if (read > 0) {
        sinkInput_->write(feedBuffer_.constData(), read);
    }
}

void LanePlayer::pause() {
    if (!playing_) {
        return;
    }
    pausedAt_ = position();
    playing_ = false;
    suspended_ = true;
    feedTimer_->stop();
    sink_->suspend();
    emit playingChanged(false);
}

void LanePlayer::setLane(std::size_t lane) {
    source_->setLane(lane);
}

void LanePlayer::setLoop(std::optional<FrameRange> range) {
    source_->setLoop(range);
    if (!range) {
        return;
    }
    const std::uint64_t heard = position();
    if (heard < range->first || heard >= range->second) {
        setPosition(range->first);
    } else if (const std::uint64_t next = source_->frame(); next < range->first || next > range->second) {
        // The sound is inside the loop but reading has run past its end: the loop's next turn comes next.
        source_->setFrame(range->first);
    }
}

void LanePlayer::setPosition(std::uint64_t frame) {
    if (suspended_) {
        // What the paused sink holds belongs to the old position.
        stopSink();
    }
    source_->setFrame(frame);
}

std::uint64_t LanePlayer::position() const {
    if (suspended_) {
        return pausedAt_;
    }
    if (!playing_) {
        return source_->frame();
    }
    const auto played = static_cast<std::uint64_t>(std::max<qint64>(0, sink_->processedUSecs()) *
                                                   static_cast<double>(format_.sampleRate()) / 1e6);
    return source_->frameAtOutput(played);
}

void LanePlayer::handleSinkState() {
    if (!playing_) {
        return;
    }
    const QAudio::State state = sink_->state();
    const bool ended = state == QAudio::IdleState && source_->atEnd();
    const bool failed = state == QAudio::StoppedState && sink_->error() != QAudio::NoError;
    if (ended || failed) {
        if (ended) {
            // Heard to the end, the playhead goes back to where playing started, ready to play that again.
            source_->setFrame(playStart_);
        }
        stopSink();
    }
}

void LanePlayer::stopSink() {
    const bool wasPlaying = playing_;
    playing_ = false;
    suspended_ = false;
    feedTimer_->stop();
    sink_->stop();
    sinkInput_ = nullptr;
    if (wasPlaying) {
        emit playingChanged(false);
    }
}

} // namespace aurelith
