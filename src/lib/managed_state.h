#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "lib/startup_fatal.h"

namespace velm::lib {

// The readable name of a type, for the fatal messages below.
std::string type_name(const std::type_info& type);

// The application's managed states: exactly one value of each type, registered
// during start-up and looked up by type for the rest of the run. Registering a
// type twice, or looking up one that was never registered, is a broken
// invariant and stops the program.
class ManagedStates {
public:
    template<typename T>
    void manage(std::shared_ptr<T> value)
    {
        std::lock_guard lock(m_mutex);
        auto [it, inserted] = m_values.try_emplace(std::type_index(typeid(T)), std::move(value));
        if (!inserted)
            stop_program(std::string(fatal::state_twice) + type_name(typeid(T)));
    }

    template<typename T>
    std::shared_ptr<T> try_state() const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    template<typename T>
    T& state() const
    {
        auto value = try_state<T>();
        if (!value)
            stop_program(std::string(fatal::state_missing) + type_name(typeid(T)));
        // The registry keeps every value alive until the program ends.
        return *value;
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

} // namespace velm::lib
