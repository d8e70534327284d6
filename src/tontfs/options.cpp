/*
 * Turns the argument vector into a ConverterOptions and returns nullopt at the first argument that
 * does not fit, so a half-filled result never reaches the caller.
 */
#include "tontfs/options.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace {

// The whole text must be a decimal number from 1 to 128: "12x" leaves `end` at the x and is
// refused, as are "0" and "129".
std::optional<int> Positive(const char* text)
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char* end = nullptr;
    // strtol leaves errno alone on success, so an old error would pass for an overflow.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > 128)
        return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<ConverterOptions> ParseConverterOptions(int argc, char** argv)
{
    ConverterOptions options;
    bool haveTarget = false, optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--dry-run") {
            options.dryRun = true;
        } else if (!optionsEnded && arg == "--force-unmount") {
            options.forceUnmount = true;
        } else if (!optionsEnded && arg == "--partition") {
            // ++i consumes the value, which would otherwise be read as the target.
            options.partition = Positive(i + 1 < argc ? argv[++i] : nullptr);
            if (!options.partition)
                return std::nullopt;
        } else if (!optionsEnded && arg.starts_with('-')) {
            return std::nullopt;
        } else if (haveTarget) {
            return std::nullopt;
        } else {
            options.target = std::string(arg);
            haveTarget = true;
        }
    }
    if (!haveTarget)
        return std::nullopt;
    return options;
}
