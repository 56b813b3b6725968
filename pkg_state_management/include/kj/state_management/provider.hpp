#pragma once
// Sharing one object with every widget below a point of the widget tree, and rebuilding part of
// the screen when that object announces a change. A ZKProvider owns the value; widgets below it
// find it with read<T>/maybeOf<T>; a ZKConsumer rebuilds its content one event after a change.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "kj/core/error.hpp"

class QVBoxLayout;

namespace kj {

// An object that tells its listeners it changed; listeners connect to `changed`.
class ZKChangeNotifier : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void notifyListeners() { emit changed(); }
  // Releases what the object holds; the provider that owns it calls this once.
  virtual void dispose() {}

 signals:
  void changed();
};

// One integer whose change is announced; drives a consumer's rebuilds.
class ZKIntNotifier : public QObject {
  Q_OBJECT
 public:
  explicit ZKIntNotifier(int value, QObject* parent = nullptr) : QObject(parent), _value(value) {}
  int value() const { return _value; }
  void setValue(int value);

 signals:
  void valueChanged(int value);

 private:
  int _value;
};

// read<T> found no provider of T above the widget.
class ProviderNotFound : public Error {
 public:
  explicit ProviderNotFound(const std::string& message) : Error(ErrorCategory::Missing, message) {}
};

// The readable (demangled) name of a type, as shown in "Provider not found: " messages.
std::string typeName(const std::type_info& type);

// The type-independent part of ZKProvider: holds the value and one child widget.
class ZKProviderBase : public QWidget {
 public:
  ~ZKProviderBase() override;
  const std::type_info& valueType() const { return *_type; }
  void* valuePointer() const { return _value.get(); }
  // Puts `child` below the provider, replacing (and deleting) the previous one; an empty box
  // when child is null.
  void setChild(QWidget* child);
  QWidget* child() const { return _child; }
  // Disposes the value when it is a change notifier; errors are printed, not passed on. A
  // second call prints "Already disposed" and does nothing else.
  void dispose();
  bool disposed() const { return _disposed; }

 protected:
  ZKProviderBase(const std::type_info& type, QWidget* parent);
  void setValue(std::shared_ptr<void> value, ZKChangeNotifier* notifier);

 private:
  const std::type_info* _type;
  std::shared_ptr<void> _value;
  ZKChangeNotifier* _notifier = nullptr;
  bool _disposed = false;
  QWidget* _child = nullptr;
  QVBoxLayout* _layout;
};

// The value of the nearest provider of exactly T above `context`, or null.
template <class T>
T* maybeOf(const QWidget* context) {
  for (QWidget* w = context ? context->parentWidget() : nullptr; w; w = w->parentWidget()) {
    auto* provider = dynamic_cast<ZKProviderBase*>(w);
    if (provider && provider->valueType() == typeid(T)) return static_cast<T*>(provider->valuePointer());
  }
  return nullptr;
}

// maybeOf, or ProviderNotFound "Provider not found: " + the type's name.
template <class T>
T& read(const QWidget* context) {
  if (T* value = maybeOf<T>(context)) return *value;
  throw ProviderNotFound("Provider not found: " + typeName(typeid(T)));
}

// Makes its value once, with itself as the context, and owns it for its lifetime.
template <class T>
class ZKProvider final : public ZKProviderBase {
 public:
  using Create = std::function<std::shared_ptr<T>(QWidget* context)>;
  explicit ZKProvider(const Create& create, QWidget* parent = nullptr) : ZKProviderBase(typeid(T), parent) {
    std::shared_ptr<T> value = create(this);
    ZKChangeNotifier* notifier = nullptr;
    if constexpr (std::is_base_of_v<ZKChangeNotifier, T>) notifier = value.get();
    setValue(std::move(value), notifier);
  }
  T& value() const { return *static_cast<T*>(valuePointer()); }
};

// The type-independent part of ZKConsumer: the change counter, the notifier and the rebuilds.
class ZKConsumerBase : public QWidget {
 public:
  ~ZKConsumerBase() override;
  int counter() const { return _counter; }
  const ZKIntNotifier& notifier() const { return _notifier; }
  // What the builder returned last.
  QWidget* built() const { return _built; }

 protected:
  ZKConsumerBase(QWidget* parent, QWidget* child);
  // Looks the value up again (read<T>) and returns it as a change notifier, or null.
  virtual ZKChangeNotifier* lookUp() = 0;
  virtual QWidget* build(QWidget* child) = 0;
  // Called at the end of the derived constructor: from now on a new parent is a change of
  // dependencies; with a parent already, the first one.
  void ready();
  // The widget's place in the tree changed: listen to the value found now, and build.
  void didChangeDependencies();
  bool event(QEvent* event) override;

 private:
  void _ON_Change();
  void _updateNotifier(int counter);
  void _disposeUpdateHandler();
  void rebuild();

  bool _ready = false;
  int _counter = -1;
  ZKIntNotifier _notifier{-1};
  QPointer<ZKChangeNotifier> _listened;
  QMetaObject::Connection _listener;
  QPointer<QWidget> _child;
  QWidget* _built = nullptr;
  QVBoxLayout* _layout;
};

// Builds its content from the nearest provider's value of T, and again one event after every
// change the value announces.
template <class T>
class ZKConsumer final : public ZKConsumerBase {
 public:
  using Builder = std::function<QWidget*(QWidget* context, T& value, QWidget* child)>;
  ZKConsumer(Builder builder, QWidget* parent, QWidget* child = nullptr)
      : ZKConsumerBase(parent, child), _builder(std::move(builder)) {
    ready();
  }
  T* value() const { return _value; }

 protected:
  ZKChangeNotifier* lookUp() override {
    _value = &read<T>(this);
    if constexpr (std::is_base_of_v<ZKChangeNotifier, T>) return _value;
    return nullptr;
  }
  QWidget* build(QWidget* child) override { return _builder(this, *_value, child); }

 private:
  Builder _builder;
  T* _value = nullptr;
};

// Makes a provider of T below `parent`; for ZKMultiProvider's list.
using ProviderFactory = std::function<ZKProviderBase*(QWidget* parent)>;
template <class T>
ProviderFactory provide(typename ZKProvider<T>::Create create) {
  return [create = std::move(create)](QWidget* parent) { return new ZKProvider<T>(create, parent); };
}

// Nests the providers, first outermost, around a widget built by builder(context, no child).
// With no providers it uses one provider of an internal empty object.
class ZKMultiProvider final : public QWidget {
 public:
  using Builder = std::function<QWidget*(QWidget* context, QWidget* child)>;
  ZKMultiProvider(const std::vector<ProviderFactory>& providers, const Builder& builder, QWidget* parent = nullptr);
  const std::vector<ZKProviderBase*>& providers() const { return _providers; }

 private:
  std::vector<ZKProviderBase*> _providers;
};

}  // namespace kj
