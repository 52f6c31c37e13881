#pragma once
// A label for a folder path that shortens the middle of the path to fit its width, so that both the root
// and the folder's own name stay visible; the whole path is its tool tip.

#include <QLabel>

namespace aurelith {

class PathLabel final : public QLabel {
    Q_OBJECT

public:
    /// An empty label.
    explicit PathLabel(QWidget* parent = nullptr);

    /// Shows path, shortened as needed.
    void setPath(const QString& path);

    /// The whole path shown.
    const QString& path() const { return path_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString path_;
};

} // namespace aurelith
