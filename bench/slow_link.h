#pragma once

// A slow link between a laptop and the TLS front, for the sync benchmarks:
// a relay on 127.0.0.1 that passes every connection on to the front's port
// unread (TLS goes through it as it is), each direction at a set speed that
// all connections share, as they share an office's line, and every chunk a
// set delay late. Its buffers are kept small, as a real link's are, so a
// sender sees its bytes leave at the link's pace.

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bench_sync {

class SlowLink
{
public:
    using Clock = std::chrono::steady_clock;

    // Passes connections to 127.0.0.1:target at megabitsPerSecond each way,
    // every chunk delayMs late. ok() tells whether it listens.
    SlowLink(quint16 target, double megabitsPerSecond, int delayMs)
        : m_target(target)
        , m_delay(std::chrono::milliseconds(delayMs))
    {
        m_up.bytesPerSecond = m_down.bytesPerSecond = megabitsPerSecond * 1e6 / 8.0;
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0)
            return;
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Accepted sockets take the listener's buffer sizes.
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
        ::setsockopt(m_listener, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 64) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ::close(m_listener);
            m_listener = -1;
            return;
        }
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~SlowLink()
    {
        m_stop = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        m_connections.clear();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SlowLink(const SlowLink &) = delete;
    SlowLink &operator=(const SlowLink &) = delete;

    bool ok() const { return m_port != 0; }
    quint16 port() const { return m_port; }

private:
    static constexpr int kSocketBuffer = 64 * 1024;
    static constexpr size_t kChunk = 16 * 1024;
    // Bytes a direction of one connection holds in the relay at most.
    static constexpr size_t kQueued = 64 * 1024;

    // One direction of the link: chunks go over it one after another.
    struct Direction
    {
        std::mutex mutex;
        Clock::time_point freeAt;
        double bytesPerSecond = 0;
        // When a chunk of `bytes` handed to the link now has gone over it.
        Clock::time_point reserve(size_t bytes)
        {
            std::lock_guard lock(mutex);
            const auto start = std::max(Clock::now(), freeAt);
            freeAt = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(double(bytes) / bytesPerSecond));
            return freeAt;
        }
    };

    struct Chunk
    {
        Clock::time_point arrived;
        std::vector<char> bytes; // empty: the sender closed its side
    };

    // One way of one connection: a reader takes what arrives, a writer hands
    // it on at the link's pace.
    class Pipe
    {
    public:
        Pipe(int from, int to, Direction &direction, Clock::duration delay)
            : m_from(from)
            , m_to(to)
            , m_direction(direction)
            , m_delay(delay)
            , m_reader([this] { read(); })
            , m_writer([this] { write(); })
        {}
        ~Pipe()
        {
            {
                std::lock_guard lock(m_mutex);
                m_stop = true;
            }
            m_changed.notify_all();
            m_reader.join();
            m_writer.join();
        }
        bool done() const { return m_readerDone && m_writerDone; }

    private:
        void read()
        {
            std::vector<char> buffer(kChunk);
            for (;;) {
                {
                    std::unique_lock lock(m_mutex);
                    m_changed.wait(lock, [&] { return m_stop || m_queued < kQueued; });
                    if (m_stop)
                        break;
                }
                const ssize_t got = ::recv(m_from, buffer.data(), buffer.size(), 0);
                std::lock_guard lock(m_mutex);
                if (got <= 0) {
                    m_queue.push_back(Chunk{Clock::now(), {}});
                    m_changed.notify_all();
                    break;
                }
                m_queue.push_back(Chunk{Clock::now(), {buffer.begin(), buffer.begin() + got}});
                m_queued += size_t(got);
                m_changed.notify_all();
            }
            m_readerDone = true;
        }
        void write()
        {
            for (;;) {
                Chunk chunk;
                {
                    std::unique_lock lock(m_mutex);
                    m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
                    if (m_stop)
                        break;
                    chunk = std::move(m_queue.front());
                    m_queue.pop_front();
                }
                if (chunk.bytes.empty()) {
                    ::shutdown(m_to, SHUT_WR);
                    break;
                }
                sleepUntil(chunk.arrived + m_delay);
                sleepUntil(m_direction.reserve(chunk.bytes.size()));
                size_t sent = 0;
                while (sent < chunk.bytes.size()) {
                    const ssize_t n = ::send(m_to, chunk.bytes.data() + sent,
                                             chunk.bytes.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += size_t(n);
                }
                {
                    std::lock_guard lock(m_mutex);
                    m_queued -= chunk.bytes.size();
                }
                m_changed.notify_all();
                if (sent < chunk.bytes.size()) {
                    // The far side is gone: so is this connection.
                    ::shutdown(m_from, SHUT_RDWR);
                    ::shutdown(m_to, SHUT_RDWR);
                    break;
                }
            }
            m_writerDone = true;
        }
        void sleepUntil(Clock::time_point when)
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait_until(lock, when, [&] { return m_stop.load(); });
        }

        int m_from;
        int m_to;
        Direction &m_direction;
        Clock::duration m_delay;
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::deque<Chunk> m_queue;
        size_t m_queued = 0;
        std::atomic<bool> m_stop{false};
        std::atomic<bool> m_readerDone{false};
        std::atomic<bool> m_writerDone{false};
        std::thread m_reader;
        std::thread m_writer;
    };

    class Connection
    {
    public:
        Connection(int laptop, int front, SlowLink &link)
            : m_laptop(laptop)
            , m_front(front)
            , m_up(std::make_unique<Pipe>(laptop, front, link.m_up, link.m_delay))
            , m_down(std::make_unique<Pipe>(front, laptop, link.m_down, link.m_delay))
        {}
        ~Connection()
        {
            // Both sides shut: every wait of the pipes ends, and they with it.
            ::shutdown(m_laptop, SHUT_RDWR);
            ::shutdown(m_front, SHUT_RDWR);
            m_up.reset();
            m_down.reset();
            ::close(m_laptop);
            ::close(m_front);
        }
        Connection(const Connection &) = delete;
        Connection &operator=(const Connection &) = delete;
        bool done() const { return m_up->done() && m_down->done(); }

    private:
        int m_laptop;
        int m_front;
        std::unique_ptr<Pipe> m_up;
        std::unique_ptr<Pipe> m_down;
    };

    void acceptLoop()
    {
        while (!m_stop) {
            pollfd wait{m_listener, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) {
                reap();
                continue;
            }
            const int laptop = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (laptop < 0)
                continue;
            const int front = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::setsockopt(front, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
            ::setsockopt(front, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
            const int one = 1;
            ::setsockopt(front, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(laptop, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(m_target);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(front, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
                ::close(front);
                ::close(laptop);
                continue;
            }
            m_connections.push_back(std::make_unique<Connection>(laptop, front, *this));
            reap();
        }
    }
    // Closes the connections both sides have ended.
    void reap()
    {
        m_connections.remove_if([](const std::unique_ptr<Connection> &c) { return c->done(); });
    }

    quint16 m_target;
    quint16 m_port = 0;
    Clock::duration m_delay;
    Direction m_up;
    Direction m_down;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::list<std::unique_ptr<Connection>> m_connections;
    std::thread m_acceptor;
};

} // namespace bench_sync
