/*
 * Renders a comparison picture to an image: a time ruler along the top, one lane per picture lane
 * with a header, a waveform band and a spectrogram band, a dBFS colour legend at the right, and a
 * caption along the bottom. compareLayout derives every rectangle from the default font's metrics.
 * drawCompare builds that layout, picks the ruler ticks once, passes their x positions to each
 * waveform as grid lines, and then paints the lanes, the legend, the selection and the playhead in
 * that order, so the overlays cover every band. CompareLayout's xAt and secondsAt map between time
 * and pixel columns across the ruler's width. The waveform and the spectrogram both merge source
 * columns per pixel by taking extremes.
 */
#include "plots/compare_drawing.h"

#include "plots/plot_scales.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace aurelith {

namespace {

// Spacing follows the font, so that a larger application font enlarges margins and headers with it.
struct Metrics {
    // pad is a third of the line height, but at least 4 pixels.
    explicit Metrics(const QFont& font) : fm(font), line(fm.height()), pad(std::max(4, fm.height() / 3)) {}
    QFontMetrics fm;
    int line;
    int pad;
};

constexpr int kTickLength = 5;
constexpr int kMinorTickLength = 3;
constexpr int kLegendBarWidth = 12;
constexpr int kBandGap = 3;
// The waveform needs less height than the spectrogram to read: it shows one level per column, the
// spectrogram a whole frequency axis.
constexpr double kWaveformShare = 0.38;
// Levels at or below this show as -inf in a lane header.
constexpr double kSilentDb = -199.5;

using ColourTable = std::array<QRgb, 256>;

// Samples spectrogramColour at 256 evenly spaced fractions from 0 to 1, so entry 0 is the floor
// colour and entry 255 the ceiling colour.
ColourTable colourTable() {
    ColourTable table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = spectrogramColour(static_cast<double>(i) / static_cast<double>(table.size() - 1));
    }
    return table;
}

QRgb levelColour(const ColourTable& table, float db) {
    constexpr float range = kSpectrogramCeilingDb - kSpectrogramFloorDb;
    // Written as a negated test so that NaN and -infinity also take the floor colour.
    if (!(db > kSpectrogramFloorDb)) {
        return table.front();
    }
    if (db >= kSpectrogramCeilingDb) {
        return table.back();
    }
    // A level halfway between floor and ceiling gives 0.5 × 255 = 127.5, which rounds to entry
    // 128.
    const auto index = std::lround((db - kSpectrogramFloorDb) / range * static_cast<float>(table.size() - 1));
    return table[static_cast<std::size_t>(index)];
}

int leftMargin(const Metrics& m) {
    // Wide enough for the widest frequency label plus a tick, with padding on both sides.
    return m.pad + m.fm.horizontalAdvance(QStringLiteral("100 kHz")) + kTickLength + m.pad;
}

int rightMargin(const Metrics& m) {
    // Room for the wider of a number label and the part of the dBFS heading that reaches past the
    // bar and its ticks.
    const int labels =
        std::max(m.fm.horizontalAdvance(QStringLiteral("-120")),
                 m.fm.horizontalAdvance(QStringLiteral("dBFS")) - kLegendBarWidth - kTickLength);
    return 2 * m.pad + kLegendBarWidth + kTickLength + 2 + labels + m.pad;
}

// The columns [begin, end) of count that fall in pixel x of width: merged when there are more columns than
// pixels, so that a one-column event is never skipped, and repeated when there are fewer.
std::pair<std::size_t, std::size_t> columnsOfPixel(int x, int width, std::size_t count) {
    // Computed in 64 bits as x × count / width. With 1000 columns over 300 pixels, pixel 0 covers
    // [0, 3) and pixel 1 covers [3, 6). With 100 columns, pixels 0 and 1 both get begin 0 and end
    // 0, and the clamp widens end to 1. Callers pass a count above zero.
    const auto w = static_cast<std::uint64_t>(width);
    const auto begin = static_cast<std::size_t>(static_cast<std::uint64_t>(x) * count / w);
    const auto end = static_cast<std::size_t>((static_cast<std::uint64_t>(x) + 1) * count / w);
    return {std::min(begin, count - 1), std::clamp(end, begin + 1, count)};
}

