/*
 * Tests the process-wide ServiceLocator. put stores an owned object per type and runs its onStart
 * once when the type has one. A second put of a registered type hands back the first object. find
 * throws std::logic_error for an unknown type, where tryFind returns null. remove and clear
 * destroy what they drop. The helper types append their id to a shared vector when destroyed, so
 * tests can read the order of destruction. cleanup empties the singleton so no registration leaks
 * into the next test.
 */
#include "locator.h"

#include <QTest>

using namespace talvora;

namespace {

// Counter has an onStart step for the locator to run. Plain has none, which tests the path without
// one.
struct Counter {
    int starts = 0;
    int id = 0;
    std::vector<int> *destroyed = nullptr;
    void onStart() { ++starts; }
    ~Counter()
    {
        // destroyed is null where a test does not track destruction, and the destructor then
        // records nothing.
        if (destroyed)
            destroyed->push_back(id);
    }
};

struct Plain {
    int value = 0;
};

struct Other {
    int id = 0;
    std::vector<int> *destroyed = nullptr;
    ~Other()
    {
        if (destroyed)
            destroyed->push_back(id);
    }
};

std::unique_ptr<Counter> makeCounter(int id, std::vector<int> *destroyed)
{
    auto counter = std::make_unique<Counter>();
    counter->id = id;
    counter->destroyed = destroyed;
    return counter;
}

std::unique_ptr<Other> makeOther(int id, std::vector<int> *destroyed)
{
    auto other = std::make_unique<Other>();
    other->id = id;
    other->destroyed = destroyed;
    return other;
}

} // namespace

class LocatorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test, because the locator is a singleton and would otherwise keep
    // registrations across tests.
    void cleanup() { ServiceLocator::instance().clear(); }

    void firstRegistrationWinsAndStartsOnce()
    {
        auto &locator = ServiceLocator::instance();
        auto *first = locator.put(makeCounter(1, nullptr));
        QCOMPARE(first->starts, 1);

        // The second object is not registered: put returns the object already stored for Counter.
        auto *again = locator.put(makeCounter(2, nullptr));
        QCOMPARE(again, first);        // the registered object is handed back
        QCOMPARE(again->id, 1);
        QCOMPARE(first->starts, 1);    // its start step ran once only
        QCOMPARE(locator.find<Counter>(), first);
    }

    void typesWithoutStartStepAndUnknownTypes()
    {
        auto &locator = ServiceLocator::instance();
        QVERIFY(!locator.isRegistered<Plain>());
        QVERIFY(locator.tryFind<Plain>() == nullptr);
        // An unknown type makes find throw std::logic_error, while isRegistered and tryFind report
        // it quietly.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, locator.find<Plain>());

        auto *plain = locator.put(std::make_unique<Plain>(Plain{7}));
        QCOMPARE(locator.find<Plain>()->value, 7);
        // The free function locate reaches the same registration as the singleton.
        QCOMPARE(locate<Plain>(), plain);
    }

    void removeAndClearDestroyNewestFirst()
    {
        auto &locator = ServiceLocator::instance();
        std::vector<int> destroyed;
        locator.put(makeCounter(1, &destroyed));
        locator.put(makeOther(2, &destroyed));

        // Removing Counter destroys it at once and leaves Other registered.
        locator.remove<Counter>();
        QCOMPARE(destroyed, std::vector<int>{1});
        QVERIFY(!locator.isRegistered<Counter>());

        // Registered anew after a removal: a fresh object with its own start step.
        auto *fresh = locator.put(makeCounter(3, &destroyed));
        QCOMPARE(fresh->starts, 1);

        locator.clear();
        // clear destroys newest first: Counter 3, put after Other, goes before Other 2. Counter 1
        // was already destroyed by remove.
        QCOMPARE(destroyed, (std::vector<int>{1, 3, 2}));
        QVERIFY(!locator.isRegistered<Other>());
    }
};

QTEST_GUILESS_MAIN(LocatorTest)
#include "test_locator.moc"
