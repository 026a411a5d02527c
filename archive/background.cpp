/*
 * One worker thread, started when work is first queued, takes pieces from the queue in order.
 * m_mutex guards the queue, both counters and the stop flag, and m_changed wakes the worker and
 * those waiting in finish alike. Comparing m_added with m_done tells how much is outstanding and
 * when a waiting caller may go on.
 */
#include "archive/background.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace qb {

namespace {

constexpr unsigned long long kMostWaiting = 16;

class Worker {
public:
    ~Worker() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void add(std::function<void()> work) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Each waiting close holds a descriptor; a long queue could run the program out of them.
        if (m_added - m_done >= kMostWaiting) {
            lock.unlock();
            work();
            return;
        }
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                lock.unlock();
                work();
                return;
            }
        }
        m_queue.push_back(std::move(work));
        ++m_added;
        m_changed.notify_all();
    }

    void finish() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Only work queued before this point is waited for: with 5 added and 3 done, the wait ends
        // at 5 done even if more has been queued since. Queued work must not call this, as it
        // would wait for its own end.
        const unsigned long long target = m_added;
        m_changed.wait(lock, [&] { return m_done >= target; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return; // stopping, and nothing left
            std::function<void()> work = std::move(m_queue.front());
            m_queue.pop_front();
            // The lock is given up while the work runs, so that others can add meanwhile; until
            // m_done rises, this piece still counts towards the limit in add.
            lock.unlock();
            work();
            lock.lock();
            ++m_done;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    unsigned long long m_added = 0;
    unsigned long long m_done = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

Worker& worker() {
    static Worker instance;
    return instance;
}

} // namespace

void runInBackground(std::function<void()> work) {
    worker().add(std::move(work));
}

void finishBackgroundWork() {
    worker().finish();
}

} // namespace qb
