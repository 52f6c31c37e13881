/*
 * Shows a loaded source and result pair as stacked lanes over a visible time span, and lets the
 * user move through it and hear it. CompareWindow holds the state: the span from_..to_, the
 * selection, the last playhead, and the pair and view that a worker thread fills before
 * finishLoading hands them to the GUI thread. ComparePlot, a friend, reads that state to draw a
 * cached picture with an overlay. It turns wheel and mouse input into calls to zoom, scroll,
 * setSpan, setSelection and movePlayhead. A LanePlayer, made only after loading, plays the chosen
 * lane while a timer moves the playhead, pages the view and repaints.
 */
#include "gui/compare_window.h"

#include "gui/lane_player.h"
#include "plots/compare_drawing.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace aurelith {
namespace {

// The narrowest span the view zooms to, in frames: single samples stand well apart there already.
constexpr double kMinimumSpanFrames = 100.0;

// One notch of the wheel zooms by this factor, and scrolls by this share of the visible span.
constexpr double kZoomPerNotch = 0.8;
constexpr double kScrollPerNotch = 0.1;
// angleDelta counts 120 per notch of a common wheel; finer wheels send smaller steps, which give
// matching fractions of a notch.
constexpr double kWheelNotch = 120.0;

// A press that moves less than this many pixels is a click, not a drag.
constexpr int kDragThreshold = 4;

// The playhead follows the sound at about the rate a screen shows.
constexpr int kPlayheadIntervalMs = 33;

// A page turn while the playhead runs off the view leaves it this share of the span from the left edge.
constexpr double kFollowMargin = 0.05;

// Formats seconds as minutes:seconds.milliseconds and treats negatives as zero; 75.4567 s rounds
// to 75457 ms and reads 1:15.457. Minutes are not padded and go past 59.
QString clockText(double seconds) {
    const auto milliseconds = static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000.0));
    return QString("%1:%2.%3")
        .arg(milliseconds / 60000)
        .arg(milliseconds / 1000 % 60, 2, 10, QChar('0'))
        .arg(milliseconds % 1000, 3, 10, QChar('0'));
}

} // namespace

