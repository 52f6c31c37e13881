#pragma once
// The main window: the queue table, the mode, enhancement and output-format pop-ups, the destination
// controls and suffix fields, the toolbar, the menus and the context menu. It is the queue controller's
// view, and it runs the row actions and the dialogs the jobs ask for.

#include "app/main_window_view.h"
#include "app/notification_center.h"
#include "app/pass_launcher.h"
#include "app/preference_store.h"
#include "app/row_actions.h"
#include "app/table_view_controller.h"
#include "gui/desktop_services.h"
#include "gui/qt_main_thread_dispatcher.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QCloseEvent;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;

namespace aurelith {

class AboutWindow;
class CompareWindow;
class PathLabel;
class QueueTableModel;
class QueueTableView;
class ResponseWindow;

class MainWindow final : public QMainWindow, public MainWindowView {
    Q_OBJECT

public:
    /// The window over this preference store, reaching the desktop through services; both must outlive it.
    MainWindow(PreferenceStore& store, DesktopServices& services, QWidget* parent = nullptr);

    /// The same window with its passes started by launcher instead of plain worker threads.
    MainWindow(PreferenceStore& store, DesktopServices& services, std::unique_ptr<PassLauncher> launcher,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    /// The queue controller the window drives.
    TableViewController& controller() { return *controller_; }

    /// Whether any job still has a pass running or waiting for its lock.
    bool hasRunningPasses() const;

    void reloadTable() override;
    bool isRowSelected(std::size_t row) const override;
    std::optional<std::size_t> clickedRow() const override { return clickedRow_; }
    void endEditing() override;
    void beep() override;
    void showDropPrompt(const std::string& text) override;
    void hideDropPrompt() override;
    void setConvertEnabled(bool enabled) override;
    void setDestinationFolderEnabled(bool enabled) override;
    bool showSuppressibleWarning(const std::string& message, const std::string& informativeText,
                                 const std::string& suppressionTitle) override;
    ClipAnswer showClippingWarning(const std::string& informativeText) override;
    void showStatusText(const std::string& text) override;

protected:
    /// Quitting and closing the window: while conversions run, asks first, then cancels them and closes
    /// only once they have cleaned up.
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildControls();
    void buildActions();
    void buildMenus();
    void buildToolBar();
    QAction* makeAction(const char* name, const QString& title, std::function<void()> handler);

    bool conversionsRunning() const;
    bool askToCancelConversions(std::size_t running);
    void cancelConversionsAndQuit();
    void beginStatusBatch();
    void endStatusBatch();
    void refuse(const char* reason);
    void fitFactColumns();

    void addDroppedFiles(const QStringList& paths);
    void openContextMenu(std::optional<int> row, const QPoint& globalPos);
    void selectSourceFiles();
    void playSelectedFiles(ActionSender sender);
    void showSelectedFiles(ActionSender sender);
    void copySelectedFilesMetrics(ActionSender sender);
    void compareSelectedFile(ActionSender sender);
    void compareRow(std::size_t row);
    void selectDestinationFolder();
    void showDestinationFolder();
    void showPreferences();
    void showAbout();
    void showResponse();
    void openWebPage(const char* address);

    void choosePopUpItem(QComboBox* combo, PopUpList& list, void (TableViewController::*update)(), int index);
    void editFileSuffix(QLineEdit* field, const QString& text);
    void syncControls();
    void syncSuffixFields();

    PreferenceStore& store_;
    DesktopServices& services_;
    NotificationCenter center_;
    QtMainThreadDispatcher dispatcher_;
    std::unique_ptr<PassLauncher> launcher_;

    QueueTableView* table_ = nullptr;
    QueueTableModel* model_ = nullptr;
    QComboBox* modePopup_ = nullptr;
    QComboBox* filterPopup_1_ = nullptr;
    QComboBox* filterPopup_2_ = nullptr;
    QComboBox* outputFormatPopup_ = nullptr;
    QComboBox* destinationFolderOptionPopup_ = nullptr;
    PathLabel* destinationLabel_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QPushButton* showButton_ = nullptr;
    QPushButton* responseButton_ = nullptr;
    QLineEdit* fileSuffixField_1_ = nullptr;
    QLineEdit* fileSuffixField_2_ = nullptr;

    QAction* addFilesAction_ = nullptr;
    QAction* convertAction_ = nullptr;
    QAction* preferencesAction_ = nullptr;
    QMenu* contextMenu_ = nullptr;
    QAction* contextConvert_ = nullptr;
    QAction* contextShow_ = nullptr;
    QAction* contextPlay_ = nullptr;
    QAction* contextCompare_ = nullptr;
    QAction* contextMetrics_ = nullptr;
    QAction* contextDelete_ = nullptr;
    QAction* contextCancel_ = nullptr;

    QTimer* quitTimer_ = nullptr;
    bool quitting_ = false;
    // Refusals of one drop or one open-panel choice, shown together once it is handled.
    bool batchingStatus_ = false;
    QStringList statusBatch_;

    std::optional<std::size_t> clickedRow_;
    QString lastSourceFolder_;
    std::unique_ptr<TableViewController> controller_;
    std::unique_ptr<QWidget> preferencesWindow_;
    AboutWindow* aboutWindow_ = nullptr;
    // One Compare window per result file; a window that closed has deleted itself.
    std::map<std::string, QPointer<CompareWindow>> compareWindows_;
    ResponseWindow* responseWindow_ = nullptr;
};

} // namespace aurelith
