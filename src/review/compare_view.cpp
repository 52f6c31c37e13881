/*
 * Turns an aligned pair into per-lane pictures for a time span and pixel width. Waveform columns
 * and span levels come from each lane's WaveformSummary, and spectrogram columns are assembled
 * from cached tiles. A tile is keyed by lane, zoom level and index, and holds 256 columns of
 * 2^level frames each; computeSpectrogram builds it outside the lock. picture() first has
 * fillTiles compute missing tiles on two threads, then copies each one through fetchTile, which
 * waits on any thread already computing that key. prepare() requests the keys a whole-pair picture
 * would, so that picture finds them cached.
 */
#include "review/compare_view.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <span>
#include <string>
#include <thread>

namespace aurelith {
namespace {

constexpr double kAxisLowHz = 20.0;
constexpr std::uint32_t kAxisRows = 200;
constexpr std::uint64_t kTileColumns = 256;
// About 320 tiles of 200 rows: a whole pair at several zoom levels, while a long session of zooming stays
// bounded.
constexpr std::size_t kTileCacheBytes = std::size_t(64) << 20;
constexpr int kMaxLevel = 40;

// The zoom level whose power-of-two frames per column is nearest framesPerColumn. Columns narrower than a
// frame share level 0: its tiles already hold a column per frame.
int levelFor(double framesPerColumn) {
    // This also catches NaN, so a degenerate span falls to level 0 instead of reaching the cast
    // below.
    if (!(framesPerColumn > 1.0)) {
        return 0;
    }
    // E.g. 480 frames per column has a log2 of about 8.91, which rounds to level 9: tile columns
    // of 512 frames.
    return std::clamp(static_cast<int>(std::lround(std::log2(framesPerColumn))), 0, kMaxLevel);
}

// The tile columns of level that a picture column [start, start + framesPerColumn) shows: those whose
// centres fall in it, else the one under its centre when it is narrower than a tile column.
std::pair<std::uint64_t, std::uint64_t> tileColumnsOf(double start, double framesPerColumn, int level) {
    const double width = std::ldexp(1.0, level);
    // Tile column g has its centre at (g + 0.5) * width. first is the lowest g whose centre is at
    // or after start, and last is the highest whose centre is before start + framesPerColumn. E.g.
    // width 256, start 1000 and 300 frames give first = ceil(3.41) = 4 and last = ceil(4.58) - 1 =
    // 4.
    const double first = std::ceil(start / width - 0.5);
    const double last = std::ceil((start + framesPerColumn) / width - 0.5) - 1.0;
    // No centre falls inside, so the column is narrower than a tile column and takes the one its
    // midpoint lies in.
    if (first > last) {
        const auto under = static_cast<std::uint64_t>((start + framesPerColumn / 2.0) / width);
        return {under, under};
    }
    return {static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last)};
}

std::span<const float> samplesOf(const Lane& lane) {
    return {lane.audio.data(), lane.audio.size()};
}

std::string captionOf(const Alignment& alignment) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, ": result rate %.0f Hz, ratio %g, delay %lld frames, gain %.3f",
                  alignment.resultRate, alignment.rateRatio, static_cast<long long>(alignment.delayFrames),
                  alignment.gain);
    std::string caption = alignment.basis.empty() ? "Aligned" : "Aligned from " + alignment.basis;
    caption += numbers;
    std::string process = alignment.enhancement;
    if (!alignment.resampler.empty()) {
        process += process.empty() ? "" : ", ";
        process += alignment.resampler;
        // Keeps the caption from reading "resampler resampler" when the recorded text already ends
        // in that word.
        if (alignment.resampler.find("resampler") == std::string::npos) {
            process += " resampler";
        }
    }
    if (!process.empty()) {
        caption += " (" + process + ")";
    }
    return caption;
}

} // namespace

// The axis top is held at no less than twice the 20 Hz bottom, so the axis keeps a positive range
// when the rate is zero or very low.
CompareView::CompareView(const ComparePair& pair)
    : pair_(pair), axis_{kAxisLowHz, std::max(pair.rate / 2.0, 2.0 * kAxisLowHz), kAxisRows},
      localSummaries_(pair.lanes.size()) {
    for (std::size_t i = 0; i < pair.lanes.size(); ++i) {
        if (!pair.lanes[i].waveform) {
            localSummaries_[i].emplace(samplesOf(pair.lanes[i]), pair.lanes[i].channels);
        }
    }
}

