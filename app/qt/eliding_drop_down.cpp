// Paints the closed list as QComboBox does, with the current text elided to the edit field's width, and
// rebuilds the entries without raising the list's signals.
#include "app/qt/eliding_drop_down.h"

#include <QAbstractItemView>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>

namespace zorvane::app {
namespace {

// Room beside the widest entry for the dropped list's frame and scroll bar.
constexpr int kDroppedListMarginPx = 24;

}  // namespace

// This covers changes of the current entry that do raise the signal; setEntries blocks it and
// refreshes the tooltip itself.
ElidingDropDown::ElidingDropDown(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::currentIndexChanged, this, [this] { showToolTip(); });
}

void ElidingDropDown::setEntries(const std::vector<Entry>& entries, const QString& chosen) {
    // Holds back this widget's signals until the function returns, by whichever path, so clearing,
    // refilling and reselecting never look like a choice by the user.
    const QSignalBlocker quiet(this);
    // Entries equal in number, order, text and tooltip are not rebuilt. An item without tooltip
    // data reads back as an empty string, which matches an empty toolTip.
    bool same = count() == static_cast<int>(entries.size());
    for (int i = 0; same && i < count(); ++i) {
        const Entry& entry = entries[static_cast<std::size_t>(i)];
        same = itemText(i) == entry.text && itemData(i, Qt::ToolTipRole).toString() == entry.toolTip;
    }
    if (!same) {
        clear();
        int widest = 0;
        for (const Entry& entry : entries) {
            addItem(entry.text);
            if (!entry.toolTip.isEmpty()) setItemData(count() - 1, entry.toolTip, Qt::ToolTipRole);
            widest = std::max(widest, fontMetrics().horizontalAdvance(entry.text));
        }
        // The dropped list is sized apart from the closed box: a widest entry of 150 px gives at
        // least 174 px.
        view()->setMinimumWidth(widest + kDroppedListMarginPx);
    }
    // The explicit -1 is needed because QComboBox makes the first item added to an empty list
    // current. findText also gives -1 for a text not in the list, which leaves nothing chosen.
    setCurrentIndex(chosen.isEmpty() ? -1 : findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive));
    showToolTip();
}

void ElidingDropDown::showToolTip() {
    const int index = currentIndex();
    if (index < 0) {
        setToolTip({});
        return;
    }
    const QString stable = itemData(index, Qt::ToolTipRole).toString();
    setToolTip(stable.isEmpty() ? itemText(index) : itemText(index) + '\n' + stable);
}

void ElidingDropDown::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // Only the local style option is shortened; the item keeps its full text for the open list,
    // the tooltip and findText. A text that fits is drawn unchanged.
    option.currentText = option.fontMetrics.elidedText(option.currentText, Qt::ElideLeft, field.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace zorvane::app