// Tick positions of the time ruler: a round step whose labels do not crowd each other.
struct TimeTicks {
    std::vector<double> seconds;
    int decimals = 0;
    bool minutes = false;
};

int decimalsFor(double step) {
    // 0.5 needs ceil(0.301) = 1 decimal and 0.01 needs 2. The small epsilon keeps floating-point
    // error that lands just above a whole number from adding a decimal.
    return step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
}

QString timeLabel(double seconds, int decimals, bool minutes) {
    if (!minutes) {
        return QString::number(seconds, 'f', decimals) + QStringLiteral(" s");
    }
    // Counted in whole units of the last digit, so that 59.96 s at one decimal reads 1:00.0, not 0:60.0.
    const auto scale = static_cast<std::int64_t>(std::llround(std::pow(10.0, decimals)));
    // At one decimal, 125.34 s gives 1253 units against 600 per minute, so the label is 2, then 53
    // / 10 = 5, then 1253 % 10 = 3, which reads "2:05.3". Negative times show as zero.
    const std::int64_t units = std::llround(std::max(0.0, seconds) * static_cast<double>(scale));
    const std::int64_t perMinute = 60 * scale;
    QString text =
        QStringLiteral("%1:%2").arg(units / perMinute).arg((units % perMinute) / scale, 2, 10, QChar('0'));
    if (decimals > 0) {
        text += QStringLiteral(".%1").arg(units % scale, decimals, 10, QChar('0'));
    }
    return text;
}

// Candidates run in 1-2-5 steps per decade from 0.1 ms and must stay ascending, because timeTicks
// takes the first one that fits.
std::vector<double> candidateSteps(bool minutes) {
    std::vector<double> steps;
    for (double decade = 1e-4; decade < 10.0; decade *= 10.0) {
        for (const double mantissa : {1.0, 2.0, 5.0}) {
            steps.push_back(mantissa * decade);
        }
    }
    // Past ten seconds a clock face reads better in quarters and whole minutes than in 20 s or 50 s.
    const std::array<double, 13> longer =
        minutes ? std::array<double, 13>{10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 18000, 36000}
                : std::array<double, 13>{10,   20,   50,    100,   200,   500,   1000,
                                         2000, 5000, 10000, 20000, 50000, 100000};
    steps.insert(steps.end(), longer.begin(), longer.end());
    return steps;
}

// Takes the smallest step whose pixel spacing fits the wider of the start and end labels plus two
// line heights, or the largest step if none fits. For 10 s over 800 pixels, with a 25-pixel label
// and a 16-pixel line, 57 pixels are needed, so 0.5 s (40 pixels) fails and 1 s (80 pixels) is
// taken. An empty span or width gives no ticks.
TimeTicks timeTicks(const ComparePicture& picture, int width, const Metrics& m) {
    TimeTicks ticks;
    const double span = picture.toSeconds - picture.fromSeconds;
    if (!(span > 0.0) || width <= 0) {
        return ticks;
    }
    ticks.minutes = std::max(std::abs(picture.fromSeconds), std::abs(picture.toSeconds)) >= 60.0;
    const double pixelsPerSecond = width / span;
    const std::vector<double> steps = candidateSteps(ticks.minutes);
    double step = steps.back();
    for (const double candidate : steps) {
        const int decimals = decimalsFor(candidate);
        const int label =
            std::max(m.fm.horizontalAdvance(timeLabel(picture.fromSeconds, decimals, ticks.minutes)),
                     m.fm.horizontalAdvance(timeLabel(picture.toSeconds, decimals, ticks.minutes)));
        if (candidate * pixelsPerSecond >= label + 2 * m.line) {
            step = candidate;
            break;
        }
    }
    ticks.decimals = decimalsFor(step);
    // Ticks are whole multiples of the step, from the first at or after fromSeconds. The epsilons
    // keep a bound that falls on a multiple, but is off by rounding, from being dropped.
    const double first = std::ceil(picture.fromSeconds / step - 1e-9);
    for (double k = first;; k += 1.0) {
        const double seconds = k * step;
        if (seconds > picture.toSeconds + step * 1e-9) {
            break;
        }
        ticks.seconds.push_back(seconds);
    }
    return ticks;
}

