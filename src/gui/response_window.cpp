/*
 * Shows the measured response of the chain that setChain gives and, optionally, of a second chain
 * picked in the overlay controls, both at the rate chosen in the rate popup. Every control change
 * ends in measure, which copies the controls into a Request and runs it on a single worker thread.
 * The worker posts its Outcome back to the GUI thread, where finish joins the thread and then
 * either measures again, if a change came in meanwhile, or hands the curves to the Plot. Plot
 * caches its drawing as an image and draws it anew only when its size or its curves change.
 */
#include "gui/response_window.h"

#include "app/catalogue_rules.h"
#include "job/audio_file.h"
#include "job/catalogue.h"
#include "pipeline/conversion_plan.h"
#include "plots/response_drawing.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

namespace aurelith {

// The plot area: the drawing is made again whenever the area's size or the curves change.
class ResponseWindow::Plot final : public QWidget {
public:
    Plot() {
        setMinimumSize(480, 320);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    void setCurves(const std::vector<ResponseCurve>& curves) {
        curves_ = curves;
        image_ = QImage();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The null image left by setCurves, or a resize, fails this size test, so the drawing is
        // remade only then; other repaints reuse the cached image.
        if (image_.size() != size()) {
            image_ = drawResponse(curves_, size());
        }
        QPainter(this).drawImage(0, 0, image_);
    }

private:
    std::vector<ResponseCurve> curves_;
    QImage image_;
};

namespace {

// The rates the popup offers; setChain selects the one equal to the planned processing rate, or
// the first when none matches.
constexpr struct {
    double rate;
    const char* title;
} kRates[] = {
    {44100.0, "44.1 kHz"}, {48000.0, "48 kHz"},     {88200.0, "88.2 kHz"},
    {96000.0, "96 kHz"},   {176400.0, "176.4 kHz"}, {192000.0, "192 kHz"},
};

// The mode tags are the powers of two up to this one.
constexpr unsigned kModeBits = 15;

// A flag the catalogue does not know gives an empty title.
QString titleOf(std::uint64_t flag) {
    const Enhancement* enhancement = findEnhancement(flag);
    return enhancement == nullptr ? QString()
                                  : QString::fromUtf8(enhancement->title.data(),
                                                      static_cast<qsizetype>(enhancement->title.size()));
}

// Fills combo with the catalogue flags among flags, in the order the main window's lists show them.
void fillFlags(QComboBox& combo, std::uint64_t flags, std::uint64_t selected) {
    std::vector<const Enhancement*> entries;
    for (const Enhancement& e : kCatalogue) {
        if ((flags & e.flag) != 0) {
            entries.push_back(&e);
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Enhancement* a, const Enhancement* b) { return a->listItem < b->listItem; });
    combo.clear();
    for (const Enhancement* e : entries) {
        combo.addItem(titleOf(e->flag), QVariant::fromValue<qulonglong>(e->flag));
    }
    // When selected is not listed, findData returns -1 and the first entry is chosen instead.
    const int index = combo.findData(QVariant::fromValue<qulonglong>(selected));
    combo.setCurrentIndex(std::max(index, 0));
}

// An empty combo has invalid current data, which converts to 0.
std::uint64_t selectedFlag(const QComboBox& combo) {
    return combo.currentData().toULongLong();
}

// Whether the rumble filter preference takes part in the chain, and its state there. Of the chains that
// read it, only the phonograph restoration has a response to measure: a CD-4 decode has none.
std::optional<bool> rumbleFilter(const PreferenceSettings& settings, std::uint64_t filterType1,
                                 std::uint64_t filterType2) {
    // A phonograph EQ flag in either slot is enough.
    if (((filterType1 | filterType2) & kPhonographEQFlags) != 0) {
        return settings.useRumbleFilter;
    }
    return std::nullopt;
}

const char* rumbleNote(bool on) {
    return on ? ", rumble filter on" : ", rumble filter off";
}

// The rate a 44.1 kHz source is processed at under these settings, as a conversion plans it: doubled when
// Hi-Res is on or an enhancement asks for it.
double processingRateOfCD(const PreferenceSettings& settings, std::uint64_t filterType1,
                          std::uint64_t filterType2) {
    // A job with an empty path only carries the settings and the CD rate into planConversion,
    // which fills in dstFrameRate. If the plan doubles the rate, 88200 comes back and setChain
    // selects the 88.2 kHz entry.
    AudioFile probe("", false, false);
    // Only the PreferenceSettings part of the probe is overwritten; its other fields stay as the
    // constructor set them.
    static_cast<PreferenceSettings&>(probe) = settings;
    probe.filterType_1 = filterType1;
    probe.filterType_2 = filterType2;
    probe.srcFrameRate = 44100.0;
    planConversion(probe, false);
    return probe.dstFrameRate;
}

} // namespace

ResponseWindow::ResponseWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("responseWindow");
    setWindowTitle("Response");

