// A device library that counts: it passes every call on to the simulated one (loaded from
// VISTREL_PROBE_TARGET) after a short stay inside, long enough that a second caller on another
// thread would meet the first. It counts the calls made while another was still inside, and
// the threads that called.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "device/contract.h"

namespace {

std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::mutex g_threadsMutex;
std::set<std::thread::id> g_threads;  // guarded by g_threadsMutex

template <typename Fn>
Fn Target(const char* name) {
    static void* const library = ::dlopen(VISTREL_PROBE_TARGET, RTLD_NOW | RTLD_LOCAL);
    return library ? reinterpret_cast<Fn>(::dlsym(library, name)) : nullptr;
}

// One call: counted in, held a while, passed on, counted out.
template <typename Call>
auto Counted(Call call) {
    if (g_inside.fetch_add(1) > 0) ++g_overlaps;
    {
        std::lock_guard lock(g_threadsMutex);
        g_threads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    const auto result = call();
    g_inside.fetch_sub(1);
    return result;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t FindDevice(const char16_t* vendor,
                                                               const char16_t* product,
                                                               std::int32_t index) {
    static const auto target = Target<device::FindDeviceFn>(device::kFindDeviceName);
    return Counted([&] { return target ? target(vendor, product, index) : 0; });
}

__attribute__((visibility("default"))) std::int32_t SendHReadData(std::int32_t handle,
                                                                  std::int32_t opcode,
                                                                  std::uint8_t* buffer,
                                                                  std::int32_t length,
                                                                  std::uint32_t address) {
    static const auto target = Target<device::SendHReadDataFn>(device::kSendHReadDataName);
    return Counted([&] { return target ? target(handle, opcode, buffer, length, address) : 0; });
}

__attribute__((visibility("default"))) std::int32_t SendHWriteData(std::int32_t handle,
                                                                   std::int32_t opcode,
                                                                   const std::uint8_t* buffer,
                                                                   std::int32_t length,
                                                                   std::uint32_t address) {
    static const auto target = Target<device::SendHWriteDataFn>(device::kSendHWriteDataName);
    return Counted([&] { return target ? target(handle, opcode, buffer, length, address) : 0; });
}

// What the test reads back.
__attribute__((visibility("default"))) int ProbeOverlaps() { return g_overlaps.load(); }
__attribute__((visibility("default"))) int ProbeThreads() {
    std::lock_guard lock(g_threadsMutex);
    return static_cast<int>(g_threads.size());
}

}  // extern "C"
