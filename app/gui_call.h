#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <type_traits>
#include <utility>

namespace sylke {

// Runs `f` on the thread of `context` and waits for it; on that thread itself, runs it directly.
template <class F>
auto CallOnGui(QObject* context, F&& f) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if (QThread::currentThread() == context->thread()) return f();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            context, [&f] { f(); }, Qt::BlockingQueuedConnection);
    } else {
        // Left default when the context goes away before the call is carried out.
        Result result{};
        QMetaObject::invokeMethod(
            context, [&f, &result] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

}  // namespace sylke