    chainLabel_ = new QLabel;
    chainLabel_->setObjectName("chainLabel");
    chainLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ratePopup_ = new QComboBox;
    ratePopup_->setObjectName("ratePopup");
    for (const auto& r : kRates) {
        ratePopup_->addItem(r.title, r.rate);
    }
    ratePopup_->setToolTip("The rate the enhancements process at");

    overlayCheck_ = new QCheckBox("Compare with:");
    overlayCheck_->setObjectName("overlayCheck");
    overlayCheck_->setToolTip("Overlay a second chain on the same axes");
    overlayFilter1_ = new QComboBox;
    overlayFilter1_->setObjectName("overlayFilter_1");
    overlayFilter2_ = new QComboBox;
    overlayFilter2_->setObjectName("overlayFilter_2");
    overlayRumble_ = new QCheckBox("Rumble filter");
    overlayRumble_->setObjectName("overlayRumble");
    overlayRumble_->setToolTip(
        "The Quenvar rumble filter of the phonograph preferences, switched for the second chain only");
    std::uint64_t enhancements1 = 0;
    // The first overlay list is the union of what the mode bits 1, 2, 4, … up to 1 << 14 allow.
    for (unsigned bit = 0; bit < kModeBits; ++bit) {
        enhancements1 |= enhancements1OfMode(std::uint64_t{1} << bit);
    }
    fillFlags(*overlayFilter1_, enhancements1, kFlagNone);
    // Filled after the first combo, because its list depends on the first combo's choice.
    fillOverlayFilter2();

    plot_ = new Plot;
    plot_->setObjectName("responsePlot");
    statusLabel_ = new QLabel;
    statusLabel_->setObjectName("responseStatus");
    statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* top = new QHBoxLayout;
    top->addWidget(chainLabel_, 1);
    top->addWidget(new QLabel("Processing rate:"));
    top->addWidget(ratePopup_);
    auto* overlay = new QHBoxLayout;
    overlay->addWidget(overlayCheck_);
    overlay->addWidget(overlayFilter1_);
    overlay->addWidget(new QLabel("then"));
    overlay->addWidget(overlayFilter2_);
    overlay->addWidget(overlayRumble_);
    overlay->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(overlay);
    layout->addWidget(plot_, 1);
    layout->addWidget(statusLabel_);

