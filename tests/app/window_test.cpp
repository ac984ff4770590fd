// The Linux window on Qt's offscreen platform: its layout against the controls table, and the reading
// of a simulated sensor served by zorvane-sim on a pseudo-terminal once the user picks its entry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cycle.h"
#include "app/layout.h"
#include "app/qt/main_window.h"
#include "app/qt/port_entries.h"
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

    static inline QApplication* application = nullptr;
    // Everything the cycle put into the field, in order.
    std::vector<std::string> shown;
};

QRect tableGeometry(app::GadgetId id) {
    const auto& g = app::kGadgets[static_cast<std::size_t>(id)];
    return {g.x, g.y, g.width, g.height};
}

TEST_F(WindowTest, FollowsTheControlsTable) {
    app::MainWindow window(app::portEntries({"/dev/pts/77"}, "/nonexistent"));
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
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
    EXPECT_EQ(entries, (QStringList{"COM1", "COM2", "COM3", "COM4", "/dev/pts/77"}));

    EXPECT_FALSE(window.temperatureField()->isReadOnly());
    EXPECT_TRUE(window.temperatureField()->text().isEmpty());
}

// The labels' boxes are fixed; a large desktop font is taken down to a size at which they still fit.
TEST_F(WindowTest, LabelsFitTheirBoxesUnderALargeDesktopFont) {
    const QFont desktop = QApplication::font();
    QFont large = desktop;
    large.setPixelSize(22);
    QApplication::setFont(large);
    app::MainWindow window(app::portEntries({}, "/nonexistent"));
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
    app::MainWindow window(app::portEntries({}, "/nonexistent"));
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
    app::MainWindow window(app::portEntries({sim.ptyPath()}, "/nonexistent"));
    window.setFieldObserver([this](std::string_view text) { shown.emplace_back(text); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QComboBox* list = window.portSelect();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_End);
    ASSERT_EQ(list->currentText().toStdString(), sim.ptyPath());

    const std::string exchange = "Ошибка обмена данными";
    const auto chosen = shown.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= chosen + 4; }, 8000));
    for (auto i = chosen + 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], exchange) << "tick " << i;

    ASSERT_EQ(sim.control("unplug 2"), "ok");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.back() == "15.1"; }, 4000)) << "last: " << shown.back();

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

TEST_F(WindowTest, PickingTheSimulatorsEntryShowsItsReading) {
    SimChild sim({"--sensor", "rom=28A1B2C3D4E5F6AC,temp=23.5"});
    ASSERT_TRUE(sim.ready()) << "zorvane-sim printed no pty path";

    app::MainWindow window(app::portEntries({sim.ptyPath()}, "/nonexistent"));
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
#endif

}  // namespace
}  // namespace zorvane::testing
