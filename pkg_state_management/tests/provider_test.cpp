/*
 * Qt Test cases for provider lookup, consumer rebuild scheduling, disposal and ZKMultiProvider
 * nesting. Counter is a notifier value that signals on each increment and records its disposals,
 * optionally throwing. labelOf builds a label showing the counter, and builtText reads it back
 * from a consumer's current build. This lets each test see which value the last rebuild used.
 */
#include "kj/state_management/provider.hpp"

#include <QLabel>
#include <QRegularExpression>
#include <QtTest>
#include <stdexcept>

namespace {

// A counter that announces each change; counts its own disposals.
class Counter : public kj::ZKChangeNotifier {
 public:
  int value = 0;
  int disposals = 0;
  bool failOnDispose = false;
  void increment() {
    ++value;
    notifyListeners();
  }
  void dispose() override {
    ++disposals;
    if (failOnDispose) throw std::runtime_error("dispose failed");
  }
};

struct Plain {
  int value = 7;
};

using kj::ZKConsumer;
using kj::ZKProvider;

QWidget* labelOf(QWidget* context, Counter& counter, QWidget*) {
  return new QLabel(QString::number(counter.value), context);
}

QString builtText(const kj::ZKConsumerBase& consumer) { return static_cast<QLabel*>(consumer.built())->text(); }

}  // namespace

class ProviderTest : public QObject {
  Q_OBJECT

 private slots:
  // Two providers of one type nested: lookup from the leaf or from the inner provider's child
  // stops at the inner one, which yields 2.
  void readFindsNearestProviderOfExactType() {
    ZKProvider<Plain> outer([](QWidget*) { return std::make_shared<Plain>(Plain{1}); });
    auto* inner = new ZKProvider<Plain>([](QWidget*) { return std::make_shared<Plain>(Plain{2}); });
    outer.setChild(inner);
    auto* leaf = new QWidget;
    inner->setChild(leaf);
    QCOMPARE(kj::read<Plain>(leaf).value, 2);
    QCOMPARE(kj::read<Plain>(inner->child()).value, 2);
    // A provider does not see itself: only what is above it.
    QCOMPARE(kj::read<Plain>(inner).value, 1);
    // maybeOf gives null, not an exception, when no provider of that type is above.
    QVERIFY(kj::maybeOf<Counter>(leaf) == nullptr);
  }

  void readWithoutProviderNamesTheType() {
    QWidget orphan;
    try {
      kj::read<Counter>(&orphan);
      QFAIL("read found a provider that does not exist");
    } catch (const kj::ProviderNotFound& e) {
      // The demangled type name, anonymous-namespace prefix included, ends the message.
      QCOMPARE(QString(e.what()), QString("Provider not found: (anonymous namespace)::Counter"));
    }
  }

  void createRunsOnceWithProviderAsContext() {
    int calls = 0;
    QWidget* context = nullptr;
    ZKProvider<Plain> provider([&](QWidget* c) {
      ++calls;
      context = c;
      return std::make_shared<Plain>();
    });
    provider.setChild(new QWidget);
    provider.setChild(new QWidget);
    // Replacing the child twice does not run create again.
    QCOMPARE(calls, 1);
    // The value is created with the provider itself as context.
    QCOMPARE(context, &provider);
  }

  void twoNotificationsRebuildOneEventLaterWithLatestValue() {
    ZKProvider<Counter> provider([](QWidget*) { return std::make_shared<Counter>(); });
    auto* consumer = new ZKConsumer<Counter>(labelOf, &provider);
    provider.setChild(consumer);
    // Placing the consumer rebuilds at once with counter 0.
    QCOMPARE(consumer->counter(), 0);
    QCOMPARE(builtText(*consumer), QString("0"));

    QList<int> notified;
    connect(&consumer->notifier(), &kj::ZKIntNotifier::valueChanged, this, [&](int v) { notified << v; });
    provider.value().increment();
    provider.value().increment();
    // Nothing is rebuilt inside the notification.
    QCOMPARE(builtText(*consumer), QString("0"));
    // The counter already counts both notifications, though no rebuild has happened.
    QCOMPARE(consumer->counter(), 2);
    // QTRY_COMPARE spins the event loop: the two queued calls deliver 1 and then 2, each causing a
    // rebuild.
    QTRY_COMPARE(notified, (QList<int>{1, 2}));
    // The last rebuild reads the counter value, now 2.
    QCOMPARE(builtText(*consumer), QString("2"));
  }

