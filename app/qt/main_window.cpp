// Builds the window from the controls table, wires the list and the timer to the link, and reads the
// serial adapters again whenever the device directory changes.
#include "app/qt/main_window.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include "app/field_tooltip.h"
#include "app/layout.h"
#include "app/qt/eliding_drop_down.h"
#include "app/qt/serial_devices.h"

namespace zorvane::app {
namespace {

// udev gives a new device node its group and mode a moment after the kernel makes it; an open before that
// is refused. The directory is read this long after its first change, however many follow.
constexpr int kDeviceSettleMs = 250;

const Gadget& gadget(GadgetId id) {
    return kGadgets[static_cast<std::size_t>(id)];
}

QRect geometryOf(GadgetId id) {
    const Gadget& g = gadget(id);
    return {g.x, g.y, g.width, g.height};
}

// The table was drawn for an 8 pt dialog font (11 px). Take the largest size of the system's sans-serif
// face, from 12 px down, at which every label's text fits its box.
QFont fittingFont(QFont font) {
    const int largest = 12;
    const int smallest = 8;
    for (int px = largest; px >= smallest; --px) {
        font.setPixelSize(px);
        const QFontMetrics metrics(font);
        bool fits = true;
        for (const Gadget& g : kGadgets) {
            if (g.kind != GadgetKind::label) continue;
            const QRect needed = metrics.boundingRect(QString::fromUtf8(g.text));
            fits = fits && metrics.horizontalAdvance(QString::fromUtf8(g.text)) <= g.width &&
                   needed.width() <= g.width && metrics.height() <= g.height;
        }
        if (fits) return font;
    }
    font.setPixelSize(smallest);
    return font;
}

}  // namespace

MainWindow::MainWindow(std::vector<std::string> arguments, std::string deviceDir, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      portLabel_(new QLabel(QString::fromUtf8(gadget(GADGET_PORT_LABEL).text), this)),
      portSelect_(new ElidingDropDown(this)),
      temperatureLabel_(new QLabel(QString::fromUtf8(gadget(GADGET_TEMP_LABEL).text), this)),
      temperatureField_(new QLineEdit(this)),
      choice_(std::move(arguments)),
      deviceDir_(std::move(deviceDir)) {
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setFont(fittingFont(QGuiApplication::font()));
    setFixedSize(kClientWidth, kClientHeight);

    portLabel_->setGeometry(geometryOf(GADGET_PORT_LABEL));
    temperatureLabel_->setGeometry(geometryOf(GADGET_TEMP_LABEL));
    portSelect_->setGeometry(geometryOf(GADGET_PORT_SELECT));
    temperatureField_->setGeometry(geometryOf(GADGET_TEMP_FIELD));
    for (QLabel* label : {portLabel_, temperatureLabel_})
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    portSelect_->setEditable(false);
    portSelect_->setFocusPolicy(Qt::StrongFocus);
    readPorts();
    connect(portSelect_, &QComboBox::activated, this, [this](int index) { onPortActivated(index); });
    settle_.setSingleShot(true);
    settle_.setInterval(kDeviceSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { readPorts(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!settle_.isActive()) settle_.start();
    });

    temperatureField_->setReadOnly(false);
    // The field is narrower than the longer messages: its tooltip shows whatever it holds in full.
    connect(temperatureField_, &QLineEdit::textChanged, temperatureField_, &QWidget::setToolTip);

    centreOnPrimaryScreen();

    poll_.setTimerType(Qt::PreciseTimer);
    connect(&poll_, &QTimer::timeout, this, [this] { onPoll(); });
    poll_.start(static_cast<int>(kPollPeriodMs));
}

// The frame is known only once the window is shown; until then the client area is centred.
void MainWindow::centreOnPrimaryScreen() {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(screen.center());
    move(frame.topLeft());
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!centred_) {
        centred_ = true;
        centreOnPrimaryScreen();
    }
}

// activated also fires when the user picks the entry already shown; only a change of selection reopens.
void MainWindow::onPortActivated(int index) {
    if (index < 0) return;
    const std::string name = portSelect_->itemText(index).toStdString();
    if (name == choice_.chosen()) return;
    choice_.choose(name);
    opener_.open(name);
    showEntries();  // an earlier choice whose device had gone leaves the list now
}

// The list follows the adapters present; the chosen entry stays chosen and is opened again only when its
// device had gone and is back.
void MainWindow::readPorts() {
    watchDeviceDirs();
    const bool back = choice_.refresh(deviceEntries(deviceDir_));
    showEntries();
    if (back) opener_.open(choice_.chosen());
}

void MainWindow::showEntries() {
    const std::vector<std::string>& names = choice_.entries();
    const std::map<std::string, std::string> stable = stableNames(deviceDir_, names);
    std::vector<ElidingDropDown::Entry> entries;
    for (const std::string& name : names) {
        const auto found = stable.find(name);
        entries.push_back({QString::fromStdString(name),
                           found == stable.end() ? QString() : QString::fromStdString(found->second)});
    }
    portSelect_->setEntries(entries, QString::fromStdString(choice_.chosen()));
}

// The device directory, and its serial/by-id links once udev has made them.
void MainWindow::watchDeviceDirs() {
    const QString dir = QString::fromStdString(deviceDir_);
    for (const QString& path : {dir, dir + "/serial", dir + "/serial/by-id"}) {
        if (!watcher_.directories().contains(path) && QFileInfo(path).isDir()) watcher_.addPath(path);
    }
}

void MainWindow::onPoll() {
    opener_.retry();
    const std::optional<std::string_view> shown = cycle_.tick();
    if (!shown) return;
    temperatureField_->setText(QString::fromUtf8(shown->data(), static_cast<qsizetype>(shown->size())));
    // After the text, whose change sets the tooltip to the bare text.
    temperatureField_->setToolTip(
        QString::fromStdString(fieldTooltip(*shown, cycle_.showsBadRomCode(), choice_.chosen())));
    // A message longer than the field reads from its first word.
    temperatureField_->setCursorPosition(0);
    if (observer_) observer_(*shown);
}

}  // namespace zorvane::app
