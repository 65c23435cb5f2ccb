/*
 * Holds the process-wide locator and destroys its objects newest first.
 */
#include "locator.h"

namespace talvora {

ServiceLocator &ServiceLocator::instance()
{
    static ServiceLocator locator;
    return locator;
}

void ServiceLocator::clear()
{
    while (!m_order.empty()) {
        const auto key = m_order.back();
        m_order.pop_back();
        auto found = m_objects.find(key);
        if (found != m_objects.end()) {
            // The holder leaves the map before its object is destroyed, so lookups during
            // destruction no longer find it.
            auto holder = std::move(found->second);
            m_objects.erase(found);
            holder.reset();
        }
    }
}

ServiceLocator::~ServiceLocator() { clear(); }

} // namespace talvora
