#include "plots/plot_scales.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace aurelith {

namespace {

// An inferno-like ramp from near black through purple, red and orange to pale yellow: its lightness rises
// evenly, so equal steps in dB look like equal steps, and it reads the same to most colour-blind eyes.
constexpr std::array<QRgb, 11> kSpectrogramAnchors = {
    qRgb(0, 0, 4),      qRgb(22, 11, 57),   qRgb(66, 10, 104),   qRgb(106, 23, 110),
    qRgb(147, 38, 103), qRgb(188, 55, 84),  qRgb(221, 81, 58),   qRgb(243, 120, 25),
    qRgb(252, 165, 10), qRgb(246, 215, 70), qRgb(252, 255, 164),
};

constexpr std::array<QRgb, 8> kSeriesColours = {
    qRgb(31, 119, 180),  qRgb(230, 110, 10), qRgb(44, 160, 44),   qRgb(214, 39, 40),
    qRgb(148, 103, 189), qRgb(140, 86, 75),  qRgb(227, 119, 194), qRgb(23, 160, 175),
};

int mix(int from, int to, double t) {
    return static_cast<int>(std::lround(from + (to - from) * t));
}

// Up to four significant digits without trailing zeros: 22050 Hz reads "22.05", 11025 Hz "11.03".
QString shortNumber(double value) {
    return QString::number(value, 'g', 4);
}

} // namespace

QRgb spectrogramColour(double fraction) {
    if (!(fraction > 0.0)) {
        return kSpectrogramAnchors.front();
    }
    if (fraction >= 1.0) {
        return kSpectrogramAnchors.back();
    }
    const double position = fraction * static_cast<double>(kSpectrogramAnchors.size() - 1);
    const auto index = static_cast<std::size_t>(position);
    const double t = position - static_cast<double>(index);
    const QRgb a = kSpectrogramAnchors[index];
    const QRgb b = kSpectrogramAnchors[index + 1];
    return qRgb(mix(qRed(a), qRed(b), t), mix(qGreen(a), qGreen(b), t), mix(qBlue(a), qBlue(b), t));
}

QRgb seriesColour(std::size_t index) {
    return kSeriesColours[index % kSeriesColours.size()];
}

double niceStep(double minimum) {
    const double decade = std::pow(10.0, std::floor(std::log10(minimum)));
    for (const double mantissa : {1.0, 2.0, 5.0}) {
        // A hair of tolerance keeps an exact 0.2 from rounding up to 0.5 through the power's error.
        if (mantissa * decade >= minimum * (1.0 - 1e-9)) {
            return mantissa * decade;
        }
    }
    return 10.0 * decade;
}

double logFraction(double hz, double lowHz, double highHz) {
    return std::log(hz / lowHz) / std::log(highHz / lowHz);
}

QString frequencyLabel(double hz, bool withUnit) {
    if (hz >= 1000.0) {
        return shortNumber(hz / 1000.0) + (withUnit ? QStringLiteral(" kHz") : QStringLiteral("k"));
    }
    return shortNumber(hz) + (withUnit ? QStringLiteral(" Hz") : QString());
}

} // namespace aurelith
