// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/ui/EventSources.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

struct CReadableNotifier::Impl {
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> onReadable;
    // Set while the callback runs: a notifier stopped from inside it cannot be deleted then.
    bool inCallback = false;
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
            impl->inCallback = true;
            callback();
            impl->inCallback = false;
        }
    });
    return 0;
}

void CReadableNotifier::Stop() {
    // A notifier stopped from inside its own signal is deleted later, by the event loop; its
    // signal no longer reaches the callback's state, which may go with this object.
    if (m_impl->notifier) {
        m_impl->notifier->setEnabled(false);
        if (m_impl->inCallback) {
            QObject::disconnect(m_impl->notifier.get(), nullptr, nullptr, nullptr);
            m_impl->notifier.release()->deleteLater();
        } else {
            m_impl->notifier.reset();
        }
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
