/*
 * Drives the main window as a user would: it drags files onto the queue table, triggers actions
 * and keys, opens context menus and answers message boxes from a timer. It then checks rows, the
 * status bar, the log, the clipboard, files on disk and what the recording desktop was asked to
 * open or reveal. Each test gets a fresh window over an in-memory preference store, and a model
 * tester watches the table model; its reports must be empty at tear-down. Passes run on threads,
 * so tests wait on row states with qWaitFor. A gated launcher holds conversions back so that
 * quitting finds them unfinished.
 */
#include "app/memory_preference_store.h"
#include "core/version.h"
#include "gui/about_window.h"
#include "gui/main_window.h"
#include "gui/queue_table_model.h"
#include "gui/queue_table_view.h"
#include "gui/web_addresses.h"
#include "model_tester_failures.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"
#include "recording_desktop.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace aurelith {
namespace {

// One minute bounds every wait on analysis or conversion; a timeout fails the check instead of
// blocking the run.
constexpr int kPassTimeoutMs = 60000;

// Members are declared in this order so that log, dir, store and desktop outlive the window built
// from them, and the model tester is destroyed first.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without Hi-Res a conversion with no enhancement is a quick copy.
        store.writeString("HiResType", "0");
        window = std::make_unique<MainWindow>(store, desktop);
        window->show();
        // Built after the window, over its table model; TearDown expects the reports it collects
        // to be empty.
        modelTester = std::make_unique<test::ModelTesterFailures>(model());
    }

    // Replaces the window by one whose passes this launcher starts.
    void reopenWith(std::unique_ptr<PassLauncher> launcher) {
        // The old tester is dropped first because it watches the old window's model, which goes
        // with the old window.
        modelTester.reset();
        window = std::make_unique<MainWindow>(store, desktop, std::move(launcher));
        window->show();
        modelTester = std::make_unique<test::ModelTesterFailures>(model());
    }

    QString statusText() { return window->statusBar()->currentMessage(); }

    void TearDown() override {
        // The window must not be destroyed while a pass thread still works on a row or on files in
        // dir.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->hasRunningPasses(); }, kPassTimeoutMs));
        // Lets pending events run so the model's last changes are seen before the reports are
        // read.
        QCoreApplication::processEvents();
        EXPECT_EQ(modelTester->reports(), "");
        modelTester.reset();
        window.reset();
    }

    // Makes the window active with the table focused, as keyboard shortcuts need.
    void activate() {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        table()->setFocus();
    }

    QueueTableView* table() { return window->findChild<QueueTableView*>("queueTable"); }
    QAbstractItemModel* model() { return table()->model(); }
    QAction* action(const char* name) { return window->findChild<QAction*>(name); }
    QMenu* contextMenu() { return window->findChild<QMenu*>("contextMenu"); }
    const std::vector<std::shared_ptr<AudioFile>>& queue() { return window->controller().queue(); }

    // Writes a stereo WAV of 44100 / 4 = 11025 frames into the temporary folder and returns its
    // path as Qt text.
    QString wavFile(const std::string& name) {
        const std::filesystem::path path = dir / name;
        test::writeFile(path, test::stereoWav(44100 / 4));
        return QString::fromStdString(path.string());
    }

    // Drags the files onto the table and drops them there; returns whether the drag was accepted.
    bool drop(const QStringList& paths, const QString& text = QString()) {
        // With no paths no URLs are set, so a text-only drag carries no file names, and the first
        // test expects it to be refused.
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths) {
            urls.push_back(QUrl::fromLocalFile(path));
        }
        if (!urls.isEmpty()) {
            data.setUrls(urls);
        }
        if (!text.isEmpty()) {
            data.setText(text);
        }
        QWidget* viewport = table()->viewport();
        const QPoint at = viewport->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        // A refused drag-enter means the view will not take the drop, so no drop event is sent.
        if (!enter.isAccepted()) {
            return false;
        }
        // Copy and move are both offered, as a file manager does.
        QDropEvent dropped(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &dropped);
        return dropped.isAccepted();
    }

    // True only once every row's state is among the accepted ones, and at once for an empty queue.
    // job->state is read with load() because pass threads write it.
    bool waitForStates(std::initializer_list<std::int32_t> accepted) {
        return QTest::qWaitFor(
            [&] {
                for (const auto& job : queue()) {
                    if (std::find(accepted.begin(), accepted.end(), job->state.load()) == accepted.end()) {
                        return false;
                    }
                }
                return true;
            },
            kPassTimeoutMs);
    }

    // Adds analysed rows for the named files.
    void addReadyRows(const std::vector<std::string>& names) {
        QStringList paths;
        for (const std::string& name : names) {
            paths.push_back(wavFile(name));
        }
        // These ASSERTs end only this helper on failure; the calling test goes on.
        ASSERT_TRUE(drop(paths));
        ASSERT_TRUE(waitForStates({kStateAnalysed}));
    }

    // Looks the column up by identifier, not position, so tests do not depend on column order. An
    // unknown identifier gives an empty QString.
    QString cell(int row, std::string_view column) {
        for (int c = 0; c < model()->columnCount(); ++c) {
            if (QueueTableModel::columnIdentifier(c) == column) {
                return model()->data(model()->index(row, c)).toString();
            }
        }
        return QString();
    }

    void select(std::initializer_list<int> rows) {
        // Clearing first makes the selection exactly these rows, each selected as a whole row.
        table()->clearSelection();
        for (int row : rows) {
            table()->selectionModel()->select(model()->index(row, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Opens the context menu on a row (or below the rows) as a right click does.
    void rightClick(std::optional<int> row) {
        QWidget* viewport = table()->viewport();
        // With no row given, the click lands 20 px from the left and 5 px above the viewport's
        // bottom, which is below the rows of these short tables.
        const QPoint at =
            row ? table()->visualRect(model()->index(*row, 0)).center() : QPoint(20, viewport->height() - 5);
        // A press comes first, as with a real right click, before the context-menu event.
        QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
    }

    std::vector<std::pair<std::string, bool>> contextItems() {
        std::vector<std::pair<std::string, bool>> items;
        for (QAction* item : contextMenu()->actions()) {
            // Separators read "--" and always count as disabled, so expected lists can include
            // them as one fixed pair.
            items.emplace_back(item->isSeparator() ? "--" : item->text().toStdString(),
                               !item->isSeparator() && item->isEnabled());
        }
        return items;
    }

    test::LogCapture log;
    test::TempDir dir;
    MemoryPreferenceStore store;
    test::RecordingDesktop desktop;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<test::ModelTesterFailures> modelTester;
};

TEST_F(MainWindowTest, DroppedAudioFilesBecomeRowsThatEndReadyToConvert) {
    EXPECT_EQ(window->windowTitle(), "Aurelith for Linux");
    EXPECT_TRUE(table()->isPromptVisible());
    // A drag of plain text carries no file names, so the table refuses it.
    EXPECT_FALSE(drop({}, "just some text")) << "a drag without file names is refused";

    const QString notes = QString::fromStdString((dir / "notes.mp3").string());
    // 16 zero bytes under an .mp3 name: four files are dropped, three become rows, and the refused
    // one gives the single beep.
    test::writeFile(dir / "notes.mp3", ByteBuffer(16, 0));
    ASSERT_TRUE(drop({wavFile("one.wav"), notes, wavFile("two.WAV"), wavFile("three.wav")}));

    // The log counts every dropped file, including the refused one.
    EXPECT_TRUE(log.contains("<Info> Number of files drag-and-dropped: 4"));
    EXPECT_EQ(desktop.beeps, 1);
    EXPECT_FALSE(table()->isPromptVisible());
    ASSERT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(cell(0, "sourceNameTableText"), "one");
    EXPECT_EQ(cell(1, "sourceNameTableText"), "two");
    EXPECT_EQ(cell(2, "sourceNameTableText"), "three");

    ASSERT_TRUE(waitForStates({kStateAnalysed}));
    // Lets queued updates reach the model before the state texts are read.
    QCoreApplication::processEvents();
    for (int row = 0; row < 3; ++row) {
        EXPECT_TRUE(cell(row, "stateTableText").startsWith("Ready to convert. ")) << row;
        EXPECT_EQ(cell(row, "channelsTableText"), "2") << row;
    }
    EXPECT_EQ(model()->headerData(2, Qt::Horizontal).toString(), "State");
}

TEST_F(MainWindowTest, ConvertPressedTwiceConvertsEachReadyRowOnce) {
    addReadyRows({"side a.wav", "side b.wav"});
    activate();
    // Ctrl+Return converts both ready rows; the action triggered right after finds both already
    // taken, which gives the one beep.
    QTest::keyClick(table(), Qt::Key_Return, Qt::ControlModifier);
    action("convertAction")->trigger();
    EXPECT_EQ(desktop.beeps, 1) << "the second press finds nothing left to convert";
    EXPECT_TRUE(statusText().startsWith("Nothing to convert: 2 rows are already"))
        << statusText().toStdString();
    ASSERT_TRUE(waitForStates({kStateConverted}));
    QCoreApplication::processEvents();

    QStringList outputs =
        QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files, QDir::Name);
    // Listed by name: the sources stay, and each output is written beside its source with the
    // "-no" suffix.
    EXPECT_EQ(outputs, (QStringList{"side a-no.wav", "side a.wav", "side b-no.wav", "side b.wav"}));
    EXPECT_TRUE(cell(0, "stateTableText").endsWith("Complete."));
    EXPECT_EQ(cell(1, "destinationNameTableText"), QString::fromStdString((dir / "side b-no.wav").string()));
    EXPECT_TRUE(action("convertAction")->isEnabled());
    // Converted rows are drawn green.
    const QColor colour = model()->data(model()->index(0, 0), Qt::ForegroundRole).value<QBrush>().color();
    EXPECT_GT(colour.green(), colour.red());
}

TEST_F(MainWindowTest, ContextMenuOffersWhatTheRowsUnderTheClickAllow) {
    addReadyRows({"a.wav", "b.wav", "c.wav", "d.wav"});
    // States are set by hand, and reloadTable makes the table show them.
    queue()[1]->state = kStateConverted;
    queue()[1]->setText(&RowTexts::destinationNameTableText, (dir / "b-no.wav").string());
    queue()[2]->state = kStateAnalysing;
    window->reloadTable();
    const std::pair<std::string, bool> separator{"--", false};

    select({0, 1, 3});
    // Rows 0, 1 and 3 are selected and the click is on selected row 1, so the menu acts on all
    // three. Rows 0 and 3 are ready, giving "Convert 2 Files"; row 1 has an output to show and
    // play; none is running, so Cancel is off.
    rightClick(1);
    EXPECT_TRUE(contextMenu()->isVisible());
    EXPECT_EQ(contextItems(), (std::vector<std::pair<std::string, bool>>{
                                  {"Convert 2 Files", true},
                                  separator,
                                  {"Show Converted File in File Manager", true},
                                  {"Play Converted File", true},
                                  {"Compare…", false},
                                  {"Copy 3 Audio Metrics to Clipboard", true},
                                  separator,
                                  {"Delete 3 Rows", true},
                                  {"Cancel Row", false},
                              }));
    contextMenu()->hide();

    // A right click on an unselected row leaves the selection alone and acts on that row only.
    rightClick(2);
    EXPECT_EQ(table()->selectionModel()->selectedRows().size(), 3);
    auto items = contextItems();
    EXPECT_EQ(items.back(), (std::pair<std::string, bool>{"Cancel Row", true}))
        << "the row is being analysed";
    items.pop_back();
    for (const auto& [title, enabled] : items) {
        EXPECT_FALSE(enabled) << title << ": the row is being analysed";
    }
    EXPECT_EQ(items[0].first, "Convert File");
    contextMenu()->hide();

    // Below the rows nothing is under the click, so every item is disabled.
    rightClick(std::nullopt);
    for (const auto& [title, enabled] : contextItems()) {
        EXPECT_FALSE(enabled) << title << ": nothing under the click";
    }
    contextMenu()->hide();

    rightClick(1);
    // Play opens row 1's output and Show reveals it, so the desktop records b-no.wav once in each
    // list.
    action("contextPlay")->trigger();
    action("contextShow")->trigger();
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(desktop.opened[0].toLocalFile().toStdString(), (dir / "b-no.wav").string());
    ASSERT_EQ(desktop.revealed.size(), 1);
    EXPECT_EQ(desktop.revealed[0], QStringList{QString::fromStdString((dir / "b-no.wav").string())});
    contextMenu()->hide();
    queue()[2]->state = kStateAnalysed;
}

TEST_F(MainWindowTest, CopiedMetricsNumberAReadyAndAConvertedRow) {
    addReadyRows({"first.wav", "second.wav"});
    select({1});
    // Only row 1 is selected, so only it is converted, while row 0 stays ready.
    action("convertSelectedAction")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([this] { return queue()[1]->state == kStateConverted; }, kPassTimeoutMs));
    EXPECT_EQ(queue()[0]->state, kStateAnalysed) << "only the selected row was converted";

    select({0, 1});
    activate();
    // Ctrl+C copies the metrics of the selected rows.
    QTest::keyClick(table(), Qt::Key_C, Qt::ControlModifier);
    const QString text = QApplication::clipboard()->text();
    const QString first = QString::fromStdString((dir / "first.wav").string());
    const QString second = QString::fromStdString((dir / "second.wav").string());
    const QString converted = QString::fromStdString((dir / "second-no.wav").string());
    // Sections are numbered by row: row 0 gives source file 1, while row 1 gives source and
    // converted file 2.
    const qsizetype source1 = text.indexOf("==== SOURCE AUDIO FILE 1 ====\nFile Name = " + first + "\n");
    const qsizetype source2 = text.indexOf("==== SOURCE AUDIO FILE 2 ====\nFile Name = " + second + "\n");
    const qsizetype converted2 =
        text.indexOf("==== CONVERTED AUDIO FILE 2 ====\nFile Name = " + converted + "\n");
    EXPECT_EQ(source1, 0) << text.toStdString();
    EXPECT_GT(source2, source1);
    EXPECT_GT(converted2, source2);
    // Three section headers with two "====" each make 6.
    EXPECT_EQ(text.count("===="), 6);
    EXPECT_EQ(desktop.beeps, 0);

    table()->clearSelection();
    action("copyMetricsAction")->trigger();
    EXPECT_EQ(desktop.beeps, 1) << "nothing selected to copy";
    EXPECT_EQ(statusText(), "Nothing to copy: no analysed or converted row is selected.");
    // With nothing selected the clipboard keeps the earlier text.
    EXPECT_EQ(QApplication::clipboard()->text(), text);
}

TEST_F(MainWindowTest, DeletingKeepsAConvertingRowAndBeeps) {
    addReadyRows({"x.wav", "y.wav", "z.wav"});
    const std::shared_ptr<AudioFile> busy = queue()[1];
    // Marked as converting, this row cannot be deleted.
    busy->state = kStateConverting;
    activate();
    select({0, 1, 2});
    QTest::keyClick(table(), Qt::Key_Delete);

    // The two other rows go, and the one left is the busy row itself.
    ASSERT_EQ(model()->rowCount(), 1);
    EXPECT_EQ(queue()[0], busy);
    EXPECT_EQ(desktop.beeps, 1);
    EXPECT_TRUE(log.contains("<WARNING> Cannot remove row 1"));
    EXPECT_EQ(statusText(),
              "1 row was not deleted: it is still being analysed or converted. Cancel it first.");
    EXPECT_FALSE(table()->isPromptVisible());

    // Once converted, the same row can be deleted, and the table becomes empty.
    busy->state = kStateConverted;
    select({0});
    action("deleteAction")->trigger();
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_TRUE(table()->isPromptVisible()) << "an empty table shows the prompt again";
}

TEST_F(MainWindowTest, CancellingAConvertingRowLeavesNoFile) {
    // Twenty seconds of audio, cancelled as soon as it is handed to its conversion.
    const std::filesystem::path source = dir / "long.wav";
    // Twenty seconds keeps the conversion running long enough to meet the cancel sent right after
    // it starts.
    test::writeFile(source, test::stereoWav(20 * 44100));
    ASSERT_TRUE(drop({QString::fromStdString(source.string())}));
    ASSERT_TRUE(waitForStates({kStateAnalysed}));
    activate();
    select({0});
    QTest::keyClick(table(), Qt::Key_Return, Qt::ControlModifier);
    // Ctrl+. cancels the selected row.
    QTest::keyClick(table(), Qt::Key_Period, Qt::ControlModifier);
    EXPECT_TRUE(log.contains("<Info> Cancel requested for " + source.string()));
    // Converted is also accepted so that a conversion finishing before the cancel ends the wait;
    // the next check then reports it.
    ASSERT_TRUE(waitForStates({kStateConversionFailed, kStateConverted}));
    QCoreApplication::processEvents();

    EXPECT_EQ(queue()[0]->state, kStateConversionFailed);
    EXPECT_TRUE(cell(0, "stateTableText").contains("Cancelled. ")) << cell(0, "stateTableText").toStdString();
    // Hidden files are listed too, so a leftover hidden partial output would show.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files | QDir::Hidden),
              QStringList{"long.wav"});
    EXPECT_EQ(desktop.beeps, 0);
    action("cancelSelectedAction")->trigger();
    EXPECT_EQ(desktop.beeps, 1) << "nothing is left to cancel";
}

