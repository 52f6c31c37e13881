/*
 * Draws the response plot onto a white RGB32 image, with a log frequency axis from 10 Hz to the
 * highest half-rate among the curves and a magnitude panel above a phase panel. drawResponse first
 * sizes the margins from the default font's metrics. It then flows the legend into rows, whose
 * height sets the top margin, splits the remaining height 60 to 40 between the panels and asks
 * magnitudeScale for the dB range. Next it paints the grids and value labels, each curve with its
 * legend entry, the frames, and last the frequency labels and axis titles.
 */
#include "plots/response_drawing.h"

#include "plots/plot_scales.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace aurelith {

namespace {

// Left end of the log axis, and points below it are not plotted. highestHz falls back to 22050 Hz
// unless the top is more than twice this, so the axis always spans more than an octave.
constexpr double kLowestHz = 10.0;
// Length of the tick marks under the phase panel. The left margin also reserves it between the
// value labels and the panel.
constexpr int kTickLength = 4;
// Width of a legend entry's line sample. legendRows and the legend drawing in drawResponse both
// add it, so each entry lands where its width was measured.
constexpr int kSwatchWidth = 22;
// Magnitude is what a reader looks at first and spans the wider range, so it gets the taller panel.
constexpr double kMagnitudeShare = 0.6;
// A deep null says nothing about a chain's shape; below this much under the peak the curve leaves the panel
// rather than squashing everything above it into a few pixels.
constexpr double kDeepestShownDb = 120.0;

// The dB range and gridline spacing of the magnitude panel. The defaults, -12 to 12 dB in 6 dB
// steps, are what magnitudeScale returns when no curve has a finite point on the axis.
struct MagnitudeScale {
    double low = -12.0;
    double high = 12.0;
    double step = 6.0;
};

// Whole rates print without decimals, so 44100 reads "44100". Other rates keep up to eight
// significant digits, so 22050.5 stays "22050.5".
QString rateText(double rate) {
    return rate == std::floor(rate) ? QString::number(static_cast<qlonglong>(rate))
                                    : QString::number(rate, 'g', 8);
}

// The text of a legend entry, such as "Chain @ 48000 Hz". Its measured width decides both the row
// flow and each entry's x.
QString legendText(const ResponseCurve& curve) {
    return QStringLiteral("%1 @ %2 Hz").arg(QString::fromStdString(curve.title), rateText(curve.rate));
}

// Half the highest rate among the curves: rates of 44100 and 96000 Hz give 48000 Hz. An empty
// list, or a top of 20 Hz or less, uses 22050 Hz instead, so the log axis still has a usable span.
double highestHz(const std::vector<ResponseCurve>& curves) {
    double highest = 0.0;
    for (const ResponseCurve& curve : curves) {
        highest = std::max(highest, curve.rate / 2.0);
    }
    return highest > 2.0 * kLowestHz ? highest : 22050.0;
}

// Widths of the legend's entries flowed into rows no wider than width; the row of each entry.
std::vector<int> legendRows(const std::vector<ResponseCurve>& curves, const QFontMetrics& fm, int pad,
                            int width) {
    std::vector<int> rows;
    int row = 0;
    int x = 0;
    for (const ResponseCurve& curve : curves) {
        const int entry = kSwatchWidth + pad + fm.horizontalAdvance(legendText(curve));
        // An entry wraps only when it is not first in its row, so an entry wider than width keeps
        // a row to itself instead of leaving an empty row. With width 300, pad 4 and entries 120
        // wide, the second entry ends at 252 and fits, but the third would end at 384, so it
        // starts row 1.
        if (x > 0 && x + entry > width) {
            ++row;
            x = 0;
        }
        rows.push_back(row);
        // Three pads separate an entry from the next, and drawResponse adds the same spacing when
        // it places entries.
        x += entry + 3 * pad;
    }
    return rows;
}

// Only finite dB values at frequencies on the axis count, so a -inf null or a point past the axis
// end cannot stretch the range.
MagnitudeScale magnitudeScale(const std::vector<ResponseCurve>& curves, double highHz, int panelHeight,
                              int line) {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const ResponseCurve& curve : curves) {
        for (const ResponsePoint& point : curve.points) {
            if (point.frequency >= kLowestHz && point.frequency <= highHz &&
                std::isfinite(point.magnitudeDb)) {
                low = std::min(low, point.magnitudeDb);
                high = std::max(high, point.magnitudeDb);
            }
        }
    }
    // When no point was counted, low is still +inf and high is still -inf, so this test fails and
    // the defaults are returned.
    if (!(high >= low)) {
        return {};
    }
    // A dB of room at each end keeps a flat curve off the panel's frame.
    low = std::max(low, high - kDeepestShownDb) - 1.0;
    high += 1.0;
    // A span under 12 dB is widened to 12 dB around its middle. Trace: -3 to 0.5 dB becomes -4 to
    // 1.5 with the margin, then -7.25 to 4.75, and 6 dB steps round that out to -12 to 6, three
    // intervals.
    if (high - low < 12.0) {
        const double middle = (high + low) / 2.0;
        low = middle - 6.0;
        high = middle + 6.0;
    }
    // Steps of 6 dB (a doubling of amplitude) for narrow ranges, of 10 dB for wide ones, widened until
    // the gridlines leave room for their labels.
    const int most = std::max(2, static_cast<int>(panelHeight / (1.6 * line)));
    constexpr std::array<double, 4> narrow{6.0, 12.0, 24.0, 48.0};
    constexpr std::array<double, 4> wide{10.0, 20.0, 30.0, 60.0};
    // Spans up to 48 dB use the 6 dB family and wider spans use the 10 dB family. most is the
    // number of intervals that fit with labels at least 1.6 lines apart, and it is never under 2.
    const std::array<double, 4>& steps = high - low <= 48.0 ? narrow : wide;
    MagnitudeScale scale;
    // Each step rounds the range outward to its multiples. The first step giving no more than most
    // intervals wins; if none does, the largest step (48 or 60 dB) is kept anyway.
    for (const double step : steps) {
        scale = {std::floor(low / step) * step, std::ceil(high / step) * step, step};
        if ((scale.high - scale.low) / step <= most) {
            break;
        }
    }
    return scale;
}

