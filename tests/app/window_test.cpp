// The Linux window on Qt's offscreen platform: its layout against the controls table, the reading of a
// simulated sensor served by zorvane-sim on a pseudo-terminal once the user picks its entry, and the list
// following device nodes that appear and vanish in the watched directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/cycle.h"
#include "app/layout.h"
#include "app/qt/main_window.h"
#include "onewire/onewire.h"
#include "tests/support/sim_child.h"

namespace zorvane::testing {
namespace {

class WindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "app_window_test";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }
    // Before the process's exit handlers run: Qt's own statics are gone by then.
    static void TearDownTestSuite() {
        delete application;
        application = nullptr;
    }
    void SetUp() override { app::prepareLink(); }
    void TearDown() override {
        (void)OneWireClose(OW_DEFAULT_PORT);
        app::prepareLink();
    }

    // Shows `window`, records what the cycle puts into its field, and chooses the list's last entry with
    // the keyboard, as a user would; the list, or nullptr when the last entry is not `last`.
    QComboBox* showAndChooseLast(app::MainWindow& window, const std::string& last) {
        window.setFieldObserver([this](std::string_view text) { shown.emplace_back(text); });
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return nullptr;
        QComboBox* list = window.portSelect();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_End);
        return list->currentText().toStdString() == last ? list : nullptr;
    }

    static inline QApplication* application = nullptr;
    // Everything the cycle put into the field, in order.
    std::vector<std::string> shown;
};

QStringList entriesOf(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
    return entries;
}

QRect tableGeometry(app::GadgetId id) {
    const auto& g = app::kGadgets[static_cast<std::size_t>(id)];
    return {g.x, g.y, g.width, g.height};
}

TEST_F(WindowTest, FollowsTheControlsTable) {
    app::MainWindow window({"/dev/pts/77"}, "/nonexistent");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(window.windowTitle(), QString("Zorvane 1.0"));
    EXPECT_EQ(window.size(), QSize(240, 68));
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the window must not be resizable";
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((window.frameGeometry().center() - screen.center()).manhattanLength(), 1);

    EXPECT_EQ(window.portLabel()->geometry(), tableGeometry(app::GADGET_PORT_LABEL));
    EXPECT_EQ(window.portSelect()->geometry(), tableGeometry(app::GADGET_PORT_SELECT));
    EXPECT_EQ(window.temperatureLabel()->geometry(), tableGeometry(app::GADGET_TEMP_LABEL));
    EXPECT_EQ(window.temperatureField()->geometry(), tableGeometry(app::GADGET_TEMP_FIELD));

    EXPECT_EQ(window.portLabel()->text(), QString::fromUtf8("Порт"));
    EXPECT_EQ(window.temperatureLabel()->text(), QString::fromUtf8("Температура"));
    for (const QLabel* label : {window.portLabel(), window.temperatureLabel()}) {
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
        EXPECT_LE(metrics.height(), label->height()) << label->text().toStdString();
    }

    QComboBox* list = window.portSelect();
    EXPECT_FALSE(list->isEditable());
    EXPECT_EQ(list->currentIndex(), -1);
    EXPECT_TRUE(list->currentText().isEmpty());
    EXPECT_EQ(entriesOf(list), (QStringList{"COM1", "COM2", "COM3", "COM4", "/dev/pts/77"}));

    EXPECT_FALSE(window.temperatureField()->isReadOnly());
    EXPECT_TRUE(window.temperatureField()->text().isEmpty());
}

// The labels' boxes are fixed; a large desktop font is taken down to a size at which they still fit.
TEST_F(WindowTest, LabelsFitTheirBoxesUnderALargeDesktopFont) {
    const QFont desktop = QApplication::font();
    QFont large = desktop;
    large.setPixelSize(22);
    QApplication::setFont(large);
    app::MainWindow window({}, "/nonexistent");
    QApplication::setFont(desktop);
    for (const QLabel* label : {window.portLabel(), window.temperatureLabel()}) {
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
        EXPECT_LE(metrics.height(), label->height()) << label->text().toStdString();
    }
    EXPECT_EQ(window.temperatureField()->font(), window.portLabel()->font()) << "one font for every control";
}

