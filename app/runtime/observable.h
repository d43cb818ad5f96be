// Observable<T>: a value whose observers are told only when a new value differs
// from the current one. Values are stored and handed out by value, so a changed
// map is always published as a new copy that observers may keep.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace brevina {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
        if (m_cancel) std::exchange(m_cancel, {})();
    }

private:
    std::function<void()> m_cancel;
};

template <typename T>
class Observable {
public:
    using Observer = std::function<void(const T&)>;

    Observable() = default;
    explicit Observable(T initial) : m_value(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return m_value; }

    // Stores `value` and tells the observers, unless it equals the current value.
    void set(T value) {
        if (value == m_value) return;
        m_value = std::move(value);
        // Observers may subscribe or unsubscribe while being told.
        auto observers = *m_observers;
        for (const auto& entry : observers)
            if (entry->active) entry->observer(m_value);
    }

    // Applies `change` to a copy of the value and publishes the copy.
    template <typename Change>
    void update(Change change) {
        T copy = m_value;
        change(copy);
        set(std::move(copy));
    }

    [[nodiscard]] Subscription observe(Observer observer) {
        auto entry = std::make_shared<Entry>(Entry{std::move(observer), true});
        m_observers->push_back(entry);
        std::weak_ptr<Entry> weakEntry = entry;
        std::weak_ptr<std::vector<std::shared_ptr<Entry>>> weakList = m_observers;
        return Subscription([weakEntry, weakList] {
            auto e = weakEntry.lock();
            auto list = weakList.lock();
            if (!e || !list) return;
            e->active = false;
            std::erase(*list, e);
        });
    }

private:
    struct Entry {
        Observer observer;
        bool active;
    };
    T m_value{};
    // Shared so that a subscription outliving the value is harmless.
    std::shared_ptr<std::vector<std::shared_ptr<Entry>>> m_observers =
        std::make_shared<std::vector<std::shared_ptr<Entry>>>();
};

}  // namespace brevina