QRgb laneColour(const std::string& title) {
    if (title.starts_with("Source")) {
        return qRgb(31, 95, 168);
    }
    if (title.starts_with("Removed")) {
        return qRgb(184, 50, 42);
    }
    return qRgb(35, 122, 62);
}

QString levelText(double db) {
    return db > kSilentDb ? QString::number(db, 'f', 1) : QStringLiteral("-inf");
}

void drawRuler(QPainter& painter, const Metrics& m, const CompareLayout& layout,
               const ComparePicture& picture, const TimeTicks& ticks, int imageWidth) {
    const QRect& ruler = layout.ruler;
    painter.setPen(QColor(kPlotFrame));
    painter.drawLine(ruler.left(), ruler.bottom(), ruler.right(), ruler.bottom());
    // Every tick gets its mark, but a label is skipped when it would start less than pad after the
    // last drawn label ends. Labels are shifted to stay inside the image.
    int lastRight = std::numeric_limits<int>::min();
    for (const double seconds : ticks.seconds) {
        // xAt at toSeconds lands one past the ruler's right edge, so the mark is pulled back onto
        // it.
        const int x = std::min(layout.xAt(picture, seconds), ruler.right());
        painter.setPen(QColor(kPlotFrame));
        painter.drawLine(x, ruler.bottom() - kTickLength, x, ruler.bottom());
        const QString text = timeLabel(seconds, ticks.decimals, ticks.minutes);
        const int width = m.fm.horizontalAdvance(text);
        const int left = std::clamp(x - width / 2, 0, std::max(0, imageWidth - width));
        if (left < lastRight + m.pad) {
            continue;
        }
        painter.setPen(QColor(kPlotInk));
        painter.drawText(QRect(left, ruler.top(), width, m.line), Qt::AlignCenter, text);
        lastRight = left + width;
    }
}

void drawHeader(QPainter& painter, const Metrics& m, const QRect& lane, const LanePicture& picture) {
    const QRect header(lane.left(), lane.top(), lane.width(), m.line);
    QFont bold = painter.font();
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    // The title is elided first at full width, and the readout gets only what remains after the
    // title and two pads, so the title keeps priority when space is short.
    const QString title =
        boldMetrics.elidedText(QString::fromStdString(picture.title), Qt::ElideRight, header.width());
    const int titleWidth = boldMetrics.horizontalAdvance(title);
    const QString readout = QStringLiteral("Peak %1 dBFS   RMS %2 dBFS")
                                .arg(levelText(picture.levels.peakDb), levelText(picture.levels.rmsDb));
    const QString shown = m.fm.elidedText(readout, Qt::ElideRight, header.width() - titleWidth - 2 * m.pad);

    const QFont regular = painter.font();
    painter.setFont(bold);
    painter.setPen(QColor(laneColour(picture.title)));
    painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, title);
    // Restores the regular font after the bold title, for the rest of the drawing.
    painter.setFont(regular);
    painter.setPen(QColor(kPlotMutedInk));
    painter.drawText(header, Qt::AlignRight | Qt::AlignVCenter, shown);
}