// The field keeps the table's 140 pixels; its tooltip carries the whole text, whoever put it there.
TEST_F(WindowTest, TheFieldsTooltipHoldsItsWholeText) {
    app::MainWindow window({}, "/nonexistent");
    window.show();
    QLineEdit* field = window.temperatureField();
    ASSERT_TRUE(QTest::qWaitFor([field] { return !field->text().isEmpty(); }, 3000));
    const QString noPort = QString::fromUtf8("Нет открытого COM порта");
    EXPECT_EQ(field->text(), noPort);
    EXPECT_EQ(field->toolTip(), noPort);
    EXPECT_GT(QFontMetrics(field->font()).horizontalAdvance(noPort), field->width()) << "a text cut off";
    EXPECT_EQ(field->geometry(), tableGeometry(app::GADGET_TEMP_FIELD));

    QTest::keyClicks(field, "x");
    EXPECT_EQ(field->toolTip(), field->text()) << "what the user types shows in the tooltip too";
}

#ifdef ZORVANE_SIM_PROGRAM
// Saves what the window shows under $ZORVANE_SCREENSHOT_DIR (default: the working directory).
void screenshot(QWidget& window, const char* name) {
    const char* dir = std::getenv("ZORVANE_SCREENSHOT_DIR");
    const QString path = QString::fromUtf8(dir ? dir : ".") + "/" + name;
    EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    std::printf("screenshot: %s\n", path.toStdString().c_str());
}

// Two sensors on one bus whose scratchpads merge into 2.0 °C with a matching CRC (byte 6 constant, as on
// some clones), then a short power loss: whatever the ticks show, no temperature that no sensor measured,
// and no 85.0 once a conversion was started.
TEST_F(WindowTest, TwoSensorsAndAPowerLossShowNoWrongReading) {
    SimChild sim({"--sensor", "temp=15.125,fixed-byte6", "--sensor", "temp=18.75,fixed-byte6"});
    ASSERT_TRUE(sim.ready()) << "zorvane-sim printed no pty path";
    app::MainWindow window({sim.ptyPath()}, "/nonexistent");
    ASSERT_NE(showAndChooseLast(window, sim.ptyPath()), nullptr);

    const std::string exchange = "Ошибка обмена данными";
    const auto chosen = shown.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= chosen + 4; }, 8000));
    for (auto i = chosen + 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], exchange) << "tick " << i;
    // The field's tooltip says why, and how to read both.
    QLineEdit* field = window.temperatureField();
    const QStringList tip = field->toolTip().split('\n');
    ASSERT_EQ(tip.size(), 3) << field->toolTip().toStdString();
    EXPECT_EQ(tip[0].toStdString(), exchange);
    EXPECT_EQ(tip[1].toStdString(), "Возможно, на шине несколько датчиков, а окно показывает только один.");
    EXPECT_EQ(tip[2].toStdString(), "Все датчики покажет команда: zorvane-cli read " + sim.ptyPath());

    ASSERT_EQ(sim.control("unplug 2"), "ok");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.back() == "15.1"; }, 4000)) << "last: " << shown.back();
    EXPECT_EQ(field->toolTip(), QString("15.1")) << "the hint goes with the reading's return";

    // The loss comes between two ticks, right after one has shown its text.
    const auto before = shown.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() > before; }, 3000));
    ASSERT_EQ(sim.control("glitch 1"), "ok");
    const auto lost = shown.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= lost + 2; }, 6000));
    for (auto i = lost; i < shown.size(); ++i) EXPECT_NE(shown[i], "85.0") << "tick " << i;
    EXPECT_EQ(shown.back(), "15.1");
    EXPECT_EQ(window.temperatureField()->text(), QString("15.1"));
}