    // activated fires only for user choices, so the setCurrentIndex calls in setChain do not start
    // a measurement from here.
    connect(ratePopup_, &QComboBox::activated, this, [this] { measure(); });
    // toggled also fires for setChecked, so compare's setChecked(true) measures through this
    // connection.
    connect(overlayCheck_, &QCheckBox::toggled, this, [this] { measure(); });
    // Choosing what to compare with is asking to see it.
    const auto compare = [this] {
        if (overlayCheck_->isChecked()) {
            measure();
        } else {
            overlayCheck_->setChecked(true);
        }
    };
    connect(overlayFilter1_, &QComboBox::activated, this, [this, compare] {
        // The second list is refilled for the new first choice before the rumble box is enabled or
        // disabled from both choices.
        fillOverlayFilter2();
        updateOverlayControls();
        compare();
    });
    connect(overlayFilter2_, &QComboBox::activated, this, [this, compare] {
        updateOverlayControls();
        compare();
    });
    // clicked, not toggled, so the setChecked in setChain does not measure; a user's click also
    // turns the overlay on through compare.
    connect(overlayRumble_, &QCheckBox::clicked, this, compare);
    resize(960, 660);
}

ResponseWindow::~ResponseWindow() {
    // Waits for a running measurement, so the worker never outlives the window it captured.
    if (worker_.joinable()) {
        worker_.join();
    }
}

void ResponseWindow::setChain(const PreferenceSettings& settings, std::uint64_t filterType1,
                              std::uint64_t filterType2) {
    settings_ = settings;
    filterType1_ = filterType1;
    filterType2_ = filterType2;
    chainLabel_->setText(
        QString("<b>%1</b> then <b>%2</b>, with the preferences of the next conversion")
            .arg(titleOf(filterType1).toHtmlEscaped(), titleOf(filterType2).toHtmlEscaped()));

    // A planned rate missing from kRates gives -1, and the popup falls back to 44.1 kHz.
    const int rate = ratePopup_->findData(processingRateOfCD(settings, filterType1, filterType2));
    ratePopup_->setCurrentIndex(std::max(rate, 0));

    // Ready for the comparison asked most: the same chain with the rumble filter switched the other way.
    const int first = overlayFilter1_->findData(QVariant::fromValue<qulonglong>(filterType1));
    overlayFilter1_->setCurrentIndex(std::max(first, 0));
    fillOverlayFilter2();
    const int second = overlayFilter2_->findData(QVariant::fromValue<qulonglong>(filterType2));
    overlayFilter2_->setCurrentIndex(std::max(second, 0));
    // The overlay's rumble box is set opposite to the chain's state. When the chain does not read
    // the filter, value_or(true) leaves the box unchecked.
    overlayRumble_->setChecked(!rumbleFilter(settings, filterType1, filterType2).value_or(true));
    updateOverlayControls();
    // None of the connected signals fired above, so the measurement is started directly.
    measure();
}

void ResponseWindow::fillOverlayFilter2() {
    const std::uint64_t first = selectedFlag(*overlayFilter1_);
    // The second choice is kept when the new first choice still allows it; otherwise the first
    // entry is chosen.
    fillFlags(*overlayFilter2_, enhancements2After(first), selectedFlag(*overlayFilter2_));
}

void ResponseWindow::updateOverlayControls() {
    overlayRumble_->setEnabled(
        rumbleFilter(settings_, selectedFlag(*overlayFilter1_), selectedFlag(*overlayFilter2_)).has_value());
}

ResponseWindow::Request ResponseWindow::request() const {
    Request r;
    r.settings = settings_;
    r.filterType1 = filterType1_;
    r.filterType2 = filterType2_;
    r.overlay = overlayCheck_->isChecked();
    r.overlaySettings = settings_;
    // The overlay settings differ from the chain's only in the rumble flag.
    r.overlaySettings.useRumbleFilter = overlayRumble_->isChecked();
    r.overlayType1 = selectedFlag(*overlayFilter1_);
    r.overlayType2 = selectedFlag(*overlayFilter2_);
    r.rate = ratePopup_->currentData().toDouble();
    return r;
}

ResponseWindow::Outcome ResponseWindow::run(const Request& r) {
    Outcome outcome;
    ResponseCurve curve;
    // A failed first measurement returns no curves, with the error set; a failed second keeps the
    // first curve together with its error.
    if (!measureResponse(r.settings, r.filterType1, r.filterType2, r.rate, curve, outcome.error)) {
        return outcome;
    }
    outcome.curves.push_back(std::move(curve));
    if (!r.overlay) {
        return outcome;
    }
    ResponseCurve second;
    if (!measureResponse(r.overlaySettings, r.overlayType1, r.overlayType2, r.rate, second, outcome.error)) {
        return outcome;
    }
    outcome.curves.push_back(std::move(second));
    // Two chains that differ only in the rumble filter would carry the same title in the legend.
    const std::optional<bool> rumble1 = rumbleFilter(r.settings, r.filterType1, r.filterType2);
    const std::optional<bool> rumble2 = rumbleFilter(r.overlaySettings, r.overlayType1, r.overlayType2);
    if (rumble1 && rumble2 && *rumble1 != *rumble2) {
        outcome.curves[0].title += rumbleNote(*rumble1);
        outcome.curves[1].title += rumbleNote(*rumble2);
    }
    return outcome;
}

void ResponseWindow::measure() {
    // One worker at a time: a request during a run only marks the result stale. Several such
    // requests in a row lead to a single new measurement, taken from the controls as they stand
    // when finish runs.
    if (worker_.joinable()) {
        stale_ = true;
        return;
    }
    statusLabel_->setStyleSheet(QString());
    statusLabel_->setText("Measuring…");
    // request() is evaluated on the GUI thread before the thread starts, so the worker reads only
    // its own copy.
    worker_ = std::thread([this, r = request()] {
        const Outcome outcome = run(r);
        // Delivered only while the window exists: its destructor waits for this thread, and the event
        // dies with the window.
        QMetaObject::invokeMethod(
            this, [this, outcome] { finish(outcome); }, Qt::QueuedConnection);
    });
}

void ResponseWindow::finish(const Outcome& outcome) {
    // The worker posts this call as its last step, so join waits at most for it to return, and it
    // makes worker_ joinable no longer for the next measure.
    worker_.join();
    // A stale result is dropped without being drawn, and measure starts at once with the current
    // controls.
    if (stale_) {
        stale_ = false;
        measure();
        return;
    }
    curves_ = outcome.curves;
    plot_->setCurves(curves_);
    if (outcome.error.empty()) {
        statusLabel_->setStyleSheet(QString());
        // The rate is printed with no decimals, so 88200.0 shows as "88200 Hz".
        statusLabel_->setText(QString("Measured at %1 Hz by running a test signal through the enhancements.")
                                  .arg(ratePopup_->currentData().toDouble(), 0, 'f', 0));
    } else {
        statusLabel_->setStyleSheet("color: #b3261e;");
        statusLabel_->setText(QString::fromStdString(outcome.error));
    }
}

} // namespace aurelith
