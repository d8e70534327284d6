// The files an error report offers ("log.log" and "dump0.dmp" from the report directory)
// and how the contents dialog shows them.
#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

struct ReportFile {
    QString path;         // full path
    QString description;  // "log file" / "crash dump file"
    QString sizeText;     // FormatFileSize
    QString fileType;     // "Text Document" / "DMP File"
    int send = 1;         // 1: goes into the report
};

// The candidates that exist and are not empty, in order. `directory` ends with '/'.
std::vector<ReportFile> BuildReportFiles(const QString& directory, const QString& groupSeparator);

// "1,024 KB ": (size + 512) / 1024 kilobytes, at least 1, digits grouped by threes with
// `groupSeparator` ("," when empty). Nothing for a file that cannot be opened or is empty.
std::optional<QString> FormatFileSize(const QString& path, const QString& groupSeparator);

// The system locale's thousands separator.
QString SystemGroupSeparator();

// At most the first `limit` bytes of a file.
QByteArray ReadFileHead(const QString& path, std::size_t limit = 65536);

// Text unless five of the first 100 bytes (zeros past the end count) are neither printable
// ASCII nor tab, line feed, vertical tab, form feed or carriage return.
bool LooksLikeText(const QByteArray& bytes);

// floor(n / 16) + 1 lines "0x%08x: " + four little-endian 32-bit words "%08x " + 16
// characters (printable ASCII as itself, others '.'), zeros past the end.
QString FormatHexDump(const QByteArray& bytes);
