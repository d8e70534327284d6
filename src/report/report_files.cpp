/*
 * Turns the report directory into the list the dialog works from, and raw file bytes into text
 * that can be shown. BuildReportFiles asks FormatFileSize about each candidate, and that one
 * answer gives the size text and also decides whether the file is listed at all. ReadFileHead
 * yields bytes in the form LooksLikeText and FormatHexDump take. Nothing is kept between calls.
 */
#include "report/report_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QLocale>

std::optional<QString> FormatFileSize(const QString& path, const QString& groupSeparator)
{
    QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!known || st.st_size <= 0)
        return std::nullopt;
    // Adding 512 rounds to the nearest kilobyte: 1535 bytes give 1 and 1536 give 2. Below 512
    // bytes the result is 0, which is then raised to 1.
    unsigned long long kb = (static_cast<unsigned long long>(st.st_size) + 512) / 1024;
    if (kb == 0)
        kb = 1;
    QString digits = QString::number(kb);
    QString separator = groupSeparator.isEmpty() ? QStringLiteral(",") : groupSeparator;
    // Working from the right keeps the positions still to come valid: 1234567 gets a separator at
    // 4, then at 1, and becomes 1,234,567.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, separator);
    return digits + QStringLiteral(" KB ");
}

QString SystemGroupSeparator()
{
    return QLocale::system().groupSeparator();
}

std::vector<ReportFile> BuildReportFiles(const QString& directory, const QString& groupSeparator)
{
    struct Candidate {
        const char* name;
        const char* description;
        const char* type;
    };
    static const Candidate candidates[] = {
        {"log.log", "log file", "Text Document"},
        {"dump0.dmp", "crash dump file", "DMP File"},
    };
    std::vector<ReportFile> files;
    for (const Candidate& c : candidates) {
        QString path = directory + QString::fromLatin1(c.name);
        std::optional<QString> size = FormatFileSize(path, groupSeparator);
        if (!size)
            continue;
        files.push_back({path, QString::fromLatin1(c.description), *size, QString::fromLatin1(c.type), 1});
    }
    return files;
}

QByteArray ReadFileHead(const QString& path, std::size_t limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(static_cast<qint64>(limit));
}

bool LooksLikeText(const QByteArray& bytes)
{
    int unusual = 0;
    // A short file is judged with its padding: 96 printable bytes pass with four zeros, 95 fail
    // with five.
    for (int i = 0; i < 100; ++i) {
        auto b = static_cast<unsigned char>(i < bytes.size() ? bytes[i] : 0);
        bool ordinary = (b >= 0x20 && b <= 0x7E) || (b >= 0x09 && b <= 0x0D);
        if (!ordinary && ++unusual == 5)
            return false;
    }
    return true;
}

QString FormatHexDump(const QByteArray& bytes)
{
    auto at = [&](qsizetype i) { return static_cast<unsigned char>(i < bytes.size() ? bytes[i] : 0); };
    QString text;
    // A length divisible by 16 still gets a closing line of zeros, so 16 bytes make two lines.
    qsizetype lines = bytes.size() / 16 + 1;
    for (qsizetype line = 0; line < lines; ++line) {
        qsizetype base = line * 16;
        text += QString::asprintf("0x%08x: ", static_cast<unsigned>(base));
        for (int word = 0; word < 4; ++word) {
            qsizetype o = base + word * 4;
            // The bytes 01 02 03 04 print as 04030201. The top byte is made unsigned first, since
            // 0x80 or more shifted by 24 does not fit a signed int.
            unsigned value = at(o) | at(o + 1) << 8 | at(o + 2) << 16 | static_cast<unsigned>(at(o + 3)) << 24;
            text += QString::asprintf("%08x ", value);
        }
        for (int i = 0; i < 16; ++i) {
            unsigned char b = at(base + i);
            text += b >= 0x20 && b <= 0x7E ? QChar(b) : QChar('.');
        }
        text += QLatin1Char('\n');
    }
    return text;
}
