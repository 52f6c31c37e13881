/*
 * Builds the queue window: a table over a model of the controller's jobs, a grid of pop-ups and
 * suffix fields that mirror the controller's MainWindowControls, and actions shared by the menus,
 * toolbar and context menu. Every action runs through makeAction, which clears any lingering
 * status message and then calls into the TableViewController, which owns the queue and the control
 * state. The widgets are refreshed from that state by syncControls, so they show only what the
 * controller holds. The window itself is handed to the controller, which can call back through it
 * for status text, alerts and table reloads. Closing while conversions run asks first, then
 * cancels them, disables every action and polls until they have ended before closing.
 */
#include "gui/main_window.h"

#include "app/compare_rows.h"
#include "app/edition.h"
#include "app/music_folder.h"
#include "app/notification_names.h"
#include "core/log.h"
#include "gui/about_window.h"
#include "gui/clipboard.h"
#include "gui/compare_window.h"
#include "gui/path_label.h"
#include "gui/popup_combo.h"
#include "gui/preferences_window.h"
#include "gui/queue_table_model.h"
#include "gui/queue_table_view.h"
#include "gui/response_window.h"
#include "gui/support_links.h"
#include "gui/themed_icon.h"
#include "gui/web_addresses.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace aurelith {
namespace {

// The extensions the open panel offers, in the spellings people give them.
constexpr const char* kSourceFileFilter = "Audio Files (*.aif *.AIF *.Aif *.aiff *.AIFF *.Aiff *.aifc *.AIFC "
                                          "*.Aifc *.wav *.WAV *.Wav *.flac *.FLAC *.Flac)";

// Widths of the columns whose texts have no longest form; the destination takes what is left.
constexpr struct {
    // Table column index; the width beside it is a starting width in pixels, set once by the
    // constructor.
    int column;
    int width;
} kFreeColumnWidths[] = {{0, 180}, {2, 240}, {8, 140}};

// The longest text each column of short facts shows, so that none of them is cut: a conversion that
// changes a fact shows it as "before > after".
constexpr struct {
    // Sample text that fitFactColumns measures in the table's font; the column gets at least that
    // width plus the cell margins.
    int column;
    const char* widest;
} kWidestFacts[] = {
    {1, "AIFF-C audio > FLAC audio"},
    {3, "100%"},
    {4, "000:00 > 000:00"},
    {5, "192000 > 96000"},
    {6, "2 > 6"},
    {7, "16 > 24"},
};

// How long a refusal stays in the status bar.
constexpr int kStatusTimeoutMs = 30000;

// How often a quit that waits for cancelled conversions looks whether they have ended.
constexpr int kQuitPollMs = 50;

// The std::string is read as UTF-8, which is how QString::fromStdString decodes it.
QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

QString edition() {
    // The label's data and size are passed together, so the text needs no terminator.
    return QString::fromUtf8(kEditionLabel.data(), static_cast<qsizetype>(kEditionLabel.size()));
}

// A suppression check box for an alert, in the alert's own font.
QCheckBox* suppressionCheckBox(const std::string& title) {
    // Created without a parent, because QMessageBox::setCheckBox takes ownership of the box.
    return new QCheckBox(toQString(title));
}

// Only queued and converting rows count. A row still being analysed does not, so closing never
// waits for it; main checks hasRunningPasses instead and ends the process if such passes remain.
bool isConversionState(std::int32_t state) {
    return state == kStateQueued || state == kStateConverting;
}

// With AdjustToMinimumContentsLengthWithIcon the width comes from minimumCharacters rather than
// the longest entry, so refilling a pop-up never reflows the grid.
QComboBox* makePopUp(const char* name, int minimumCharacters) {
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(minimumCharacters);
    return combo;
}

// Width is capped at 16 average characters. The object name matters: editFileSuffix passes it to
// updateFileSuffix to say which of the two suffixes changed.
QLineEdit* makeSuffixField(const char* identifier) {
    auto* field = new QLineEdit;
    field->setObjectName(identifier);
    field->setMaximumWidth(field->fontMetrics().averageCharWidth() * 16);
    return field;
}

// Replaces the text of a field without moving its cursor further than the new text reaches.
void setFieldText(QLineEdit* field, const std::string& text) {
    // Returns early when the text already matches, so a sync that writes back what the user just
    // typed leaves the cursor and any selection alone.
    const QString value = toQString(text);
    if (field->text() == value) {
        return;
    }
    const int cursor = field->cursorPosition();
    field->setText(value);
    // The old cursor is clamped to the new length: a cursor at 7 with new text "abc" (size 3) ends
    // at 3.
    field->setCursorPosition(std::min<int>(cursor, static_cast<int>(value.size())));
}

} // namespace

