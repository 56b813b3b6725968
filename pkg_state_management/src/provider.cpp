/*
 * Shares values down a QWidget tree. A provider widget holds a type-erased shared value and its
 * change notifier, and wraps one child in a zero-margin layout. A consumer, once ready and
 * parented, listens to the notifier that lookUp returns and, one event after each change, rebuilds
 * its content through build, handing it a child that survives every rebuild. ZKMultiProvider
 * stacks providers, the first given outermost, and gives its builder a context below all of them.
 */
#include "kj/state_management/provider.hpp"

#include <cxxabi.h>

#include <QDebug>
#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>

namespace kj {

void ZKIntNotifier::setValue(int value) {
  // Emits only on a real change, so setting 2 twice in a row emits once.
  if (value == _value) return;
  _value = value;
  emit valueChanged(value);
}

std::string typeName(const std::type_info& type) {
  int status = 0;
  // On any nonzero status or null result the raw mangled name is kept. std::free(nullptr) does
  // nothing, so the free below needs no check.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : type.name();
  std::free(name);
  return result;
}

namespace {
QVBoxLayout* bareLayout(QWidget* owner) {
  // Owned by owner. Zero margins and spacing make the single child fill the widget exactly.
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}
}  // namespace

ZKProviderBase::ZKProviderBase(const std::type_info& type, QWidget* parent)
    : QWidget(parent), _type(&type), _layout(bareLayout(this)) {
  // Installs an empty placeholder, so every later setChild has a child to replace.
  setChild(nullptr);
}

ZKProviderBase::~ZKProviderBase() {
  // Skips a second dispose, so an explicit dispose followed by destruction logs no "Already
  // disposed" warning.
  if (!_disposed) dispose();
}

void ZKProviderBase::setValue(std::shared_ptr<void> value, ZKChangeNotifier* notifier) {
  _value = std::move(value);
  _notifier = notifier;
}

void ZKProviderBase::setChild(QWidget* child) {
  // Takes ownership: the previous child is deleted, and a null argument gets a fresh empty widget,
  // so _child is never null afterwards.
  if (_child) {
    _layout->removeWidget(_child);
    delete _child;
  }
  _child = child ? child : new QWidget;
  _layout->addWidget(_child);
}

void ZKProviderBase::dispose() {
  if (_disposed) {
    qWarning().noquote() << "Already disposed";
    return;
  }
  // Set before the notifier's dispose runs, so a throwing dispose still counts as done. Errors are
  // logged, not propagated, because the destructor calls this too.
  _disposed = true;
  if (!_notifier) return;
  try {
    _notifier->dispose();
  } catch (const std::exception& e) {
    qWarning().noquote() << e.what();
  } catch (...) {
    qWarning().noquote() << "Unknown error while disposing a provider's value";
  }
}

ZKConsumerBase::ZKConsumerBase(QWidget* parent, QWidget* child)
    : QWidget(parent), _child(child), _layout(bareLayout(this)) {
  // The child stays hidden under the consumer until a build places it.
  if (child) {
    child->setParent(this);
    child->hide();
  }
  connect(&_notifier, &ZKIntNotifier::valueChanged, this, [this] { rebuild(); });
}

ZKConsumerBase::~ZKConsumerBase() { _disposeUpdateHandler(); }

void ZKConsumerBase::ready() {
  _ready = true;
  // Without a parent, the first ParentChange after this subscribes instead.
  if (parentWidget()) didChangeDependencies();
}

bool ZKConsumerBase::event(QEvent* event) {
  // Every move to a new parent re-subscribes, since the nearest provider may now differ.
  if (_ready && event->type() == QEvent::ParentChange && parentWidget()) didChangeDependencies();
  return QWidget::event(event);
}

void ZKConsumerBase::didChangeDependencies() {
  // Drops any earlier subscription, resets the counter to 0 and rebuilds at once, so a newly
  // placed consumer shows the current value without waiting a turn.
  if (_counter >= 0) _disposeUpdateHandler();
  ZKChangeNotifier* notifier = lookUp();
  if (notifier) {
    _listened = notifier;
    _listener = connect(notifier, &ZKChangeNotifier::changed, this, [this] { _ON_Change(); });
  }
  _counter = 0;
  rebuild();
}

void ZKConsumerBase::_ON_Change() {
  // Two notifications in one turn raise the counter to 1 and 2 and queue two calls carrying those
  // numbers.
  ++_counter;
  // Never rebuild inside the notification: one event later, and only if still in the tree
  // (the timer's context object drops the call when this consumer is deleted first).
  QTimer::singleShot(0, this, [this, counter = _counter] { _updateNotifier(counter); });
}

void ZKConsumerBase::_updateNotifier(int counter) {
  // Each distinct counter that reaches the internal notifier triggers one rebuild through the
  // constructor's connection.
  if (!parentWidget()) return;
  _notifier.setValue(counter);
}

void ZKConsumerBase::_disposeUpdateHandler() {
  if (_listener) disconnect(_listener);
  _listener = {};
  _listened = nullptr;
}

void ZKConsumerBase::rebuild() {
  // The child outlives every build: take it back before the old build is deleted.
  if (_child) {
    _child->setParent(this);
    _child->hide();
  }
  if (_built) {
    _layout->removeWidget(_built);
    delete _built;
  }
  // A null build leaves the consumer empty until the next rebuild.
  _built = build(_child);
  if (_built) _layout->addWidget(_built);
}

namespace {
// Stands in for the value when ZKMultiProvider is given no providers.
struct _NullProvider {};
}  // namespace

ZKMultiProvider::ZKMultiProvider(const std::vector<ProviderFactory>& providers, const Builder& builder, QWidget* parent)
    : QWidget(parent) {
  auto* layout = bareLayout(this);
  std::vector<ProviderFactory> chain = providers;
  // Keeps one provider in the chain, so _providers.back() below always exists.
  if (chain.empty())
    chain.push_back(provide<_NullProvider>([](QWidget*) { return std::make_shared<_NullProvider>(); }));
  QWidget* outer = this;
  for (const ProviderFactory& factory : chain) {
    ZKProviderBase* provider = factory(outer);
    // The first provider goes in this widget's layout. Each later one replaces the previous
    // provider's placeholder, so with {A, B} the tree is this, A, B, then the context.
    if (outer == this)
      layout->addWidget(provider);
    else
      static_cast<ZKProviderBase*>(outer)->setChild(provider);
    _providers.push_back(provider);
    outer = provider;
  }
  // The builder's context sits below the innermost provider, so that every provider is above it.
  auto* context = new QWidget;
  _providers.back()->setChild(context);
  // The builder gets no child. A null result leaves the context empty.
  if (QWidget* content = builder(context, nullptr)) bareLayout(context)->addWidget(content);
}

}  // namespace kj
