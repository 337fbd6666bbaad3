// The handles a device library may hand out: a faulty one that answers 1 or 2 (the standard
// output and error streams) or a negative number must not make the session close a stream of
// ours; such a handle counts as no logger and is left as it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "device/logger_session.h"

namespace {

device::DeviceHandle g_nAnswer = 0;

device::DeviceHandle FindAnswering(const char16_t*, const char16_t*, std::int32_t) {
    return g_nAnswer;
}
std::int32_t Transfer(device::DeviceHandle, std::int32_t, std::uint8_t*, std::int32_t,
                      std::uint32_t) {
    return 1;
}
std::int32_t TransferOut(device::DeviceHandle, std::int32_t, const std::uint8_t*, std::int32_t,
                         std::uint32_t) {
    return 1;
}

bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(LoggerSessionHandle, BelowThreeIsRefusedAndLeftOpen) {
    const device::DeviceApi api{FindAnswering, Transfer, TransferOut};
    for (const device::DeviceHandle handle : {0, 1, 2, -1, -5}) {
        g_nAnswer = handle;
        {
            device::LoggerSession session(api);
            EXPECT_FALSE(session.Open()) << handle;
            EXPECT_FALSE(session.IsOpen()) << handle;
        }
        EXPECT_TRUE(IsOpenDescriptor(1)) << handle;
        EXPECT_TRUE(IsOpenDescriptor(2)) << handle;
    }
}

TEST(LoggerSessionHandle, AHandleOfItsOwnIsUsedAndClosed) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 3);
    g_nAnswer = fd;
    {
        const device::DeviceApi api{FindAnswering, Transfer, TransferOut};
        device::LoggerSession session(api);
        EXPECT_TRUE(session.Open());
    }
    EXPECT_FALSE(IsOpenDescriptor(fd));
}

}  // namespace
