// The Linux window: the four controls of the controls table in a fixed 240 x 68 client area, the port
// list that opens the chosen entry as the link's default port, and the poll timer that runs the
// measurement cycle and shows its text in the temperature field.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cycle.h"

namespace zorvane::app {

class MainWindow : public QWidget {
  public:
    explicit MainWindow(const std::vector<std::string>& portEntries, QWidget* parent = nullptr);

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

    QLabel* portLabel_;
    QComboBox* portSelect_;
    QLabel* temperatureLabel_;
    QLineEdit* temperatureField_;
    QTimer poll_;
    MeasurementCycle cycle_;
    int chosen_ = -1;
    bool centred_ = false;
    std::function<void(std::string_view)> observer_;
};

}  // namespace zorvane::app
