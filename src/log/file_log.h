// The file sink: lines go straight into one file, one write per line.
#pragma once

#include "log/log.h"

class CFileLog : public ILog {
public:
    CFileLog() = default;
    CFileLog(const CFileLog&) = delete;
    CFileLog& operator=(const CFileLog&) = delete;
    ~CFileLog() override;

    bool Open(const std::u16string& fileName) override;
    bool Open(const char* fileName) override;
    bool Write(const void* bytes, std::size_t count) override;

private:
    int handle = -1;
};