TEST_F(MainWindowTest, PopUpsShowTheControllersVisibleItems) {
    auto* mode = window->findChild<QComboBox*>("modePopup");
    auto* filter1 = window->findChild<QComboBox*>("filterPopup_1");
    auto* output = window->findChild<QComboBox*>("outputFormatPopup");
    // Items without data are dividers and read "--".
    const auto entries = [](QComboBox* combo) {
        QStringList titles;
        for (int i = 0; i < combo->count(); ++i) {
            titles.push_back(combo->itemData(i).isValid() ? combo->itemText(i) : "--");
        }
        return titles;
    };
    EXPECT_EQ(mode->count(), 14) << "the hidden mode and its divider are not offered";
    EXPECT_EQ(mode->currentText(), "Rooms and Headphones");

    const int phonograph = mode->findText("Phonograph (preamp)");
    ASSERT_GE(phonograph, 0);
    mode->setCurrentIndex(phonograph);
    emit mode->activated(phonograph);
    // The mode is stored by its number, not its title.
    EXPECT_EQ(store.readString("Mode"), "2");
    EXPECT_EQ(entries(filter1), (QStringList{"None", "--", "Phonograph EQ A1 (RIAA)",
                                             "Phonograph EQ P1 (Strain-Gauge/Light-Valve Cartridge)",
                                             "Phonograph EQ P2 (DisC Displacement Cartridge)",
                                             "Phonograph EQ P3 (Virtual MM RIAA preamp)", "--",
                                             "Phonograph anti-EQ A1 (RIAA)"}));
    EXPECT_EQ(entries(output), (QStringList{"Unchanged", "--", "WAV", "AIFF", "AIFF-C", "FLAC"}));

    const int quadraphonic = mode->findText("Quadraphonic and Cinema");
    mode->setCurrentIndex(quadraphonic);
    emit mode->activated(quadraphonic);
    const int qs = filter1->findText("QS Quadraphonic");
    filter1->setCurrentIndex(qs);
    emit filter1->activated(qs);
    // QS comes with a six-channel enhancement, which adds the split outputs and the "-qs" suffix.
    EXPECT_EQ(window->controller().getFilterType_1(), 0x400000u);
    EXPECT_EQ(output->count(), 17) << "the split outputs appear behind a six-channel enhancement";
    EXPECT_EQ(window->findChild<QLineEdit*>("ID_file_suffix_1")->text(), "-qs");
}

