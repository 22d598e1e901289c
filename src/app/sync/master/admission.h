#pragma once

// Shared by the sources of the master's sync service (local_sync_server.h): included
// only by them, and they use its names unqualified.

#include "sync/master/service_state.h"

// Who gets in and how much at once: code guesses, large bodies per sender and
// the line of document conversions.

namespace syncmaster {

// Link-code guesses are refused without a worker ever waiting: a code is
// compared or refused at once, and a refusal (429) goes out after a hold of
// about a second during which its connection sits suspended (see
// HttpReply::holdMs), so a guesser that asks again as soon as it is answered
// makes one guess a second. An address gets kFreeFailures wrong codes; past
// them it must wait before its code is looked at again (twice as long after
// each further failure), and after kLockOutFailures it is locked out for
// kLockOut. While it waits, its requests are answered 429 without their code
// being compared, so a right code is not recognised either. Across all
// addresses at most kChecksPerSecond codes are compared a second; an address
// that presented the right code lately (a linked device) is held only to its
// own allowance, not to that budget, so guessing from elsewhere never locks
// the devices out. Failures are forgotten kForgetAfter after the last one, and
// the right code forgives them.
//
// Wrong device keys are screened by a guard of their own, the same way but
// without the budget: a key is refused by its digest alone, and an address
// that sent wrong keys waits as a guesser of codes does (its keyed requests
// answered 429 unread meanwhile), while the right code from it is still
// compared and no device's key is ever held to the code's budget.
class GuessGuard
{
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // The allowance: wrong guesses an address makes freely, the failures that
    // lock it out, and the checks a second across all addresses.
    struct Allowance
    {
        int freeFailures = 10;
        int lockOutFailures = 50;
        int checksPerSecond = 10;
    };
    static constexpr auto kLockOut = std::chrono::minutes(15);
    static constexpr auto kForgetAfter = std::chrono::minutes(15);
    static constexpr auto kLongestWait = std::chrono::minutes(5);
    static constexpr auto kTrustedFor = std::chrono::hours(12);

    GuessGuard() = default;
    explicit GuessGuard(Allowance allowance)
        : kFreeFailures(allowance.freeFailures)
        , kLockOutFailures(allowance.lockOutFailures)
        , kChecksPerSecond(allowance.checksPerSecond)
        , m_budget(double(allowance.checksPerSecond))
    {}

    enum class Verdict { Check, Waiting, LockedOut, Busy };
    struct Decision
    {
        Verdict verdict = Verdict::Check;
        int retryAfterSeconds = 0;
    };

    void setClock(Now now)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_now = std::move(now);
        m_budget = double(kChecksPerSecond);
        m_budgetAt = {};
        m_addresses.clear();
        m_anyFailed = false;
    }

    // Whether a code from this address may be compared now; a check taken
    // is counted against the budget.
    Decision admit(const QByteArray &address)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        const Clock::time_point now = this->now();
        const auto found = m_addresses.find(address);
        const bool known = found != m_addresses.end();
        if (known && found->failures > 0 && now - found->lastFailure >= kForgetAfter) {
            found->failures = 0;
            found->waitUntil = {};
        }
        if (known && found->waitUntil > now) {
            const int seconds =
                int(std::chrono::ceil<std::chrono::seconds>(found->waitUntil - now).count());
            return {found->failures >= kLockOutFailures ? Verdict::LockedOut : Verdict::Waiting,
                    std::max(1, seconds)};
        }
        if (known && found->trustedUntil > now)
            return {Verdict::Check, 0};
        refill(now);
        if (m_budget < 1.0)
            return {Verdict::Busy, 1};
        m_budget -= 1.0;
        ++m_checked;
        return {Verdict::Check, 0};
    }

    // Whether the address must wait before it is heard again (Waiting or
    // LockedOut, with the seconds left), else Check; takes nothing of the
    // budget.
    Decision held(const QByteArray &address)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        const Clock::time_point now = this->now();
        const auto found = m_addresses.find(address);
        if (found == m_addresses.end() || found->waitUntil <= now ||
            (found->failures > 0 && now - found->lastFailure >= kForgetAfter))
            return {Verdict::Check, 0};
        const int seconds =
            int(std::chrono::ceil<std::chrono::seconds>(found->waitUntil - now).count());
        return {found->failures >= kLockOutFailures ? Verdict::LockedOut : Verdict::Waiting,
                std::max(1, seconds)};
    }

    void succeeded(const QByteArray &address)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        Entry &entry = entryFor(address);
        entry.failures = 0;
        entry.waitUntil = {};
        entry.trustedUntil = now() + kTrustedFor;
    }

    // Counts a wrong guess; true when it begins a burst (no wrong guess from
    // any address within kForgetAfter before it), which is when it is worth
    // a line in the log.
    bool failed(const QByteArray &address)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        const Clock::time_point now = this->now();
        Entry &entry = entryFor(address);
        if (entry.failures > 0 && now - entry.lastFailure >= kForgetAfter) {
            entry.failures = 0;
            entry.waitUntil = {};
        }
        ++entry.failures;
        ++m_wrong;
        entry.lastFailure = now;
        const bool burst = !m_anyFailed || now - m_lastFailure >= kForgetAfter;
        m_anyFailed = true;
        m_lastFailure = now;
        if (entry.failures >= kLockOutFailures) {
            entry.waitUntil = now + kLockOut;
        } else if (entry.failures > kFreeFailures) {
            const int doublings = std::min(entry.failures - kFreeFailures - 1, 16);
            entry.waitUntil = now + std::min<Clock::duration>(
                                        std::chrono::seconds(1) * (1 << doublings), kLongestWait);
        }
        return burst;
    }

    // Codes compared so far by the budget's count, and wrong codes answered.
    quint64 checked() const { return m_checked.load(); }
    quint64 wrong() const { return m_wrong.load(); }

