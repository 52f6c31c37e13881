#pragma once
// The Compare picture drawn with QPainter on a QImage: a time ruler, then per lane its title and levels, the
// waveform and the spectrogram, a dB colour legend and the caption. The window draws the same picture as
// the command line's PNG, and maps mouse positions with the same layout.

#include "review/compare_view.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <vector>

namespace aurelith {

/// Where each part of a Compare picture of a size lies.
struct CompareLayout {
    QRect ruler;
    // Per lane: the whole lane, its waveform band and its spectrogram band (same left and right edges).
    std::vector<QRect> lanes;
    std::vector<QRect> waveforms;
    std::vector<QRect> spectrograms;
    QRect legend;
    QRect caption;

    /// The source time at x within the plotted width of picture.
    double secondsAt(const ComparePicture& picture, int x) const;
    /// The x of a source time within the plotted width of picture.
    int xAt(const ComparePicture& picture, double seconds) const;
    /// The plotted width in pixels: the columns a picture of this layout should have.
    int plotWidth() const;
};

/// The layout of a picture with lanes lanes at size.
CompareLayout compareLayout(std::size_t lanes, QSize size);

/// Draws picture at size.
QImage drawCompare(const ComparePicture& picture, QSize size);

} // namespace aurelith
