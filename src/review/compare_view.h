#pragma once
// What the Compare view draws for a span of an aligned pair at a width in pixels: per lane the waveform
// columns, the spectrogram columns and the levels over the span. Spectrogram tiles are computed once per
// zoom level and kept, so scrolling and switching lanes redraw from memory.

#include "review/compare_pair.h"
#include "review/spectrogram.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace aurelith {

/// One lane's picture over the span: waveform columns per channel, spectrogram columns, and its levels.
struct LanePicture {
    std::string title;
    std::vector<std::vector<OverviewColumn>> waveform;
    SpectrogramTile spectrogram;
    SpanLevels levels;
};

/// Everything a drawing of the view needs, in source seconds; the playhead and the selection are drawn when
/// set.
struct ComparePicture {
    double fromSeconds = 0.0;
    double toSeconds = 0.0;
    // Where the pair's lanes start and end.
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    FrequencyAxis axis;
    std::vector<LanePicture> lanes;
    std::optional<double> playheadSeconds;
    std::optional<std::pair<double, double>> selectionSeconds;
    // One line under the lanes: the files and the alignment used.
    std::string caption;
};

/// The tiles of one pair, by zoom level; thread-safe, so a background thread may fill them ahead.
class CompareView {
public:
    /// A view of pair, which must outlive it.
    explicit CompareView(const ComparePair& pair);
    /// The picture of [fromSeconds, toSeconds) of source time at columns pixels wide.
    ComparePicture picture(double fromSeconds, double toSeconds, std::uint32_t columns);
    /// Computes the tiles of the whole pair at columns pixels wide, so that the first picture is drawn at
    /// once.
    void prepare(std::uint32_t columns);

private:
    // Lane, zoom level (frames per column as a power of two), tile index.
    using TileKey = std::tuple<std::size_t, int, std::uint64_t>;

    const WaveformSummary& summaryOf(std::size_t lane) const;
    SpectrogramTile computeTile(const TileKey& key) const;
    // The tile of key from the cache, computing it (or waiting for the thread that is) when absent; copied
    // into tile when given.
    void fetchTile(const TileKey& key, SpectrogramTile* tile);
    // Computes the absent tiles of keys on two threads.
    void fillTiles(const std::vector<TileKey>& keys);

    const ComparePair& pair_;
    FrequencyAxis axis_;
    // Summaries of the lanes that came without one.
    std::vector<std::optional<WaveformSummary>> localSummaries_;
    std::mutex mutex_;
    std::condition_variable tileDone_;
    std::map<TileKey, SpectrogramTile> tiles_;
    // Cached tiles oldest first, their bytes, and the tiles some thread is computing.
    std::deque<TileKey> tileOrder_;
    std::size_t tileBytes_ = 0;
    std::set<TileKey> pendingTiles_;
};

} // namespace aurelith
