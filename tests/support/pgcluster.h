#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A throw-away PostgreSQL cluster for one test program: initdb into a temporary
// folder, the server listening on a Unix socket in that folder only (no TCP unless asked),
// stopped and removed by the destructor. When the tests run as root, every
// server program runs as the `postgres` system user, which owns the folder.
// No other cluster on the machine is ever touched: every command names this
// cluster's own data folder.
class PgCluster
{
public:
    static constexpr char kUser[] = "zelmar";
    static constexpr char kPassword[] = "zelmar-test";
    static constexpr char kDatabase[] = "historian";

    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // Before setUp(): the server also listens on TCP at 127.0.0.1:port(), for
    // what only a network connection shows (TLS, for instance).
    void listenOnLoopback() { m_loopback = true; }
    // postgresql://kUser:password@127.0.0.1:port/database, over TCP.
    QString tcpUrl(const QString &password = QLatin1String(kPassword)) const;

    // initdb (user kUser with kPassword, password login required), start, and
    // create the database kDatabase. False, with the reason in error(), when
    // any step failed (the server binaries missing, for instance).
    bool setUp();
    // pg_ctl start / stop on the same folder and socket; true when it worked.
    bool start();
    bool stop();
    bool isRunning() const { return m_running; }

    // The folder of the Unix socket and the port number that names it.
    QString socketDir() const;
    int port() const { return m_port; }
    // postgresql://kUser:password@localhost:port/database?host=socketDir
    QString url(const QString &password = QLatin1String(kPassword),
                const QString &database = QLatin1String(kDatabase)) const;

    // Runs one SQL text through psql as kUser on `database` and returns its unaligned
    // output (rows of '|'-separated fields, one per line); empty on failure.
    QString psql(const QString &sql, const QString &database = QLatin1String(kDatabase)) const;

    QString error() const { return m_error; }
    // The process id of the running server (its postmaster); 0 when not running.
    qint64 serverPid() const;

    // The folder of the server binaries: $ZELMAR_PG_BIN, else the newest
    // /usr/lib/postgresql/<n>/bin holding pg_ctl.
    static QString binDir();

private:
    bool run(const QString &program, const QStringList &arguments, QString *output = nullptr,
             int timeoutMs = 60000) const;

    QTemporaryDir m_dir;
    int m_port = 0;
    bool m_loopback = false;
    bool m_running = false;
    mutable QString m_error;
};