void drawWaveform(QPainter& painter, const Metrics& m, const QRect& band, const LanePicture& lane,
                  const std::vector<int>& gridX) {
    if (band.isEmpty()) {
        return;
    }
    painter.fillRect(band, QColor(kPlotPanel));
    painter.setPen(QColor(kPlotGrid));
    for (const int x : gridX) {
        painter.drawLine(x, band.top(), x, band.bottom());
    }
    const auto channels = static_cast<int>(lane.waveform.size());
    for (int channel = 0; channel < channels; ++channel) {
        // Channels stack in equal shares. With a 100-pixel band and two channels, channel 1 spans
        // 50 to 100, with its middle at 74.5 and a half height of 24, which leaves one pixel free
        // at each edge.
        const int top = band.top() + band.height() * channel / channels;
        const int bottom = band.top() + band.height() * (channel + 1) / channels;
        const double middle = (top + bottom - 1) / 2.0;
        const double half = std::max(0.0, (bottom - top - 2) / 2.0);
        if (channel > 0) {
            painter.setPen(QColor(kPlotFrame));
            painter.drawLine(band.left(), top, band.right(), top);
        }
        painter.setPen(QColor(kPlotMajorGrid));
        painter.drawLine(band.left(), static_cast<int>(std::lround(middle)), band.right(),
                         static_cast<int>(std::lround(middle)));

        const std::vector<OverviewColumn>& columns = lane.waveform[static_cast<std::size_t>(channel)];
        painter.setPen(QColor(laneColour(lane.title)));
        for (int x = 0; !columns.empty() && x < band.width(); ++x) {
            // Each pixel draws the lowest minimum to the highest maximum of its merged columns, so
            // a one-column peak still shows.
            const auto [begin, end] = columnsOfPixel(x, band.width(), columns.size());
            float low = columns[begin].min;
            float high = columns[begin].max;
            for (std::size_t c = begin + 1; c < end; ++c) {
                low = std::min(low, columns[c].min);
                high = std::max(high, columns[c].max);
            }
            // Values beyond ±1 are clamped to the band's edge rather than drawn into the next
            // channel.
            const auto y = [&](float v) {
                return static_cast<int>(
                    std::lround(middle - std::clamp(static_cast<double>(v), -1.0, 1.0) * half));
            };
            painter.drawLine(band.left() + x, y(high), band.left() + x, y(low));
        }

        // Stacked channels are named in the margin; a lone channel needs no name.
        if (channels > 1 && bottom - top >= m.line) {
            const QString name = channels == 2
                                     ? QString(channel == 0 ? QStringLiteral("L") : QStringLiteral("R"))
                                     : QString::number(channel + 1);
            painter.setPen(QColor(kPlotMutedInk));
            painter.drawText(QRect(0, top, band.left() - m.pad, bottom - top),
                             Qt::AlignRight | Qt::AlignVCenter, name);
        }
    }
    painter.setPen(QColor(kPlotFrame));
    painter.setBrush(Qt::NoBrush);
    // Shrunk by one pixel so that the frame's right and bottom lines fall inside the band.
    painter.drawRect(band.adjusted(0, 0, -1, -1));
}

// Builds the band pixel by pixel: with the tile merged to one column per pixel and each pixel row taking the
// loudest tile row it covers, a narrow tone stays visible however small the band is.
void drawSpectrogram(QPainter& painter, const QRect& band, const SpectrogramTile& tile,
                     const ColourTable& table) {
    if (band.isEmpty()) {
        return;
    }
    const std::size_t columns = tile.columns;
    const std::size_t rows = tile.rows;
    // A tile with no columns or rows, or with fewer levels than columns × rows, is drawn as a
    // plain panel. The levels are stored column by column, rows contiguous.
    if (columns == 0 || rows == 0 || tile.levels.size() < columns * rows) {
        painter.fillRect(band, QColor(kPlotPanel));
        return;
    }
    const int width = band.width();
    const int height = band.height();

    // Each pixel column keeps, for every tile row, the loudest level among the tile columns it
    // covers.
    std::vector<float> merged(static_cast<std::size_t>(width) * rows,
                              -std::numeric_limits<float>::infinity());
    for (int x = 0; x < width; ++x) {
        const auto [begin, end] = columnsOfPixel(x, width, columns);
        float* out = &merged[static_cast<std::size_t>(x) * rows];
        for (std::size_t c = begin; c < end; ++c) {
            const float* in = &tile.levels[c * rows];
            for (std::size_t r = 0; r < rows; ++r) {
                if (in[r] > out[r]) {
                    out[r] = in[r];
                }
            }
        }
    }

    QImage image(width, height, QImage::Format_RGB32);
    const auto h = static_cast<std::uint64_t>(height);
    for (int y = 0; y < height; ++y) {
        // Row 0 is the lowest frequency, drawn at the bottom; pixel row y covers [h - 1 - y, h - y) of h.
        const auto fromBottom = static_cast<std::uint64_t>(height - 1 - y);
        std::size_t firstRow = 0;
        std::size_t endRow = 0;
        // When rows fit in the height, each pixel row takes the tile row at its centre. With 10
        // rows over 100 pixels, fromBottom 55 gives 1110 / 200 = row 5. Otherwise it takes the
        // maximum of the rows it touches, so 1000 rows over 300 pixels gives rows [0, 4) for the
        // bottom pixel and [3, 7) for the next.
        if (rows <= h) {
            firstRow = static_cast<std::size_t>((2 * fromBottom + 1) * rows / (2 * h));
            endRow = firstRow + 1;
        } else {
            firstRow = static_cast<std::size_t>(fromBottom * rows / h);
            endRow = static_cast<std::size_t>(((fromBottom + 1) * rows + h - 1) / h);
        }
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float* column = &merged[static_cast<std::size_t>(x) * rows];
            float level = column[firstRow];
            for (std::size_t r = firstRow + 1; r < endRow; ++r) {
                level = std::max(level, column[r]);
            }
            line[x] = levelColour(table, level);
        }
    }
    painter.drawImage(band.topLeft(), image);
}

