#include "archive/pg/uploader.h"

#include <fcntl.h>
#include <unistd.h>

#include "archive/pg/sync.h"

namespace archive::pg {

BackgroundUploader::BackgroundUploader(OpenLocal openLocal, ServerAddress address,
                                       std::string ledgerPath, std::chrono::milliseconds timeout)
    : m_openLocal(std::move(openLocal)),
      m_address(std::move(address)),
      m_ledgerPath(std::move(ledgerPath)),
      m_timeout(timeout) {
    if (::pipe2(m_interrupt, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_interrupt[0] = m_interrupt[1] = -1;
    }
    m_thread = std::thread([this] { Run(); });
}

BackgroundUploader::~BackgroundUploader() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_interrupt[1] >= 0) {
        const char byte = 1;
        (void)!::write(m_interrupt[1], &byte, 1);
    }
    if (m_thread.joinable()) m_thread.join();
    for (const int fd : m_interrupt) {
        if (fd >= 0) ::close(fd);
    }
}

void BackgroundUploader::SetListener(Listener listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

void BackgroundUploader::Kick() {
    {
        std::lock_guard lock(m_mutex);
        m_asked = true;
    }
    m_changed.notify_all();
}

BackgroundUploader::State BackgroundUploader::Current() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool BackgroundUploader::WaitIdle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return !m_asked && !m_state.running; });
}

void BackgroundUploader::Run() {
    for (;;) {
        Listener listener;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_asked || m_stopping; });
            if (m_stopping) return;
            m_asked = false;
            m_state.running = true;
            listener = m_listener;
        }
        if (listener) listener();

        Error error;
        SyncReport report;
        std::unique_ptr<Store> local = m_openLocal ? m_openLocal(error) : nullptr;
        if (local) {
            report = Sync(*local, m_address, m_ledgerPath, m_timeout, {}, m_interrupt[0]);
        } else {
            report.error = error;  // ok: no local archive yet, so nothing waits
        }
        {
            std::lock_guard lock(m_mutex);
            m_state.running = false;
            ++m_state.runs;
            m_state.uploaded += report.uploaded;
            m_state.lastError = report.error.ok() ? std::string() : report.error.Message();
            m_state.recordFailures.clear();
            for (const SyncItem& item : report.items) {
                if (item.result.error.ok()) continue;
                m_state.recordFailures.push_back(SerialTextOf(item.local) + " " +
                                                 IsoLoggerTime(item.local.startTime) + ": " +
                                                 item.result.error.Message());
            }
            if (report.error.ok() || local) m_state.pending = report.pending;
            listener = m_listener;
        }
        m_changed.notify_all();
        if (listener) listener();
    }
}

std::string UploadStatusText(const BackgroundUploader::State& state, bool chinese,
                             const std::string& addressWarning) {
    std::string text;
    if (!addressWarning.empty()) text = (chinese ? "警告：" : "warning: ") + addressWarning;
    if (state.pending > 0) {
        const std::string count = std::to_string(state.pending);
        if (!text.empty()) text += chinese ? "；" : "; ";
        text += chinese              ? count + " 条记录等待上传到服务器"
                : state.pending == 1 ? count + " record waiting for the server"
                                     : count + " records waiting for the server";
    }
    // The first few records refused by name; the count says the rest.
    constexpr std::size_t kNamed = 3;
    for (std::size_t i = 0; i < state.recordFailures.size() && i < kNamed; ++i) {
        if (!text.empty()) text += chinese ? "；" : "; ";
        text += (chinese ? "未上传 " : "not uploaded ") + state.recordFailures[i];
    }
    if (state.recordFailures.size() > kNamed) {
        const std::string more = std::to_string(state.recordFailures.size() - kNamed);
        text += chinese ? "；另有 " + more + " 条未上传" : "; " + more + " more not uploaded";
    }
    // A failure of the whole run that its last record already names is not said twice.
    const bool named = !state.recordFailures.empty() &&
                       state.recordFailures.back().find(state.lastError) != std::string::npos;
    if (!state.lastError.empty() && !named) {
        if (!text.empty()) text += chinese ? "；" : "; ";
        text += (chinese ? "上次错误：" : "last error: ") + state.lastError;
    }
    return text;
}

}  // namespace archive::pg
