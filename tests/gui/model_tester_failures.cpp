/*
 * Installs a Qt message handler that keeps each message logged under the qt.modeltest category in
 * a mutex-guarded list and passes every other message to the handler it replaced. The constructor
 * empties the list, installs the handler and only then creates the tester, which reports failures
 * as warnings. The destructor deletes the tester before restoring the old handler, so anything
 * logged during that deletion is still kept.
 */
#include "model_tester_failures.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstring>

namespace aurelith::test {
namespace {

QMutex reportsMutex;
QStringList collected;
QtMessageHandler forward = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category != nullptr && std::strcmp(context.category, "qt.modeltest") == 0) {
        QMutexLocker lock(&reportsMutex);
        collected.push_back(message);
        return;
    }
    if (forward != nullptr) {
        forward(type, context, message);
    }
}

} // namespace

ModelTesterFailures::ModelTesterFailures(QAbstractItemModel* model) {
    {
        QMutexLocker lock(&reportsMutex);
        collected.clear();
    }
    // The handler must be in place before the tester exists, because the tester already checks the
    // model while it is being constructed.
    previous_ = qInstallMessageHandler(collect);
    // collect reads this global rather than the member, since a plain function handler cannot
    // reach the object.
    forward = previous_;
    tester_ = std::make_unique<QAbstractItemModelTester>(
        model, QAbstractItemModelTester::FailureReportingMode::Warning);
}

ModelTesterFailures::~ModelTesterFailures() {
    tester_.reset();
    qInstallMessageHandler(previous_);
    forward = nullptr;
}

std::string ModelTesterFailures::reports() const {
    QMutexLocker lock(&reportsMutex);
    return collected.join('\n').toStdString();
}

} // namespace aurelith::test
