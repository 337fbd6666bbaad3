#include "device/library_owner.h"

namespace device {

void LibraryOwner::Acquire() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    m_released.wait(lock, [&] { return m_depth == 0 || m_holder == self; });
    m_holder = self;
    ++m_depth;
}

void LibraryOwner::Release() {
    {
        std::lock_guard lock(m_mutex);
        if (m_depth == 0 || m_holder != std::this_thread::get_id()) return;
        if (--m_depth > 0) return;
        m_holder = {};
    }
    m_released.notify_all();
}

bool LibraryOwner::HeldElsewhere() const {
    std::lock_guard lock(m_mutex);
    return m_depth > 0 && m_holder != std::this_thread::get_id();
}

}  // namespace device
