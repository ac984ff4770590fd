// The port list's order, and the chosen entry across readings of the ports present.
#include "app/port_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/port_choice.h"

namespace zorvane::testing {
namespace {

using Names = std::vector<std::string>;

// portList puts these four at the head of its result even when nothing was found, so the expected
// lists below hold just what follows them.
const Names kFixed{"COM1", "COM2", "COM3", "COM4"};

Names fixedThen(const Names& rest) {
    Names all = kFixed;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

TEST(PortListTest, FixedNamesThenFoundPortsInNaturalOrderThenArguments) {
    struct Case {
        const char* what;
        Names found;
        Names arguments;
        Names expected;  // after COM1..COM4
    };
    // Each row feeds found names and arguments to portList. With COM10, COM2 and COM5 found, COM2
    // drops out because the fixed four already hold it, and 5 sorts before 10, where plain text
    // order would put COM10 first. The row of rejected names pins the accepted shape: upper-case
    // COM or a full /dev path, then a number with no leading zero and nothing after it. COM1000 is
    // refused as well, while COM12 passes.
    const Case cases[] = {
        {"nothing found", {}, {}, {}},
        {"COM3 found twice", {"COM3", "COM3"}, {}, {}},
        {"a port found twice", {"COM7", "COM7"}, {}, {"COM7"}},
        {"COM10 before COM2 in the input", {"COM10", "COM2", "COM5"}, {}, {"COM5", "COM10"}},
        {"gaps in the numbers", {"COM12", "COM7", "COM1"}, {}, {"COM7", "COM12"}},
        {"names that are not ports",
         {"COM", "COM0", "COM07", "COMX", "com9", "COM5x", "LPT1", "COM1000", "", "/dev/ttyS5", "/dev/sda",
          "/dev/ttyUSB", "/dev/ttyUSBx", "/dev/ttyACM1a", "/dev/ttyUSB01", "ttyUSB3", "COM8"},
         {},
         {"COM8"}},
        {"ttyUSB10 and ttyUSB2",
         {"/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyUSB2", "/dev/ttyUSB0"},
         {},
         {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10"}},
        {"arguments last, in their order, once, empty ones dropped",
         {"/dev/ttyUSB0"},
         {"/dev/pts/7", "", "COM2", "/dev/pts/3", "/dev/pts/7"},
         {"/dev/ttyUSB0", "/dev/pts/7", "/dev/pts/3"}},
        {"an argument equal to a found device stays among the arguments",
         {"/dev/ttyUSB1", "/dev/ttyUSB0"},
         {"/dev/pts/7", "/dev/ttyUSB0"},
         {"/dev/ttyUSB1", "/dev/pts/7", "/dev/ttyUSB0"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::portList(c.found, c.arguments), fixedThen(c.expected)) << c.what;
    }
}

TEST(PortListTest, AKeptEntryTakesItsPlaceAsIfFound) {
    // The third argument is the entry to keep. COM7 was not found, yet it lands between COM5 and
    // COM12 by number instead of going to the end.
    EXPECT_EQ(app::portList({"COM12", "COM5"}, {}, "COM7"), fixedThen({"COM5", "COM7", "COM12"}));
    // A kept entry that is also an argument is listed once, and a kept fixed name adds nothing to
    // the four.
    EXPECT_EQ(app::portList({}, {"/dev/pts/7"}, "/dev/pts/7"), fixedThen({"/dev/pts/7"}));
    EXPECT_EQ(app::portList({}, {}, "COM3"), kFixed);
}

TEST(PortListTest, NaturalOrderComparesDigitRunsByValue) {
    struct Case {
        const char* a;
        const char* b;
    };
    // In a2b3 and a2b10 the first digit runs are equal, so the second decides: 3 before 10. COM1
    // precedes COM1a because it ends first.
    const Case ordered[] = {{"COM5", "COM12"},
                            {"COM9", "COM10"},
                            {"/dev/ttyUSB2", "/dev/ttyUSB10"},
                            {"/dev/ttyACM9", "/dev/ttyUSB0"},
                            {"COM1", "COM1a"},
                            {"a2b3", "a2b10"},
                            {"COM007", "COM8"}};
    for (const Case& c : ordered) {
        EXPECT_TRUE(app::naturalLess(c.a, c.b)) << c.a << " < " << c.b;
        // Both directions are checked because a comparison that holds both ways is no strict
        // order, and sorting with it would be undefined.
        EXPECT_FALSE(app::naturalLess(c.b, c.a)) << c.b << " < " << c.a;
    }
    EXPECT_FALSE(app::naturalLess("COM7", "COM7"));
    // Equal by value, still a strict order.
    EXPECT_NE(app::naturalLess("COM07", "COM7"), app::naturalLess("COM7", "COM07"));
}

// What a window sees through a sequence of readings: the list, the chosen entry, and when to reopen.
TEST(PortChoiceTest, TheChosenEntryStaysThroughReadingsAndItsReturningDeviceIsReopenedOnce) {
    app::PortChoice choice({"/dev/pts/7"});
    EXPECT_EQ(choice.entries(), fixedThen({"/dev/pts/7"}));
    EXPECT_TRUE(choice.chosen().empty());

    // refresh returns true when the chosen entry has to be reopened; with nothing chosen yet, a
    // first reading full of ports asks for nothing.
    EXPECT_FALSE(choice.refresh({"COM7", "COM12"}));
    choice.choose("COM7");
    EXPECT_FALSE(choice.refresh({"COM5", "COM7", "COM12"}))
        << "a reading with the device present reopens nothing";
    EXPECT_EQ(choice.entries(), fixedThen({"COM5", "COM7", "COM12", "/dev/pts/7"}));
    EXPECT_EQ(choice.chosen(), "COM7");

    // Unplugged: a port not chosen leaves, the chosen one stays.
    EXPECT_FALSE(choice.refresh({"COM5"}));
    EXPECT_EQ(choice.entries(), fixedThen({"COM5", "COM7", "/dev/pts/7"}));
    EXPECT_FALSE(choice.refresh({})) << "still gone";
    EXPECT_EQ(choice.entries(), fixedThen({"COM7", "/dev/pts/7"}));

    // COM7 was missing from the two readings before this one, so its return gives true. That uses
    // the absence up, and the same reading repeated gives false.
    EXPECT_TRUE(choice.refresh({"COM7"})) << "the device is back";
    EXPECT_FALSE(choice.refresh({"COM7"})) << "only once";
    EXPECT_FALSE(choice.refresh({"COM7", "COM9"}));

    // Gone and back a second time: reopened again.
    EXPECT_FALSE(choice.refresh({"COM9"}));
    // The reading without COM7 just before this one arms the reopening anew; COM9, present in
    // both, plays no part.
    EXPECT_TRUE(choice.refresh({"COM9", "COM7"}));
}

TEST(PortChoiceTest, AGoneEntryLeavesOnceAnotherIsChosenAndReopensNothingLater) {
    app::PortChoice choice;
    (void)choice.refresh({"/dev/ttyUSB0", "/dev/ttyUSB1"});
    choice.choose("/dev/ttyUSB0");
    (void)choice.refresh({"/dev/ttyUSB1"});
    EXPECT_EQ(choice.entries(), fixedThen({"/dev/ttyUSB0", "/dev/ttyUSB1"}));

    choice.choose("COM2");
    // choose alone drops the vanished entry from the list, with no refresh in between. ttyUSB1
    // stays because the last reading still had it.
    EXPECT_EQ(choice.entries(), fixedThen({"/dev/ttyUSB1"}));
    EXPECT_FALSE(choice.refresh({"/dev/ttyUSB0", "/dev/ttyUSB1"})) << "not the chosen entry";
    EXPECT_FALSE(choice.refresh({})) << "COM2 was never found: it cannot go";
    EXPECT_FALSE(choice.refresh({"/dev/ttyUSB0"}));
}

TEST(PortChoiceTest, AnEntryChosenWhileItsDeviceIsAbsentIsOpenedWhenItAppears) {
    app::PortChoice choice;
    (void)choice.refresh({"COM7"});
    choice.choose("COM7");
    (void)choice.refresh({});
    // Chosen again while gone: that open fails, so the device's arrival opens it.
    choice.choose("COM7");
    // Choosing COM7 a second time must not make it count as present: an empty reading still
    // reopens nothing, and the next one that has it does.
    EXPECT_FALSE(choice.refresh({}));
    EXPECT_TRUE(choice.refresh({"COM7"}));
    EXPECT_FALSE(choice.refresh({"COM7"}));
}

}  // namespace
}  // namespace zorvane::testing
