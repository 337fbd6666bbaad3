// The one owner of a device library in a process. The library's calls run on one thread: a
// real one may keep state between a logger's transfers that a second caller would disturb. A
// session takes the owner from its open to its close; a session on another thread waits until
// then, and sessions on the thread that holds it (a refresh run from a box of an operation
// that holds the logger) go on as before, since their calls never run at the same time.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace device {

class LibraryOwner {
  public:
    LibraryOwner() = default;
    LibraryOwner(const LibraryOwner&) = delete;
    LibraryOwner& operator=(const LibraryOwner&) = delete;

    // Waits while another thread holds the library, then holds it (once more on this thread).
    void Acquire();
    // Gives back one Acquire of this thread.
    void Release();
    // Whether a thread other than the caller's holds the library now.
    bool HeldElsewhere() const;

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread::id m_holder;  // guarded by m_mutex; none while m_depth is 0
    int m_depth = 0;           // guarded by m_mutex
};

}  // namespace device