void drawVerticalTitle(QPainter& painter, const QFontMetrics& fm, int left, const QRect& panel,
                       const QString& text) {
    // A quarter turn anticlockwise about the panel's vertical middle makes the text read upward in
    // a band one line wide starting at left. The text is centred on the panel and elided when it
    // is longer than the panel is tall. save and restore keep the transform out of later drawing.
    painter.save();
    painter.translate(left, panel.top() + panel.height() / 2.0);
    painter.rotate(-90.0);
    painter.drawText(QRect(-panel.height() / 2, 0, panel.height(), fm.height()), Qt::AlignCenter,
                     fm.elidedText(text, Qt::ElideRight, panel.height()));
    painter.restore();
}

// Labels of a vertical axis: right-aligned against the panel, kept inside the image at its top and bottom.
void drawValueLabel(QPainter& painter, const QFontMetrics& fm, const QRect& panel, int y, int imageHeight,
                    const QString& text) {
    // The clamp stops a label centred on a gridline at the panel's top or bottom from being cut
    // off by the image edge. The label box ends two pixels before the tick.
    const int top = std::clamp(y - fm.height() / 2, 0, imageHeight - fm.height());
    painter.drawText(QRect(0, top, panel.left() - kTickLength - 2, fm.height()),
                     Qt::AlignRight | Qt::AlignVCenter, text);
}

} // namespace

