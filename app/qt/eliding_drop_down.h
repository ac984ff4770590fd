// The port list's drop-down: a device path is wider than the closed list, so the chosen entry is shown
// with its beginning elided ("…pts/3"), keeping the part that tells one device from another. The open
// list shows entries whole, as does the tooltip, with the entry's stable device name under it when it has
// one. Rebuilding the entries keeps the chosen one and raises no signal: it is not the user's choice.
#pragma once

#include <QComboBox>
#include <QString>
#include <vector>

namespace zorvane::app {

class ElidingDropDown : public QComboBox {
  public:
    struct Entry {
        QString text;
        QString toolTip;  // the device's stable name, or empty
    };

    explicit ElidingDropDown(QWidget* parent = nullptr);

    // Replaces the entries (when they differ) and chooses the one reading `chosen`, or none when it is empty.
    void setEntries(const std::vector<Entry>& entries, const QString& chosen);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void showToolTip();
};

}  // namespace zorvane::app
