#pragma once

#include "app/AppConfig.h"
#include "platform/ToolPaths.h"

#include <QString>
#include <memory>
#include <optional>

#include <sys/types.h>

class MySQLClient;

// Where Homebrew is missing, a MySQL server of the user's own stands in for the Homebrew service:
// data folder "MySQL" in the storage folder, made once with root@localhost as its only root
// account (no anonymous one), then started detached on the configured host and port with its
// socket and pid file in the storage folder, its log in "Logs/mysql.log", its temporary files in
// "mysql-tmp" and the only folder it may read or write files in ("--secure-file-priv") in
// "mysql-files". It outlives the application, like a service.
namespace PrivateMySQLServer {

// Shown as the database line when there is neither Homebrew nor a server program.
inline const QString kMissingServerText = QStringLiteral("mySQL server not found. Install mariadb-server or Homebrew.");
// Said when a data folder made earlier was gone and a new one took its place.
inline const QString kMissingDataFolderText = QStringLiteral("The database folder was missing; a new empty one was made.");

struct Request {
    ToolPaths tools;
    QString storageRoot; // the storage folder; nothing happens without one
    QString host;
    qint64 port = 0;
    int readyTimeoutMs = 30000; // how long a started server may take to accept connections
    // The password root@localhost gets when a new data folder is made.
    QString rootPassword;
    // The settings' login and a client to log in with: a data folder made by an earlier version
    // has its extra accounts removed once, through them. Without a client nothing is checked.
    MySQLSettings login;
    QString clientProgram;
    std::shared_ptr<const MySQLClient> client;
    int clientTimeoutMs = 20000;
};

// The server program: "mariadbd", then "mysqld", from the tool table.
std::optional<QString> serverBinary(const ToolPaths& tools);

enum class Outcome {
    alreadyAnswering, // something accepts connections on the port: nothing is started
    started,          // a server was started and accepts connections
    failed,           // initialising or starting failed (see Logs/mysql.log)
    notApplicable,    // no storage folder, or the host is not this machine
};

struct Result {
    Outcome outcome = Outcome::failed;
    // A new data folder was made: root@localhost has the request's root password.
    bool madeDataFolder = false;
    // ... in place of one made earlier that was gone.
    bool dataFolderWasMissing = false;
    // Our server on this data folder, when it runs; -1 otherwise (or when the port is answered by
    // something else).
    pid_t serverPid = -1;
};

// Blocking; background threads only. Starts the server unless something already accepts
// connections on host:port; creates the data folder first when it is missing (a folder whose
// initialisation failed is removed, so the next call tries again). A server of ours started
// without the file folder above (by an earlier version) is restarted with it. Calls are
// serialised.
Result ensureRunning(const Request& request);

// Whether something accepts TCP connections on host:port within `timeoutMs`.
bool answersOn(const QString& host, qint64 port, int timeoutMs);

// The data folder of the private server in `storageRoot`.
QString dataFolder(const QString& storageRoot);

// Whether `pid` is a live process (not a zombie) whose command line names the data folder of
// `storageRoot`: our server.
bool isOurServer(const QString& storageRoot, pid_t pid);

// 24 letters and digits from the system's secure random source; nothing when it fails.
std::optional<QString> randomPassword();

} // namespace PrivateMySQLServer
