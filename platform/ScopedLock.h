#pragma once
// Holds an object's lock for a scope: Lock() on entry, Unlock() on every way out. For
// the classes whose lock is taken by Lock() and Unlock() (the data server, a key's
// tree), which std::lock_guard cannot take.

template <typename Lockable>
class ScopedLock {
public:
  explicit ScopedLock(Lockable& object) : m_object(object) { m_object.Lock(); }
  ~ScopedLock() { m_object.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

private:
  Lockable& m_object;
};