// The drawing of the pair: the picture of the visible span drawn once per span and size, with the playhead,
// the selection and the lane being heard drawn over it as they change.
class ComparePlot final : public QWidget {
public:
    // Strong focus lets the plot take keyboard focus after loading, so Space and Esc reach the
    // window through it. Opaque painting holds because every paint covers the whole widget.
    explicit ComparePlot(CompareWindow& window) : window_(window) {
        setObjectName("comparePlot");
        setFocusPolicy(Qt::StrongFocus);
        setMinimumSize(480, 320);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    /// The plotted width in pixels at the current size, whatever the lanes.
    int plotWidth() const { return compareLayout(0, size()).plotWidth(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // pressed is a press not yet moved past the drag threshold. It becomes scrolling or selecting
    // on the first larger move, or stays a click until release.
    enum class Drag { none, pressed, scrolling, selecting };

    void render();
    void refreshLayout();
    ComparePicture span() const;
    double secondsAt(int x) const;
    bool inLanes(const QPoint& at) const;
    void drawOverlay(QPainter& painter);

    CompareWindow& window_;
    QImage image_;
    // The layout at the current size; with the window's span it maps x to time.
    CompareLayout layout_;
    // The size layout_ was computed for; refreshLayout compares it to skip recomputing.
    QSize layoutSize_;
    // The span the image shows.
    std::pair<double, double> shown_;

    Drag drag_ = Drag::none;
    // Chosen at the press: true on the ruler or with Shift held.
    bool selectOnDrag_ = false;
    QPoint pressAt_;
    double pressSeconds_ = 0.0;
    // The span at the press, which a scroll drag moves from.
    std::pair<double, double> pressSpan_;
};

// Asks the view for the picture of the visible span with one column per plotted pixel, at least
// one. It remembers which span it shows, so paintEvent can tell when the picture is stale.
void ComparePlot::render() {
    const ComparePicture picture = window_.view_->picture(
        window_.from_, window_.to_, static_cast<std::uint32_t>(std::max(1, layout_.plotWidth())));
    image_ = drawCompare(picture, size());
    shown_ = {window_.from_, window_.to_};
}

void ComparePlot::refreshLayout() {
    // Recomputed only when the size or the number of lanes differs from the last computation.
    if (layoutSize_ != size() || layout_.lanes.size() != window_.pair_->lanes.size()) {
        layout_ = compareLayout(window_.pair_->lanes.size(), size());
        layoutSize_ = size();
    }
}

// A picture carrying only the visible span, the form that layout_.xAt and layout_.secondsAt take
// for mapping between x and time.
ComparePicture ComparePlot::span() const {
    ComparePicture picture;
    picture.fromSeconds = window_.from_;
    picture.toSeconds = window_.to_;
    return picture;
}

void ComparePlot::paintEvent(QPaintEvent* event) {
    static_cast<void>(event);
    QPainter painter(this);
    // Before loading finishes, only the background is painted; the loading message and progress
    // bar are child widgets laid over the plot.
    if (!window_.isLoaded()) {
        painter.fillRect(rect(), palette().window());
        return;
    }
    refreshLayout();
    // The picture is redrawn only when it is missing, resized or scrolled; playhead ticks every 33
    // ms repaint just the overlay on the kept image.
    if (image_.isNull() || image_.size() != size() || shown_ != std::pair(window_.from_, window_.to_)) {
        render();
    }
    painter.drawImage(0, 0, image_);
    drawOverlay(painter);
}

void ComparePlot::drawOverlay(QPainter& painter) {
    if (layout_.lanes.empty()) {
        return;
    }
    const ComparePicture shown = span();
    const int left = layout_.ruler.left();
    const int right = layout_.ruler.right() + 1;
    const int bottom = layout_.lanes.back().bottom();
    const QColor accent = palette().color(QPalette::Highlight);

    if (const auto& selection = window_.selection_) {
        // Ends are clamped to the plotted columns, so a selection running off either side is drawn
        // up to the edge. One wholly off the view collapses to nothing and is skipped.
        const int from = std::clamp(layout_.xAt(shown, selection->first), left, right);
        const int to = std::clamp(layout_.xAt(shown, selection->second), left, right);
        if (to > from) {
            QColor fill = accent;
            fill.setAlpha(70);
            painter.fillRect(QRect(from, layout_.ruler.top(), to - from, bottom - layout_.ruler.top() + 1),
                             fill);
            painter.setPen(accent.darker(130));
            painter.drawLine(from, layout_.ruler.top(), from, bottom);
            // The right edge line sits at to - 1, inside the filled rectangle.
            painter.drawLine(to - 1, layout_.ruler.top(), to - 1, bottom);
        }
    }

    // The lane being heard is marked by an arrow in the margin beside its title, where no axis label is.
    if (const int lane = window_.lanes_->checkedId();
        lane >= 0 && std::cmp_less(lane, layout_.lanes.size())) {
        // checkedId gives -1 when no button is checked, which the test above skips.
        const auto i = static_cast<std::size_t>(lane);
        const int top = layout_.lanes[i].top();
        // The arrow is as tall as the gap from the lane's top to its waveform, at least 6 pixels,
        // and 3/4 as wide. With a 16 pixel gap its back is 12 pixels left of a tip placed 4 pixels
        // outside the lane.
        const int height = std::max(6, layout_.waveforms[i].top() - top - 2);
        const int tip = layout_.lanes[i].left() - 4;
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawPolygon(QPolygon({QPoint(tip - height * 3 / 4, top), QPoint(tip, top + height / 2),
                                      QPoint(tip - height * 3 / 4, top + height)}));
    }

    const double playhead = window_.playheadSeconds();
    if (playhead >= shown.fromSeconds && playhead <= shown.toSeconds) {
        // A light line between two dark ones shows on pale waveforms and on every spectrogram colour.
        const int x = std::min(layout_.xAt(shown, playhead), right - 1);
        // x is held to the last plotted column, so a playhead at the span's end stays on the plot.
        // A triangle 10 pixels wide and 6 tall points down onto the ruler's bottom above the line.
        const int head = layout_.ruler.bottom();
        painter.fillRect(QRect(x - 1, head, 3, bottom - head + 1), QColor(20, 20, 20));
        painter.fillRect(QRect(x, head, 1, bottom - head + 1), QColor(255, 255, 255));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(20, 20, 20));
        painter.drawPolygon(QPolygon({QPoint(x - 5, head - 6), QPoint(x + 5, head - 6), QPoint(x, head)}));
    }
}

void ComparePlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The loader prepares the tiles of the first picture at the width it will be drawn at.
    window_.plotWidth_ = plotWidth();
}

// Clamping to the audio's start and end makes presses in the margins, or past the last sample,
// land on the nearest end.
double ComparePlot::secondsAt(int x) const {
    return std::clamp(layout_.secondsAt(span(), x), window_.startSeconds(), window_.endSeconds());
}

// Only presses inside a lane rectangle or on the ruler start a drag; the gaps between lanes are
// ignored.
bool ComparePlot::inLanes(const QPoint& at) const {
    return std::any_of(layout_.lanes.begin(), layout_.lanes.end(),
                       [&](const QRect& lane) { return lane.contains(at); });
}

void ComparePlot::wheelEvent(QWheelEvent* event) {
    // Ignored before loading, so the wheel passes on to the parent.
    if (!window_.isLoaded()) {
        event->ignore();
        return;
    }
    refreshLayout();
    const QPoint delta = event->angleDelta();
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    // Some platforms turn Shift+wheel into a horizontal turn themselves; either scrolls.
    const double along = delta.x() != 0 ? delta.x() : (shift ? delta.y() : 0);
    const double span = window_.to_ - window_.from_;
    if (along != 0) {
        // A positive turn of 120, one notch, on a 10 s span scrolls the view 1 s earlier.
        window_.scroll(-along / kWheelNotch * kScrollPerNotch * span);
    } else if (delta.y() != 0) {
        // A positive turn zooms in: one notch gives factor 0.8, so a 10 s span becomes 8 s,
        // anchored at the time under the mouse. A negative notch gives 1.25.
        window_.zoom(std::pow(kZoomPerNotch, delta.y() / kWheelNotch),
                     secondsAt(static_cast<int>(event->position().x())));
    }
    event->accept();
}

void ComparePlot::mousePressEvent(QMouseEvent* event) {
    // Other buttons, and any press before loading, go to the base class.
    if (!window_.isLoaded() || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    refreshLayout();
    const QPoint at = event->position().toPoint();
    // The ruler's hit area reaches 8 pixels below its bottom edge.
    const bool onRuler = layout_.ruler.adjusted(0, 0, 0, 8).contains(at);
    if (!onRuler && !inLanes(at)) {
        return;
    }
    drag_ = Drag::pressed;
    selectOnDrag_ = onRuler || (event->modifiers() & Qt::ShiftModifier) != 0;
    pressAt_ = at;
    // The press time, clamped to the audio, is the selection's anchor and, on a click, the new
    // playhead.
    pressSeconds_ = secondsAt(at.x());
    pressSpan_ = {window_.from_, window_.to_};
}

void ComparePlot::mouseMoveEvent(QMouseEvent* event) {
    if (drag_ == Drag::none) {
        return;
    }
    const QPoint at = event->position().toPoint();
    if (drag_ == Drag::pressed) {
        // Moves under 4 pixels, x and y added, keep this a click, so an unsteady click does not
        // scroll.
        if ((at - pressAt_).manhattanLength() < kDragThreshold) {
            return;
        }
        drag_ = selectOnDrag_ ? Drag::selecting : Drag::scrolling;
        setCursor(selectOnDrag_ ? Qt::IBeamCursor : Qt::ClosedHandCursor);
    }
    if (drag_ == Drag::selecting) {
        const double seconds = secondsAt(at.x());
        // Ordering the ends makes dragging left of the press work too; setSelection drops an empty
        // selection.
        window_.setSelection(std::pair(std::min(pressSeconds_, seconds), std::max(pressSeconds_, seconds)));
        return;
    }
    // Measured against the span at the press, so that the time under the mouse stays under it.
    const int width = std::max(1, layout_.plotWidth());
    // For a 10 s span over 1000 pixels, dragging 50 pixels left moves the span 0.5 s later;
    // setSpan clamps it at the audio's ends.
    const double moved = (pressSpan_.second - pressSpan_.first) * (pressAt_.x() - at.x()) / width;
    window_.setSpan(pressSpan_.first + moved, pressSpan_.second + moved);
}

void ComparePlot::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || drag_ == Drag::none) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Still pressed means no move passed the threshold, so the release counts as a click.
    if (drag_ == Drag::pressed) {
        // A click on the ruler also clears the selection; one in the lanes keeps it, to start inside a loop.
        if (selectOnDrag_ && (event->modifiers() & Qt::ShiftModifier) == 0) {
            window_.setSelection(std::nullopt);
        }
        window_.movePlayhead(pressSeconds_);
    }
    drag_ = Drag::none;
    unsetCursor();
}

