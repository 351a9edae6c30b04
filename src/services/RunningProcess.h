#pragma once

#include "platform/Process.h"

#include <QString>
#include <memory>

// How many workers each website server forks (PHP_CLI_SERVER_WORKERS).
inline constexpr int kServerWorkers = 4;

// A started server: the child, the file that receives its output, and what its start messages
// end with (the user's ini files it does not read), empty or beginning with a space.
struct RunningProcess {
    std::shared_ptr<ChildProcess> process;
    QString logPath;
    QString startNote;
};
