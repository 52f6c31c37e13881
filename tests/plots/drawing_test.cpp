// The drawings checked by numbers where they can be: the layout's rectangles, the mapping between x and
// time, and the colours found where a picture must put them.

#include "plots/compare_drawing.h"
#include "plots/response_drawing.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace aurelith {
namespace {

// The curve and waveform colours are saturated; the theme's background, grid and text are greys.
bool saturated(QRgb colour) {
    // A colour counts as saturated when its largest and smallest channels differ by more than 80.
    // Grey (128,128,128) differs by 0, while pure red (255,0,0) differs by 255.
    return std::max({qRed(colour), qGreen(colour), qBlue(colour)}) -
               std::min({qRed(colour), qGreen(colour), qBlue(colour)}) >
           80;
}

// The first and last y of the saturated pixels of column x within [top, bottom), if any.
struct PixelRun {
    int first = 0;
    int last = 0;
    // The midpoint may fall halfway between pixels: a run from 10 to 13 has middle 11.5.
    double middle() const { return (first + last) / 2.0; }
    // Both ends are counted, so a run from 10 to 13 has height 4.
    int height() const { return last - first + 1; }
};

// Scans downwards from top. The first saturated y is kept and last moves to each later hit, so any
// unsaturated gap between them counts inside the run. Returns nullopt when no pixel in the range
// is saturated.
std::optional<PixelRun> saturatedRun(const QImage& image, int x, int top, int bottom) {
    std::optional<PixelRun> run;
    for (int y = top; y < bottom; ++y) {
        if (saturated(image.pixel(x, y))) {
            run = PixelRun{run ? run->first : y, y};
        }
    }
    return run;
}

struct LayoutCase {
    QSize size;
    std::size_t lanes;
};

class CompareLayoutSizes : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CompareLayoutSizes, PartsStayInsideApartAndShareOnePlotRange) {
    // Each case gives an image size and a lane count. The layout must give one waveform and one
    // spectrogram per lane.
    const auto [size, lanes] = GetParam();
    const CompareLayout layout = compareLayout(lanes, size);
    const QRect image(QPoint(0, 0), size);
    ASSERT_EQ(layout.lanes.size(), lanes);
    ASSERT_EQ(layout.waveforms.size(), lanes);
    ASSERT_EQ(layout.spectrograms.size(), lanes);

    EXPECT_TRUE(image.contains(layout.ruler));
    EXPECT_TRUE(image.contains(layout.legend));
    EXPECT_TRUE(image.contains(layout.caption));
    // The ruler spans exactly the plot width, and that width must exceed three quarters of the
    // image: more than 900 px for 1200 px, more than 480 px for 640 px.
    EXPECT_EQ(layout.plotWidth(), layout.ruler.width());
    EXPECT_GT(layout.plotWidth(), size.width() * 3 / 4);
    EXPECT_GT(layout.legend.left(), layout.ruler.right());
    EXPECT_GT(layout.legend.width(), 0);

    for (std::size_t i = 0; i < lanes; ++i) {
        SCOPED_TRACE(i);
        const QRect& lane = layout.lanes[i];
        const QRect& waveform = layout.waveforms[i];
        const QRect& spectrogram = layout.spectrograms[i];
        EXPECT_TRUE(image.contains(lane));
        // Every lane part shares the ruler's left and right edges, so one time maps to the same x
        // in every lane.
        for (const QRect& part : {lane, waveform, spectrogram}) {
            EXPECT_EQ(part.left(), layout.ruler.left());
            EXPECT_EQ(part.right(), layout.ruler.right());
        }
        EXPECT_TRUE(lane.contains(waveform));
        EXPECT_TRUE(lane.contains(spectrogram));
        // The comparison is strict, so the waveform ends above the spectrogram with no shared row.
        EXPECT_LT(waveform.bottom(), spectrogram.top());
        EXPECT_GE(waveform.height(), 10);
        EXPECT_GE(spectrogram.height(), waveform.height());
        // Lanes are stacked in order below the ruler without overlap, and all of them end above
        // the caption.
        EXPECT_GT(lane.top(), i == 0 ? layout.ruler.bottom() : layout.lanes[i - 1].bottom());
        EXPECT_LT(lane.bottom(), layout.caption.top());
    }
}