TEST_F(MainWindowTest, SuffixFieldsStoreEditsAndRefuseASlash) {
    auto* suffix1 = window->findChild<QLineEdit*>("ID_file_suffix_1");
    auto* suffix2 = window->findChild<QLineEdit*>("ID_file_suffix_2");
    ASSERT_EQ(suffix1->text(), "-no");
    suffix1->setFocus();
    // end(false) moves the cursor to the end without selecting, so the typed "x" is appended to
    // "-no".
    suffix1->end(false);
    QTest::keyClicks(suffix1, "x");
    EXPECT_EQ(store.readString("FileSuffixNO"), "-nox");
    EXPECT_EQ(suffix2->text(), "-nox") << "both enhancements are None, so both fields show its suffix";

    // The slash is refused: neither the field nor the stored suffix changes.
    QTest::keyClicks(suffix1, "/");
    EXPECT_EQ(suffix1->text(), "-nox");
    EXPECT_EQ(store.readString("FileSuffixNO"), "-nox");
}

TEST_F(MainWindowTest, DestinationOptionGreysTheFolderWhenFilesFollowTheirSource) {
    auto* option = window->findChild<QComboBox*>("destinationFolderOptionPopup");
    auto* label = window->findChild<QWidget*>("destinationLabel");
    auto* browse = window->findChild<QPushButton*>("browseButton");
    EXPECT_FALSE(label->isEnabled());
    EXPECT_FALSE(browse->isEnabled());
    // Picking "Destination folder" enables the label and the browse button, which start greyed.
    const int folder = option->findText("Destination folder");
    option->setCurrentIndex(folder);
    emit option->activated(folder);
    EXPECT_TRUE(label->isEnabled());
    EXPECT_TRUE(browse->isEnabled());
    EXPECT_EQ(store.readString("DestinationFolderOption"), "2");
    EXPECT_TRUE(log.contains("<Info> Destination folder option changed: Destination folder (2)"));
}

