#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace talvora {

// The program's service locator: one object per type, registered once and kept until the program ends (or a test
// clears the locator). Registering a type that is already registered keeps the registered object, drops the new one
// and hands back the registered one; the first registration of an object runs its start step (`onStart`).
class ServiceLocator {
public:
    static ServiceLocator &instance();

    template <typename T> T *put(std::unique_ptr<T> object)
    {
        const std::type_index key(typeid(T));
        if (auto found = m_objects.find(key); found != m_objects.end())
            return static_cast<T *>(found->second.get());
        T *raw = object.get();
        m_objects.emplace(key, Holder(object.release(), [](void *p) { delete static_cast<T *>(p); }));
        m_order.push_back(key);
        if constexpr (requires(T &t) { t.onStart(); })
            raw->onStart();
        return raw;
    }

    // The registered object of type T. Asking for a type that was never registered is a programming error.
    template <typename T> T *find() const
    {
        if (T *found = tryFind<T>())
            return found;
        throw std::logic_error(std::string("ServiceLocator: no object registered for ") + typeid(T).name());
    }

    template <typename T> T *tryFind() const
    {
        auto found = m_objects.find(std::type_index(typeid(T)));
        return found == m_objects.end() ? nullptr : static_cast<T *>(found->second.get());
    }

    template <typename T> bool isRegistered() const { return tryFind<T>() != nullptr; }

    // Destroys the object registered for T, if any (used when a user signs out: the per-user services go with them).
    template <typename T> void remove()
    {
        const std::type_index key(typeid(T));
        auto found = m_objects.find(key);
        if (found == m_objects.end())
            return;
        std::erase(m_order, key);
        auto holder = std::move(found->second);
        m_objects.erase(found);
        holder.reset();
    }

    // Destroys every registered object, the newest first.
    void clear();

    ~ServiceLocator();

private:
    using Holder = std::unique_ptr<void, void (*)(void *)>;
    std::unordered_map<std::type_index, Holder> m_objects;
    std::vector<std::type_index> m_order;
};

template <typename T> T *locate() { return ServiceLocator::instance().find<T>(); }

} // namespace talvora