void drawFrequencyAxis(QPainter& painter, const Metrics& m, const QRect& band, const FrequencyAxis& axis) {
    // Requiring at least one line of band height also keeps the label clamp below valid, since its
    // upper bound never falls under band.top().
    if (!(axis.lowHz > 0.0 && axis.highHz > axis.lowHz) || band.height() < m.line) {
        return;
    }
    const auto yOf = [&](double hz) {
        return band.top() + static_cast<int>(std::lround(band.height() *
                                                         (1.0 - logFraction(hz, axis.lowHz, axis.highHz))));
    };
    const int right = band.left() - 1;
    // Ticks between the decades only where they stand apart; in a short band they blur into a bar.
    const bool minorTicks = band.height() / std::log10(axis.highHz / axis.lowHz) >= 3 * m.line;
    int lastTop = std::numeric_limits<int>::max();
    for (double decade = std::pow(10.0, std::floor(std::log10(axis.lowHz))); decade <= axis.highHz;
         decade *= 10.0) {
        for (int multiple = 1; multiple < 10; ++multiple) {
            const double hz = decade * multiple;
            // The epsilons keep a tick that lies exactly on a range bound despite rounding.
            if (hz < axis.lowHz * (1.0 - 1e-9) || hz > axis.highHz * (1.0 + 1e-9) ||
                (multiple != 1 && !minorTicks)) {
                continue;
            }
            const int y = std::min(yOf(hz), band.bottom());
            painter.setPen(QColor(kPlotFrame));
            painter.drawLine(right - (multiple == 1 ? kTickLength : kMinorTickLength), y, right, y);
            if (multiple != 1) {
                continue;
            }
            // Labels stay inside their band, so neighbouring lanes never share a label's pixels.
            const int top = std::clamp(y - m.line / 2, band.top(), band.bottom() + 1 - m.line);
            // Decades climb up the band, so a label is skipped if it would overlap the one drawn
            // below it.
            if (top + m.line > lastTop) {
                continue;
            }
            painter.setPen(QColor(kPlotInk));
            painter.drawText(QRect(0, top, right - kTickLength - 2, m.line),
                             Qt::AlignRight | Qt::AlignVCenter, frequencyLabel(hz, true));
            lastTop = top;
        }
    }
}

void drawLegend(QPainter& painter, const Metrics& m, const QRect& legend, const ColourTable& table) {
    // The bar starts a line and a half below the top, under the heading, and ends half a line
    // above the bottom. It needs at least two lines of height, or no legend is drawn.
    const int barTop = legend.top() + m.line + m.line / 2;
    const int barBottom = legend.bottom() - m.line / 2;
    if (legend.width() <= 0 || barBottom - barTop < 2 * m.line) {
        return;
    }
    painter.setPen(QColor(kPlotInk));
    painter.drawText(QRect(legend.left(), legend.top(), legend.width(), m.line),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("dBFS"));
    const double span = barBottom - barTop;
    for (int y = barTop; y <= barBottom; ++y) {
        const double fraction = (barBottom - y) / span;
        // The bottom row takes entry 0, the floor colour, and the top row takes entry 255.
        painter.setPen(QColor(table[static_cast<std::size_t>(std::lround(fraction * (table.size() - 1)))]));
        painter.drawLine(legend.left(), y, legend.left() + kLegendBarWidth - 1, y);
    }
    painter.setPen(QColor(kPlotFrame));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(legend.left(), barTop, kLegendBarWidth - 1, barBottom - barTop);

    // Every 20 dB, or every 40 or 60 when the bar is too short for that many labels.
    const double range = kSpectrogramCeilingDb - kSpectrogramFloorDb;
    double stepDb = 20.0;
    // For a 120 dB range on a 100-pixel bar with 16-pixel lines, a 20 dB step gives 16.7 pixels,
    // under 19.2, so the step grows to 40 dB, which gives 33.3 pixels.
    while (stepDb < range && span * stepDb / range < 1.2 * m.line) {
        stepDb += 20.0;
    }
    const int tickLeft = legend.left() + kLegendBarWidth;
    for (double db = kSpectrogramFloorDb; db <= kSpectrogramCeilingDb + 1e-9; db += stepDb) {
        const int y = barBottom - static_cast<int>(std::lround((db - kSpectrogramFloorDb) / range * span));
        painter.setPen(QColor(kPlotFrame));
        painter.drawLine(tickLeft, y, tickLeft + kTickLength - 1, y);
        painter.setPen(QColor(kPlotInk));
        painter.drawText(QRect(tickLeft + kTickLength + 2, y - m.line / 2, legend.right() - tickLeft, m.line),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::number(db, 'f', 0));
    }
}