// What a message box showed before it was answered.
struct ShownMessageBox {
    QString text;
    QString informativeText;
    QStringList buttons;
    QFont font;
    QFont checkBoxFont;
};

// Answers the next message box once it is shown: ticks its check box and presses the button titled so.
void answerNextMessageBox(const QString& button, bool tick, ShownMessageBox* shown) {
    // A zero-delay timer runs inside the modal dialog's own event loop. If no box is up yet, it
    // schedules itself again until one appears. shown is captured as a pointer, so its target must
    // outlive the dialog.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            answerNextMessageBox(button, tick, shown);
            return;
        }
        shown->text = box->text();
        shown->informativeText = box->informativeText();
        shown->font = box->font();
        if (QCheckBox* check = box->checkBox()) {
            shown->checkBoxFont = check->font();
            check->setChecked(tick);
        }
        shown->buttons.clear();
        for (QAbstractButton* b : box->buttons()) {
            shown->buttons.push_back(b->text());
        }
        // Sorted so that checks do not depend on the order of the buttons.
        shown->buttons.sort();
        for (QAbstractButton* b : box->buttons()) {
            // Every button with this title is clicked; no match leaves the box open.
            if (b->text() == button) {
                b->click();
            }
        }
    });
}

TEST_F(MainWindowTest, DialogsAnswerWithTheirButtonAndCheckBox) {
    ShownMessageBox shown;
    // Set up before the call, because showClippingWarning blocks in its modal dialog until it is
    // answered.
    answerNextMessageBox("Clamp", true, &shown);
    ClipAnswer answer = window->showClippingWarning("Note that 1.00% of audio samples need to be clamped.");
    EXPECT_EQ(answer.choice, ClipChoice::Clamp);
    EXPECT_TRUE(answer.alwaysDoThis);
    // The check box must use the same font as the dialog.
    EXPECT_EQ(shown.checkBoxFont, shown.font) << "the check box reads like the rest of the dialog";
    EXPECT_EQ(shown.informativeText, "Note that 1.00% of audio samples need to be clamped.");

    answerNextMessageBox("Attenuate", false, &shown);
    answer = window->showClippingWarning("again");
    EXPECT_EQ(answer.choice, ClipChoice::Attenuate);
    EXPECT_FALSE(answer.alwaysDoThis);
}

