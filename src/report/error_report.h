// The -report role: a moment's pause (the crashed worker may still be writing its dump),
// then the error report window.
#pragma once

#include "report/report_services.h"

// The real services: the report directory, the system locale, QMessageBox.
ReportServices SystemReportServices();

// Shows CDlg modally after services.waitBeforeShowMs; returns 0 when it closes. Needs a
// QApplication.
int RunErrorReport(const ReportServices& services);