void drawSelection(QPainter& painter, const CompareLayout& layout, const ComparePicture& picture, int top,
                   int bottom) {
    // Called only when a selection is set. Its ends may come in either order. Both are clamped to
    // the plot, so a selection wholly off the plot collapses and nothing is drawn.
    const auto [from, to] = std::minmax(picture.selectionSeconds->first, picture.selectionSeconds->second);
    const int left = std::clamp(layout.xAt(picture, from), layout.ruler.left(), layout.ruler.right() + 1);
    const int right = std::clamp(layout.xAt(picture, to), layout.ruler.left(), layout.ruler.right() + 1);
    if (right <= left) {
        return;
    }
    painter.fillRect(QRect(left, top, right - left, bottom - top + 1), QColor(70, 130, 230, 70));
    painter.setPen(QColor(40, 90, 200));
    painter.drawLine(left, top, left, bottom);
    painter.drawLine(right - 1, top, right - 1, bottom);
}

// A light line between two dark ones: it shows on the pale waveform bands and on the darkest and brightest
// spectrogram colours alike.
void drawPlayhead(QPainter& painter, const CompareLayout& layout, const ComparePicture& picture, int bottom) {
    // Called only when a playhead is set. A time outside the shown span draws nothing.
    const double seconds = *picture.playheadSeconds;
    if (seconds < picture.fromSeconds || seconds > picture.toSeconds) {
        return;
    }
    const int x = std::min(layout.xAt(picture, seconds), layout.ruler.right());
    const int top = layout.ruler.bottom();
    painter.fillRect(QRect(x - 1, top, 3, bottom - top + 1), QColor(kPlotInk));
    painter.fillRect(QRect(x, top, 1, bottom - top + 1), QColor(255, 255, 255));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(kPlotInk));
    // The head's triangle sits in the ruler, pointing down to the top of the line.
    const int head = top - kTickLength - 1;
    painter.drawPolygon(QPolygon({QPoint(x - 5, head), QPoint(x + 5, head), QPoint(x, top)}));
}

} // namespace

// The inverse of xAt: ruler.left() gives fromSeconds, and ruler.left() plus the width gives
// toSeconds. A zero-width plot returns fromSeconds.
double CompareLayout::secondsAt(const ComparePicture& picture, int x) const {
    const int width = plotWidth();
    if (width <= 0) {
        return picture.fromSeconds;
    }
    return picture.fromSeconds + (picture.toSeconds - picture.fromSeconds) * (x - ruler.left()) / width;
}

int CompareLayout::xAt(const ComparePicture& picture, double seconds) const {
    const double span = picture.toSeconds - picture.fromSeconds;
    if (!(span > 0.0)) {
        return ruler.left();
    }
    // Clamped so that a time far off the span still gives an x off the plot rather than an overflow.
    const double offset = std::clamp((seconds - picture.fromSeconds) / span * plotWidth(), -1e6, 1e6);
    return ruler.left() + static_cast<int>(std::lround(offset));
}

int CompareLayout::plotWidth() const {
    return ruler.width();
}