  void consumerRemovedBeforeUpdateLeavesNotifierAlone() {
    ZKProvider<Counter> provider([](QWidget*) { return std::make_shared<Counter>(); });
    auto* consumer = new ZKConsumer<Counter>(labelOf, &provider);
    provider.setChild(consumer);
    provider.value().increment();
    consumer->setParent(nullptr);  // out of the tree before the scheduled update
    // Drains the queued zero-delay call, which then finds no parent.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Never updated, the consumer's notifier keeps the value it started with.
    QCOMPARE(consumer->notifier().value(), -1);
    QCOMPARE(builtText(*consumer), QString("0"));
    delete consumer;
  }

  void deletedConsumerStopsListening() {
    ZKProvider<Counter> provider([](QWidget*) { return std::make_shared<Counter>(); });
    auto* consumer = new ZKConsumer<Counter>(labelOf, &provider);
    // The consumer is the update's timer context, so deleting it drops the queued call.
    provider.value().increment();  // schedules an update for a consumer that is gone next
    delete consumer;
    // Reaches no consumer, because the destructor disconnected it.
    provider.value().increment();
    QCoreApplication::processEvents();  // would crash on a dangling consumer
    // Both increments happened and nothing touched freed memory.
    QCOMPARE(provider.value().value, 2);
  }

  void consumerKeepsItsChildAcrossRebuilds() {
    ZKProvider<Counter> provider([](QWidget*) { return std::make_shared<Counter>(); });
    auto* child = new QLabel("child");
    QPointer<QLabel> alive(child);
    auto* consumer = new ZKConsumer<Counter>(
        [](QWidget* context, Counter&, QWidget* c) {
          auto* box = new QWidget(context);
          c->setParent(box);
          return box;
        },
        &provider, child);
    provider.value().increment();
    QTRY_COMPARE(consumer->notifier().value(), 1);
    // The QPointer would be null had the child been deleted with an old box.
    QVERIFY(alive);
    // After the rebuild for counter 1, the child lives in the current build.
    QCOMPARE(child->parentWidget(), consumer->built());
  }

  void disposeTwicePrintsOnceAndDisposesValueOnce() {
    auto provider = std::make_unique<ZKProvider<Counter>>([](QWidget*) { return std::make_shared<Counter>(); });
    Counter& value = provider->value();
    provider->dispose();
    QCOMPARE(value.disposals, 1);
    // Exactly this warning is expected. failOnWarning turns any other warning, including one from
    // the destructor, into a failure.
    QTest::ignoreMessage(QtWarningMsg, "Already disposed");
    QTest::failOnWarning(QRegularExpression(".*"));
    provider->dispose();
    // The second dispose did not reach the value.
    QCOMPARE(value.disposals, 1);
    provider.reset();  // already disposed: the destructor says nothing more
  }

  void disposeErrorIsPrintedNotThrown() {
    ZKProvider<Counter> provider([](QWidget*) {
      auto counter = std::make_shared<Counter>();
      counter->failOnDispose = true;
      return counter;
    });
    // The exception's message is logged as a warning instead of escaping dispose.
    QTest::ignoreMessage(QtWarningMsg, "dispose failed");
    provider.dispose();
    // The provider counts as disposed even though its value's dispose threw.
    QVERIFY(provider.disposed());
  }

  void multiProviderNestsFirstOutermost() {
    QWidget* context = nullptr;
    kj::ZKMultiProvider multi({kj::provide<Plain>([](QWidget*) { return std::make_shared<Plain>(Plain{1}); }),
                               kj::provide<Counter>([](QWidget*) { return std::make_shared<Counter>(); })},
                              [&](QWidget* c, QWidget* child) {
                                context = c;
                                return child ? nullptr : new QLabel("built");
                              });
    QCOMPARE(multi.providers().size(), size_t(2));
    // Providers nest in the given order, so the second is a child of the first.
    QCOMPARE(multi.providers()[1]->parentWidget(), multi.providers()[0]);
    QVERIFY(context);
    // The context sits below both providers, so both types are readable from it.
    QCOMPARE(kj::read<Plain>(context).value, 1);
    kj::read<Counter>(context).increment();
    // The builder ran with a null child and returned a label, which now sits under the context.
    QVERIFY(context->findChild<QLabel*>());
  }

  void multiProviderWithoutProvidersStillBuilds() {
    bool built = false;
    kj::ZKMultiProvider multi({}, [&](QWidget*, QWidget*) {
      built = true;
      return new QWidget;
    });
    QVERIFY(built);
    // An empty list still yields the placeholder provider, so the builder runs.
    QCOMPARE(multi.providers().size(), size_t(1));
  }

  void consumerWithoutProviderFails() {
    QWidget orphan;
    // Constructing a consumer with no matching provider above throws.
    QVERIFY_THROWS_EXCEPTION(kj::ProviderNotFound, ZKConsumer<Counter>(labelOf, &orphan));
  }
};

QTEST_MAIN(ProviderTest)
#include "provider_test.moc"