// Another program holds the port (its flock, as a terminal program's): the entry shows no open port, is
// opened again on every tick, and reads by itself once the port is free.
TEST_F(WindowTest, APortHeldByAnotherProgramReadsOnceItIsFree) {
    SimChild sim({"--sensor", "rom=28A1B2C3D4E5F6AC,temp=23.5"});
    ASSERT_TRUE(sim.ready()) << "zorvane-sim printed no pty path";
    int holder = ::open(sim.ptyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    app::MainWindow window({sim.ptyPath()}, "/nonexistent");
    int opens = 0;
    window.setPortOpener([&opens](const std::string& name) {
        ++opens;
        return app::choosePort(name.c_str());
    });
    ASSERT_NE(showAndChooseLast(window, sim.ptyPath()), nullptr);
    EXPECT_EQ(OneWireGetDefaultPort(), OW_NO_PORT) << "a held port must not open";

    const std::string noPort = "Нет открытого COM порта";
    const auto chosen = shown.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= chosen + 3; }, 8000));
    for (auto i = chosen; i < shown.size(); ++i) EXPECT_EQ(shown[i], noPort) << "tick " << i;
    EXPECT_GE(opens, 4) << "the choice and one open before each tick";

    // Let go right after a tick: the next tick opens it, shows the pending status once, then readings.
    const auto held = shown.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() > held; }, 3000));
    ::close(holder);
    const auto freed = shown.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.back() == "23.5"; }, 6000)) << "last: " << shown.back();
    EXPECT_EQ(std::vector<std::string>(shown.begin() + static_cast<long>(freed), shown.end()),
              (std::vector<std::string>{noPort, "23.5"}));
    const int opensAtReading = opens;
    const auto reading = shown.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= reading + 2; }, 6000));
    EXPECT_EQ(shown.back(), "23.5");
    EXPECT_EQ(opens, opensAtReading) << "an open port is not opened again";
}

TEST_F(WindowTest, PickingTheSimulatorsEntryShowsItsReading) {
    SimChild sim({"--sensor", "rom=28A1B2C3D4E5F6AC,temp=23.5"});
    ASSERT_TRUE(sim.ready()) << "zorvane-sim printed no pty path";

    app::MainWindow window({sim.ptyPath()}, "/nonexistent");
    window.setFieldObserver([this](std::string_view text) { shown.emplace_back(text); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !shown.empty(); }, 3000));
    EXPECT_EQ(shown.back(), "Нет открытого COM порта");

    // As a user would: focus the list and move to its last entry with the keyboard.
    QComboBox* list = window.portSelect();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_End);
    ASSERT_EQ(list->currentText().toStdString(), sim.ptyPath());
    EXPECT_NE(OneWireGetDefaultPort(), OW_NO_PORT) << "the entry was not opened";

    const auto before = shown.size();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !shown.empty() && shown.back() == "23.5"; }, 6000))
        << "last shown: " << shown.back();
    // The status pending from before the choice shows once more while the first conversion runs.
    ASSERT_GE(shown.size(), before + 2);
    EXPECT_EQ(shown[before], "Нет открытого COM порта");
    EXPECT_EQ(window.temperatureField()->text(), QString("23.5"));

    screenshot(window, "app_window_reading.png");

    // A message longer than the field reads from its first word.
    ASSERT_EQ(sim.control("unplug 1"), "ok");
    const std::string noResponse = "Нет ответа от '1-Wire' устройств";
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.back() == noResponse; }, 3000))
        << "last: " << shown.back();
    EXPECT_EQ(window.temperatureField()->cursorPosition(), 0);
    const QFontMetrics metrics(window.temperatureField()->font());
    EXPECT_GT(metrics.horizontalAdvance(QString::fromStdString(noResponse)),
              window.temperatureField()->width());
    screenshot(window, "app_window_message.png");
    ASSERT_EQ(sim.control("replug 1"), "ok");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.back() == "23.5"; }, 4000)) << "last: " << shown.back();

    // Picking the entry already shown is no change of selection: the port stays as it was.
    const auto port = OneWireGetDefaultPort();
    emit list->activated(list->currentIndex());
    EXPECT_EQ(OneWireGetDefaultPort(), port);

    // Closing the window ends the event loop with 0.
    QTimer::singleShot(50, &window, &QWidget::close);
    EXPECT_EQ(QApplication::exec(), 0);
}

