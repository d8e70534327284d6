/*
 * Rethrows the exception being handled so that a single set of handlers turns it into text,
 * whichever catch block the call came from.
 */
#include "cli/caught_failure.h"

#include <cstdio>
#include <exception>
#include <new>

#include "cli/commands.h"
#include "convert/face/failure_texts.h"
#include "core/failure.h"

std::string CaughtFailureText()
{
    try {
        // With no exception being handled, this statement would call std::terminate.
        throw;
    } catch (const SimpleException& e) {
        return e.message;
    } catch (const std::bad_alloc&) {
        return kOutOfMemoryText;
    } catch (const std::exception& e) {
        return UnexpectedFailure(e.what()).message;
    } catch (...) {
        return "The command stopped on an unexpected error.";
    }
}

int ReportCaughtFailure()
{
    std::fprintf(stderr, "%s\n", CaughtFailureText().c_str());
    return kExitFailed;
}