CompareWindow::CompareWindow(std::filesystem::path source, std::filesystem::path result, QWidget* parent)
    : QWidget(parent, Qt::Window), source_(std::move(source)), result_(std::move(result)) {
    setObjectName("compareWindow");
    // closeEvent delays deletion while the loader still runs.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString("Compare — %1").arg(QString::fromStdString(result_.filename().string())));

    plot_ = new ComparePlot(*this);
    loadingLabel_ = new QLabel(QString("Reading “%1” and “%2”…")
                                   .arg(QString::fromStdString(source_.filename().string()),
                                        QString::fromStdString(result_.filename().string())));
    loadingLabel_->setObjectName("compareMessage");
    loadingLabel_->setAlignment(Qt::AlignCenter);
    loadingLabel_->setWordWrap(true);
    loadingLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progress_ = new QProgressBar;
    progress_->setObjectName("compareProgress");
    progress_->setRange(0, 100);
    progress_->setMaximumWidth(360);
    // The loading message and progress bar live in a layout on the plot itself, centred by
    // stretches above and below.
    auto* loading = new QVBoxLayout(plot_);
    loading->addStretch(1);
    loading->addWidget(loadingLabel_);
    loading->addWidget(progress_, 0, Qt::AlignHCenter);
    loading->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plot_, 1);
    // buildTransport must run first, because the row below places the widgets it creates.
    buildTransport();
    auto* transport = new QHBoxLayout;
    transport->addWidget(playButton_);
    transport->addWidget(laneBox_);
    transport->addWidget(loopBox_);
    transport->addSpacing(12);
    transport->addWidget(positionLabel_);
    transport->addStretch(1);
    layout->addLayout(transport);
    auto* hint =
        new QLabel("Wheel: zoom · Shift+wheel or drag: scroll · Shift+drag or drag on the ruler: select · "
                   "Click: move the playhead · Space: play or pause · Esc: clear the selection");
    hint->setObjectName("compareHint");
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(hint);

    resize(1200, 820);
    // Called last, so that the plot exists for startLoading to read its width.
    startLoading();
}

