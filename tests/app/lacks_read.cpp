// A device library that lacks SendHReadData: the main dialog must refuse to bind it.
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) std::int32_t FindDevice(const char16_t*, const char16_t*,
                                                               std::int32_t) {
    return 0;
}

__attribute__((visibility("default"))) std::int32_t SendHWriteData(std::int32_t, std::int32_t,
                                                                   const std::uint8_t*,
                                                                   std::int32_t, std::uint32_t) {
    return 0;
}

}  // extern "C"
