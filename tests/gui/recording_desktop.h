#pragma once
// A desktop that records what the window asks of it instead of beeping and opening things.

#include "gui/desktop_services.h"

#include <QList>

namespace aurelith::test {

class RecordingDesktop final : public DesktopServices {
public:
    void beep() override { ++beeps; }
    bool openUrl(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
    void revealFiles(const QStringList& paths) override { revealed.push_back(paths); }

    int beeps = 0;
    QList<QUrl> opened;
    QList<QStringList> revealed;
};

} // namespace aurelith::test
