// A small .zip writer over zlib's raw deflate: one file at a time, each entry deflated at
// level 8 with its DOS time and the extended-timestamp field. Entries stay below 4 GiB
// (no ZIP64): our report files are a log and a dump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ZipWriter {
public:
    ZipWriter() = default;
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter();  // closes the archive if Close() was not called

    // Creates the archive anew; an existing file of that name is replaced (never written
    // through: it is removed and the new one created exclusively).
    bool Create(const std::string& path);

    // Adds the file at `filePath` as `entryName`. On failure the archive is left as it was
    // before the call.
    bool Add(const std::string& entryName, const std::string& filePath);

    // Writes the central directory and closes the file.
    bool Close();

private:
    struct Entry {
        std::string name;
        std::uint16_t flags, time, date;
        std::uint32_t crc, compressed, size, mtime, mode, offset;
    };

    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);
    bool Append(const void* data, std::size_t size);

    int fd = -1;
    std::uint64_t position = 0;
    std::vector<Entry> entries;
};
