/*
 * Turns a PopUpList into combo box entries and reads an entry's tag back. fillComboBox clears and
 * refills the box, skipping hidden items; tagOfComboEntry maps a chosen index back to its tag.
 */
#include "gui/popup_combo.h"

#include <QAbstractItemView>
#include <QSignalBlocker>
#include <QStyle>

namespace aurelith {

void fillComboBox(QComboBox& combo, const PopUpList& list) {
    // Blocks signals so that clearing and refilling reports no choice the user never made.
    const QSignalBlocker blocker(combo);
    combo.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const PopUpItem& item = list.item(i);
        if (item.hidden) {
            continue;
        }
        if (item.divider) {
            combo.insertSeparator(combo.count());
            continue;
        }
        combo.addItem(QString::fromStdString(item.title), QVariant::fromValue<qulonglong>(item.tag));
        if (i == list.selectedIndex()) {
            combo.setCurrentIndex(combo.count() - 1);
        }
    }
    // The closed box may shorten long titles; its open list shows them whole.
    combo.view()->setMinimumWidth(combo.view()->sizeHintForColumn(0) +
                                  combo.style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

std::optional<std::uint64_t> tagOfComboEntry(const QComboBox& combo, int index) {
    // Separators and out-of-range indexes carry no valid data.
    const QVariant tag = combo.itemData(index);
    if (!tag.isValid()) {
        return std::nullopt;
    }
    return tag.toULongLong();
}

} // namespace aurelith