private:
    struct Entry
    {
        int failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point waitUntil;
        Clock::time_point trustedUntil;
    };

    Clock::time_point now() const { return m_now ? m_now() : Clock::now(); }

    void refill(Clock::time_point now)
    {
        if (m_budgetAt == Clock::time_point{}) {
            m_budgetAt = now;
            return;
        }
        const double seconds = std::chrono::duration<double>(now - m_budgetAt).count();
        if (seconds > 0) {
            m_budget = std::min(double(kChecksPerSecond), m_budget + seconds * kChecksPerSecond);
            m_budgetAt = now;
        }
    }

    // The address's entry; a table grown past its bound first drops the
    // entries that hold nothing any longer (no failure, wait or trust in
    // force), then, if still full, those that only hold trust or old failures.
    Entry &entryFor(const QByteArray &address)
    {
        if (m_addresses.size() >= kAddressesKept && !m_addresses.contains(address)) {
            const Clock::time_point now = this->now();
            m_addresses.removeIf([&](const QHash<QByteArray, Entry>::iterator it) {
                return it->waitUntil <= now && it->trustedUntil <= now &&
                       (it->failures == 0 || now - it->lastFailure >= kForgetAfter);
            });
            if (m_addresses.size() >= kAddressesKept)
                m_addresses.removeIf([&](const QHash<QByteArray, Entry>::iterator it) {
                    return it->waitUntil <= now;
                });
        }
        return m_addresses[address];
    }

    static constexpr qsizetype kAddressesKept = 100000;

    const int kFreeFailures = 10;
    const int kLockOutFailures = 50;
    const int kChecksPerSecond = 10;
    std::mutex m_lock;
    Now m_now;
    double m_budget = double(kChecksPerSecond);
    Clock::time_point m_budgetAt{};
    QHash<QByteArray, Entry> m_addresses;
    bool m_anyFailed = false;
    Clock::time_point m_lastFailure;
    std::atomic<quint64> m_checked{0};
    std::atomic<quint64> m_wrong{0};
};

// The large request bodies (past kLargeBytes, or of unknown length) being
// read at once per sender: at most kPerSender, so that one sender cannot have
// the master read and spool many of them side by side. A body is counted from
// its head until its reply has gone out (or its connection dropped).
class LargeBodies
{
public:
    static constexpr qint64 kLargeBytes = 8 * 1024 * 1024;
    static constexpr int kPerSender = 2;

    // A place for one more large body of the sender, held while the returned
    // token lives; none when the sender has all its places taken.
    std::shared_ptr<const void> take(const QByteArray &sender)
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            int &count = m_counts[sender];
            if (count >= kPerSender)
                return nullptr;
            ++count;
        }
        // Points at this registry only to be non-null: the place is what it holds.
        return std::shared_ptr<const void>(this, [this, sender](const void *) {
            const std::lock_guard<std::mutex> hold(m_lock);
            const auto found = m_counts.find(sender);
            if (found != m_counts.end() && --found.value() <= 0)
                m_counts.erase(found);
        });
    }

private:
    std::mutex m_lock;
    QHash<QByteArray, int> m_counts;
};

// A body receiver that holds its sender's place among the large bodies for
// as long as it lives, and otherwise does what the one it wraps does.
class PlacedBody final : public HttpBodyReceiver
{
public:
    PlacedBody(std::unique_ptr<HttpBodyReceiver> body, std::shared_ptr<const void> place)
        : m_body(std::move(body))
        , m_place(std::move(place))
    {}
    qint64 bodyLimit() const override { return m_body->bodyLimit(); }
    HttpReply tooLarge() override { return m_body->tooLarge(); }
    void receive(const char *data, std::size_t size) override { m_body->receive(data, size); }
    std::optional<HttpReply> cutShort() override { return m_body->cutShort(); }
    HttpReply finish() override { return m_body->finish(); }

private:
    std::unique_ptr<HttpBodyReceiver> m_body;
    std::shared_ptr<const void> m_place;
};

// At most kRunning conversions at once (each a LibreOffice process of its
// own); up to kWaiting more wait their turn on their worker, and the rest are
// refused at once.
class ConversionLine
{
public:
    static constexpr int kRunning = 2;
    static constexpr int kWaiting = 4;

    bool enter()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_running < kRunning) {
            ++m_running;
            return true;
        }
        if (m_waiting >= kWaiting)
            return false;
        ++m_waiting;
        m_free.wait(hold, [this] { return m_running < kRunning; });
        --m_waiting;
        ++m_running;
        return true;
    }

    void leave()
    {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            --m_running;
        }
        m_free.notify_one();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_free;
    int m_running = 0;
    int m_waiting = 0;
};

} // namespace syncmaster

using namespace syncmaster;