// The cases include the smallest size, a single lane and six lanes at full size.
INSTANTIATE_TEST_SUITE_P(Drawings, CompareLayoutSizes,
                         ::testing::Values(LayoutCase{{1200, 800}, 3}, LayoutCase{{800, 500}, 3},
                                           LayoutCase{{800, 500}, 1}, LayoutCase{{1200, 800}, 6},
                                           LayoutCase{{640, 400}, 2}));

TEST(CompareLayoutMapping, SecondsAndXRoundTrip) {
    ComparePicture picture;
    picture.fromSeconds = 12.5;
    picture.toSeconds = 72.5;
    const CompareLayout layout = compareLayout(3, {1200, 800});
    const int left = layout.ruler.left();
    const int width = layout.plotWidth();
    // The duration of one pixel: 60 s divided by the plot width.
    const double pixel = (picture.toSeconds - picture.fromSeconds) / width;

    EXPECT_DOUBLE_EQ(layout.secondsAt(picture, left), 12.5);
    EXPECT_EQ(layout.xAt(picture, 12.5), left);
    // The end of the range maps to left + width, one past the left edge by the whole plot width.
    EXPECT_EQ(layout.xAt(picture, 72.5), left + width);
    // Every x in the plot must survive x to seconds and back exactly, so rounding in secondsAt and
    // xAt may not drift by a pixel.
    for (int x = left; x <= left + width; ++x) {
        ASSERT_EQ(layout.xAt(picture, layout.secondsAt(picture, x)), x);
    }
    // A tolerance of half a pixel's duration means xAt must pick the nearest pixel for each time.
    for (const double seconds : {12.5, 13.0, 40.123, 72.4}) {
        EXPECT_NEAR(layout.secondsAt(picture, layout.xAt(picture, seconds)), seconds, pixel / 2);
    }
}

// Three lanes whose tiles are at the floor except for one row at full scale over every column.
ComparePicture litRowPicture(std::uint32_t columns, std::uint32_t rows, std::uint32_t litRow) {
    ComparePicture picture;
    picture.toSeconds = 10.0;
    // The axis runs from 20 Hz to 20 kHz with one row per tile row.
    picture.axis = FrequencyAxis{20.0, 20000.0, rows};
    for (const char* title : {"Source", "Result", "Removed"}) {
        LanePicture lane;
        lane.title = title;
        lane.spectrogram.columns = columns;
        lane.spectrogram.rows = rows;
        // Levels are stored column by column, with index c * rows + r. With 4 rows and lit row 2,
        // columns 0, 1 and 2 light indices 2, 6 and 10. The product is formed in std::size_t so it
        // cannot wrap in 32 bits.
        lane.spectrogram.levels.assign(std::size_t{columns} * rows, kSpectrogramFloorDb);
        for (std::size_t c = 0; c < columns; ++c) {
            lane.spectrogram.levels[c * rows + litRow] = kSpectrogramCeilingDb;
        }
        picture.lanes.push_back(std::move(lane));
    }
    return picture;
}

struct LitRowCase {
    // Tile columns as a share of the plot width: one per pixel, fewer, and more than there are pixels.
    double columnsPerPixel;
    std::uint32_t rows;
    std::uint32_t litRow;
};

class SpectrogramBand : public ::testing::TestWithParam<LitRowCase> {};

