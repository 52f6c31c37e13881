// Times the Compare view's work on a source and its result apart from each other: reading and aligning the
// pair, computing the spectrogram tiles of every lane at the width of the window's plot, and the first
// picture the window shows once they are there (the view's columns, then the drawing of a window-sized
// image).
// A pair of long files is read once and timed once, so a plain timed run says more than repeated
// iterations would; bench/review.sh makes the pair and prints these figures beside the command line's.
//
//   aurelith_review_bench SOURCE RESULT

#include "plots/compare_drawing.h"
#include "review/compare_pair.h"
#include "review/compare_view.h"

#include <QGuiApplication>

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
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE RESULT\n", argv[0]);
        return 2;
    }

    ComparePair pair;
    std::string error;
    auto start = std::chrono::steady_clock::now();
    if (!loadComparePair(argv[1], argv[2], std::nullopt, std::nullopt, pair, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    const double load = secondsSince(start);

    // The window opens at this size and prepares the tiles of its plot's width before it shows.
    const QSize window(1200, 820);
    const CompareLayout layout = compareLayout(pair.lanes.size(), window);
    const auto columns = static_cast<std::uint32_t>(layout.plotWidth());
    CompareView view(pair);
    start = std::chrono::steady_clock::now();
    view.prepare(columns);
    const double prepare = secondsSince(start);

    start = std::chrono::steady_clock::now();
    const ComparePicture picture = view.picture(pair.fromSeconds, pair.toSeconds, columns);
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