TEST_F(MainWindowTest, AlreadyProcessedWarningHoldsTheAnalysisUntilAnsweredAndCanBeSilenced) {
    const auto processed = [this](const std::string& name) {
        // A WAV carrying a MORV chunk, which the analysis reports as already processed.
        test::WavBuilder()
            .fmtPCM(2, 44100, 16)
            .chunk("MORV", test::morvPayload("v3.0.0", 0x800, 0x2))
            .data(4410, 2, 2)
            .write(dir / name);
        return QString::fromStdString((dir / name).string());
    };
    ShownMessageBox shown;
    // OK is pressed with the box ticked, which turns the warning off and stores "NO".
    answerNextMessageBox("OK", true, &shown);
    ASSERT_TRUE(drop({processed("old.wav")}));
    ASSERT_TRUE(waitForStates({kStateAnalysed}));
    EXPECT_EQ(shown.informativeText,
              "This source file has already been processed with Phonograph EQ A1 (RIAA) + MORAVELL.");
    EXPECT_EQ(shown.checkBoxFont, shown.font);
    EXPECT_EQ(desktop.beeps, 1);
    EXPECT_EQ(store.readString("WarnPreprocess"), "NO");

    // Silenced: the next such file is only logged.
    ASSERT_TRUE(drop({processed("older.wav")}));
    ASSERT_TRUE(waitForStates({kStateAnalysed}));
    // The second such file shows no dialog and gives no beep, but both files are logged.
    EXPECT_EQ(desktop.beeps, 1);
    EXPECT_EQ(log.countStartingWith("<WARNING> This file has already been processed with"), 2u);
}