// Uses a default QFont, the same font drawCompare paints with. Lanes split the height between the
// ruler and the caption after gaps of two pads. Because each bound is taken as available × i /
// count, lane heights differ by at most one pixel. Each lane holds a header one line plus 2 high,
// then the waveform band, which gets 38% of the rest after the band gap, then the spectrogram
// band.
CompareLayout compareLayout(std::size_t lanes, QSize size) {
    const Metrics m{QFont()};
    CompareLayout layout;
    const int left = leftMargin(m);
    // right never falls below left, so the plot width is never negative.
    const int right = std::max(left, size.width() - rightMargin(m));
    const int width = right - left;
    layout.ruler = QRect(left, m.pad, width, m.line + kTickLength + 2);
    layout.caption =
        QRect(m.pad, size.height() - m.pad - m.line, std::max(0, size.width() - 2 * m.pad), m.line);

    const int top = layout.ruler.bottom() + 1 + m.pad;
    const int bottom = std::max(top, layout.caption.top() - m.pad);
    layout.legend =
        QRect(right + 2 * m.pad, top, std::max(0, size.width() - m.pad - right - 2 * m.pad), bottom - top);

    const int count = static_cast<int>(lanes);
    const int gap = 2 * m.pad;
    const int available = std::max(0, bottom - top - gap * (count - 1));
    const int header = m.line + 2;
    for (int i = 0; i < count; ++i) {
        const int laneTop = top + available * i / count + gap * i;
        const int laneHeight = top + available * (i + 1) / count + gap * i - laneTop;
        const int bands = std::max(0, laneHeight - header - kBandGap);
        const int waveform = static_cast<int>(std::lround(bands * kWaveformShare));
        layout.lanes.emplace_back(left, laneTop, width, laneHeight);
        layout.waveforms.emplace_back(left, laneTop + header, width, waveform);
        layout.spectrograms.emplace_back(left, laneTop + header + waveform + kBandGap, width,
                                         bands - waveform);
    }
    return layout;
}

QImage drawCompare(const ComparePicture& picture, QSize size) {
    if (size.isEmpty()) {
        // An empty size gives a null image.
        return {};
    }
    QImage image(size, QImage::Format_RGB32);
    image.fill(kPlotBackground);
    const CompareLayout layout = compareLayout(picture.lanes.size(), size);
    const QFont font;
    const Metrics m{font};
    const ColourTable table = colourTable();
    QPainter painter(&image);
    painter.setFont(font);

    // Ticks are chosen once, so the waveform grid lines line up with the ruler's marks.
    const TimeTicks ticks = timeTicks(picture, layout.plotWidth(), m);
    std::vector<int> gridX;
    for (const double seconds : ticks.seconds) {
        gridX.push_back(std::min(layout.xAt(picture, seconds), layout.ruler.right()));
    }
    drawRuler(painter, m, layout, picture, ticks, size.width());

    for (std::size_t i = 0; i < picture.lanes.size(); ++i) {
        drawHeader(painter, m, layout.lanes[i], picture.lanes[i]);
        drawWaveform(painter, m, layout.waveforms[i], picture.lanes[i], gridX);
        const SpectrogramTile& tile = picture.lanes[i].spectrogram;
        drawSpectrogram(painter, layout.spectrograms[i], tile, table);
        // The frequency axis is drawn only beside a tile that has data.
        if (tile.columns > 0 && tile.rows > 0) {
            drawFrequencyAxis(painter, m, layout.spectrograms[i], picture.axis);
        }
    }
    // The legend and the overlays need at least one lane. They are drawn after every lane, so the
    // selection and playhead span all bands.
    if (!picture.lanes.empty()) {
        drawLegend(painter, m, layout.legend, table);
        const int top = layout.lanes.front().top();
        const int bottom = layout.lanes.back().bottom();
        if (picture.selectionSeconds) {
            drawSelection(painter, layout, picture, top, bottom);
        }
        if (picture.playheadSeconds) {
            drawPlayhead(painter, layout, picture, bottom);
        }
    }

    painter.setPen(QColor(kPlotMutedInk));
    // Elided in the middle, so both the start and the end of a long caption stay visible.
    painter.drawText(
        layout.caption, Qt::AlignLeft | Qt::AlignVCenter,
        m.fm.elidedText(QString::fromStdString(picture.caption), Qt::ElideMiddle, layout.caption.width()));
    return image;
}

} // namespace aurelith