const WaveformSummary& CompareView::summaryOf(std::size_t lane) const {
    const std::optional<WaveformSummary>& own = pair_.lanes[lane].waveform;
    return own ? *own : *localSummaries_[lane];
}

SpectrogramTile CompareView::computeTile(const TileKey& key) const {
    const auto& [lane, level, index] = key;
    const Lane& audio = pair_.lanes[lane];
    // The tile starts at frame index * 256 * 2^level; the shift does the power-of-two multiply.
    return computeSpectrogram(samplesOf(audio), audio.channels, pair_.rate, (index * kTileColumns) << level,
                              std::ldexp(1.0, level), kTileColumns, axis_, &summaryOf(lane));
}

void CompareView::fetchTile(const TileKey& key, SpectrogramTile* tile) {
    std::unique_lock lock(mutex_);
    // Rechecks after each wake, because the tile another thread finished may already have been
    // evicted; in that case this thread computes it itself.
    for (;;) {
        if (const auto found = tiles_.find(key); found != tiles_.end()) {
            if (tile != nullptr) {
                *tile = found->second;
            }
            return;
        }
        if (!pendingTiles_.contains(key)) {
            break;
        }
        tileDone_.wait(lock);
    }
    pendingTiles_.insert(key);
    // The computation runs unlocked so other threads can read the cache or compute other keys
    // meanwhile. The pending mark keeps a second thread from computing this key.
    lock.unlock();
    SpectrogramTile computed = computeTile(key);
    lock.lock();
    pendingTiles_.erase(key);
    if (tile != nullptr) {
        *tile = computed;
    }
    tileBytes_ += computed.levels.size() * sizeof(float);
    tiles_.emplace(key, std::move(computed));
    tileOrder_.push_back(key);
    // Eviction goes by insertion order, not by use. The newest tile always stays, even when it
    // alone exceeds the budget.
    while (tileBytes_ > kTileCacheBytes && tileOrder_.size() > 1) {
        const auto oldest = tiles_.find(tileOrder_.front());
        tileBytes_ -= oldest->second.levels.size() * sizeof(float);
        tiles_.erase(oldest);
        tileOrder_.pop_front();
    }
    tileDone_.notify_all();
}

void CompareView::fillTiles(const std::vector<TileKey>& keys) {
    std::vector<TileKey> absent;
    {
        std::lock_guard lock(mutex_);
        // Keys pending in another thread are skipped here; a later fetchTile waits for them
        // instead.
        std::copy_if(keys.begin(), keys.end(), std::back_inserter(absent), [this](const TileKey& key) {
            return !tiles_.contains(key) && !pendingTiles_.contains(key);
        });
    }
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
        // Each thread claims the next unclaimed index from the shared counter until the list runs
        // out, so no key is fetched twice.
        for (std::size_t i = next++; i < absent.size(); i = next++) {
            fetchTile(absent[i], nullptr);
        }
    };
    // A single key gains nothing from a second thread.
    if (absent.size() > 1) {
        std::thread helper(work);
        work();
        helper.join();
    } else {
        work();
    }
}

