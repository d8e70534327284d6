// The one event a worker thread posts to the execution page when it ends: null for success,
// or the failure. The page takes the failure out and deletes it; an event that is never
// delivered deletes what it still holds. A success may carry a warning the user must read
// (files converted with parts the device could not read).
#pragma once

#include <QEvent>
#include <string>

#include "core/failure.h"

class CResultEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 0x901);

    explicit CResultEvent(SimpleException* result, std::string warning = {})
        : QEvent(kType), warning(std::move(warning)), result(result)
    {
    }
    ~CResultEvent() override { delete result; }
    CResultEvent(const CResultEvent&) = delete;
    CResultEvent& operator=(const CResultEvent&) = delete;

    // Hands the failure (or null) over to the caller.
    SimpleException* Take()
    {
        SimpleException* taken = result;
        result = nullptr;
        return taken;
    }

    // Shown instead of the plain success when not empty.
    std::string warning;

private:
    SimpleException* result;
};
