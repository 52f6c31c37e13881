#pragma once
// The response window: the measured magnitude and phase of the enhancement chain the next conversion would
// run, at a chosen processing rate, optionally overlaid with a second chain (other enhancements, or the same
// ones with the rumble filter switched the other way). Measuring runs on a worker thread.

#include "job/job_settings.h"
#include "review/response.h"

#include <QWidget>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;

namespace aurelith {

class ResponseWindow final : public QWidget {
    Q_OBJECT

public:
    /// An empty window of its own over parent; setChain gives it something to measure.
    explicit ResponseWindow(QWidget* parent = nullptr);
    ~ResponseWindow() override;

    /// Measures enhancement 1 then enhancement 2 with settings at the rate a CD-rate source would be
    /// processed at, and resets the second chain to the same enhancements with the rumble filter switched
    /// over.
    void setChain(const PreferenceSettings& settings, std::uint64_t filterType1, std::uint64_t filterType2);

    /// The curves drawn: the chain's, then the second chain's while it is overlaid.
    const std::vector<ResponseCurve>& curves() const { return curves_; }

    /// Whether a measurement is still running.
    bool isMeasuring() const { return worker_.joinable(); }

private:
    class Plot;

    // What one measurement needs, copied for the worker so that the window may change meanwhile.
    struct Request {
        PreferenceSettings settings;
        std::uint64_t filterType1 = 1;
        std::uint64_t filterType2 = 1;
        PreferenceSettings overlaySettings;
        std::uint64_t overlayType1 = 1;
        std::uint64_t overlayType2 = 1;
        bool overlay = false;
        double rate = 44100.0;
    };
    struct Outcome {
        std::vector<ResponseCurve> curves;
        std::string error;
    };

    static Outcome run(const Request& request);
    Request request() const;
    void measure();
    void finish(const Outcome& outcome);
    void fillOverlayFilter2();
    void updateOverlayControls();

    PreferenceSettings settings_;
    std::uint64_t filterType1_ = 1;
    std::uint64_t filterType2_ = 1;
    std::vector<ResponseCurve> curves_;
    std::thread worker_;
    // A change while measuring: the running result is dropped and the new request measured after it.
    bool stale_ = false;

    QLabel* chainLabel_ = nullptr;
    QComboBox* ratePopup_ = nullptr;
    QCheckBox* overlayCheck_ = nullptr;
    QComboBox* overlayFilter1_ = nullptr;
    QComboBox* overlayFilter2_ = nullptr;
    QCheckBox* overlayRumble_ = nullptr;
    Plot* plot_ = nullptr;
    QLabel* statusLabel_ = nullptr;
};

} // namespace aurelith
