// aurelith: the desktop application. One main window over the user's preferences; the queue's passes run
// on worker threads of their own.

#include "core/log.h"
#include "core/version.h"
#include "gui/desktop_services.h"
#include "gui/main_window.h"
#include "gui/qsettings_preference_store.h"

#include <QApplication>
#include <QIcon>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    using namespace aurelith;
    // A file-size limit then fails the write with its reason ("File too large") instead of killing the window.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication application(argc, argv);
    // Qt takes the user's locale for numbers; log lines and stored values keep their '.' decimal point.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("Aurelith");
    QApplication::setApplicationVersion(kShortVersionString);
    QApplication::setDesktopFileName("aurelith");
    QApplication::setWindowIcon(QIcon(":/aurelith/aurelith.svg"));
    setLogFile(defaultLogFilePath());

    QSettingsPreferenceStore store;
    SystemDesktopServices services;
    auto window = std::make_unique<MainWindow>(store, services);
    window->show();
    const int status = QApplication::exec();

    const bool passesRunning = window->hasRunningPasses();
    window.reset();
    if (passesRunning) {
        // Passes still running are not waited for, and they use the preference store and the log until
        // they end: the process ends here rather than take those down under them. Every preference and log
        // line is already written.
        std::quick_exit(status);
    }
    return status;
}
