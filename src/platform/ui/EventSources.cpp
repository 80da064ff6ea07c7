#include "platform/ui/EventSources.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

struct CReadableNotifier::Impl {
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> onReadable;
};

CReadableNotifier::CReadableNotifier() : m_impl(std::make_unique<Impl>()) {}

CReadableNotifier::~CReadableNotifier() = default;

int CReadableNotifier::Start(int fd, std::function<void()> onReadable) {
    Stop();
    if (fd < 0) {
        return -1;
    }
    m_impl->onReadable = std::move(onReadable);
    m_impl->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The callback is copied before it runs: it may stop or restart this very notifier.
    QObject::connect(m_impl->notifier.get(), &QSocketNotifier::activated, [impl = m_impl.get()] {
        const std::function<void()> callback = impl->onReadable;
        if (callback) {
            callback();
        }
    });
    return 0;
}

void CReadableNotifier::Stop() {
    // A notifier stopped from inside its own signal is deleted later, by the event loop.
    if (m_impl->notifier) {
        m_impl->notifier->setEnabled(false);
        m_impl->notifier.release()->deleteLater();
    }
    m_impl->onReadable = {};
}

struct CCallbackTimer::Impl {
    std::unique_ptr<QTimer> timer;
    std::function<void()> onTimer;
};

CCallbackTimer::CCallbackTimer() : m_impl(std::make_unique<Impl>()) {}

CCallbackTimer::~CCallbackTimer() = default;

void CCallbackTimer::Start(UINT periodMs, std::function<void()> onTimer) {
    m_impl->onTimer = std::move(onTimer);
    if (!m_impl->timer) {
        m_impl->timer = std::make_unique<QTimer>();
        QObject::connect(m_impl->timer.get(), &QTimer::timeout, [impl = m_impl.get()] {
            const std::function<void()> callback = impl->onTimer;
            if (callback) {
                callback();
            }
        });
    }
    m_impl->timer->start(static_cast<int>(periodMs));
}

void CCallbackTimer::Stop() {
    if (m_impl->timer) {
        m_impl->timer->stop();
    }
}

bool CCallbackTimer::IsActive() const {
    return m_impl->timer && m_impl->timer->isActive();
}
