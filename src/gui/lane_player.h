#pragma once
// Audition of the Compare window's lanes on the default audio output. One stream plays the whole time;
// what it is fed comes from the chosen lane, so switching lanes while playing carries on at the same frame,
// and the sink's short buffer bounds how late the switch is heard.

#include "review/compare_pair.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QAudioSink;
class QTimer;

namespace aurelith {

/// A range of lane frames, [first, second).
using FrameRange = std::pair<std::uint64_t, std::uint64_t>;

/// A device that reads one lane of a pair at a time as stereo frames (a mono lane on both channels) of float
/// or 16-bit samples, looping a range when asked. It keeps a record of which lane frame each output frame
/// came from, so that the frame being heard is known from the count the sink played.
class LaneSource final : public QIODevice {
    Q_OBJECT

public:
    /// A source over the lanes of pair, which must outlive it, giving samples of format (Float or Int16).
    LaneSource(const ComparePair& pair, QAudioFormat::SampleFormat format, QObject* parent = nullptr);

    /// The lane read from the next read on.
    void setLane(std::size_t lane);
    std::size_t lane() const;

    /// Moves the next read to frame.
    void setFrame(std::uint64_t frame);
    /// The frame the next read starts at.
    std::uint64_t frame() const;

    /// Loops range from the next read on (nothing to play on to the end).
    void setLoop(std::optional<FrameRange> range);

    /// Forgets what was read, for a stream that starts counting its frames anew.
    void restartCount();

    /// The lane frame that output frame outputFrame (counted since restartCount) came from; the next frame to
    /// read before anything was.
    std::uint64_t frameAtOutput(std::uint64_t outputFrame) const;

    /// Whether the end of the lanes was read without a loop.
    bool atEnd() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    // Output frames [output, output + count) came from lane frames [frame, frame + count).
    struct Stretch {
        std::uint64_t output = 0;
        std::uint64_t frame = 0;
        std::uint64_t count = 0;
    };

    void copyFrames(char* out, std::uint64_t count) const;
    void recordStretch(std::uint64_t count);

    const ComparePair& pair_;
    QAudioFormat::SampleFormat format_;
    std::uint64_t frames_ = 0;
    mutable std::mutex mutex_;
    std::size_t lane_ = 0;
    std::uint64_t frame_ = 0;
    std::optional<FrameRange> loop_;
    std::uint64_t output_ = 0;
    std::deque<Stretch> stretches_;
};

/// Plays the lanes of a pair through a QAudioSink on the default output device at the pair's rate.
class LanePlayer final : public QObject {
    Q_OBJECT

public:
    /// A stopped player of pair, which must outlive it.
    explicit LanePlayer(const ComparePair& pair, QObject* parent = nullptr);
    ~LanePlayer() override;

    /// Why nothing can be played (no output device, a rate the device does not take); empty when playback
    /// works.
    const QString& unavailableReason() const { return unavailableReason_; }

    /// Whether the sink is playing.
    bool isPlaying() const { return playing_; }

    /// Plays from the current position, or resumes a pause; at the end of the lanes it stops with the
    /// playhead back where it started.
    void play();
    /// Pauses where the sound is.
    void pause();

    /// Plays lane from the frame being heard on.
    void setLane(std::size_t lane);
    /// Loops range (nothing: play to the end); a playhead outside it jumps to its start.
    void setLoop(std::optional<FrameRange> range);
    /// Moves the playhead to frame.
    void setPosition(std::uint64_t frame);
    /// The frame being heard while playing, else where playing starts.
    std::uint64_t position() const;

signals:
    /// Playback started or stopped (paused, or ended at the end of the lanes).
    void playingChanged(bool playing);

private:
    void feed();
    void handleSinkState();
    void stopSink();

    const ComparePair& pair_;
    QString unavailableReason_;
    QAudioFormat format_;
    std::unique_ptr<LaneSource> source_;
    std::unique_ptr<QAudioSink> sink_;
    // What the sink plays is written here while it runs.
    QIODevice* sinkInput_ = nullptr;
    QTimer* feedTimer_ = nullptr;
    QByteArray feedBuffer_;
    bool playing_ = false;
    bool suspended_ = false;
    std::uint64_t pausedAt_ = 0;
    std::uint64_t playStart_ = 0;
};

} // namespace aurelith
