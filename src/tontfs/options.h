// The converter's command line: [--partition N] [--dry-run] [--force-unmount] [--] TARGET.
#pragma once

#include <optional>
#include <string>

struct ConverterOptions {
    std::string target;
    std::optional<int> partition;
    bool dryRun = false;
    bool forceUnmount = false;  // free a mounted or busy volume without asking
};

// Nullopt on anything else (the caller prints the usage).
std::optional<ConverterOptions> ParseConverterOptions(int argc, char** argv);
