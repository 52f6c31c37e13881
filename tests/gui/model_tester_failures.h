#pragma once
// Collects what QAbstractItemModelTester reports while it lives, so that a test can require none.

#include <QAbstractItemModelTester>
#include <QStringList>

#include <memory>
#include <string>

namespace aurelith::test {

class ModelTesterFailures {
public:
    /// Starts collecting the tester's reports for model, which must outlive this object.
    explicit ModelTesterFailures(QAbstractItemModel* model);
    ~ModelTesterFailures();
    ModelTesterFailures(const ModelTesterFailures&) = delete;
    ModelTesterFailures& operator=(const ModelTesterFailures&) = delete;

    /// The reports so far, one a line; empty while the model behaved.
    std::string reports() const;

private:
    QtMessageHandler previous_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

} // namespace aurelith::test