CompareWindow::~CompareWindow() {
    // The loader thread uses this window's members; joining here keeps it from outliving them.
    if (loader_.joinable()) {
        loader_.join();
    }
}

void CompareWindow::buildTransport() {
    playButton_ = new QPushButton("Play");
    playButton_->setObjectName("playButton");
    playButton_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    // Disabled until finishLoading enables it, and enabled only when the player has an output
    // device.
    playButton_->setEnabled(false);
    connect(playButton_, &QPushButton::clicked, this, [this] { togglePlaying(); });
    // Filled in finishLoading with one radio button per lane, each with its lane index as id.
    lanes_ = new QButtonGroup(this);
    laneBox_ = new QWidget;
    auto* laneRow = new QHBoxLayout(laneBox_);
    laneRow->setContentsMargins(8, 0, 8, 0);
    loopBox_ = new QCheckBox("Loop");
    loopBox_->setObjectName("loopBox");
    loopBox_->setToolTip("Plays the selection over and over; select by dragging on the ruler");
    loopBox_->setEnabled(false);
    connect(loopBox_, &QCheckBox::toggled, this, [this] { updateLoop(); });
    positionLabel_ = new QLabel;
    positionLabel_->setObjectName("positionLabel");
    playheadTimer_ = new QTimer(this);
    playheadTimer_->setInterval(kPlayheadIntervalMs);
    // Runs only while playing; the player's playingChanged starts and stops it.
    connect(playheadTimer_, &QTimer::timeout, this, [this] {
        followPlayhead();
        showPosition();
        plot_->update();
    });
}

void CompareWindow::startLoading() {
    pair_ = std::make_unique<ComparePair>();
    // Read on the GUI thread first; resizeEvent keeps updating the atomic while the loader runs.
    plotWidth_ = plot_->plotWidth();
    loader_ = std::thread([this] {
        // The last percent posted, so the GUI thread gets one queued update per change of whole
        // percent, not one per call.
        int shown = -1;
        const auto progress = [this, &shown](double fraction) {
            const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
            if (percent != shown) {
                shown = percent;
                QMetaObject::invokeMethod(
                    this, [this, percent] { progress_->setValue(percent); }, Qt::QueuedConnection);
            }
        };
        bool loaded =
            loadComparePair(source_, result_, std::nullopt, std::nullopt, *pair_, loadError_, progress);
        // No lanes, an empty first lane, or a rate that is zero, negative or NaN turns a
        // successful read into a failure.
        if (loaded && (pair_->lanes.empty() || pair_->lanes.front().frames() == 0 || !(pair_->rate > 0.0))) {
            loaded = false;
            loadError_ = "The files hold no audio to compare.";
        }
        if (loaded) {
            view_ = std::make_unique<CompareView>(*pair_);
            // Preparing here keeps the first picture's work on the worker thread, at the width the
            // plot has right now.
            view_->prepare(static_cast<std::uint32_t>(std::max(1, plotWidth_.load())));
        }
        // finishLoading runs on the GUI thread through the event queue.
        QMetaObject::invokeMethod(
            this, [this, loaded] { finishLoading(loaded); }, Qt::QueuedConnection);
    });
}

