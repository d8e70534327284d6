// The worker role (-run): the process that shows the wizard.
#pragma once

int RunWorker(int argc, char** argv);
