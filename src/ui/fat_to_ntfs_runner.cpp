#include "ui/fat_to_ntfs_runner.h"

#include <QCoreApplication>

#include "ui/result_event.h"

void StartFatToNtfsRunner(QObject* page, const std::string& /*path*/)
{
    // Until the system converter runner exists the direction ends at once with a failure,
    // so the page goes to its finished state like after any other failure.
    QCoreApplication::postEvent(page, new CResultEvent(new SimpleException(kFatToNtfsUnavailable, 1)));
}
