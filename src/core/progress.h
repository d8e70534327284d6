// How long work reports to whoever shows it: a fraction with a status text. The device, the
// engine and the system-converter runner all report through it.
#pragma once

#include <string>

class IProgressInfor {
public:
    virtual void SetFraction(float fraction) = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual ~IProgressInfor() = default;
};