TEST_P(SpectrogramBand, PaintsAFullScaleRowHotAtItsFrequencyInEveryLane) {
    const auto [columnsPerPixel, rows, litRow] = GetParam();
    const QSize size(1000, 600);
    const CompareLayout layout = compareLayout(3, size);
    // The tile count is the plot width times the share, rounded: a plot 800 px wide at 0.3 gives
    // 240 columns.
    const auto columns = static_cast<std::uint32_t>(std::lround(layout.plotWidth() * columnsPerPixel));
    const ComparePicture picture = litRowPicture(columns, rows, litRow);
    const QImage image = drawCompare(picture, size);
    ASSERT_EQ(image.size(), size);

    const double low = picture.axis.lowHz;
    const double high = picture.axis.highHz;
    // The centre frequency of the lit row on a logarithmic axis. For row 40 of 64 the exponent is
    // 40.5 / 64, about 0.633, giving 20 * 1000^0.633, about 1.58 kHz.
    const double hz = low * std::pow(high / low, (litRow + 0.5) / rows);
    for (const QRect& band : layout.spectrograms) {
        // High frequencies are drawn at the top, so y is measured down from the top edge by the
        // share of the band above the row. For row 40 of 64, y = top + floor(height * 23.5 / 64).
        const int y =
            band.top() +
            static_cast<int>(std::floor(band.height() * (1.0 - std::log(hz / low) / std::log(high / low))));
        // Checking both edges and the centre proves the row is painted across the whole width,
        // whatever the tile count.
        for (const int x : {band.left(), band.center().x(), band.right()}) {
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            // The lit row must be bright and the floor tiles 6 px above and below must be dark, so
            // the band stays narrower than 12 px.
            EXPECT_GT(qGray(image.pixel(x, y)), 200);
            EXPECT_LT(qGray(image.pixel(x, y - 6)), 40);
            EXPECT_LT(qGray(image.pixel(x, y + 6)), 40);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drawings, SpectrogramBand,
                         ::testing::Values(LitRowCase{1.0, 64, 40}, LitRowCase{0.3, 64, 17},
                                           LitRowCase{2.6, 512, 333}));

TEST(CompareDrawing, StacksStereoChannelsLeftAboveRight) {
    const QSize size(900, 560);
    const CompareLayout layout = compareLayout(1, size);
    const auto columns = static_cast<std::size_t>(layout.plotWidth());
    ComparePicture picture;
    picture.toSeconds = 4.0;
    LanePicture lane;
    lane.title = "Result";
    // Left silent throughout; right at 0.9 full scale from the middle on.
    lane.waveform.assign(2, std::vector<OverviewColumn>(columns));
    for (std::size_t c = columns / 2; c < columns; ++c) {
        // The right channel swings from -0.9 to 0.9 from column columns / 2 onwards.
        lane.waveform[1][c] = {-0.9f, 0.9f};
    }
    picture.lanes.push_back(std::move(lane));
    const QImage image = drawCompare(picture, size);

    // Silence is a flat trace on each channel's zero line; the right channel's swing fills most of its half.
    const QRect& band = layout.waveforms[0];
    // The band's middle splits it into the left channel's upper half and the right channel's lower
    // half.
    const int middle = band.top() + band.height() / 2;
    const double half = band.height() / 2.0;
    // One quarter of the way across falls before the right channel starts, and three quarters
    // falls after it.
    for (const int x : {band.left() + band.width() / 4, band.left() + band.width() * 3 / 4}) {
        const std::optional<PixelRun> left = saturatedRun(image, x, band.top(), middle);
        ASSERT_TRUE(left);
        EXPECT_LE(left->height(), 2);
        // The left trace must be at most 2 px tall and centred on its half's zero line. For a band
        // 200 px tall that is top + 50.
        EXPECT_NEAR(left->middle(), band.top() + half / 2, 2.0);
    }
    const std::optional<PixelRun> quiet =
        saturatedRun(image, band.left() + band.width() / 4, middle, band.bottom());
    const std::optional<PixelRun> loud =
        saturatedRun(image, band.left() + band.width() * 3 / 4, middle, band.bottom());
    ASSERT_TRUE(quiet && loud);
    EXPECT_LE(quiet->height(), 2);
    // For a band 200 px tall, the right channel's zero line is at top + 150 and its swing must
    // cover more than 80 px.
    EXPECT_GT(loud->height(), 0.8 * half);
    EXPECT_NEAR(loud->middle(), band.top() + half * 1.5, 2.0);
}

TEST(CompareDrawing, MarksPlayheadAndSelectionInEveryLaneAndNothingElse) {
    const QSize size(1000, 600);
    const CompareLayout layout = compareLayout(3, size);
    ComparePicture plain = litRowPicture(static_cast<std::uint32_t>(layout.plotWidth()), 64, 20);
    plain.toSeconds = 10.0;
    // The marked picture is a copy, so only the playhead and the selection differ between the two
    // images.
    ComparePicture marked = plain;
    marked.playheadSeconds = 2.5;
    // The selection is given end first. Marking 6 s requires the drawing to fill the span between
    // the two times whatever their order.
    marked.selectionSeconds = std::pair{7.0, 5.0};
    const QImage before = drawCompare(plain, size);
    const QImage after = drawCompare(marked, size);

    // Both pictures have the same time range, so the mapping from plain fits both images.
    const int playhead = layout.xAt(plain, 2.5);
    const int selected = layout.xAt(plain, 6.0);
    // 9 s lies outside both the playhead and the selection, so its pixels must be identical in
    // both images.
    const int untouched = layout.xAt(plain, 9.0);
    for (std::size_t i = 0; i < layout.lanes.size(); ++i) {
        SCOPED_TRACE(i);
        for (const QRect& band : {layout.waveforms[i], layout.spectrograms[i]}) {
            const int y = band.center().y();
            EXPECT_NE(before.pixel(playhead, y), after.pixel(playhead, y));
            EXPECT_NE(before.pixel(selected, y), after.pixel(selected, y));
            EXPECT_EQ(before.pixel(untouched, y), after.pixel(untouched, y));
        }
    }
}

// Points run from 10 Hz up to half the rate, 22050 Hz for 44100, multiplying by 2^(1 /
// kResponsePointsPerOctave) so each octave gets that many points. The fourth field of each point
// is 0.0.
ResponseCurve curve(const char* title, double rate, double (*magnitude)(double), double (*phase)(double)) {
    ResponseCurve result{title, rate, {}};
    for (double hz = 10.0; hz <= rate / 2.0; hz *= std::pow(2.0, 1.0 / kResponsePointsPerOctave)) {
        result.points.push_back({hz, magnitude(hz), phase(hz), 0.0});
    }
    return result;
}

class ResponseSizes : public ::testing::TestWithParam<QSize> {};

TEST_P(ResponseSizes, DrawsTheCurveInBothPanels) {
    const QSize size = GetParam();
    // A flat 0 dB, 0 degree curve must still leave a saturated trace in both the top half and the
    // bottom half of the image.
    const QImage image =
        drawResponse({curve(
                         "A1", 44100.0, [](double) { return 0.0; }, [](double) { return 0.0; })},
                     size);
    ASSERT_EQ(image.size(), size);
    // 55% of the width: 660 px at 1200 px.
    const int x = size.width() * 11 / 20;
    const std::optional<PixelRun> top = saturatedRun(image, x, 0, size.height() / 2);
    const std::optional<PixelRun> bottom = saturatedRun(image, x, size.height() / 2, size.height());
    ASSERT_TRUE(top);
    ASSERT_TRUE(bottom);
}

INSTANTIATE_TEST_SUITE_P(Drawings, ResponseSizes,
                         ::testing::Values(QSize(1200, 800), QSize(800, 500), QSize(480, 320)));

TEST(ResponseDrawing, DrawsHigherMagnitudeAndPhaseHigher) {
    const QSize size(1200, 800);
    // 0 dB and +90 degrees below 1 kHz, -24 dB and -90 degrees above it.
    const QImage image = drawResponse({curve(
                                          "A1", 44100.0, [](double hz) { return hz < 1000.0 ? 0.0 : -24.0; },
                                          [](double hz) { return hz < 1000.0 ? 90.0 : -90.0; })},
                                      size);
    // About 80 Hz and 11 kHz; the legend sits in the top lines, left of the first column.
    const int lowX = size.width() * 3 / 10;
    const int highX = size.width() * 9 / 10;
    const int middle = size.height() / 2;
    // Scanning starts at y 40 so the legend is not counted as part of the magnitude trace.
    const std::optional<PixelRun> lowMagnitude = saturatedRun(image, lowX, 40, middle);
    const std::optional<PixelRun> highMagnitude = saturatedRun(image, highX, 40, middle);
    const std::optional<PixelRun> lowPhase = saturatedRun(image, lowX, middle, size.height());
    const std::optional<PixelRun> highPhase = saturatedRun(image, highX, middle, size.height());
    ASSERT_TRUE(lowMagnitude && highMagnitude && lowPhase && highPhase);
    // Screen y grows downwards, so the higher values below 1 kHz must be drawn more than 50 px
    // above those above it.
    EXPECT_LT(lowMagnitude->middle() + 50.0, highMagnitude->middle());
    EXPECT_LT(lowPhase->middle() + 50.0, highPhase->middle());
}

} // namespace
} // namespace aurelith

int main(int argc, char** argv) {
    // The offscreen platform is used unless one is already set, so the drawing tests run without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A QGuiApplication is created before any test runs, so the drawings have a GUI application to
    // paint with.
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