void CompareWindow::finishLoading(bool loaded) {
    // The thread is ending by now. Joining makes its writes to pair_, view_ and loadError_ visible
    // here and leaves loader_ unjoinable, which closeEvent checks.
    loader_.join();
    loaded_ = loaded;
    if (!loaded) {
        view_.reset();
        pair_.reset();
        progress_->hide();
        loadingLabel_->setText(
            QString("These files cannot be compared: %1").arg(QString::fromStdString(loadError_)));
    } else {
        progress_->hide();
        loadingLabel_->hide();
        // The first view shows the whole audio.
        from_ = startSeconds();
        to_ = endSeconds();
        player_ = new LanePlayer(*pair_, this);
        connect(player_, &LanePlayer::playingChanged, this, [this](bool playing) {
            playButton_->setText(playing ? "Pause" : "Play");
            playButton_->setIcon(
                style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
            // The timer moves the playhead only while playing; on stop, one last update shows
            // where it halted.
            if (playing) {
                playheadTimer_->start();
            } else {
                playheadTimer_->stop();
                showPosition();
                plot_->update();
            }
        });
        for (std::size_t i = 0; i < pair_->lanes.size(); ++i) {
            auto* button = new QRadioButton(QString::fromStdString(pair_->lanes[i].title));
            button->setObjectName(QString("laneButton%1").arg(i));
            lanes_->addButton(button, static_cast<int>(i));
            laneBox_->layout()->addWidget(button);
        }
        // The result is what was made; it is heard first.
        const int first = pair_->lanes.size() > 1 ? 1 : 0;
        // A single lane is heard as lane 0. The check is set before idToggled is connected, so
        // setLane is called just once here.
        lanes_->button(first)->setChecked(true);
        player_->setLane(static_cast<std::size_t>(first));
        // idToggled also fires for the button losing the check; only the one gaining it switches
        // the player.
        connect(lanes_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
            if (checked) {
                player_->setLane(static_cast<std::size_t>(id));
                plot_->update();
            }
        });
        // An empty reason means a device plays the pair's format. Otherwise both controls stay
        // disabled and show the reason in their tooltip.
        const QString& unavailable = player_->unavailableReason();
        for (QWidget* control : std::initializer_list<QWidget*>{playButton_, loopBox_}) {
            control->setEnabled(unavailable.isEmpty());
            if (!unavailable.isEmpty()) {
                control->setToolTip(unavailable);
            }
        }
        showPosition();
        plot_->update();
        plot_->setFocus();
    }
    // A window closed during loading was hidden, not deleted. Now that the loader has ended, close
    // goes through and deletion follows.
    if (closeWhenLoaded_) {
        close();
    }
}

void CompareWindow::present() {
    // Cancels a pending close-after-loading, so a window reopened while loading stays open.
    closeWhenLoaded_ = false;
    show();
    raise();
    activateWindow();
}

void CompareWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps WA_DeleteOnClose from deleting the window under the running thread.
    if (loader_.joinable()) {
        // The reading cannot be interrupted: the window goes away now and is deleted once it ends.
        closeWhenLoaded_ = true;
        hide();
        event->ignore();
        return;
    }
    if (player_ != nullptr) {
        // Sound stops before the window and its player are deleted.
        player_->pause();
    }
    event->accept();
}

void CompareWindow::keyPressEvent(QKeyEvent* event) {
    if (isLoaded() && event->key() == Qt::Key_Space) {
        togglePlaying();
    } else if (isLoaded() && event->key() == Qt::Key_Escape && selection_) {
        setSelection(std::nullopt);
    } else {
        QWidget::keyPressEvent(event);
    }
}

double CompareWindow::secondsOfFrame(std::uint64_t frame) const {
    return pair_->secondsAt(static_cast<double>(frame));
}