TEST_F(MainWindowTest, RefusedDropsSayWhyInTheStatusBar) {
    addReadyRows({"one.wav"});
    test::writeFile(dir / "notes.mp3", ByteBuffer(16, 0));
    std::filesystem::create_directory(dir / "Album");
    const auto path = [this](const std::string& name) {
        return QString::fromStdString((dir / name).string());
    };

    // notes.mp3 is refused for its type, Album as a folder, and ./one.wav as the row already in
    // the table; only two.wav is added. Three refusals make three beeps.
    ASSERT_TRUE(drop({path("notes.mp3"), path("Album"), path("./one.wav"), wavFile("two.wav")}));

    EXPECT_EQ(model()->rowCount(), 2) << "only two.wav joins the table";
    EXPECT_EQ(desktop.beeps, 3);
    EXPECT_EQ(statusText(),
              "\u201cnotes.mp3\u201d was not added: only WAV, AIFF, AIFF-C and FLAC files can be "
              "converted. \u201cAlbum\u201d was not added: it is a folder. Add the audio files in "
              "it instead. \u201cone.wav\u201d was not added: it is already in the table, waiting "
              "to be converted.");
    EXPECT_TRUE(log.contains("<WARNING> Cannot add '" + (dir / "Album").string() + "' to the table view"));
    EXPECT_TRUE(
        log.contains("<WARNING>  \u201cAlbum\u201d was not added: it is a folder. Add the audio files "
                     "in it instead."));

    // Once its row has ended, the same file may join again to be converted anew.
    ASSERT_TRUE(waitForStates({kStateAnalysed}));
    // Once the first row has ended, its source path is accepted again as a new row.
    queue()[0]->state = kStateConverted;
    ASSERT_TRUE(drop({path("one.wav")}));
    EXPECT_EQ(model()->rowCount(), 3);
    ASSERT_TRUE(waitForStates({kStateAnalysed, kStateConverted}));
}