// This constructor runs passes on threads with the analysis and processing entry points; the other
// constructor accepts any PassLauncher.
MainWindow::MainWindow(PreferenceStore& store, DesktopServices& services, QWidget* parent)
    : MainWindow(store, services, std::make_unique<ThreadPassLauncher>(AnalyseFileThread, ProcessFileThread),
                 parent) {}

MainWindow::MainWindow(PreferenceStore& store, DesktopServices& services,
                       std::unique_ptr<PassLauncher> launcher, QWidget* parent)
    : QMainWindow(parent), store_(store), services_(services), launcher_(std::move(launcher)) {
    setObjectName("mainWindow");
    setWindowTitle(QString("Aurelith %1").arg(edition()));

    // The view and the model are created before the controller exists; the model is filled only
    // when reloadTable hands it the queue.
    table_ = new QueueTableView;
    table_->setObjectName("queueTable");
    model_ = new QueueTableModel(this);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setWordWrap(false);
    table_->setAlternatingRowColors(true);
    table_->setShowGrid(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setHighlightSections(false);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (const auto& free : kFreeColumnWidths) {
        table_->setColumnWidth(free.column, free.width);
    }
    // Must follow setModel, because the header's section size hints come from the model's columns.
    fitFactColumns();
    // Drops and right-clicks reach the window through callbacks on the view; a right-click below
    // the last row arrives with no row.
    table_->onFilesDropped = [this](const QStringList& paths) { addDroppedFiles(paths); };
    table_->onContextMenu = [this](std::optional<int> row, const QPoint& at) { openContextMenu(row, at); };
    // The view's row number is used directly as the queue index; compareRow rejects numbers past
    // the end of the queue.
    connect(table_, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { compareRow(static_cast<std::size_t>(index.row())); });

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(buildControls());
    layout->addWidget(table_, 1);
    setCentralWidget(central);

    buildActions();
    buildMenus();
    buildToolBar();
    statusBar()->setObjectName("statusBar");
    // Polls only after cancelConversionsAndQuit starts it. close() then goes back through
    // closeEvent with quitting_ set, which accepts once nothing is converting.
    quitTimer_ = new QTimer(this);
    quitTimer_->setInterval(kQuitPollMs);
    connect(quitTimer_, &QTimer::timeout, this, [this] {
        if (!conversionsRunning()) {
            quitTimer_->stop();
            close();
        }
    });

    // Built only after every widget and action exists. The handlers connected in buildControls
    // dereference controller_, which is still null until here, but they run only on user input.
    // syncControls then fills the empty widgets from the controller's controls.
    controller_ = std::make_unique<TableViewController>(store_, center_, dispatcher_, *launcher_, *this);
    controller_->windowDidLoad();
    syncControls();
    resize(1360, 700);
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::buildControls() {
    modePopup_ = makePopUp("modePopup", 30);
    filterPopup_1_ = makePopUp("filterPopup_1", 30);
    filterPopup_2_ = makePopUp("filterPopup_2", 30);
    outputFormatPopup_ = makePopUp("outputFormatPopup", 12);
    destinationFolderOptionPopup_ = makePopUp("destinationFolderOptionPopup", 18);
    fileSuffixField_1_ = makeSuffixField("ID_file_suffix_1");
    fileSuffixField_2_ = makeSuffixField("ID_file_suffix_2");
    destinationLabel_ = new PathLabel;
    destinationLabel_->setObjectName("destinationLabel");
    browseButton_ = new QPushButton("Browse…");
    browseButton_->setObjectName("browseButton");
    showButton_ = new QPushButton("Show");
    showButton_->setObjectName("showButton");
    responseButton_ = new QPushButton("Response…");
    responseButton_->setObjectName("responseButton");
    responseButton_->setToolTip("The measured frequency response of enhancement 1 then enhancement 2");

    // Binds each pop-up to its PopUpList inside MainWindowControls and to the controller method
    // that applies a new choice, so every pop-up shares one handler.
    const struct {
        QComboBox* combo;
        PopUpList MainWindowControls::*list;
        void (TableViewController::*update)();
    } popUps[] = {
        {modePopup_, &MainWindowControls::modePopup, &TableViewController::updateMode},
        {filterPopup_1_, &MainWindowControls::filterPopup_1, &TableViewController::updateFilter_1},
        {filterPopup_2_, &MainWindowControls::filterPopup_2, &TableViewController::updateFilter_2},
        {outputFormatPopup_, &MainWindowControls::outputFormatPopup,
         &TableViewController::updateOutputFormatType},
        {destinationFolderOptionPopup_, &MainWindowControls::destinationFolderOptionPopup,
         &TableViewController::updateDestinationFolderOption},
    };
    for (const auto& p : popUps) {
        // activated fires only on a user's choice, not when fillComboBox sets the index, so
        // syncing never loops back here. p is captured by copy because popUps is gone once
        // buildControls returns.
        connect(p.combo, &QComboBox::activated, this, [this, p](int index) {
            choosePopUpItem(p.combo, controller_->controls().*p.list, p.update, index);
        });
    }
    for (QLineEdit* field : {fileSuffixField_1_, fileSuffixField_2_}) {
        // textEdited, unlike textChanged, is not emitted by setText, so setFieldText during a sync
        // does not re-enter editFileSuffix.
        connect(field, &QLineEdit::textEdited, this,
                [this, field](const QString& text) { editFileSuffix(field, text); });
    }
    connect(browseButton_, &QPushButton::clicked, this, [this] { selectDestinationFolder(); });
    connect(showButton_, &QPushButton::clicked, this, [this] { showDestinationFolder(); });
    connect(responseButton_, &QPushButton::clicked, this, [this] { showResponse(); });

    auto* controls = new QWidget;
    auto* grid = new QGridLayout(controls);
    grid->setContentsMargins(0, 0, 0, 4);
    const auto label = [](const char* text) {
        auto* l = new QLabel(text);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    grid->addWidget(label("Mode:"), 0, 0);
    grid->addWidget(modePopup_, 0, 1);
    grid->addWidget(label("Output format:"), 0, 2);
    grid->addWidget(outputFormatPopup_, 0, 3, Qt::AlignLeft);
    grid->addWidget(label("Enhancement 1:"), 1, 0);
    grid->addWidget(filterPopup_1_, 1, 1);
    grid->addWidget(label("Suffix:"), 1, 2);
    grid->addWidget(fileSuffixField_1_, 1, 3, Qt::AlignLeft);
    grid->addWidget(label("Enhancement 2:"), 2, 0);
    grid->addWidget(filterPopup_2_, 2, 1);
    grid->addWidget(label("Suffix:"), 2, 2);
    grid->addWidget(fileSuffixField_2_, 2, 3, Qt::AlignLeft);
    // Spans grid rows 1 and 2, beside both enhancement rows.
    grid->addWidget(responseButton_, 1, 4, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);

    auto* destination = new QHBoxLayout;
    destination->addWidget(destinationFolderOptionPopup_);
    destination->addWidget(destinationLabel_, 1);
    destination->addWidget(browseButton_);
    destination->addWidget(showButton_);
    grid->addWidget(label("Destination:"), 3, 0);
    // The destination row spans columns 1 to 4; column 4's stretch then takes all spare width.
    grid->addLayout(destination, 3, 1, 1, 4);
    grid->setColumnStretch(4, 1);
    return controls;
}

// The window parents every action, which is how cancelConversionsAndQuit later finds all of them
// with findChildren.
QAction* MainWindow::makeAction(const char* name, const QString& title, std::function<void()> handler) {
    auto* action = new QAction(title, this);
    action->setObjectName(name);
    // A refusal shown for an earlier action no longer applies once the user does something else.
    connect(action, &QAction::triggered, this, [this, handler = std::move(handler)] {
        statusBar()->clearMessage();
        handler();
    });
    return action;
}

void MainWindow::buildActions() {
    convertAction_ = makeAction("convertAction", "Convert",
                                [this] { controller_->processQueue(ActionSender::convertButton); });
    convertAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    convertAction_->setToolTip("Convert every file that is ready (Ctrl+Return)");
    convertAction_->setIcon(themedIcon("media-playback-start", QStyle::SP_MediaPlay, QChar(0x25B6), style()));

    contextMenu_ = new QMenu(this);
    contextMenu_->setObjectName("contextMenu");
    contextConvert_ = makeAction("contextConvert", "Convert File",
                                 [this] { controller_->processQueue(ActionSender::contextMenuItem); });
    contextShow_ = makeAction("contextShow", "Show Converted File in File Manager",
                              [this] { showSelectedFiles(ActionSender::contextMenuItem); });
    contextPlay_ = makeAction("contextPlay", "Play Converted File",
                              [this] { playSelectedFiles(ActionSender::contextMenuItem); });
    contextCompare_ = makeAction("contextCompare", "Compare…",
                                 [this] { compareSelectedFile(ActionSender::contextMenuItem); });
    contextMetrics_ = makeAction("contextMetrics", "Copy Audio Metrics to Clipboard",
                                 [this] { copySelectedFilesMetrics(ActionSender::contextMenuItem); });
    contextDelete_ = makeAction("contextDelete", "Delete Row",
                                [this] { controller_->remove(ActionSender::contextMenuItem); });
    contextCancel_ = makeAction("contextCancel", "Cancel Row",
                                [this] { controller_->cancel(ActionSender::contextMenuItem); });
    contextMenu_->addAction(contextConvert_);
    contextMenu_->addSeparator();
    contextMenu_->addAction(contextShow_);
    contextMenu_->addAction(contextPlay_);
    contextMenu_->addAction(contextCompare_);
    contextMenu_->addAction(contextMetrics_);
    contextMenu_->addSeparator();
    contextMenu_->addAction(contextDelete_);
    contextMenu_->addAction(contextCancel_);
    // Clears the mark openContextMenu put on an unselected row, however the menu closes.
    connect(contextMenu_, &QMenu::aboutToHide, this, [this] { model_->setContextRow(std::nullopt); });
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    addFilesAction_ = makeAction("addFilesAction", "Add Files…", [this] { selectSourceFiles(); });
    addFilesAction_->setShortcut(QKeySequence::Open);
    addFilesAction_->setIcon(themedIcon("document-open", QStyle::SP_DialogOpenButton, QChar('+'), style()));
    file->addAction(addFilesAction_);
    file->addSeparator();
    // Quit goes through close(), so closeEvent's check for running conversions applies to it too.
    QAction* quit = makeAction("quitAction", "Quit", [this] { close(); });
    // Ctrl+Q on every Linux desktop, also where the platform theme binds no standard quit key.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    file->addAction(quit);

    QMenu* edit = menuBar()->addMenu("&Edit");
    QAction* copy = makeAction("copyMetricsAction", "Copy Audio Metrics to Clipboard",
                               [this] { copySelectedFilesMetrics(ActionSender::other); });
    copy->setShortcut(QKeySequence::Copy);
    edit->addAction(copy);
    QAction* remove = makeAction("deleteAction", "Delete Selected Rows",
                                 [this] { controller_->remove(ActionSender::other); });
    remove->setShortcut(QKeySequence::Delete);
    edit->addAction(remove);
    edit->addAction(makeAction("removeAllAction", "Remove All Rows", [this] { controller_->removeAll(); }));
    edit->addSeparator();
    QAction* selectAll = makeAction("selectAllAction", "Select All", [this] { table_->selectAll(); });
    selectAll->setShortcut(QKeySequence::SelectAll);
    edit->addAction(selectAll);
    edit->addSeparator();
    preferencesAction_ = makeAction("preferencesAction", "Preferences…", [this] { showPreferences(); });
    preferencesAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferencesAction_->setIcon(
        themedIcon("preferences-system", QStyle::SP_FileDialogDetailedView, QChar(0x2261), style()));
    edit->addAction(preferencesAction_);

    QMenu* queue = menuBar()->addMenu("&Queue");
    queue->addAction(convertAction_);
    QAction* convertSelected = makeAction("convertSelectedAction", "Convert Selected Files",
                                          [this] { controller_->processQueue(ActionSender::other); });
    convertSelected->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return));
    queue->addAction(convertSelected);
    QAction* cancelSelected = makeAction("cancelSelectedAction", "Cancel Selected Rows",
                                         [this] { controller_->cancel(ActionSender::other); });
    cancelSelected->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    queue->addAction(cancelSelected);
    queue->addSeparator();
    queue->addAction(
        makeAction("playAction", "Play Converted Files", [this] { playSelectedFiles(ActionSender::other); }));
    queue->addAction(makeAction("showAction", "Show Converted Files in File Manager",
                                [this] { showSelectedFiles(ActionSender::other); }));
    QAction* compare =
        makeAction("compareAction", "Compare…", [this] { compareSelectedFile(ActionSender::other); });
    queue->addAction(compare);
    // Unlike the other Queue items, Compare is enabled or disabled each time the menu opens, from
    // the current selection; the other items stay enabled and refuse in the status bar instead.
    connect(queue, &QMenu::aboutToShow, this, [this, compare] {
        compare->setEnabled(rowToCompare(controller_->queue(), ActionSender::other, *this).has_value());
    });
    queue->addSeparator();
    queue->addAction(makeAction("responseAction", "Response…", [this] { showResponse(); }));

    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction(
        makeAction("aurelithWebPageAction", "Aurelith Web Site", [this] { openWebPage(kAurelithWebPage); }));
    help->addAction(
        makeAction("tracewellWebPageAction", "Tracewell Manual", [this] { openWebPage(kTracewellWebPage); }));
    help->addAction(
        makeAction("vuzidWebPageAction", "VUZID-II Preamp", [this] { openWebPage(kVuzidWebPage); }));
    help->addAction(makeAction("softwareUpdatesAction", "Software Updates",
                               [this] { openWebPage(kSoftwareUpdatesWebPage); }));
    help->addSeparator();
    help->addAction(
        makeAction("supportMailAction", "Email Support…", [this] { services_.openUrl(supportMailUrl()); }));
    help->addSeparator();
    help->addAction(makeAction("aboutAction", "About Aurelith", [this] { showAbout(); }));
}

void MainWindow::buildToolBar() {
    QToolBar* bar = addToolBar("Toolbar");
    bar->setObjectName("toolBar");
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addAction(addFilesAction_);
    bar->addAction(convertAction_);
    bar->addSeparator();
    bar->addAction(preferencesAction_);
}

void MainWindow::fitFactColumns() {
    const QFontMetrics metrics = table_->fontMetrics();
    // The margins an item view leaves on either side of a cell's text, and some air.
    const int margins =
        2 * (table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 1) + 8;
    for (const auto& fact : kWidestFacts) {
        const int text = metrics.horizontalAdvance(QString::fromLatin1(fact.widest)) + margins;
        // The header's own hint is the floor, so the column title is never cut either.
        table_->setColumnWidth(fact.column,
                               std::max(text, table_->horizontalHeader()->sectionSizeHint(fact.column)));
    }
}

bool MainWindow::conversionsRunning() const {
    return std::any_of(controller_->queue().begin(), controller_->queue().end(),
                       [](const auto& job) { return isConversionState(job->state); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Once quitting, the only question is whether conversions remain; the user is not asked again.
    if (quitting_) {
        // Quitting already: the window goes once the cancelled conversions have ended.
        if (conversionsRunning()) {
            event->ignore();
        } else {
            event->accept();
        }
        return;
    }
    // The count only feeds the wording of the question.
    const auto running = static_cast<std::size_t>(
        std::count_if(controller_->queue().begin(), controller_->queue().end(),
                      [](const auto& job) { return isConversionState(job->state); }));
    if (running == 0) {
        event->accept();
        return;
    }
    // Ignored before asking, so the window stays whatever the answer; after a cancel it is closed
    // later by quitTimer_.
    event->ignore();
    if (askToCancelConversions(running)) {
        cancelConversionsAndQuit();
    }
}

bool MainWindow::askToCancelConversions(std::size_t running) {
    QMessageBox box(QMessageBox::Warning, "Aurelith", "Cancel the conversions and quit?",
                    QMessageBox::NoButton, this);
    box.setInformativeText(running == 1
                               ? "1 file is still being converted. Its unfinished output will not be kept."
                               : QString("%1 files are still being converted. Their unfinished outputs will "
                                         "not be kept.")
                                     .arg(running));
    QPushButton* quit = box.addButton("Cancel Conversions and Quit", QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton("Keep Converting", QMessageBox::RejectRole);
    // Keep is both the default and the escape button, so Enter, Esc or closing the box all keep
    // converting.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    // clickedButton is null when the box is closed without a click, which also answers no.
    return box.clickedButton() == quit;
}

void MainWindow::cancelConversionsAndQuit() {
    // Set first, so any close attempt from here on takes the waiting path in closeEvent.
    quitting_ = true;
    for (const auto& job : controller_->queue()) {
        // The cancel is logged only when requestCancel returns true.
        if (isConversionState(job->state) && job->requestCancel()) {
            logFormat("<Info> Cancel requested for %s", job->inputFile.c_str());
        }
    }
    // Nothing more may start while the window waits for the conversions to clean up.
    for (QAction* action : findChildren<QAction*>()) {
        action->setEnabled(false);
    }
    centralWidget()->setEnabled(false);
    statusBar()->showMessage("Cancelling the conversions before quitting…");
    // Reloads so the table shows the new states of the cancelled rows.
    reloadTable();
    quitTimer_->start();
}

void MainWindow::showStatusText(const std::string& text) {
    // Between beginStatusBatch and endStatusBatch, messages are collected instead of each
    // replacing the last.
    if (batchingStatus_) {
        statusBatch_.push_back(toQString(text));
        return;
    }
    statusBar()->showMessage(toQString(text), kStatusTimeoutMs);
}

void MainWindow::beginStatusBatch() {
    statusBar()->clearMessage();
    batchingStatus_ = true;
    statusBatch_.clear();
}

void MainWindow::endStatusBatch() {
    batchingStatus_ = false;
    if (!statusBatch_.isEmpty()) {
        // Joined with spaces into one message: "A." and "B." show as "A. B.".
        statusBar()->showMessage(statusBatch_.join(' '), kStatusTimeoutMs);
        statusBatch_.clear();
    }
}

void MainWindow::refuse(const char* reason) {
    showStatusText(reason);
    beep();
}

// Any state other than analysed, converted or failed counts as a pass that may still be running;
// main uses this to choose quick_exit.
bool MainWindow::hasRunningPasses() const {
    for (const auto& job : controller_->queue()) {
        const std::int32_t state = job->state;
        if (state != kStateAnalysed && state != kStateConverted && state != kStateConversionFailed) {
            return true;
        }
    }
    return false;
}

void MainWindow::reloadTable() {
    model_->reload(controller_->queue());
}

bool MainWindow::isRowSelected(std::size_t row) const {
    // Treats the queue index as the table row, as compareRow does for double-clicks.
    return table_->selectionModel()->isRowSelected(static_cast<int>(row), QModelIndex());
}

void MainWindow::endEditing() {
    // The table's cells are never edited in place, so there is no editing to end.
}

void MainWindow::beep() {
    services_.beep();
}

void MainWindow::showDropPrompt(const std::string& text) {
    table_->showPrompt(toQString(text));
}

void MainWindow::hideDropPrompt() {
    table_->hidePrompt();
}

void MainWindow::setConvertEnabled(bool enabled) {
    convertAction_->setEnabled(enabled);
}

void MainWindow::setDestinationFolderEnabled(bool enabled) {
    destinationLabel_->setEnabled(enabled);
    browseButton_->setEnabled(enabled);
}

// Returns whether the suppression box was ticked; this method stores nothing itself.
bool MainWindow::showSuppressibleWarning(const std::string& message, const std::string& informativeText,
                                         const std::string& suppressionTitle) {
    QMessageBox box(QMessageBox::Warning, "Aurelith", toQString(message), QMessageBox::Ok, this);
    box.setInformativeText(toQString(informativeText));
    QCheckBox* suppress = suppressionCheckBox(suppressionTitle);
    box.setCheckBox(suppress);
    box.exec();
    return suppress->isChecked();
}

ClipAnswer MainWindow::showClippingWarning(const std::string& informativeText) {
    QMessageBox box(QMessageBox::Warning, "Aurelith", "Warning", QMessageBox::NoButton, this);
    box.setInformativeText(toQString(informativeText));
    QPushButton* attenuate = box.addButton("Attenuate", QMessageBox::AcceptRole);
    QPushButton* clamp = box.addButton("Clamp", QMessageBox::ActionRole);
    box.setDefaultButton(attenuate);
    QCheckBox* always = suppressionCheckBox("Always do this from now on");
    box.setCheckBox(always);
    // Neither button cancels: the conversion waits for one of the two answers.
    box.exec();
    ClipAnswer answer;
    // Anything but Clamp, including closing the box without a click, answers Attenuate, the
    // default button.
    answer.choice = box.clickedButton() == clamp ? ClipChoice::Clamp : ClipChoice::Attenuate;
    answer.alwaysDoThis = always->isChecked();
    return answer;
}

// Each path is posted as its own add-file notification, inside a status batch, so the messages
// shown during it appear together.
void MainWindow::addDroppedFiles(const QStringList& paths) {
    logFormat("<Info> Number of files drag-and-dropped: %li", static_cast<long>(paths.size()));
    beginStatusBatch();
    for (const QString& path : paths) {
        center_.post(kDropViewAddFileMsg, {{"filename", path.toStdString()}});
    }
    endStatusBatch();
}

void MainWindow::openContextMenu(std::optional<int> row, const QPoint& globalPos) {
    // Stored before menuNeedsUpdate and rowToCompare are asked, since both are handed the window.
    clickedRow_ = row ? std::optional<std::size_t>(static_cast<std::size_t>(*row)) : std::nullopt;
    const ContextMenuState menu = menuNeedsUpdate(controller_->queue(), *this);
    const struct {
        QAction* action;
        bool enabled;
        const std::string& title;
    } items[] = {
        {contextConvert_, menu.contextMenuItemConvert, menu.convertTitle},
        {contextShow_, menu.contextMenuItemShow, menu.showTitle},
        {contextPlay_, menu.contextMenuItemPlay, menu.playTitle},
        {contextMetrics_, menu.contextMenuItemMetrics, menu.metricsTitle},
        {contextDelete_, menu.contextMenuItemDelete, menu.deleteTitle},
        {contextCancel_, menu.contextMenuItemCancel, menu.cancelTitle},
    };
    for (const auto& item : items) {
        item.action->setText(toQString(item.title));
        item.action->setEnabled(item.enabled);
    }
    contextCompare_->setEnabled(
        rowToCompare(controller_->queue(), ActionSender::contextMenuItem, *this).has_value());
    // An unselected row the menu acts on alone is marked while the menu is open.
    model_->setContextRow(row && !isRowSelected(static_cast<std::size_t>(*row)) ? row : std::nullopt);
    // popup does not block; the aboutToHide handler from buildActions clears the mark.
    contextMenu_->popup(globalPos);
}

void MainWindow::selectSourceFiles() {
    // Falls back to the user's music folder until a first choice sets lastSourceFolder_.
    const QString start = lastSourceFolder_.isEmpty() ? toQString(userMusicFolder()) : lastSourceFolder_;
    const QStringList files =
        QFileDialog::getOpenFileNames(this, "Add Audio Files", start, kSourceFileFilter);
    if (files.isEmpty()) {
        return;
    }
    // Remembers the folder of the first chosen file for the next dialog, in memory only.
    lastSourceFolder_ = QFileInfo(files.front()).absolutePath();
    std::vector<std::string> paths;
    for (const QString& file : files) {
        paths.push_back(file.toStdString());
    }
    beginStatusBatch();
    controller_->addSelectedSourceFiles(paths);
    endStatusBatch();
}

void MainWindow::playSelectedFiles(ActionSender sender) {
    // filesToPlay decides from the sender whether the clicked row or the selection counts.
    const std::vector<std::string> files = filesToPlay(controller_->queue(), sender, *this);
    if (files.empty()) {
        refuse("Nothing to play: no converted row is selected.");
        return;
    }
    for (const std::string& file : files) {
        // Each file is handed to the desktop on its own, so several files open several times.
        services_.openUrl(QUrl::fromLocalFile(toQString(file)));
    }
}

void MainWindow::showSelectedFiles(ActionSender sender) {
    const std::vector<std::string> files = filesToShow(controller_->queue(), sender, *this);
    if (files.empty()) {
        refuse("Nothing to show: no converted row is selected.");
        return;
    }
    QStringList paths;
    for (const std::string& file : files) {
        paths.push_back(toQString(file));
    }
    // All paths go to one revealFiles call.
    services_.revealFiles(paths);
}

void MainWindow::copySelectedFilesMetrics(ActionSender sender) {
    const std::vector<std::string> lines = metricsToCopy(controller_->queue(), sender, *this);
    if (lines.empty()) {
        // An empty list and a failed clipboard write get separate refusals.
        refuse("Nothing to copy: no analysed or converted row is selected.");
    } else if (!writeToPasteBoard(lines)) {
        refuse("The audio metrics could not be put on the clipboard.");
    }
}

void MainWindow::compareSelectedFile(ActionSender sender) {
    const std::optional<std::size_t> row = rowToCompare(controller_->queue(), sender, *this);
    if (!row) {
        refuse("Nothing to compare: no converted row whose output still exists is selected.");
        return;
    }
    compareRow(*row);
}

void MainWindow::compareRow(std::size_t row) {
    if (row >= controller_->queue().size()) {
        return;
    }
    // comparedFiles gives nothing when the row has no source and result to compare; the call is
    // then a silent no-op.
    const std::optional<ComparedFiles> files = comparedFiles(*controller_->queue()[row]);
    if (!files) {
        return;
    }
    // Prunes entries whose window has been destroyed, as the QPointer then reads null, so the map
    // holds only live windows.
    std::erase_if(compareWindows_, [](const auto& entry) { return entry.second.isNull(); });
    // Keyed by result path: comparing the same result again brings back its existing window.
    QPointer<CompareWindow>& window = compareWindows_[files->result];
    if (window.isNull()) {
        window = new CompareWindow(files->source, files->result, this);
    }
    window->present();
}

void MainWindow::selectDestinationFolder() {
    // Starts at the folder the label shows; an empty result means the dialog was cancelled.
    const QString folder =
        QFileDialog::getExistingDirectory(this, "Choose Destination Folder", destinationLabel_->path());
    if (folder.isEmpty()) {
        return;
    }
    controller_->setDestinationFolder(folder.toStdString());
    // Resyncs because the controller's destination label and pop-up may now differ.
    syncControls();
}

void MainWindow::showDestinationFolder() {
    const std::string& label = controller_->controls().destinationLabel;
    // An empty label falls back to the user's music folder; beeps if the desktop cannot open it.
    const QString folder = toQString(label.empty() ? userMusicFolder() : label);
    if (!services_.openUrl(QUrl::fromLocalFile(folder))) {
        beep();
    }
}

void MainWindow::showPreferences() {
    // Created once on first use and reused afterwards.
    if (!preferencesWindow_) {
        preferencesWindow_ = createPreferencesWindow(center_, store_, this);
    }
    preferencesWindow_->show();
    preferencesWindow_->raise();
    preferencesWindow_->activateWindow();
}

void MainWindow::showAbout() {
    if (aboutWindow_ == nullptr) {
        aboutWindow_ = new AboutWindow(services_, this);
    }
    aboutWindow_->show();
    aboutWindow_->raise();
    aboutWindow_->activateWindow();
}

void MainWindow::showResponse() {
    if (responseWindow_ == nullptr) {
        responseWindow_ = new ResponseWindow(this);
    }
    // The same preferences and enhancements the controller hands the next pass.
    responseWindow_->setChain(controller_->preferences(), controller_->getFilterType_1(),
                              controller_->getFilterType_2());
    responseWindow_->show();
    responseWindow_->raise();
    responseWindow_->activateWindow();
}

void MainWindow::openWebPage(const char* address) {
    // A failure to open the page gets only a beep.
    if (!services_.openUrl(QUrl(address))) {
        beep();
    }
}

void MainWindow::choosePopUpItem(QComboBox* combo, PopUpList& list, void (TableViewController::*update)(),
                                 int index) {
    const std::optional<std::uint64_t> tag = tagOfComboEntry(*combo, index);
    // The controller's update runs only when the index maps to a tag and selectItemWithTag
    // succeeds.
    if (tag && list.selectItemWithTag(*tag)) {
        ((*controller_).*update)();
    }
    // Runs either way, so a choice that was not applied snaps the pop-up back to the list's
    // selection.
    syncControls();
}

void MainWindow::editFileSuffix(QLineEdit* field, const QString& text) {
    // The field's object name tells the controller which suffix this is.
    controller_->updateFileSuffix(field->objectName().toStdString(), text.toStdString());
    // Writes back whatever the controller now holds for both suffixes, so each field shows the
    // stored text.
    syncSuffixFields();
}

void MainWindow::syncControls() {
    const MainWindowControls& c = controller_->controls();
    fillComboBox(*modePopup_, c.modePopup);
    fillComboBox(*filterPopup_1_, c.filterPopup_1);
    fillComboBox(*filterPopup_2_, c.filterPopup_2);
    fillComboBox(*outputFormatPopup_, c.outputFormatPopup);
    fillComboBox(*destinationFolderOptionPopup_, c.destinationFolderOptionPopup);
    // Pop-ups are refilled before the path label; the suffix fields come last.
    destinationLabel_->setPath(toQString(c.destinationLabel));
    syncSuffixFields();
}

void MainWindow::syncSuffixFields() {
    const MainWindowControls& c = controller_->controls();
    // setFieldText leaves a field untouched when its text already matches, so an edit in progress
    // keeps its cursor.
    setFieldText(fileSuffixField_1_, c.fileSuffixField_1);
    setFieldText(fileSuffixField_2_, c.fileSuffixField_2);
}

} // namespace aurelith
