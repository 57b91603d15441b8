// The broker's places per caller, with polkit, systemd and the bus's answers
// in the test's hands: a caller's requests beyond two, by its bus name or by
// its uid, are answered Busy with its uid and reach neither polkit nor a unit;
// the bus is asked a caller's uid once while it has requests in hand; the
// places come back only at a request's end, and a caller the bus cannot name
// is refused.
#include "broker/Broker.h"

#include <QtTest>

#include <deque>
#include <map>

using namespace broker;

namespace {

// The bus: each name's uid, answered when the test says.
class HeldIdentity : public CallerIdentity {
public:
    std::map<QString, uint> uids;
    int asked = 0;
    void uidOf(const QString& busName, std::function<void(std::optional<uint>, QString)> done) override {
        ++asked;
        pending_.push_back([this, busName, done] {
            const auto found = uids.find(busName);
            if (found == uids.end()) return done(std::nullopt, "no such name");
            done(found->second, {});
        });
    }
    // Answers every question asked so far.
    void answer() {
        std::deque<std::function<void()>> now;
        now.swap(pending_);
        for (const auto& tell : now) tell();
    }

private:
    std::deque<std::function<void()>> pending_;
};

class HeldPolkit : public Authority {
public:
    QStringList asked;
    void check(const QString& callerBusName, std::function<void(PolkitAnswer)> done) override {
        asked << callerBusName;
        pending_.push_back(done);
    }
    void grantAll() {
        std::deque<std::function<void(PolkitAnswer)>> now;
        now.swap(pending_);
        for (const auto& tell : now) tell({PolkitAnswer::Granted, {}});
    }

private:
    std::deque<std::function<void(PolkitAnswer)>> pending_;
};

class HeldUnits : public UnitControl {
public:
    QStringList asked;
    void start(const QString& unit, std::function<void(UnitAnswer)> done) override {
        asked << "start " + unit;
        pending_.push_back(done);
    }
    void stop(const QString& unit, std::function<void(UnitAnswer)> done) override {
        asked << "stop " + unit;
        pending_.push_back(done);
    }
    void answerAll() {
        std::deque<std::function<void(UnitAnswer)>> now;
        now.swap(pending_);
        for (const auto& tell : now) tell({"/org/freedesktop/systemd1/job/1", {}, {}});
    }

private:
    std::deque<std::function<void(UnitAnswer)>> pending_;
};

struct Fixture {
    HeldIdentity bus;
    HeldPolkit polkit;
    HeldUnits units;
    Broker broker{polkit, units, bus};
    std::vector<std::optional<Reply>> replies;

    // Sends a request; its reply, once there, is replies[the index returned].
    size_t send(const QString& name, Broker::Verb verb = Broker::Verb::Start, const QString& job = "check") {
        const size_t index = replies.size();
        replies.emplace_back();
        broker.handle(verb, job, std::nullopt, name, [this, index](const Reply& reply) { replies[index] = reply; });
        return index;
    }
    // Polkit and then systemd answer everything they were asked.
    void finishAll() {
        polkit.grantAll();
        units.answerAll();
    }
};

}  // namespace

class TestBrokerPlaces : public QObject {
    Q_OBJECT
private slots:
    void beyondTwoIsBusy_data();
    void beyondTwoIsBusy();
    void placesComeBackAtTheEnd();
    void callerTheBusCannotNameIsRefused();
    void unknownJobIsCountedByItsUid();
};

void TestBrokerPlaces::beyondTwoIsBusy_data() {
    QTest::addColumn<QStringList>("names");  // the senders of the requests, in turn
    QTest::addColumn<QList<bool>>("let");    // which of them reach polkit
    QTest::newRow("one connection") << QStringList{":1.1", ":1.1", ":1.1", ":1.1"}
                                    << QList<bool>{true, true, false, false};
    QTest::newRow("three connections of one user")
        << QStringList{":1.1", ":1.2", ":1.3", ":1.2"} << QList<bool>{true, true, false, false};
    QTest::newRow("another user beside a busy one") << QStringList{":1.1", ":1.1", ":1.1", ":1.9", ":1.9", ":1.9"}
                                                    << QList<bool>{true, true, false, true, true, false};
}

