// The outbox holds at most one message per topic and sends nothing more on a topic whose last message the
// broker has not acknowledged: rounds that come while the broker is slow replace each other.
#include "tools/service/mqtt_outbox.h"

#include <gtest/gtest.h>

namespace zorvane::service {
namespace {

std::vector<std::string> payloads(const std::vector<MqttMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.topic + "=" + m.payload);
    return out;
}

TEST(MqttOutbox, NewerMessageReplacesTheWaitingOneAndKeepsItsPlace) {
    MqttOutbox box;
    box.put({"a", "1"});
    box.put({"b", "1"});
    box.put({"a", "2"});
    EXPECT_EQ(box.waiting(), 2u);
    EXPECT_EQ(payloads(box.take()), (std::vector<std::string>{"a=2", "b=1"}));
    EXPECT_FALSE(box.hasReady());
}

TEST(MqttOutbox, TopicInFlightWaitsForItsAcknowledgementWhileRoundsReplaceEachOther) {
    MqttOutbox box;
    box.put({"a", "1"});
    box.take();
    box.sent("a", 7);
    for (int round = 2; round <= 50; ++round) box.put({"a", std::to_string(round)});
    box.put({"b", "1"});
    EXPECT_EQ(payloads(box.take()), (std::vector<std::string>{"b=1"}));
    box.sent("b", 8);
    EXPECT_FALSE(box.hasReady());
    box.acknowledged(7);
    EXPECT_EQ(payloads(box.take()), (std::vector<std::string>{"a=50"}));
}

TEST(MqttOutbox, AcknowledgementBeforeTheIdIsRecordedStillFreesTheTopic) {
    MqttOutbox box;
    box.put({"a", "1"});
    box.take();
    box.acknowledged(3);  // the loop's thread was faster than the publisher's
    box.sent("a", 3);
    box.put({"a", "2"});
    EXPECT_EQ(payloads(box.take()), (std::vector<std::string>{"a=2"}));
}

TEST(MqttOutbox, NotSentOrLostConnectionFreesTheTopicsInFlight) {
    MqttOutbox box;
    box.put({"a", "1"});
    box.put({"b", "1"});
    box.take();
    box.notSent("a");
    box.sent("b", 1);
    box.put({"a", "2"});
    box.put({"b", "2"});
    EXPECT_EQ(payloads(box.take()), (std::vector<std::string>{"a=2"}));
    box.connectionLost();
    EXPECT_EQ(payloads(box.take()), (std::vector<std::string>{"b=2"}));
}

}  // namespace
}  // namespace zorvane::service