// A directory of device nodes of our own, watched by the window as it watches /dev. zorvane-sim puts its
// pty there under an adapter's name (--link), as udev puts an adapter plugged in.
class DeviceDirWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        char pattern[] = "/tmp/zorvane-devdir-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        sim.reset();
        std::filesystem::remove_all(dir);
        WindowTest::TearDown();
    }
    std::string node(const char* name) const { return dir + "/" + name; }
    // zorvane-sim with one sensor, its pty linked as `name` in the directory; false if it did not start.
    bool plugIn(const char* name, const char* temperature) {
        sim.emplace(std::vector<std::string>{"--link", node(name), "--sensor",
                                             std::string("rom=28A1B2C3D4E5F6AC,temp=") + temperature});
        return sim->ready();
    }
    // Counts the opens of each entry, and opens it as the window would.
    void countOpens(app::MainWindow& window) {
        window.setPortOpener([this](const std::string& name) {
            ++opens[name];
            shownAtOpen = shown.size();
            return app::choosePort(name.c_str());
        });
        window.setFieldObserver([this](std::string_view text) { shown.emplace_back(text); });
    }
    bool waitForEntries(const QComboBox* list, const QStringList& expected) {
        return QTest::qWaitFor([&] { return entriesOf(list) == expected; }, 5000);
    }
    // Waits for `count` more ticks.
    bool waitTicks(std::size_t count) {
        const std::size_t target = shown.size() + count;
        return QTest::qWaitFor([&] { return shown.size() >= target; }, 2000 * static_cast<int>(count) + 1000);
    }

    // An entry that opens nothing, for choices that must not touch a real port.
    static constexpr const char* kNowhere = "/nonexistent/port";
    std::string dir;
    std::optional<SimChild> sim;
    std::map<std::string, int> opens;
    std::size_t shownAtOpen = 0;
};

