// Typed signals and slots for components that live on one thread.
//
// A component with news emits a signal; every connected callable is called at
// once, on the emitting thread, in the order of connection. Each connection
// belongs to a slot owner (a class derived from has_slots). Signal and owner
// track each other, so destroying either side removes the connections between
// them: a gone signal or owner is never called again.
//
// Emission rules: a connection made during an emission is called later in
// the same emission; one removed before its turn is not called. Removing
// connections during an emission, the calling one included, is safe: removed
// entries are freed once the outermost emission of the signal has finished.
// Destroying the emitting signal from inside one of its slots is not allowed.
//
// Signals and owners are not copyable.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <set>
#include <utility>
#include <vector>

namespace sigslot {

namespace thread {

// The single-threaded policy: locking does nothing. A signal and all owners
// connected to it are used by one thread at a time.
class st {
 public:
  virtual ~st() = default;
  void lock() {}
  void unlock() {}
};

}  // namespace thread

template <class mt_policy = thread::st>
class has_slots;

namespace internal {

// The face of a signal that does not depend on its argument types; owners
// reach their signals through it. An owner never destroys a signal.
template <class mt_policy>
class _signal_base_lo {
 public:
  // Removes every connection of |owner| without touching the owner's set.
  virtual void slot_disconnect(has_slots<mt_policy>* owner) = 0;

 protected:
  ~_signal_base_lo() = default;
};

template <class mt_policy, class... Args>
class _connection_base {
 public:
  virtual ~_connection_base() = default;
  virtual has_slots<mt_policy>* getdest() const = 0;
  virtual void emit(Args... args) = 0;
};

template <class Owner, class mt_policy, class... Args>
class _connection : public _connection_base<mt_policy, Args...> {
 public:
  // The owner's has_slots part need not sit at the start of the owner, so the
  // converted pointer is kept, taken while the owner is alive.
  _connection(Owner* owner, std::function<void(Args...)> callable)
      : dest(static_cast<has_slots<mt_policy>*>(owner)), func(std::move(callable)) {}

  has_slots<mt_policy>* getdest() const override { return dest; }
  void emit(Args... args) override { func(args...); }

 private:
  has_slots<mt_policy>* dest;
  std::function<void(Args...)> func;
};

template <class mt_policy, class... Args>
class _signal_base : public _signal_base_lo<mt_policy> {
 public:
  _signal_base() = default;
  _signal_base(const _signal_base&) = delete;
  _signal_base& operator=(const _signal_base&) = delete;
  ~_signal_base() {
    disconnect_all();
    for (auto* dead : graveyard_) delete dead;
  }

  // Removes every connection of |owner|; the owner forgets this signal when
  // it had at least one.
  void disconnect(has_slots<mt_policy>* owner) {
    if (remove_connections_of(owner)) owner->signal_detach(this);
  }

  // Removes every connection, telling each owner once per connection; run by
  // the destructor. Safe from inside a slot, like any other removal.
  void disconnect_all() {
    remove_if([this](connection_base* connection) {
      connection->getdest()->signal_detach(this);
      return true;
    });
  }

  void slot_disconnect(has_slots<mt_policy>* owner) override { remove_connections_of(owner); }

  // Live connections.
  size_t connection_count() const {
    size_t n = 0;
    for (auto* connection : connections) n += connection != nullptr;
    return n;
  }

 protected:
  using connection_base = _connection_base<mt_policy, Args...>;
  using connection_list = std::list<connection_base*>;

  bool remove_connections_of(has_slots<mt_policy>* owner) {
    return remove_if([owner](connection_base* connection) { return connection->getdest() == owner; });
  }

  // Removes and frees, in one pass, every live connection that |matches|;
  // true when at least one went.
  template <class Predicate>
  bool remove_if(Predicate matches) {
    bool removed = false;
    for (auto it = connections.begin(); it != connections.end();) {
      if (!*it || !matches(*it)) {
        ++it;
        continue;
      }
      removed = true;
      if (emitting_ > 0) {
        // An emission may be inside this connection or about to step past
        // it: keep the entry and the object until the emission is over.
        graveyard_.push_back(*it);
        *it = nullptr;
        ++it;
      } else {
        delete *it;
        it = connections.erase(it);
      }
    }
    return removed;
  }

  // Counts nested emissions and frees removed entries when the outermost ends.
  class emission_scope {
   public:
    explicit emission_scope(_signal_base& s) : signal_(s) { ++signal_.emitting_; }
    ~emission_scope() {
      if (--signal_.emitting_ > 0 || signal_.graveyard_.empty()) return;
      signal_.connections.remove(nullptr);
      for (auto* dead : signal_.graveyard_) delete dead;
      signal_.graveyard_.clear();
    }

   private:
    _signal_base& signal_;
  };

  mt_policy policy_;
  // Oldest first; owns the connections it points to. Entries removed during
  // an emission are null until the emission ends.
  connection_list connections;

 private:
  int emitting_ = 0;
  std::vector<connection_base*> graveyard_;
};

}  // namespace internal

template <class mt_policy>
class has_slots {
 public:
  using signal_base = internal::_signal_base_lo<mt_policy>;

  has_slots() = default;
  has_slots(const has_slots&) = delete;
  has_slots& operator=(const has_slots&) = delete;
  virtual ~has_slots() { disconnect_all(); }

  void signal_attach(signal_base* signal) { connected_signals.insert(signal); }
  void signal_detach(signal_base* signal) { connected_signals.erase(signal); }

  // Drops this owner's connections from every signal that holds one.
  void disconnect_all() {
    for (signal_base* signal : connected_signals) signal->slot_disconnect(this);
    connected_signals.clear();
  }

  bool is_connected_to(const signal_base* signal) const {
    return connected_signals.count(const_cast<signal_base*>(signal)) != 0;
  }
  size_t connected_signal_count() const { return connected_signals.size(); }

 private:
  mt_policy policy_;
  // The signals that hold at least one connection of this owner.
  std::set<signal_base*> connected_signals;
};

template <class mt_policy, class... Args>
class signal : public internal::_signal_base<mt_policy, Args...> {
 public:
  using callable = std::function<void(Args...)>;

  // Appends a connection of |owner| that calls |func|. Connecting twice makes
  // two connections.
  template <class Owner>
  void connect(Owner* owner, callable func) {
    this->connections.push_back(new internal::_connection<Owner, mt_policy, Args...>(owner, std::move(func)));
    static_cast<has_slots<mt_policy>*>(owner)->signal_attach(this);
  }

  // Connects a member function of the owner (or of one of its bases); a
  // virtual one resolves on the owner's dynamic class at each call.
  template <class Owner, class Base>
  void connect(Owner* owner, void (Base::*method)(Args...)) {
    connect(owner, callable([owner, method](Args... args) { (owner->*method)(args...); }));
  }
  template <class Owner, class Base>
  void connect(Owner* owner, void (Base::*method)(Args...) const) {
    connect(owner, callable([owner, method](Args... args) { (owner->*method)(args...); }));
  }

  // Calls every connection, oldest first. By-value arguments are copied for
  // each slot; reference arguments refer to the emitter's objects.
  void emit(Args... args) {
    typename internal::_signal_base<mt_policy, Args...>::emission_scope scope(*this);
    for (auto it = this->connections.begin(); it != this->connections.end(); ++it) {
      if (*it) (*it)->emit(args...);
    }
  }
};

}  // namespace sigslot
