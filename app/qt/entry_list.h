// The port list's drop-down: a device path is wider than the closed list, so the chosen entry is shown
// with its beginning elided ("…pts/3"), keeping the part that tells one device from another. The open
// list and the tooltip show entries whole.
#pragma once

#include <QComboBox>

namespace zorvane::app {

class EntryList : public QComboBox {
  public:
    explicit EntryList(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace zorvane::app