// Starts conversions only once the test opens the gate, so that a quit is sure to meet them unfinished.
class GatedLauncher final : public PassLauncher {
public:
    // Analysis runs unchanged. Each conversion first waits on the shared future, which every copy
    // of the lambda can wait on until the test sets the promise.
    explicit GatedLauncher(std::shared_future<void> gate)
        : threads_(AnalyseFileThread, [gate](AudioFile& job, const PassSettings& settings) {
              gate.wait();
              ProcessFileThread(job, settings);
          }) {}

    bool startAnalysis(std::shared_ptr<AudioFile> job, PassSettings settings,
                       std::shared_ptr<JobHost> host) override {
        return threads_.startAnalysis(std::move(job), std::move(settings), std::move(host));
    }
    bool startConversion(std::shared_ptr<AudioFile> job, PassSettings settings,
                         std::shared_ptr<JobHost> host) override {
        return threads_.startConversion(std::move(job), std::move(settings), std::move(host));
    }

private:
    ThreadPassLauncher threads_;
};

TEST_F(MainWindowTest, QuittingWhileConvertingAsksAndKeepConvertingCarriesOn) {
    std::promise<void> gate;
    // The window is rebuilt so that its conversions go through the gate.
    reopenWith(std::make_unique<GatedLauncher>(gate.get_future().share()));
    addReadyRows({"side a.wav"});
    action("convertAction")->trigger();
    // The gate holds the conversion back, so the row is still queued.
    ASSERT_EQ(queue()[0]->state, kStateQueued);

    ShownMessageBox shown;
    answerNextMessageBox("Keep Converting", false, &shown);
    // close() blocks in the question until the timer answers it. "Keep Converting" leaves the
    // window open.
    window->close();
    EXPECT_EQ(shown.text, "Cancel the conversions and quit?");
    EXPECT_EQ(shown.informativeText,
              "1 file is still being converted. Its unfinished output will not be kept.");
    EXPECT_EQ(shown.buttons, (QStringList{"Cancel Conversions and Quit", "Keep Converting"}));
    EXPECT_TRUE(window->isVisible());

    // Opening the gate lets the held conversion run to its end.
    gate.set_value();
    ASSERT_TRUE(waitForStates({kStateConverted}));
    // With nothing converting the window closes at once; a question, were one asked, is dismissed here.
    QTimer::singleShot(500, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
    window->close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, CancelConversionsAndQuitWaitsForTheCleanupAndLeavesNothingBehind) {
    std::promise<void> gate;
    reopenWith(std::make_unique<GatedLauncher>(gate.get_future().share()));
    addReadyRows({"side a.wav", "side b.wav"});
    action("convertAction")->trigger();

    ShownMessageBox shown;
    answerNextMessageBox("Cancel Conversions and Quit", false, &shown);
    activate();
    // Ctrl+Q quits, which asks first because two conversions are held at the gate.
    QTest::keyClick(table(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(shown.informativeText,
              "2 files are still being converted. Their unfinished outputs will not be kept.");
    EXPECT_TRUE(window->isVisible()) << "the window stays until the conversions have cleaned up";
    EXPECT_EQ(statusText(), "Cancelling the conversions before quitting\u2026");
    // While cancelling, converting is disabled, so no new pass can start.
    EXPECT_FALSE(action("convertAction")->isEnabled());

    // The held conversions now start, find themselves cancelled and clean up, and then the window
    // closes.
    gate.set_value();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, kPassTimeoutMs));
    for (const auto& job : queue()) {
        EXPECT_EQ(job->state, kStateConversionFailed);
        EXPECT_NE(job->rowTexts().stateTableText.find("Cancelled. "), std::string::npos);
    }
    // Only the two sources are left; no output, not even a hidden one, stays behind.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path().string())).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"side a.wav", "side b.wav"}));
}

TEST_F(MainWindowTest, FactColumnsFitTheirLongestTextsAndTheToolbarHasItsIcons) {
    addReadyRows({"wide.wav"});
    // Long texts are set by hand, and reloadTable shows them so the column widths can follow.
    queue()[0]->setText(&RowTexts::fileTypeTableText, "AIFF-C audio > FLAC audio");
    queue()[0]->setText(&RowTexts::frameRateTableText, "192000 > 96000");
    queue()[0]->setText(&RowTexts::sampleSizeBitsTableText, "16 > 24");
    window->reloadTable();
    for (int column : {1, 5, 7}) {
        // sizeHintForColumn is protected in QTableView but public in QAbstractItemView, so it is
        // called through a base pointer.
        const QAbstractItemView* view = table();
        EXPECT_GE(table()->columnWidth(column), view->sizeHintForColumn(column)) << column;
    }
    for (const char* name : {"addFilesAction", "convertAction", "preferencesAction"}) {
        // Each toolbar action must give a non-null pixmap at 16 × 16.
        EXPECT_FALSE(action(name)->icon().pixmap(16, 16).isNull()) << name;
    }
}

TEST_F(MainWindowTest, PreferencesOpenOnceAndReachTheQueueController) {
    action("preferencesAction")->trigger();
    // A second trigger must bring the same window forward, not open another.
    action("preferencesAction")->trigger();
    const QList<QWidget*> windows = window->findChildren<QWidget*>("preferencesWindow");
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows[0]->isVisible());
    auto* warn = windows[0]->findChild<QCheckBox*>("warnPreprocess");
    ASSERT_NE(warn, nullptr);
    ASSERT_TRUE(warn->isChecked());
    // Unticking the box updates the controller's preference and the store at once.
    warn->click();
    EXPECT_FALSE(window->controller().preferences().warnPreprocess);
    EXPECT_EQ(store.readString("WarnPreprocess"), "NO");
}

