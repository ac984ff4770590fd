// The Linux window: the four controls of the controls table in a fixed 240 x 68 client area, the port
// list that opens the chosen entry as the link's default port and follows the serial adapters plugged in
// and out while the window runs, and the poll timer that runs the measurement cycle and shows its text in
// the temperature field.
#pragma once

#include <QComboBox>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cycle.h"
#include "app/port_choice.h"
#include "app/port_opener.h"
#include "app/qt/eliding_drop_down.h"

namespace zorvane::app {

class MainWindow : public QWidget {
  public:
    // `arguments` are device paths to offer after what the machine has; `deviceDir` is where the adapters'
    // device nodes appear and vanish (watched while the window runs).
    explicit MainWindow(std::vector<std::string> arguments, std::string deviceDir = "/dev",
                        QWidget* parent = nullptr);

    // Replaces how a chosen entry is opened (the link's default port by default; true when it opened), for
    // tests to count opens.
    void setPortOpener(PortOpener::Open open) { opener_.setOpen(std::move(open)); }

    // Called with every text the cycle puts into the temperature field (for the demo's read-back).
    void setFieldObserver(std::function<void(std::string_view)> observer) { observer_ = std::move(observer); }

    QLabel* portLabel() const { return portLabel_; }
    QComboBox* portSelect() const { return portSelect_; }
    QLabel* temperatureLabel() const { return temperatureLabel_; }
    QLineEdit* temperatureField() const { return temperatureField_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void centreOnPrimaryScreen();
    void onPortActivated(int index);
    void onPoll();
    void readPorts();
    void showEntries();
    void watchDeviceDirs();

    QLabel* portLabel_;
    ElidingDropDown* portSelect_;
    QLabel* temperatureLabel_;
    QLineEdit* temperatureField_;
    QTimer poll_;
    MeasurementCycle cycle_;
    PortChoice choice_;
    std::string deviceDir_;
    QFileSystemWatcher watcher_;
    QTimer settle_;  // a burst of changes in the device directory is read once
    PortOpener opener_;
    bool centred_ = false;
    std::function<void(std::string_view)> observer_;
};

}  // namespace zorvane::app
