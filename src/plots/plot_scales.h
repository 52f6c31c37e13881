#pragma once
// What the Compare picture and the response plot share: the light theme's colours, the spectrogram's colour
// map, round steps for axis ticks and the log-frequency axis with its labels.

#include <QColor>
#include <QString>

#include <cstddef>

namespace aurelith {

/// The colours of the light theme both drawings use.
inline constexpr QRgb kPlotBackground = qRgb(255, 255, 255);
inline constexpr QRgb kPlotInk = qRgb(28, 30, 34);
inline constexpr QRgb kPlotMutedInk = qRgb(80, 84, 92);
inline constexpr QRgb kPlotFrame = qRgb(150, 154, 162);
inline constexpr QRgb kPlotGrid = qRgb(222, 225, 230);
inline constexpr QRgb kPlotMajorGrid = qRgb(196, 200, 208);
inline constexpr QRgb kPlotPanel = qRgb(247, 248, 250);

/// The spectrogram colour of fraction (0 the floor, 1 the ceiling, clamped), on a dark-to-bright perceptual
/// ramp so that a louder level always reads brighter.
QRgb spectrogramColour(double fraction);

/// A curve colour per index, distinct from each other and readable on the light background.
QRgb seriesColour(std::size_t index);

/// The smallest of 1, 2 and 5 times a power of ten that is at least minimum (positive).
double niceStep(double minimum);

/// Where hz lies on a log axis from lowHz to highHz, as a fraction (0 at lowHz, 1 at highHz).
double logFraction(double hz, double lowHz, double highHz);

/// hz as an axis label: "100", "1k", "22.05k", or with units "100 Hz", "1 kHz", "22.05 kHz".
QString frequencyLabel(double hz, bool withUnit);

} // namespace aurelith
