#include "cli/caught_failure.h"

#include <cstdio>
#include <exception>
#include <new>

#include "cli/commands.h"
#include "core/failure.h"

namespace {

// Texts of other libraries' exceptions are cut at this many characters.
constexpr std::size_t kMaxErrorText = 260;

}  // namespace

std::string CaughtFailureText()
{
    try {
        throw;
    } catch (const SimpleException& e) {
        return e.message;
    } catch (const std::bad_alloc&) {
        return "Out of memory. Please increase the RAM of your computer and try again.";
    } catch (const std::exception& e) {
        return std::string(e.what()).substr(0, kMaxErrorText);
    } catch (...) {
        return "The command stopped on an unexpected error.";
    }
}

int ReportCaughtFailure()
{
    std::fprintf(stderr, "%s\n", CaughtFailureText().c_str());
    return kExitFailed;
}