TEST_F(DeviceDirWindowTest, NodesJoinAndLeaveTheListWhileTheChosenPortKeepsReading) {
    ASSERT_TRUE(plugIn("ttyUSB3", "23.5")) << "zorvane-sim printed no pty path";
    const QString usb3 = QString::fromStdString(node("ttyUSB3"));
    std::filesystem::create_directories(dir + "/serial/by-id");
    std::filesystem::create_symlink("../../ttyUSB3", dir + "/serial/by-id/usb-Maker_Bridge_A1-if00-port0");

    app::MainWindow window({kNowhere}, dir);
    countOpens(window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QComboBox* list = window.portSelect();
    EXPECT_EQ(entriesOf(list), (QStringList{"COM1", "COM2", "COM3", "COM4", usb3, kNowhere}));
    EXPECT_EQ(list->currentIndex(), -1);

    // The user chooses the adapter, one entry above the argument's.
    std::vector<int> selectionEvents;
    QObject::connect(list, &QComboBox::activated, [&](int index) { selectionEvents.push_back(index); });
    list->setFocus();
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Up);
    ASSERT_EQ(list->currentText(), usb3);
    // The adapter's stable name tells it from another of its kind.
    EXPECT_EQ(list->itemData(list->currentIndex(), Qt::ToolTipRole).toString(),
              QString("usb-Maker_Bridge_A1-if00-port0"));
    EXPECT_EQ(list->toolTip(), usb3 + "\nusb-Maker_Bridge_A1-if00-port0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty() && shown.back() == "23.5"; }, 6000));
    const auto port = OneWireGetDefaultPort();
    selectionEvents.clear();

    // A second adapter is plugged in, before the chosen one in the list's order, and a node that is no port.
    std::ofstream(node("ttyACM0")).put('\n');
    std::ofstream(node("ttyS9x")).put('\n');
    const QString acm0 = QString::fromStdString(node("ttyACM0"));
    ASSERT_TRUE(waitForEntries(list, {"COM1", "COM2", "COM3", "COM4", acm0, usb3, kNowhere}))
        << entriesOf(list).join(' ').toStdString();
    EXPECT_EQ(list->currentText(), usb3) << "the chosen entry stays chosen";
    ASSERT_TRUE(waitTicks(2));
    EXPECT_EQ(shown.back(), "23.5") << "the field keeps ticking";

    // The second adapter is unplugged again.
    std::filesystem::remove(node("ttyACM0"));
    ASSERT_TRUE(waitForEntries(list, {"COM1", "COM2", "COM3", "COM4", usb3, kNowhere}));
    EXPECT_EQ(list->currentText(), usb3);
    ASSERT_TRUE(waitTicks(1));
    EXPECT_EQ(shown.back(), "23.5");

    EXPECT_EQ(opens[usb3.toStdString()], 1) << "a rebuild of the list must not reopen the chosen entry";
    EXPECT_EQ(OneWireGetDefaultPort(), port);
    EXPECT_TRUE(selectionEvents.empty()) << "a rebuild raised the list's selection event";
}

TEST_F(DeviceDirWindowTest, AChosenAdapterThatVanishesStaysListedAndIsReopenedOnceWhenItComesBack) {
    ASSERT_TRUE(plugIn("ttyUSB0", "23.5"));
    const std::string usb0 = node("ttyUSB0");
    const QStringList withUsb0{"COM1", "COM2", "COM3", "COM4", QString::fromStdString(usb0), kNowhere};

    app::MainWindow window({kNowhere}, dir);
    countOpens(window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QComboBox* list = window.portSelect();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Up);
    ASSERT_EQ(list->currentText().toStdString(), usb0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty() && shown.back() == "23.5"; }, 6000));

    // Unplugged: the pty hangs up and its node goes; the entry stays, chosen, and the ticks show the link's
    // message for a device that has gone.
    sim.reset();
    ASSERT_FALSE(std::filesystem::exists(usb0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.back() != "23.5"; }, 4000));
    const std::string gone = shown.back();
    EXPECT_EQ(gone, OneWireErrorText(OW_ERR_EXCHANGE)) << "an unplugged adapter is an exchange error";
    ASSERT_TRUE(waitTicks(1));
    EXPECT_EQ(shown.back(), gone);
    EXPECT_EQ(entriesOf(list), withUsb0);
    EXPECT_EQ(list->currentText().toStdString(), usb0);
    EXPECT_EQ(opens[usb0], 1);

    // Plugged in again (a new pty behind the same name): opened once, the pending message once, readings.
    ASSERT_TRUE(plugIn("ttyUSB0", "30.0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opens[usb0] == 2; }, 4000))
        << "the returning adapter was not reopened";
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.back() == "30.0"; }, 6000)) << shown.back();
    const std::vector<std::string> afterReopen(shown.begin() + static_cast<long>(shownAtOpen), shown.end());
    EXPECT_EQ(afterReopen, (std::vector<std::string>{gone, "30.0"}));
    ASSERT_TRUE(waitTicks(2));
    EXPECT_EQ(shown.back(), "30.0");
    EXPECT_EQ(opens[usb0], 2) << "reopened more than once";
    EXPECT_EQ(list->currentText().toStdString(), usb0);

    // Gone again, then the user chooses another entry: only now does the vanished one leave the list.
    sim.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.back() == gone; }, 4000));
    EXPECT_EQ(entriesOf(list), withUsb0);
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(list->currentText(), QString(kNowhere));
    EXPECT_EQ(entriesOf(list), (QStringList{"COM1", "COM2", "COM3", "COM4", kNowhere}));
    EXPECT_EQ(opens[kNowhere], 2);
}
#endif

}  // namespace
}  // namespace zorvane::testing