TEST_F(MainWindowTest, AboutWindowOpensTheDocumentsPagesAndASupportMail) {
    action("aboutAction")->trigger();
    auto* about = window->findChild<AboutWindow*>();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    const auto press = [about](const QString& title) {
        for (QPushButton* button : about->findChildren<QPushButton*>()) {
            if (button->text() == title) {
                button->click();
            }
        }
    };
    press("Email Support");
    press("Web Site");
    ASSERT_EQ(desktop.opened.size(), 2);
    EXPECT_EQ(desktop.opened[0].scheme(), "mailto");
    // The mail to support carries the short version in its query.
    EXPECT_EQ(desktop.opened[0].path(), kSupportMailAddress);
    EXPECT_TRUE(desktop.opened[0].query().contains(kShortVersionString));
    EXPECT_EQ(desktop.opened[1], QUrl(kAurelithWebPage));

    // The test program has no documents installed beside it: the window says so instead of opening nothing.
    ShownMessageBox shown;
    // Set up before the press, because the failure message box is modal and blocks the click.
    answerNextMessageBox("OK", false, &shown);
    press("Licence Agreement");
    EXPECT_EQ(shown.text, "The document “LICENSE.txt” could not be opened.");
    // A document that cannot be found opens nothing on the desktop.
    EXPECT_EQ(desktop.opened.size(), 2);
}

TEST(QtMainThreadDispatcher, RunsTasksOnTheGuiThreadAndWaitsWhenAsked) {
    QtMainThreadDispatcher dispatcher;
    const std::thread::id gui = std::this_thread::get_id();
    dispatcher.runAndWait([] {}); // on the GUI thread itself it runs at once instead of deadlocking

    std::atomic<bool> ranOnGui{false};
    std::atomic<bool> returned{false};
    std::atomic<int> posted{0};
    // From a worker thread, post queues a task without waiting, and runAndWait returns only after
    // its task has run on the GUI thread.
    std::thread worker([&] {
        dispatcher.post([&] { posted += 1; });
        dispatcher.runAndWait([&] { ranOnGui = std::this_thread::get_id() == gui; });
        returned = true;
    });
    // The GUI thread must keep handling events here, since it runs the worker's tasks; join()
    // alone would never return.
    EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 10000));
    worker.join();
    EXPECT_TRUE(ranOnGui);
    EXPECT_EQ(posted, 1) << "the post was queued before the waiting task and ran first";
}

} // namespace
} // namespace aurelith