std::uint64_t CompareWindow::frameOfSeconds(double seconds) const {
    // Rounds to the nearest frame; times before the start give frame 0.
    return static_cast<std::uint64_t>(std::llround(std::max(0.0, pair_->frameAt(seconds))));
}

double CompareWindow::startSeconds() const {
    return pair_->fromSeconds;
}

double CompareWindow::endSeconds() const {
    // The length is taken from the first lane.
    return secondsOfFrame(pair_->lanes.front().frames());
}

double CompareWindow::playheadSeconds() const {
    // Before loading there is no player, and the playhead reads 0.
    return player_ == nullptr ? 0.0 : secondsOfFrame(player_->position());
}

void CompareWindow::setSpan(double from, double to) {
    // For audio of 0..60 s, setSpan(55, 65) keeps the 10 s span and moves it back to 50..60. A
    // span longer than the audio shrinks to fit it.
    const double span = std::clamp(to - from, 0.0, endSeconds() - startSeconds());
    from = std::clamp(from, startSeconds(), endSeconds() - span);
    // An unchanged span causes no repaint.
    if (from == from_ && from + span == to_) {
        return;
    }
    from_ = from;
    to_ = from + span;
    plot_->update();
}

void CompareWindow::zoom(double factor, double aroundSeconds) {
    const double span = to_ - from_;
    const double whole = endSeconds() - startSeconds();
    // The narrowest span is 100 frames of source time, or the whole audio if that is shorter; at
    // 48000 frames per source second that is about 2.08 ms.
    const double narrowest = std::min(whole, kMinimumSpanFrames / pair_->framesPerSourceSecond());
    const double wanted = std::clamp(span * factor, narrowest, whole);
    // The time under the mouse stays under it.
    const double from = aroundSeconds - (aroundSeconds - from_) * wanted / span;
    // For a 0..10 s view, zooming by 0.8 around 5 s gives from = 5 - 5 × 0.8 = 1, so the view
    // becomes 1..9.
    setSpan(from, from + wanted);
}

void CompareWindow::scroll(double seconds) {
    setSpan(from_ + seconds, to_ + seconds);
}

void CompareWindow::setSelection(std::optional<std::pair<double, double>> selection) {
    // An empty or reversed selection becomes none, so the overlay and the loop only see spans of
    // positive length.
    if (selection && !(selection->second > selection->first)) {
        selection.reset();
    }
    selection_ = selection;
    // The loop follows the selection, so a new selection moves the loop or ends it.
    updateLoop();
    plot_->update();
}

void CompareWindow::movePlayhead(double seconds) {
    player_->setPosition(frameOfSeconds(seconds));
    // Recorded so that followPlayhead judges from the new position, not the one before the click.
    lastPlayhead_ = playheadSeconds();
    showPosition();
    plot_->update();
}

void CompareWindow::updateLoop() {
    if (player_ == nullptr) {
        return;
    }
    if (loopBox_->isChecked() && selection_) {
        // The loop range is in frames, each end rounded from the selection's seconds.
        player_->setLoop(FrameRange(frameOfSeconds(selection_->first), frameOfSeconds(selection_->second)));
    } else {
        player_->setLoop(std::nullopt);
    }
}

void CompareWindow::togglePlaying() {
    // Space reaches here too; a disabled button means no loaded pair or no playback device.
    if (!playButton_->isEnabled()) {
        return;
    }
    if (player_->isPlaying()) {
        player_->pause();
    } else {
        // Following starts from where playing starts.
        lastPlayhead_ = playheadSeconds();
        player_->play();
    }
}

void CompareWindow::followPlayhead() {
    const double playhead = playheadSeconds();
    // Paging happens only when the playhead was on view at the last tick and has just left it.
    // After the user scrolls away, the view is not pulled back.
    const bool wasShown = lastPlayhead_ >= from_ && lastPlayhead_ <= to_;
    lastPlayhead_ = playhead;
    if (wasShown && (playhead < from_ || playhead > to_)) {
        const double span = to_ - from_;
        // For a 10 s span, a playhead at 42 s gives the view 41.5..51.5.
        setSpan(playhead - span * kFollowMargin, playhead - span * kFollowMargin + span);
    }
}

void CompareWindow::showPosition() {
    // Shows the playhead against the length, as in 0:03.250 / 1:15.457.
    positionLabel_->setText(clockText(playheadSeconds()) + " / " + clockText(endSeconds()));
}

} // namespace aurelith