// Requests beyond two are answered Busy with the caller's uid as soon as the
// bus has said it, asked once per connection, and reach neither polkit nor a
// unit; another user's requests are let through beside them.
void TestBrokerPlaces::beyondTwoIsBusy() {
    QFETCH(QStringList, names);
    QFETCH(QList<bool>, let);
    Fixture f;
    f.bus.uids = {{":1.1", 1000}, {":1.2", 1000}, {":1.3", 1000}, {":1.9", 1001}};
    for (const QString& name : names) f.send(name);
    QCOMPARE(f.bus.asked, int(QSet<QString>(names.begin(), names.end()).size()));
    for (const auto& reply : f.replies) QVERIFY(!reply);  // nothing before the bus said who calls
    f.bus.answer();
    QStringList reached;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const uint uid = f.bus.uids.at(names[i]);
        if (let[i]) {
            QVERIFY2(!f.replies[i], qPrintable(names[i]));
            reached << names[i];
            continue;
        }
        QVERIFY2(f.replies[i], qPrintable(names[i]));
        QCOMPARE(f.replies[i]->errorName, Error::Busy);
        QCOMPARE(f.replies[i]->callerUid, std::optional<uint>(uid));
    }
    QCOMPARE(f.polkit.asked, reached);
    f.finishAll();
    QCOMPARE(f.units.asked.size(), reached.size());
    for (qsizetype i = 0; i < names.size(); ++i)
        if (let[i]) QCOMPARE(f.replies[i]->systemdJob, QString("/org/freedesktop/systemd1/job/1"));
}

// A place is held until systemd has answered, not only polkit; then it is
// free again, for the same connection and the same user, and the tables keep
// nothing of a caller with no requests in hand: its next request asks the bus
// again.
void TestBrokerPlaces::placesComeBackAtTheEnd() {
    Fixture f;
    f.bus.uids = {{":1.1", 1000}, {":1.2", 1000}};
    f.send(":1.1");
    f.send(":1.1", Broker::Verb::Stop);
    f.bus.answer();
    f.polkit.grantAll();
    QCOMPARE(f.units.asked, (QStringList{"start tidewick-check.service", "stop tidewick-check.service"}));
    const size_t early = f.send(":1.2");
    f.bus.answer();
    QCOMPARE(f.replies[early]->errorName, Error::Busy);
    f.units.answerAll();
    QCOMPARE(f.bus.asked, 2);
    const size_t later = f.send(":1.1");
    f.send(":1.1");
    QCOMPARE(f.bus.asked, 3);
    f.bus.answer();
    QVERIFY(!f.replies[later]);
    QCOMPARE(f.polkit.asked.size(), 4);
    f.finishAll();
    QCOMPARE(f.replies[later]->systemdJob, QString("/org/freedesktop/systemd1/job/1"));
}

// A caller that left before the bus said its uid is refused, every request of
// it, with no uid and without polkit; its places come back.
void TestBrokerPlaces::callerTheBusCannotNameIsRefused() {
    Fixture f;
    for (int i = 0; i < 3; ++i) f.send(":1.5");
    f.bus.answer();
    for (const auto& reply : f.replies) {
        QVERIFY(reply);
        QCOMPARE(reply->errorName, Error::NoAuthority);
        QVERIFY2(reply->errorMessage.startsWith("the bus could not say who is calling"),
                 qPrintable(reply->errorMessage));
        QVERIFY(!reply->callerUid);
    }
    QVERIFY(f.polkit.asked.isEmpty());
    f.bus.uids = {{":1.5", 1000}};
    const size_t again = f.send(":1.5");
    f.bus.answer();
    QVERIFY(!f.replies[again]);
    QCOMPARE(f.polkit.asked, QStringList{":1.5"});
}

// A job that does not exist is refused with the caller's uid, for the journal
// to count it by, and polkit is not asked.
void TestBrokerPlaces::unknownJobIsCountedByItsUid() {
    Fixture f;
    f.bus.uids = {{":1.1", 1000}};
    const size_t unknown = f.send(":1.1", Broker::Verb::Start, "ssh");
    f.bus.answer();
    QCOMPARE(f.replies[unknown]->errorName, Error::UnknownJob);
    QCOMPARE(f.replies[unknown]->callerUid, std::optional<uint>(1000));
    QVERIFY(f.polkit.asked.isEmpty());
    QVERIFY(f.units.asked.isEmpty());
}

QTEST_GUILESS_MAIN(TestBrokerPlaces)
#include "test_broker_places.moc"