QImage drawResponse(const std::vector<ResponseCurve>& curves, QSize size) {
    // An empty size returns a null QImage, and nothing is drawn.
    if (size.isEmpty()) {
        return {};
    }
    QImage image(size, QImage::Format_RGB32);
    image.fill(kPlotBackground);
    // A default-constructed font, so every margin below follows the application's default font
    // size.
    const QFont font;
    const QFontMetrics fm(font);
    const int line = fm.height();
    const int pad = std::max(4, line / 3);
    const double highHz = highestHz(curves);

    const QString nyquistLabel = frequencyLabel(highHz, false);
    // The left margin, from the outside in: pad, the rotated axis title one line wide, pad, room
    // for the widest value label taken as "-000", the tick and a two-pixel gap.
    const int left = pad + line + pad + fm.horizontalAdvance(QStringLiteral("-000")) + kTickLength + 2;
    // The right margin keeps half the Nyquist label clear, because that label is centred on the
    // right edge. left + 1 keeps width positive on a narrow image.
    const int right =
        std::max(left + 1, size.width() - pad - std::max(pad, fm.horizontalAdvance(nyquistLabel) / 2 + 1));
    const int width = right - left;
    const std::vector<int> rows = legendRows(curves, fm, pad, width);
    const int legendLines = rows.empty() ? 0 : rows.back() + 1;
    // Value labels are centred on their gridlines, so half a line sticks out at each panel's top and bottom:
    // the margins and the gap between the panels leave room for it.
    const int top = std::max(pad + line / 2, pad + legendLines * line + (legendLines > 0 ? pad : 0));
    const int labelGap = line / 2 + 2;
    // From the bottom up: pad, the axis title, half a pad, the frequency labels, then labelGap,
    // which clears the half line of the lowest phase label.
    const int bottom = size.height() - pad - line - pad / 2 - line - labelGap;
    const int gap = line + pad;
    // The gap between the panels is taken off first. On a very small image the rest clamps to zero
    // rather than going negative.
    const int total = std::max(0, bottom - top - gap);
    // Magnitude gets 60 percent, rounded, and phase gets the remainder: 400 pixels split into 240
    // and 160.
    const int magnitudeHeight = static_cast<int>(std::lround(total * kMagnitudeShare));
    const QRect magnitude(left, top, width, magnitudeHeight);
    const QRect phase(left, top + magnitudeHeight + gap, width, total - magnitudeHeight);
    const MagnitudeScale scale = magnitudeScale(curves, highHz, magnitude.height(), line);

    // 10 Hz maps to left and highHz to left + width. On a 10 Hz to 10 kHz axis, 100 Hz lies a
    // third of the way across.
    const auto xOf = [&](double hz) { return left + width * logFraction(hz, kLowestHz, highHz); };
    const auto magnitudeY = [&](double db) {
        // scale.high sits at the panel's top and scale.low at its bottom. On -12 to 6 dB in a
        // panel 240 pixels tall, 0 dB lies 80 pixels down.
        return magnitude.top() + (scale.high - db) / (scale.high - scale.low) * magnitude.height();
    };
    const auto phaseY = [&](double degrees) {
        // +180 degrees is at the top, -180 at the bottom and 0 in the middle.
        return phase.top() + (180.0 - degrees) / 360.0 * phase.height();
    };

    QPainter painter(&image);
    painter.setFont(font);
    painter.fillRect(magnitude, QColor(kPlotPanel));
    painter.fillRect(phase, QColor(kPlotPanel));

    // Frequency gridlines in both panels: decades stronger than the multiples between them.
    for (double decade = kLowestHz; decade <= highHz; decade *= 10.0) {
        // Lines fall at 10, 20, ... 90, 100, 200 and so on, stopping short of highHz at the right
        // edge. The first multiple of each decade is drawn as the stronger line.
        for (int multiple = 1; multiple < 10 && decade * multiple < highHz; ++multiple) {
            const int x = static_cast<int>(std::lround(xOf(decade * multiple)));
            painter.setPen(QColor(multiple == 1 ? kPlotMajorGrid : kPlotGrid));
            painter.drawLine(x, magnitude.top(), x, magnitude.bottom());
            painter.drawLine(x, phase.top(), x, phase.bottom());
        }
    }

    // The 1e-9 slack keeps the top gridline despite rounding in the repeated additions. The 0 dB
    // line takes the frame colour.
    for (double db = scale.low; db <= scale.high + 1e-9; db += scale.step) {
        const int y = static_cast<int>(std::lround(magnitudeY(db)));
        painter.setPen(QColor(std::abs(db) < 1e-9 ? kPlotFrame : kPlotMajorGrid));
        painter.drawLine(magnitude.left(), y, magnitude.right(), y);
        painter.setPen(QColor(kPlotInk));
        drawValueLabel(painter, fm, magnitude, y, size.height(), QString::number(db, 'f', 0));
    }
    // Phase always spans a full turn, with gridlines every quarter turn and 0 in the frame colour.
    for (int degrees = -180; degrees <= 180; degrees += 90) {
        const int y = static_cast<int>(std::lround(phaseY(degrees)));
        painter.setPen(QColor(degrees == 0 ? kPlotFrame : kPlotMajorGrid));
        painter.drawLine(phase.left(), y, phase.right(), y);
        painter.setPen(QColor(kPlotInk));
        drawValueLabel(painter, fm, phase, y, size.height(), QString::number(degrees));
    }

    // Smoothing is on only for the curves and legend swatches. Grids and frames are drawn with it
    // off, so their one-pixel lines stay sharp.
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t i = 0; i < curves.size(); ++i) {
        QPainterPath magnitudePath;
        QPainterPath phasePath;
        bool magnitudeOpen = false;
        bool phaseOpen = false;
        double lastPhase = 0.0;
        for (const ResponsePoint& point : curves[i].points) {
            // Points off the axis are skipped without closing the path. The slack admits a point
            // computed at the Nyquist frequency itself.
            if (!(point.frequency >= kLowestHz && point.frequency <= highHz * (1.0 + 1e-9))) {
                continue;
            }
            const double x = xOf(point.frequency);
            // A non-finite dB, such as -inf at an exact null, ends the subpath. The next finite
            // point then starts a new subpath instead of joining across the gap.
            if (std::isfinite(point.magnitudeDb)) {
                const QPointF at(x, magnitudeY(point.magnitudeDb));
                magnitudeOpen ? magnitudePath.lineTo(at) : magnitudePath.moveTo(at);
                magnitudeOpen = true;
            } else {
                magnitudeOpen = false;
            }
            // The phase is wrapped: a jump of more than half a turn is the wrap, not the response, and is
            // left as a gap instead of a vertical stroke across the panel.
            if (std::isfinite(point.phaseDegrees)) {
                // The clamp only limits where the point is drawn. Continuity is judged on the
                // unclamped values, so 170 followed by -175 degrees, a jump of 345, starts a new
                // subpath.
                const QPointF at(x, phaseY(std::clamp(point.phaseDegrees, -180.0, 180.0)));
                const bool continues = phaseOpen && std::abs(point.phaseDegrees - lastPhase) <= 180.0;
                continues ? phasePath.lineTo(at) : phasePath.moveTo(at);
                phaseOpen = true;
                lastPhase = point.phaseDegrees;
            } else {
                phaseOpen = false;
            }
        }
        const QPen pen(QColor(seriesColour(i)), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Clipping to each panel keeps a curve that runs past the chosen dB range from drawing
        // over the margins or the other panel. Clipping is switched off before the legend is
        // drawn.
        painter.setClipRect(magnitude);
        painter.drawPath(magnitudePath);
        painter.setClipRect(phase);
        painter.drawPath(phasePath);
        painter.setClipping(false);

        // The entry's x is the sum of the widths of earlier entries in the same row. It uses the
        // same formula and spacing as legendRows, so a change to one must be made in the other
        // too.
        const int row = rows[i];
        int x = left;
        for (std::size_t j = 0; j < i; ++j) {
            if (rows[j] == row) {
                x += kSwatchWidth + pad + fm.horizontalAdvance(legendText(curves[j])) + 3 * pad;
            }
        }
        // Legend rows start one pad below the image top, inside the top margin reserved for them.
        // The swatch is drawn with the curve's own pen.
        const int y = pad + row * line;
        painter.drawLine(QPointF(x, y + line / 2.0), QPointF(x + kSwatchWidth, y + line / 2.0));
        painter.setPen(QColor(kPlotInk));
        // The text box reaches the plot's right edge, the width legendRows flowed the rows to.
        painter.drawText(QRect(x + kSwatchWidth + pad, y, right - x, line), Qt::AlignLeft | Qt::AlignVCenter,
                         legendText(curves[i]));
    }
    painter.setRenderHint(QPainter::Antialiasing, false);

    painter.setPen(QColor(kPlotFrame));
    painter.setBrush(Qt::NoBrush);
    // Shrinking the rectangle by one pixel keeps the one-pixel outline on the panel's own last row
    // and column.
    painter.drawRect(magnitude.adjusted(0, 0, -1, -1));
    painter.drawRect(phase.adjusted(0, 0, -1, -1));

    // Frequency labels under the phase panel: the Nyquist frequency at the right end first, so that a decade
    // too close to it gives way.
    const int labelTop = phase.bottom() + 1 + labelGap;
    // A label box centred on hz's x, moved back inside the image when it would cross either edge.
    const auto labelRect = [&](double hz, const QString& text) {
        const int w = fm.horizontalAdvance(text);
        const int x = static_cast<int>(std::lround(xOf(hz))) - w / 2;
        return QRect(std::clamp(x, 0, std::max(0, size.width() - w)), labelTop, w, line);
    };
    // The Nyquist label is placed first so the decade labels can be tested against it. Its tick
    // sits on the panel's right edge.
    const QRect nyquistRect = labelRect(highHz, nyquistLabel);
    painter.setPen(QColor(kPlotFrame));
    painter.drawLine(phase.right(), phase.bottom() + 1, phase.right(), phase.bottom() + kTickLength);
    painter.setPen(QColor(kPlotInk));
    painter.drawText(nyquistRect, Qt::AlignCenter, nyquistLabel);
    int lastRight = std::numeric_limits<int>::min();
    for (double decade = kLowestHz; decade < highHz; decade *= 10.0) {
        const int x = static_cast<int>(std::lround(xOf(decade)));
        painter.setPen(QColor(kPlotFrame));
        painter.drawLine(x, phase.bottom() + 1, x, phase.bottom() + kTickLength);
        const QString text = frequencyLabel(decade, false);
        const QRect rect = labelRect(decade, text);
        // A decade label is skipped when it would come within a pad of the label before it or of
        // the Nyquist label, but its tick stays. With highHz 22050, a crowded 10k label gives way
        // to 22.05k.
        if (rect.left() < lastRight + pad || rect.right() + pad >= nyquistRect.left()) {
            continue;
        }
        painter.setPen(QColor(kPlotInk));
        painter.drawText(rect, Qt::AlignCenter, text);
        lastRight = rect.right();
    }
    // The axis title goes one line and half a pad below the frequency labels, inside the bottom
    // margin.
    painter.drawText(QRect(left, labelTop + line + pad / 2, width, line), Qt::AlignCenter,
                     fm.elidedText(QStringLiteral("Frequency (Hz)"), Qt::ElideRight, width));
    // Both titles are rotated into the band at x = pad that the left margin reserved.
    drawVerticalTitle(painter, fm, pad, magnitude, QStringLiteral("Magnitude (dB)"));
    drawVerticalTitle(painter, fm, pad, phase, QStringLiteral("Phase (°)"));
    return image;
}

} // namespace aurelith
