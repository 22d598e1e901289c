#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <utility>

namespace testSupport {

// Runs a coroutine to its end on this thread and answers its value; what it
// threw is thrown again here.
template <typename T> T runTask(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    T value{};
    auto body = [&]() -> QCoro::Task<void> {
        try {
            value = co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
    };
    QCoro::waitFor(body());
    if (failure)
        std::rethrow_exception(failure);
    return value;
}

} // namespace testSupport