ComparePicture CompareView::picture(double fromSeconds, double toSeconds, std::uint32_t columns) {
    ComparePicture picture;
    picture.fromSeconds = fromSeconds;
    picture.toSeconds = toSeconds;
    picture.axis = axis_;
    picture.caption = captionOf(pair_.alignment);
    // Without a positive frame rate, no source time maps to a frame, so the lanes carry only their
    // titles.
    const bool timed = !pair_.lanes.empty() && pair_.framesPerSourceSecond() > 0.0;
    if (timed) {
        picture.startSeconds = pair_.fromSeconds;
        picture.endSeconds = pair_.secondsAt(static_cast<double>(pair_.lanes[0].frames()));
    }
    for (const Lane& lane : pair_.lanes) {
        picture.lanes.push_back({lane.title, {}, {}, {}});
    }
    if (columns == 0 || !timed || !(toSeconds > fromSeconds)) {
        return picture;
    }
    // Every lane is at the common rate, so one frame grid serves them all; a span before the start of the
    // lanes is drawn from their start.
    const double framesPerColumn = (toSeconds - fromSeconds) * pair_.framesPerSourceSecond() / columns;
    const auto firstFrame =
        static_cast<std::uint64_t>(std::llround(std::max(0.0, pair_.frameAt(fromSeconds))));
    // E.g. 10 s over 1000 columns at 48 kHz with ratio 1 is 480 frames per column, which gives
    // level 9.
    const int level = levelFor(framesPerColumn);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sources(columns);
    for (std::uint32_t c = 0; c < columns; ++c) {
        sources[c] =
            tileColumnsOf(static_cast<double>(firstFrame) + c * framesPerColumn, framesPerColumn, level);
    }
    // Columns advance in frame order, so the first column's first tile column and the last
    // column's last tile column bound every tile needed.
    const std::uint64_t firstTile = sources.front().first / kTileColumns;
    const std::uint64_t lastTile = sources.back().second / kTileColumns;
    std::vector<TileKey> keys;
    for (std::size_t lane = 0; lane < pair_.lanes.size(); ++lane) {
        for (std::uint64_t t = firstTile; t <= lastTile; ++t) {
            keys.emplace_back(lane, level, t);
        }
    }
    fillTiles(keys);

    const auto endFrame = firstFrame + static_cast<std::uint64_t>(std::llround(columns * framesPerColumn));
    const std::uint32_t rows = axis_.rows;
    // The vector is reused for every lane; each lane's loop overwrites every slot before any is
    // read.
    std::vector<SpectrogramTile> tiles(lastTile - firstTile + 1);
    for (std::size_t lane = 0; lane < pair_.lanes.size(); ++lane) {
        const WaveformSummary& summary = summaryOf(lane);
        LanePicture& out = picture.lanes[lane];
        for (std::uint32_t channel = 0; channel < pair_.lanes[lane].channels; ++channel) {
            out.waveform.push_back(summary.columns(channel, firstFrame, framesPerColumn, columns));
        }
        out.levels = summary.levels(firstFrame, endFrame);
        for (std::uint64_t t = firstTile; t <= lastTile; ++t) {
            // A tile evicted since fillTiles ran is recomputed here, so every copy is filled.
            fetchTile({lane, level, t}, &tiles[t - firstTile]);
        }
        // Columns start at the floor, so the maxima below raise them from it.
        out.spectrogram = {firstFrame, framesPerColumn, columns, rows,
                           std::vector<float>(std::size_t(columns) * rows, kSpectrogramFloorDb)};
        for (std::uint32_t c = 0; c < columns; ++c) {
            float* column = out.spectrogram.levels.data() + std::size_t(c) * rows;
            // A picture column wider than a tile column keeps, for each row, the loudest value
            // among the tile columns it spans.
            for (std::uint64_t g = sources[c].first; g <= sources[c].second; ++g) {
                const float* from =
                    tiles[g / kTileColumns - firstTile].levels.data() + (g % kTileColumns) * rows;
                std::transform(column, column + rows, from, column,
                               [](float a, float b) { return std::max(a, b); });
            }
        }
    }
    return picture;
}

void CompareView::prepare(std::uint32_t columns) {
    if (pair_.lanes.empty() || columns == 0 || !(pair_.rate > 0.0)) {
        return;
    }
    // The same span and arithmetic as picture() of the whole pair, so that it finds these tiles.
    const double framesPerColumn = static_cast<double>(pair_.lanes[0].frames()) / columns;
    const int level = levelFor(framesPerColumn);
    const std::uint64_t firstTile = tileColumnsOf(0.0, framesPerColumn, level).first / kTileColumns;
    const std::uint64_t lastTile =
        tileColumnsOf((columns - 1) * framesPerColumn, framesPerColumn, level).second / kTileColumns;
    std::vector<TileKey> keys;
    // Tile-major order makes the two threads finish the start of every lane before moving on to
    // later tiles.
    for (std::uint64_t t = firstTile; t <= lastTile; ++t) {
        for (std::size_t lane = 0; lane < pair_.lanes.size(); ++lane) {
            keys.emplace_back(lane, level, t);
        }
    }
    fillTiles(keys);
}

} // namespace aurelith
