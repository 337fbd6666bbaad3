// The background upload for the windows: a thread of its own that syncs the local archive to
// the server whenever it is asked (at start, after each download) and tells how many records
// still wait and the last error, so that no window ever waits for the network. Destroying it
// interrupts an upload at once (the server rolls the unfinished transaction back; the record
// stays pending) and joins the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/pg/address.h"
#include "archive/pg/server_store.h"

namespace archive::pg {

class BackgroundUploader {
  public:
    // Opens the local archive on the upload's thread, once per run; nullptr with error ok when
    // there is none yet.
    using OpenLocal = std::function<std::unique_ptr<Store>(Error& error)>;
    // Called on the upload's thread after each change of State; a window posts it to its own.
    using Listener = std::function<void()>;

    BackgroundUploader(OpenLocal openLocal, ServerAddress address, std::string ledgerPath,
                       std::chrono::milliseconds timeout = kDefaultTimeout);
    ~BackgroundUploader();
    BackgroundUploader(const BackgroundUploader&) = delete;
    BackgroundUploader& operator=(const BackgroundUploader&) = delete;

    void SetListener(Listener listener);
    // Asks for a sync; returns at once. Asks made while one runs give one more run after it.
    void Kick();

    struct State {
        std::size_t pending = 0;  // records waiting for the server after the last run
        std::string lastError;    // of the last run; "" when it reached the server
        // The records the server did not take in the last run, each as "<serial> <start>:
        // <why>", in upload order.
        std::vector<std::string> recordFailures;
        std::size_t uploaded = 0;  // in all runs so far
        std::size_t runs = 0;      // finished runs
        bool running = false;
    };
    State Current() const;
    const ServerAddress& Address() const { return m_address; }

    // For tests: waits until no run is asked for or running; false after limit.
    bool WaitIdle(std::chrono::milliseconds limit) const;

  private:
    void Run();

    OpenLocal m_openLocal;
    ServerAddress m_address;
    std::string m_ledgerPath;
    std::chrono::milliseconds m_timeout;
    int m_interrupt[2] = {-1, -1};  // a pipe: written to stop a run at once

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Listener m_listener;
    State m_state;
    bool m_asked = false;
    bool m_stopping = false;
    std::thread m_thread;
};

// "3 records waiting for the server" (one record: "1 record ..."), with "; not uploaded: ..."
// for the first records the server did not take and "; last error: ..." when the last run
// failed; "" when nothing waits and nothing failed. In Chinese when chinese
// (the error itself stays as the server or the library gave it). A warning about the address
// (ServerAddress::warning: a network server without verified TLS) comes first, whatever else.
std::string UploadStatusText(const BackgroundUploader::State& state, bool chinese = false,
                             const std::string& addressWarning = {});

}  // namespace archive::pg
