// Times the Compare view's work on a source and its result apart from each other: reading and aligning the
// pair, computing the spectrogram tiles of every lane at a width, and the first picture the window shows
// once they are there (the view's columns, then the drawing of a window-sized image, offscreen).
// A pair of long files is read once and timed once, so a plain timed run says more than repeated
// iterations would; bench/review.sh makes the pair and prints these figures beside the command line's.
//
//   aurelith_review_bench SOURCE RESULT [COLUMNS]

#include "plots/compare_drawing.h"
#include "review/compare_pair.h"
#include "review/compare_view.h"

#include <QGuiApplication>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    using namespace aurelith;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s SOURCE RESULT [COLUMNS]\n", argv[0]);
        return 2;
    }
    std::uint32_t columns = 1600;
    if (argc == 4) {
        const std::string text = argv[3];
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), columns);
        if (ec != std::errc() || end != text.data() + text.size() || columns == 0) {
            std::fprintf(stderr, "%s: COLUMNS must be a positive whole number\n", argv[0]);
            return 2;
        }
    }

    ComparePair pair;
    std::string error;
    auto start = std::chrono::steady_clock::now();
    if (!loadComparePair(argv[1], argv[2], std::nullopt, std::nullopt, pair, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    const double load = secondsSince(start);

    CompareView view(pair);
    start = std::chrono::steady_clock::now();
    view.prepare(columns);
    const double prepare = secondsSince(start);

    // The window's first picture: as wide as its plot, drawn at the size it opens at.
    const QSize window(1200, 820);
    const CompareLayout layout = compareLayout(pair.lanes.size(), window);
    start = std::chrono::steady_clock::now();
    const ComparePicture picture =
        view.picture(pair.fromSeconds, pair.toSeconds, static_cast<std::uint32_t>(layout.plotWidth()));
    const QImage image = drawCompare(picture, window);
    const double first = secondsSince(start);

    const double audio = pair.toSeconds - pair.fromSeconds;
    std::printf("%-44s %8.2f s %8.0fx realtime\n", "load and align the pair", load, audio / load);
    std::printf("%-44s %8.2f s %8.0fx realtime\n",
                ("spectrogram tiles, " + std::to_string(columns) + " columns, " +
                 std::to_string(picture.lanes.size()) + " lanes")
                    .c_str(),
                prepare, audio / prepare);
    std::printf("%-44s %8.3f s (%dx%d)\n", "first window picture after the tiles", first, image.width(),
                image.height());
    return 0;
}
