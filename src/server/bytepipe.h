#pragma once

#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

// Hands an upload's bytes from the thread that reads the request to the thread that writes
// them to the store, through a buffer of fixed size: the one waits while it is full, the other
// while it is empty, so a file of any size holds no more memory than the buffer.
class BytePipe {
public:
    explicit BytePipe(size_t capacity = 256 * 1024) : m_buffer(capacity) {}

    // Waits for room; false once the reader has gone (then nothing more is wanted).
    bool write(const char *data, size_t size) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (size > 0) {
            m_changed.wait(lock, [this] { return m_readerGone || m_used < m_buffer.size(); });
            if (m_readerGone)
                return false;
            const size_t tail = (m_head + m_used) % m_buffer.size();
            const size_t n = std::min({size, m_buffer.size() - m_used, m_buffer.size() - tail});
            std::memcpy(m_buffer.data() + tail, data, n);
            m_used += n;
            data += n;
            size -= n;
            m_changed.notify_all();
        }
        return true;
    }

    // The writer is done: complete says whether every byte arrived.
    void finish(bool complete) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
        m_complete = complete;
        m_changed.notify_all();
    }

    // Up to max bytes, waiting for some; 0 at the end of a complete upload, -1 when it was cut
    // off.
    qint64 read(char *out, qint64 max) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_finished || m_used > 0; });
        if (m_used == 0)
            return m_complete ? 0 : -1;
        const size_t n = std::min({size_t(max), m_used, m_buffer.size() - m_head});
        std::memcpy(out, m_buffer.data() + m_head, n);
        m_head = (m_head + n) % m_buffer.size();
        m_used -= n;
        m_changed.notify_all();
        return qint64(n);
    }

    // The reader wants no more: a waiting writer stops.
    void close() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_readerGone = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<char> m_buffer;
    size_t m_head = 0;
    size_t m_used = 0;
    bool m_finished = false;
    bool m_complete = false;
    bool m_readerGone = false;
};
