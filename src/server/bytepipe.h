#pragma once

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

// Hands an upload's bytes from the thread that reads the request to the thread that writes
// them to the store, through a buffer of fixed size: the one waits while it is full, the other
// while it is empty, so a file of any size holds no more memory than the buffer.
//
// The request arrives in pieces of a few KB. A side that waits is woken only once a quarter of
// the buffer is there for it (bytes to read, room to write) or the other side is done, so the
// two threads run side by side on batches instead of taking turns on every piece, and the store
// is handed sends of that size instead of the pieces.
class BytePipe {
public:
    explicit BytePipe(size_t capacity = 256 * 1024)
        : m_buffer(capacity), m_batch(std::max<size_t>(1, capacity / 4)) {}

    // Waits for room; false once the reader has gone (then nothing more is wanted).
    bool write(const char *data, size_t size) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (size > 0) {
            if (!m_readerGone && m_used == m_buffer.size()) {
                m_writerWants = std::min(size, m_batch);
                m_writable.wait(lock, [this] {
                    return m_readerGone || m_buffer.size() - m_used >= m_writerWants;
                });
                m_writerWants = 0;
            }
            if (m_readerGone)
                return false;
            const size_t tail = (m_head + m_used) % m_buffer.size();
            const size_t n = std::min({size, m_buffer.size() - m_used, m_buffer.size() - tail});
            std::memcpy(m_buffer.data() + tail, data, n);
            m_used += n;
            data += n;
            size -= n;
            if (m_readerWants > 0 && m_used >= m_readerWants)
                m_readable.notify_one();
        }
        return true;
    }

    // The writer is done: complete says whether every byte arrived.
    void finish(bool complete) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
        m_complete = complete;
        m_readable.notify_all();
    }

    // Up to max bytes, waiting for some; 0 at the end of a complete upload, -1 when it was cut
    // off.
    qint64 read(char *out, qint64 max) {
        if (max <= 0)
            return 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        const size_t wanted = std::min(size_t(max), m_batch);
        if (!m_finished && m_used < wanted) {
            // A slow sender's bytes still leave after a moment, whatever the batch.
            m_readerWants = wanted;
            const auto ready = [this] { return m_finished || m_used >= m_readerWants; };
            while (!m_readable.wait_for(lock, std::chrono::milliseconds(100), ready) &&
                   m_used == 0) {
            }
            m_readerWants = 0;
        }
        if (m_used == 0)
            return m_complete ? 0 : -1;
        const size_t n = std::min({size_t(max), m_used, m_buffer.size() - m_head});
        std::memcpy(out, m_buffer.data() + m_head, n);
        m_head = (m_head + n) % m_buffer.size();
        m_used -= n;
        if (m_writerWants > 0 && m_buffer.size() - m_used >= m_writerWants)
            m_writable.notify_one();
        return qint64(n);
    }

    // The reader wants no more: a waiting writer stops.
    void close() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_readerGone = true;
        m_writable.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_readable;
    std::condition_variable m_writable;
    std::vector<char> m_buffer;
    const size_t m_batch;
    size_t m_head = 0;
    size_t m_used = 0;
    // What a waiting side waits for (0: it does not wait).
    size_t m_readerWants = 0;
    size_t m_writerWants = 0;
    bool m_finished = false;
    bool m_complete = false;
    bool m_readerGone = false;
};
