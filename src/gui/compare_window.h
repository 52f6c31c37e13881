#pragma once
// The Compare window: a source and the result converted from it, aligned in time as lanes (Source,
// Result, Removed), each with its waveform, spectrogram and levels over the visible span. The pair loads
// on a worker thread; the wheel zooms and scrolls, a drag scrolls or selects, a click moves the playhead,
// and any lane can be heard, switching lanes without a gap.

#include "review/compare_pair.h"
#include "review/compare_view.h"

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace aurelith {

class ComparePlot;
class LanePlayer;

class CompareWindow final : public QWidget {
    Q_OBJECT

public:
    /// A window comparing result with the source it was converted from; it starts loading them at once and
    /// deletes itself when closed.
    CompareWindow(std::filesystem::path source, std::filesystem::path result, QWidget* parent = nullptr);
    ~CompareWindow() override;

    /// Shows the window in front, also one that was closed while it was still loading.
    void present();

    /// Whether the pair has loaded and is shown.
    bool isLoaded() const { return loaded_; }

    /// The visible span in seconds of source time.
    std::pair<double, double> visibleSpan() const { return {from_, to_}; }

    /// The playhead in seconds of source time.
    double playheadSeconds() const;

    /// The selected span in seconds of source time, if any.
    const std::optional<std::pair<double, double>>& selection() const { return selection_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class ComparePlot;

    void startLoading();
    void finishLoading(bool loaded);
    void buildTransport();

    double secondsOfFrame(std::uint64_t frame) const;
    std::uint64_t frameOfSeconds(double seconds) const;
    double startSeconds() const;
    double endSeconds() const;

    void setSpan(double from, double to);
    void zoom(double factor, double aroundSeconds);
    void scroll(double seconds);
    void setSelection(std::optional<std::pair<double, double>> selection);
    void movePlayhead(double seconds);
    void updateLoop();
    void togglePlaying();
    void followPlayhead();
    void showPosition();

    std::filesystem::path source_;
    std::filesystem::path result_;

    // The loader fills the pair, the view and the error, and hands them over once it has ended; the width
    // it prepares the first picture at follows the plot's size meanwhile.
    std::thread loader_;
    std::atomic<int> plotWidth_{0};
    std::string loadError_;
    std::unique_ptr<ComparePair> pair_;
    std::unique_ptr<CompareView> view_;
    bool loaded_ = false;
    bool closeWhenLoaded_ = false;

    QLabel* loadingLabel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    ComparePlot* plot_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QButtonGroup* lanes_ = nullptr;
    QWidget* laneBox_ = nullptr;
    QCheckBox* loopBox_ = nullptr;
    QLabel* positionLabel_ = nullptr;
    QTimer* playheadTimer_ = nullptr;
    LanePlayer* player_ = nullptr;

    double from_ = 0.0;
    double to_ = 0.0;
    std::optional<std::pair<double, double>> selection_;
    double lastPlayhead_ = 0.0;
};

} // namespace aurelith
