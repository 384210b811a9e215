// The historian against a real PostgreSQL cluster of its own (a temporary
// folder, a Unix socket), fed from real recording databases written by the
// store's own writer.
#include "csvexport.h"
#include "daytime.h"
#include "events.h"
#include "forwarder.h"
#include "forwardsource.h"
#include "historianreader.h"
#include "historianserver.h"
#include "historianstatus.h"
#include "historianurl.h"
#include "otherprogram.h"
#include "pgcluster.h"
#include "recordingfixture.h"
#include "ringquery.h"
#include "rowquality.h"
#include "scalinglog.h"
#include "stationsource.h"
#include "store.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace
{

const QDateTime kStart(QDate(2026, 3, 14), QTime(12, 0, 0));
constexpr int kWaitMs = 20000;

std::array<float, kRecordedValueCount> valuesFor(int i)
{
    // Fractions that a decimal text could round: the server must keep the exact float.
    std::array<float, kRecordedValueCount> values{};
    for (int v = 0; v < kRecordedValueCount; ++v)
        values[v] = static_cast<float>(i * 10 + v) + 0.1f * static_cast<float>(v) - 7.3f;
    return values;
}

// Writes `count` pv_data rows one second apart from `start`, with ids after
// `afterId` round the ring, and one Lpv_wdjl row per ten of them.
bool record(RecordingStore &store, qint32 afterId, int count, const QDateTime &start,
            int valueBase = 0)
{
    for (int i = 0; i < count; ++i) {
        const QDateTime at = start.addSecs(i);
        const qint32 id = (afterId + i) % kRecordRingIds + 1;
        if (!recordRow(store, RecordTable::PvData, id, daySerial(at.date()), dayFraction(at.time()),
                       valuesFor(valueBase + i)))
            return false;
        if (i % 10 == 0 &&
            !recordRow(store, RecordTable::LpvWdjl, (afterId / 10 + i / 10) % kRecordRingIds + 1,
                       daySerial(at.date()), dayFraction(at.time()), valuesFor(valueBase + i)))
            return false;
    }
    return true;
}

// What the instrument gives: CH1 2515, CH2 -5, CH3 7, CH4 100, DA 50 and
// input registers 6..8, whole numbers as its registers hold them.
constexpr std::array<float, kRecordedValueCount> kWholeValues{2515, -5, 7, 100, 50, 6, 7, 8};

// Writes `count` pv_data rows of kWholeValues one second apart from `start`
// (ids 1 .. count), and one Lpv_wdjl row per ten of them.
bool recordWhole(RecordingStore &store, int count, const QDateTime &start)
{
    for (int i = 0; i < count; ++i) {
        const QDateTime at = start.addSecs(i);
        if (!recordRow(store, RecordTable::PvData, i + 1, daySerial(at.date()),
                       dayFraction(at.time()), kWholeValues) ||
            (i % 10 == 0 && !recordRow(store, RecordTable::LpvWdjl, i / 10 + 1,
                                       daySerial(at.date()), dayFraction(at.time()), kWholeValues)))
            return false;
    }
    return true;
}

// Appends scaling entries to the recording database `file` as the recorder
// does, or runs `sql` on it; false when it could not.
bool writeScaling(const QString &file, const QVector<ScalingEntry> &entries,
                  const QString &sql = {})
{
    const QString name = QStringLiteral("scaling-writer");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ok = db.open() && prepareScalingTables(db) && appendScalingEntries(db, entries);
        if (ok && !sql.isEmpty())
            ok = QSqlQuery(db).exec(sql);
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

ScalingEntry scalingEntry(const QDateTime &since, int channel, qint32 type, qint32 decimals,
                          const QString &unit)
{
    return {since, channel, {type, decimals, 4000, 0, unit}};
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether one of the statuses `spy` caught was "unreachable" for a reason holding `part`.
bool saidUnreachable(const QSignalSpy &spy, const QString &part)
{
    for (const QList<QVariant> &arguments : spy) {
        const auto status = arguments.at(0).value<HistorianStatus>();
        if (status.state == HistorianStatus::State::Unreachable && status.reason.contains(part))
            return true;
    }
    return false;
}

// A second session that holds `table` in ACCESS EXCLUSIVE mode, as an
// administrator's long transaction does, for at most `seconds`.
class TableLock
{
public:
    TableLock(const PgCluster &cluster, const QString &table, int seconds) : m_cluster(cluster)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PGPASSWORD"), QLatin1String(PgCluster::kPassword));
        m_session.setProcessEnvironment(environment);
        m_session.start(PgCluster::binDir() + QStringLiteral("/psql"),
                        {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"),
                         cluster.socketDir(), QStringLiteral("-p"), QString::number(cluster.port()),
                         QStringLiteral("-U"), QLatin1String(PgCluster::kUser),
                         QStringLiteral("-d"), QLatin1String(PgCluster::kDatabase),
                         QStringLiteral("-c"),
                         QStringLiteral("BEGIN; SET application_name = 'lock-holder'; LOCK TABLE "
                                        "%1 IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(%2); COMMIT")
                             .arg(table)
                             .arg(seconds)});
        m_session.waitForStarted();
        QTRY_VERIFY_WITH_TIMEOUT(holders() == 1, kWaitMs);
    }
    ~TableLock() { release(); }
    bool held() const { return holders() == 1; }
    // Whether the lock holder is still at it (its session not ended by its own time limit).
    bool stillHeld() const { return m_session.state() == QProcess::Running && held(); }
    // Sessions waiting for the lock.
    int waiters() const
    {
        return m_cluster
            .psql(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = "
                                 "'Lock' AND application_name <> 'lock-holder'"))
            .toInt();
    }
    void release()
    {
        if (m_session.state() == QProcess::NotRunning)
            return;
        m_cluster.psql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                      "WHERE application_name = 'lock-holder'"));
        m_session.waitForFinished();
    }

private:
    int holders() const
    {
        return m_cluster
            .psql(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                                 "'lock-holder' AND state = 'active' AND query LIKE '%pg_sleep%'"))
            .toInt();
    }

    const PgCluster &m_cluster;
    QProcess m_session;
};

// A process stopped with SIGSTOP, as a server that hangs: continued by thaw(),
// or by a thread of its own after `seconds` at the latest.
class FrozenProcess
{
public:
    FrozenProcess(qint64 pid, int seconds) : m_pid(pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid_t(pid), SIGSTOP);
        for (int waited = 0; waited < 2000 && !isFrozen(); waited += 10)
            QTest::qSleep(10);
        m_thawer = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_thawed; });
            ::kill(pid_t(m_pid), SIGCONT);
        });
    }
    ~FrozenProcess() { thaw(); }
    // Whether the process is stopped now (its state in /proc is 'T').
    bool isFrozen() const
    {
        if (m_pid <= 0)
            return false;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        const int afterName = text.lastIndexOf(')');
        return afterName > 0 &&
               (text.mid(afterName + 2, 1) == "T" || text.mid(afterName + 2, 1) == "t");
    }
    void thaw()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_thawed = true;
        }
        m_wake.notify_all();
        if (m_thawer.joinable())
            m_thawer.join();
    }

private:
    qint64 m_pid;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_thawed = false;
    std::thread m_thawer;
};

} // namespace

class TestHistorian : public QObject
{
    Q_OBJECT

private:
    ForwarderSettings settings(const QString &path, const QString &station,
                               const QString &url = {}) const
    {
        ForwarderSettings s;
        s.target = parseHistorianUrl(url.isEmpty() ? m_cluster.url() : url);
        s.station = station;
        s.databasePath = path;
        s.serialPort = 1;
        s.address = 1;
        s.linkSettings = QStringLiteral("9600 none");
        s.checkInterval = 100ms;
        s.firstRetry = 100ms;
        s.retryCeiling = 400ms;
        s.batchRows = 100;
        return s;
    }
    qint64 serverCount(const QString &table, const QString &station) const
    {
        return m_cluster
            .psql(
                QStringLiteral("SELECT count(*) FROM %1 WHERE station = '%2'").arg(table, station))
            .toLongLong();
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString primaryKey(const QString &table,
                       const QString &database = QLatin1String(PgCluster::kDatabase)) const
    {
        return m_cluster.psql(
            QStringLiteral("SELECT string_agg(a.attname, ',' ORDER BY array_position(i.indkey, "
                           "a.attnum)) FROM pg_index i JOIN pg_attribute a ON a.attrelid = "
                           "i.indrelid AND a.attnum = ANY(i.indkey) WHERE i.indrelid = "
                           "'%1'::regclass AND i.indisprimary")
                .arg(table),
            database);
    }
    QString allColumns(const QString &database) const
    {
        return m_cluster.psql(QStringLiteral("SELECT string_agg(table_name || '.' || column_name, "
                                             "',' ORDER BY table_name, ordinal_position) FROM "
                                             "information_schema.columns WHERE table_schema = "
                                             "'public'"),
                              database);
    }
    // A database with the tables as the previous version of the tool made
    // them (no schema version), and rows in each.
    void createPreviousVersion(const QString &database) const
    {
        m_cluster.psql(QStringLiteral("CREATE DATABASE %1").arg(database),
                       QStringLiteral("postgres"));
        m_cluster.psql(
            QStringLiteral(
                "CREATE TABLE stations (station text PRIMARY KEY, port integer, address integer, "
                "settings text, first_seen timestamptz NOT NULL DEFAULT now(), last_seen "
                "timestamptz NOT NULL DEFAULT now()); "
                "CREATE TABLE samples_1s (station text NOT NULL, ts timestamptz NOT NULL, v1 real, "
                "v2 real, v3 real, v4 real, v5 real, v6 real, v7 real, v8 real, PRIMARY KEY "
                "(station, ts)); "
                "CREATE TABLE samples_10s (station text NOT NULL, ts timestamptz NOT NULL, v1 "
                "real, v2 real, v3 real, v4 real, v5 real, v6 real, v7 real, v8 real, PRIMARY KEY "
                "(station, ts)); "
                "CREATE TABLE events (id bigserial PRIMARY KEY, station text NOT NULL, ts "
                "timestamptz NOT NULL, kind text NOT NULL, source text NOT NULL, detail text, "
                "logged_at timestamptz NOT NULL DEFAULT now()); "
                "CREATE INDEX events_station_ts ON events (station, ts); "
                "INSERT INTO stations (station, port, address, settings) VALUES ('OLD', 1, 1, "
                "'9600 none'); "
                "INSERT INTO samples_1s VALUES ('OLD', '2026-03-14 11:59:58+01', 1.5, 2, 3, 4, 5, "
                "6, 7, 8), ('OLD', '2026-03-14 11:59:59+01', 2.5, 2, 3, 4, 5, 6, 7, 9), ('OLD', "
                "'2026-03-14 11:59:57+01', 0.5, 2, 3, 4, 5, 6, 7, 7); "
                "INSERT INTO samples_10s VALUES ('OLD', '2026-03-14 11:59:50+01', 1, 2, 3, 4, 5, "
                "6, 7, 8); "
                "INSERT INTO events (station, ts, kind, source, detail) VALUES ('OLD', "
                "'2026-03-14 11:00:00+01', 'lost-span', 'forwarder', 'then')"),
            database);
    }

    PgCluster m_cluster;
    QTemporaryDir m_dir;
    bool m_ready = false;

private slots:
    void initTestCase()
    {
        // A zone an hour off UTC, so that a time sent without its offset shows.
        qputenv("TZ", "Europe/Berlin");
        qRegisterMetaType<HistorianStatus>();
        qRegisterMetaType<ServerEvent>();
        m_cluster.listenOnLoopback();
        m_ready = m_cluster.setUp();
        QVERIFY2(m_ready, qPrintable(m_cluster.error()));
    }

    // ---- addresses and names ----
    void urlParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("full") << "postgresql://u:p%40ss@db.plant:6543/hist"
                              << "db.plant" << 6543 << "hist"
                              << "";
        QTest::newRow("default port") << "postgres://u@10.0.0.5/hist"
                                      << "10.0.0.5" << 5432 << "hist"
                                      << "";
        QTest::newRow("socket folder") << "postgresql://u:p@localhost:7000/h?host=/tmp/s%20x"
                                       << "/tmp/s x" << 7000 << "h"
                                       << "";
        QTest::newRow("bad scheme") << "mysql://u:p@h:5432/d"
                                    << "" << 0 << ""
                                    << "postgresql://";
        QTest::newRow("no scheme") << "h:5432/d"
                                   << "" << 0 << ""
                                   << "postgresql://";
        QTest::newRow("port letters") << "postgresql://u:p@h:54x/d"
                                      << "" << 0 << ""
                                      << "\"54x\"";
        QTest::newRow("port too big") << "postgresql://u:p@h:70000/d"
                                      << "" << 0 << ""
                                      << "1 to";
        QTest::newRow("port zero") << "postgresql://u:p@h:0/d"
                                   << "" << 0 << ""
                                   << "1 to";
        QTest::newRow("no host") << "postgresql://u:p@:5432/d"
                                 << "" << 0 << ""
                                 << "host";
        QTest::newRow("no database") << "postgresql://u:p@h:5432"
                                     << "" << 0 << ""
                                     << "database";
        QTest::newRow("empty") << ""
                               << "" << 0 << ""
                               << "postgresql://";
    }
    void urlParsing()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, database);
        QFETCH(QString, errorPart);
        const HistorianTarget target = parseHistorianUrl(text);
        if (!errorPart.isEmpty()) {
            QVERIFY2(target.error.contains(errorPart), qPrintable(target.error));
            return;
        }
        QVERIFY2(target.isValid(), qPrintable(target.error));
        QCOMPARE(target.host, host);
        QCOMPARE(target.port, port);
        QCOMPARE(target.database, database);
    }
    void urlKeepsCredentials()
    {
        const HistorianTarget target = parseHistorianUrl(
            QStringLiteral("postgresql://op%20a:p%40ss%3A1@h/d?station=%20K7%20"));
        QCOMPARE(target.user, QStringLiteral("op a"));
        QCOMPARE(target.password, QStringLiteral("p@ss:1"));
        QCOMPARE(target.station, QStringLiteral("K7"));
        QVERIFY(!target.address().contains(QStringLiteral("p@ss")));
    }
    void malformedAddressesHideThePassword_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("percent code Qt refuses") << "postgresql://op:s3cr%zzet@h:1/d"
                                                 << "s3cr"
                                                 << "postgresql://op:****@h:1/d";
        QTest::newRow("bad percent code") << "postgresql://op:s3cr%zzet@h/d"
                                          << "s3cr%zzet"
                                          << "percent";
        QTest::newRow("slash in the password") << "postgresql://op:s3/cret@h:5432/d"
                                               << "s3"
                                               << "postgresql://op:****@h:5432/d";
        // The user info runs to the last '@': libpq may read less, the mask never does.
        QTest::newRow("@ in the password") << "postgresql://u:se@cret@h/d?sslmod=require"
                                           << "cret"
                                           << "sslmod";
        QTest::newRow("unknown parameter") << "postgresql://op:s3cret@h/d?sslmod=require"
                                           << "s3cret"
                                           << "sslmod";
        QTest::newRow("bad port") << "postgresql://op:s3cret@h:54x/d"
                                  << "s3cret"
                                  << "\"54x\"";
        QTest::newRow("password in the query") << "postgresql://h/d?password=s3cret&bogus=1"
                                               << "s3cret"
                                               << "password=****";
        QTest::newRow("unclosed quote") << "host=h dbname=d password='s3 cret"
                                        << "s3 cret"
                                        << "password=****";
        QTest::newRow("pair without a value") << "host=h password=s3cret dbname"
                                              << "s3cret"
                                              << "dbname";
        QTest::newRow("unknown key") << "password=s3cret host=h dbname=d hots=x"
                                     << "s3cret"
                                     << "hots";
    }
    void malformedAddressesHideThePassword()
    {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        QFETCH(QString, errorPart);
        const HistorianTarget target = parseHistorianUrl(text);
        QVERIFY(!target.isValid());
        QVERIFY2(!target.error.contains(secret), qPrintable(target.error));
        QVERIFY2(target.error.contains(errorPart), qPrintable(target.error));
        QVERIFY2(target.error.contains(QStringLiteral("****")), qPrintable(target.error));
        QVERIFY(!target.error.contains(QLatin1Char('\n')));
        const QString status =
            historianStatusText({HistorianStatus::State::Invalid, 0, target.error});
        QVERIFY(!status.contains(secret));
    }
    void keyValueAddresses()
    {
        const HistorianTarget target = parseHistorianUrl(QStringLiteral(
            " host=/tmp/s port = 7000 dbname=h user=op password='p w\\'1' station='K 7' "
            "sslmode=verify-full sslrootcert=/etc/zelmar/ca.pem application_name=plant "));
        QVERIFY2(target.isValid(), qPrintable(target.error));
        QCOMPARE(target.host, QStringLiteral("/tmp/s"));
        QCOMPARE(target.port, 7000);
        QCOMPARE(target.database, QStringLiteral("h"));
        QCOMPARE(target.user, QStringLiteral("op"));
        QCOMPARE(target.password, QStringLiteral("p w'1"));
        QCOMPARE(target.station, QStringLiteral("K 7"));
        QVERIFY(
            target.parameters.contains({QStringLiteral("sslmode"), QStringLiteral("verify-full")}));
        QVERIFY(target.parameters.contains(
            {QStringLiteral("sslrootcert"), QStringLiteral("/etc/zelmar/ca.pem")}));
        QVERIFY(target.connectOptions().contains(QStringLiteral("application_name='plant'")));
        QVERIFY(isHistorianAddress(QStringLiteral("host=h dbname=d")));
        QVERIFY(!isHistorianAddress(m_dir.filePath(QStringLiteral("Rdatabj.db"))));

        // A station added to either form is read back from it.
        for (const QString &address :
             {QStringLiteral("host=h dbname=d"), QStringLiteral("postgresql://u@h/d"),
              QStringLiteral("postgresql://u@h/d?sslmode=require")}) {
            const HistorianTarget withStation =
                parseHistorianUrl(addressWithStation(address, QStringLiteral("boiler 3 & 'x'")));
            QVERIFY2(withStation.isValid(), qPrintable(withStation.error));
            QCOMPARE(withStation.station, QStringLiteral("boiler 3 & 'x'"));
        }
    }
    void connectionParameters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("errorPart"); // empty: accepted
        QTest::newRow("TLS and certificates")
            << "sslmode=verify-full&sslrootcert=/r.pem&sslcert=/c.pem&sslkey=/k.pem"
            << "";
        QTest::newRow("login time-out at its limit") << "connect_timeout=10"
                                                     << "";
        QTest::newRow("login time-out too long") << "connect_timeout=11"
                                                 << "connect_timeout";
        QTest::newRow("login time-out of none") << "connect_timeout=0"
                                                << "connect_timeout";
        QTest::newRow("application name") << "application_name=plant"
                                          << "";
        QTest::newRow("password file") << "passfile=/etc/zelmar/pgpass"
                                       << "";
        QTest::newRow("misspelt") << "ssl_mode=require"
                                  << "ssl_mode";
        QTest::newRow("semicolon") << "application_name=a%3Bb"
                                   << "';'";
    }
    void connectionParameters()
    {
        QFETCH(QString, query);
        QFETCH(QString, errorPart);
        const HistorianTarget target =
            parseHistorianUrl(QStringLiteral("postgresql://u:pw@h/d?station=S&") + query);
        if (!errorPart.isEmpty()) {
            QVERIFY2(target.error.contains(errorPart), qPrintable(target.error));
            return;
        }
        QVERIFY2(target.isValid(), qPrintable(target.error));
        QCOMPARE(target.station, QStringLiteral("S"));
        for (const QString &pair : query.split(QLatin1Char('&')))
            QVERIFY(target.parameters.contains({pair.section('=', 0, 0), pair.section('=', 1)}));
    }
    void parametersReachTheServer()
    {
        // The test server speaks no TLS: a required TLS connection is refused,
        // which only happens when sslmode reaches libpq.
        HistorianServer server(QStringLiteral("tls"));
        QVERIFY(server.open(parseHistorianUrl(m_cluster.tcpUrl() + "?sslmode=disable")));
        server.close();
        QVERIFY(!server.open(parseHistorianUrl(m_cluster.tcpUrl() + "?sslmode=require")));
        QVERIFY2(server.lastError().contains(QStringLiteral("SSL")),
                 qPrintable(server.lastError()));

        QVERIFY(server.open(parseHistorianUrl(m_cluster.url() + "&application_name=plant-7")));
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("tls")));
        QVERIFY(query.exec(QStringLiteral("SELECT current_setting('application_name'), "
                                          "current_setting('statement_timeout')")) &&
                query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("plant-7"));
        QCOMPARE(query.value(1).toString(), QStringLiteral("10s"));
    }
    void passwordFromThePasswordFile()
    {
        // libpq's own password file, as an administrator keeps it out of the address.
        const QString file = m_dir.filePath(QStringLiteral("pgpass"));
        QFile pgpass(file);
        QVERIFY(pgpass.open(QIODevice::WriteOnly));
        pgpass.write(QStringLiteral("*:%1:*:%2:%3\n")
                         .arg(m_cluster.port())
                         .arg(QLatin1String(PgCluster::kUser), QLatin1String(PgCluster::kPassword))
                         .toUtf8());
        pgpass.close();
        QVERIFY(pgpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        const QString noPassword = m_cluster.url().replace(
            QStringLiteral(":%1@").arg(QLatin1String(PgCluster::kPassword)), QStringLiteral("@"));
        QVERIFY(!noPassword.contains(QLatin1String(PgCluster::kPassword)));

        HistorianServer server(QStringLiteral("pgpass"));
        QVERIFY2(server.open(parseHistorianUrl(noPassword + QStringLiteral("&passfile=") + file)),
                 qPrintable(server.lastError()));
        server.close();
        qputenv("PGPASSFILE", QFile::encodeName(file));
        QVERIFY2(server.open(parseHistorianUrl(noPassword)), qPrintable(server.lastError()));
        server.close();
        qunsetenv("PGPASSFILE");
        qputenv("PGPASSWORD", PgCluster::kPassword);
        QVERIFY2(server.open(parseHistorianUrl(noPassword)), qPrintable(server.lastError()));
        server.close();
        qunsetenv("PGPASSWORD");
        QVERIFY(!server.open(parseHistorianUrl(noPassword)));
    }
    void stationNames_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<int>("address"); // 0: the tool's one instrument
        QTest::addColumn<QString>("expected");
        QTest::newRow("configured, blanks cut") << "  boiler 3 " << 0 << "boiler 3";
        QTest::newRow("blank: machine and port") << "  " << 0 << "pc-port2";
        QTest::newRow("one of several addresses") << "" << 5 << "pc-port2-a5";
    }
    void stationNames()
    {
        QFETCH(QString, configured);
        QFETCH(int, address);
        QFETCH(QString, expected);
        const QString station = stationName(configured, QStringLiteral("pc"), 2);
        QCOMPARE(address ? addressStation(station, address) : station, expected);
    }

    // ---- back-off and ring arithmetic ----
    void retryDelays()
    {
        std::chrono::milliseconds delay{0};
        QList<qint64> seen;
        for (int i = 0; i < 9; ++i) {
            delay = nextRetryDelay(delay);
            seen << delay.count() / 1000;
        }
        // However long the outage, the next attempt is never more than 4 s away.
        QCOMPARE(seen, (QList<qint64>{1, 2, 4, 4, 4, 4, 4, 4, 4}));
    }
    void logLinesOnlyForChanges_data()
    {
        using State = HistorianStatus::State;
        QTest::addColumn<int>("loggedState");
        QTest::addColumn<QString>("loggedReason");
        QTest::addColumn<int>("nowState");
        QTest::addColumn<QString>("nowReason");
        QTest::addColumn<bool>("line");
        QTest::newRow("first failure")
            << int(State::Connecting) << "" << int(State::Unreachable) << "refused" << true;
        QTest::newRow("a retry's attempt")
            << int(State::Unreachable) << "refused" << int(State::Connecting) << "" << false;
        QTest::newRow("a retry failing alike") << int(State::Unreachable) << "refused"
                                               << int(State::Unreachable) << "refused" << false;
        QTest::newRow("a retry failing otherwise")
            << int(State::Unreachable) << "refused" << int(State::Unreachable)
            << "password authentication failed" << true;
        QTest::newRow("back") << int(State::Unreachable) << "refused" << int(State::Forwarding)
                              << "" << true;
        QTest::newRow("catching up")
            << int(State::Forwarding) << "" << int(State::Behind) << "" << true;
        QTest::newRow("still catching up")
            << int(State::Behind) << "" << int(State::Behind) << "" << false;
        QTest::newRow("first attempt")
            << int(State::Off) << "" << int(State::Connecting) << "" << true;
        QTest::newRow("another invalid address")
            << int(State::Invalid) << "a" << int(State::Invalid) << "b" << true;
    }
    void logLinesOnlyForChanges()
    {
        QFETCH(int, loggedState);
        QFETCH(QString, loggedReason);
        QFETCH(int, nowState);
        QFETCH(QString, nowReason);
        QFETCH(bool, line);
        const HistorianStatus logged{HistorianStatus::State(loggedState), 0, loggedReason};
        const HistorianStatus now{HistorianStatus::State(nowState), 12, nowReason};
        QCOMPARE(historianChangeWorthALine(logged, now), line);
    }
    void pendingSpans_data()
    {
        QTest::addColumn<int>("lastSent");
        QTest::addColumn<bool>("intact");
        QTest::addColumn<int>("newest");
        QTest::addColumn<bool>("full");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("count");
        QTest::newRow("nothing recorded") << 0 << false << 0 << false << 0 << 0;
        QTest::newRow("first run, ring filling") << 0 << false << 120 << false << 0 << 120;
        QTest::newRow("first run, ring full") << 0 << false << 7 << true << 7 << kRecordRingIds;
        QTest::newRow("up to date") << 50 << true << 50 << false << 50 << 0;
        QTest::newRow("behind") << 50 << true << 80 << false << 50 << 30;
        QTest::newRow("behind across 65500") << 65490 << true << 5 << true << 65490 << 15;
        QTest::newRow("overtaken") << 50 << false << 49 << true << 49 << kRecordRingIds;
        QTest::newRow("file replaced") << 900 << false << 3 << false << 0 << 3;
    }
    void pendingSpans()
    {
        QFETCH(int, lastSent);
        QFETCH(bool, intact);
        QFETCH(int, newest);
        QFETCH(bool, full);
        QFETCH(int, after);
        QFETCH(int, count);
        const RingSpan span = pendingSpan(lastSent, intact, newest, full);
        QCOMPARE(span.afterId, after);
        QCOMPARE(span.count, count);
    }
    void batchesAcrossTheRingEnd()
    {
        BatchRanges r = batchRanges({65490, 15}, 100);
        QCOMPARE(r.first.afterId, 65490);
        QCOMPARE(r.first.lastId, 65500);
        QCOMPARE(r.second.afterId, 0);
        QCOMPARE(r.second.lastId, 5);
        r = batchRanges({65500, kRecordRingIds}, 100); // full ring from id 1
        QCOMPARE(r.first.afterId, 0);
        QCOMPARE(r.first.lastId, 100);
        QCOMPARE(r.second.lastId, 0);
        r = batchRanges({10, 0}, 100);
        QCOMPARE(r.first.lastId, 0);
    }
    void statusTexts_data()
    {
        QTest::addColumn<int>("state"); // HistorianStatus::State
        QTest::addColumn<qint64>("behind");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");
        QTest::newRow("behind") << int(HistorianStatus::State::Behind) << qint64(42) << ""
                                << "behind by 42 rows";
        QTest::newRow("unreachable") << int(HistorianStatus::State::Unreachable) << qint64(3) << "x"
                                     << "server unreachable: x";
        QTest::newRow("none configured") << int(HistorianStatus{}.state) << qint64(0) << ""
                                         << "";
    }
    void statusTexts()
    {
        QFETCH(int, state);
        QFETCH(qint64, behind);
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        QCOMPARE(historianStatusText({static_cast<HistorianStatus::State>(state), behind, reason}),
                 expected);
    }

    // ---- the server ----
    void schemaCreated()
    {
        HistorianServer server(QStringLiteral("schema"));
        QVERIFY2(server.open(parseHistorianUrl(m_cluster.url())), qPrintable(server.lastError()));
        QVERIFY2(server.ensureSchema(), qPrintable(server.lastError()));
        QVERIFY2(server.ensureSchema(), qPrintable(server.lastError())); // again: nothing to do
        const QString tables = m_cluster.psql(QStringLiteral(
            "SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables "
            "WHERE table_schema = 'public'"));
        QCOMPARE(tables, QStringLiteral("channel_scaling,events,samples_10s,samples_10s_eng,"
                                        "samples_1s,samples_1s_eng,stations,zelmar_schema"));
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT version FROM zelmar_schema")),
                 QString::number(kServerSchemaVersion));
        QCOMPARE(primaryKey(QStringLiteral("samples_1s")), QStringLiteral("station,ts,ring_id"));
    }

    // A server made by the previous version (no schema version kept): upgraded
    // in place, every row kept, the rows of then of unknown quality.
    void upgradeKeepsEveryRow()
    {
        const QString db = QStringLiteral("previous");
        createPreviousVersion(db);
        const QString rowsBefore = m_cluster.psql(
            QStringLiteral("SELECT string_agg(station || ' ' || ts || ' ' || v1 || ' ' || v8, ';' "
                           "ORDER BY ts) FROM samples_1s"),
            db);
        HistorianServer server(QStringLiteral("upgrade"));
        QVERIFY(
            server.open(parseHistorianUrl(m_cluster.url(QLatin1String(PgCluster::kPassword), db))));
        QVERIFY2(server.ensureSchema(), qPrintable(server.lastError()));
        QVERIFY2(server.ensureSchema(), qPrintable(server.lastError())); // again: nothing to do
        server.close();
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT version FROM zelmar_schema"), db),
                 QString::number(kServerSchemaVersion));
        QCOMPARE(m_cluster.psql(
                     QStringLiteral("SELECT string_agg(station || ' ' || ts || ' ' || v1 || ' ' || "
                                    "v8, ';' ORDER BY ts) FROM samples_1s"),
                     db),
                 rowsBefore);
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT count(*) || ' ' || count(quality) || ' ' || "
                                               "string_agg(seq::text, ',' ORDER BY ts) FROM "
                                               "samples_1s"),
                                db),
                 QStringLiteral("3 0 0,0,0"));
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT count(*) || ' ' || count(quality) FROM "
                                               "samples_10s"),
                                db),
                 QStringLiteral("1 0"));
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT kind || ' ' || detail FROM events"), db),
                 QStringLiteral("lost-span then"));
        QCOMPARE(primaryKey(QStringLiteral("samples_10s"), db),
                 QStringLiteral("station,ts,ring_id"));

        // The station of then is taken by the first tool to come, and its new
        // rows follow the old ones.
        const QString file = path(QStringLiteral("previous.db"));
        RecordingStore store(QStringLiteral("previous-store"));
        QVERIFY(store.open(file));
        QVERIFY(record(store, 0, 3, kStart.addSecs(60)));
        Historian historian(settings(file, QStringLiteral("OLD"),
                                     m_cluster.url(QLatin1String(PgCluster::kPassword), db)),
                            QStringLiteral("previous-fwd"));
        historian.start();
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        historian.stop();
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT string_agg(seq::text, ',' ORDER BY ts) "
                                               "FROM samples_1s"),
                                db),
                 QStringLiteral("0,0,0,1,2,3"));
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT port || ' ' || address || ' ' || host FROM "
                                               "stations WHERE station = 'OLD'"),
                                db),
                 QStringLiteral("1 1 ") + QSysInfo::machineHostName());
    }

    // A server of version 1 whose table is large (3 M rows took the upgrade's
    // rewrite past the 10 s statement time-out again and again): the upgrade
    // rewrites no row and builds the new key beside the table, so that a
    // time-out far shorter than rewriting the table takes never cancels it.
    // The state says so meanwhile; every row of then is read back, in time
    // order and before the new ones.
    void upgradeOfALargeTableFinishes()
    {
        const QString db = QStringLiteral("large");
        createPreviousVersion(db);
        constexpr int kOldRows = 300000;
        m_cluster.psql(QStringLiteral("INSERT INTO samples_1s SELECT 'OLD', timestamptz "
                                      "'2026-03-01 00:00:00+01' + n * interval '1 second', n, 2, "
                                      "3, 4, 5, 6, 7, 8 FROM generate_series(1, %1) n")
                           .arg(kOldRows),
                       db);
        const QString url = m_cluster.url(QLatin1String(PgCluster::kPassword), db);
        const QString file = path(QStringLiteral("large.db"));
        {
            RecordingStore store(QStringLiteral("large-store"));
            QVERIFY(store.open(file));
            QVERIFY(record(store, 0, 3, kStart.addSecs(60)));
        }
        ForwarderSettings s = settings(file, QStringLiteral("OLD"), url);
        s.statementTimeout = 300ms;
        Historian historian(s, QStringLiteral("large-fwd"));
        QSignalSpy states(&historian, &Historian::statusChanged);
        historian.start();
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                  60000);
        historian.stop();
        bool saidUpgrading = false;
        for (const QList<QVariant> &arguments : states)
            saidUpgrading = saidUpgrading || arguments.at(0).value<HistorianStatus>().state ==
                                                 HistorianStatus::State::Upgrading;
        QVERIFY(saidUpgrading);
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT version FROM zelmar_schema"), db),
                 QString::number(kServerSchemaVersion));
        QCOMPARE(primaryKey(QStringLiteral("samples_1s"), db),
                 QStringLiteral("station,ts,ring_id"));
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT count(*) FROM pg_index WHERE NOT "
                                               "indisvalid"),
                                db),
                 QStringLiteral("0"));

        HistorianServer server(QStringLiteral("large-read"));
        QVERIFY(server.open(parseHistorianUrl(url)));
        const std::optional<QVector<ServerSample>> rows = server.readSamples(
            QStringLiteral("OLD"), SampleTable::Seconds, QDateTime(QDate(2026, 2, 1), QTime(0, 0)),
            QDateTime(QDate(2026, 4, 1), QTime(0, 0)));
        QVERIFY2(rows, qPrintable(server.lastError()));
        QCOMPARE(rows->size(), kOldRows + 3 + 3);
        for (int i = 1; i < kOldRows + 3; ++i)
            QVERIFY2(rows->at(i - 1).ts < rows->at(i).ts, qPrintable(QString::number(i)));
        QCOMPARE(rows->at(0).values[0], 1.0f);
        QCOMPARE(rows->at(kOldRows - 1).values[0], float(kOldRows));
        for (int i = 0; i < 3; ++i) {
            const ServerSample &sent = rows->at(kOldRows + 3 + i);
            QCOMPARE(sent.ringId, i + 1);
            QCOMPARE(sent.ts, kStart.addSecs(60 + i));
        }
    }

    // A server of version 2 (events without state codes): its events table
    // gets the column, its rows kept without a code.
    // The state code is a column the events table gains without a new schema
    // version, so that tools of the previous version sharing the server go on.
    // Until it is there, events read back without codes; a login that may not
    // add it forwards events without them.
    void stateColumnAddedWithoutANewVersion_data()
    {
        QTest::addColumn<bool>("mayAlter");
        QTest::newRow("a login that may alter the table") << true;
        QTest::newRow("a login that may only write rows") << false;
    }
    void stateColumnAddedWithoutANewVersion()
    {
        QFETCH(bool, mayAlter);
        const QString db = mayAlter ? QStringLiteral("stateadded") : QStringLiteral("statekept");
        m_cluster.psql(QStringLiteral("CREATE DATABASE %1").arg(db), QStringLiteral("postgres"));
        QString url = m_cluster.url(QLatin1String(PgCluster::kPassword), db);
        {
            HistorianServer made(QStringLiteral("%1-made").arg(db));
            QVERIFY(made.open(parseHistorianUrl(url)));
            QVERIFY2(made.ensureSchema(), qPrintable(made.lastError()));
        }
        // What the previous build made: the same tables and version, the
        // events without `state`, and a row it wrote.
        m_cluster.psql(QStringLiteral("ALTER TABLE events DROP COLUMN state; INSERT INTO events "
                                      "(station, ts, kind, source, detail, local_id) VALUES "
                                      "('TWO', now() - interval '1 minute', 'link', 'port 1', "
                                      "'无应答', 7)"),
                       db);
        if (!mayAlter) {
            m_cluster.psql(QStringLiteral("CREATE ROLE rowwriter LOGIN PASSWORD 'writer-pw'"),
                           QStringLiteral("postgres"));
            m_cluster.psql(QStringLiteral("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA "
                                          "public TO rowwriter; GRANT USAGE ON ALL SEQUENCES IN "
                                          "SCHEMA public TO rowwriter"),
                           db);
            url.replace(QStringLiteral("zelmar:zelmar-test@"),
                        QStringLiteral("rowwriter:writer-pw@"));
        }
        const QDateTime from = QDateTime::currentDateTime().addSecs(-600);
        const QDateTime to = QDateTime::currentDateTime().addSecs(600);

        HistorianServer reader(QStringLiteral("%1-reader").arg(db));
        QVERIFY(reader.open(parseHistorianUrl(url)));
        const std::optional<QVector<ServerEvent>> before =
            reader.readEvents(QStringLiteral("TWO"), from, to);
        QVERIFY2(before && before->size() == 1, qPrintable(reader.lastError()));
        QCOMPARE(before->front().detail, QStringLiteral("无应答"));
        QCOMPARE(before->front().state, QString());

        HistorianServer server(QStringLiteral("%1-writer").arg(db));
        QVERIFY(server.open(parseHistorianUrl(url)));
        QVERIFY2(server.ensureSchema(), qPrintable(server.lastError()));
        ServerEvent event{QDateTime::currentDateTime(), QStringLiteral("link"),
                          QStringLiteral("port 1"), QStringLiteral("在线"), 8};
        event.state = QStringLiteral("live");
        QVERIFY2(server.insertEvent(QStringLiteral("TWO"), event), qPrintable(server.lastError()));
        server.close();

        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT version FROM zelmar_schema"), db),
                 QString::number(kServerSchemaVersion));
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT count(*) FROM information_schema.columns "
                                               "WHERE table_name = 'events' AND column_name = "
                                               "'state'"),
                                db),
                 mayAlter ? QStringLiteral("1") : QStringLiteral("0"));
        const std::optional<QVector<ServerEvent>> after =
            reader.readEvents(QStringLiteral("TWO"), from, to);
        QVERIFY2(after && after->size() == 2, qPrintable(reader.lastError()));
        QCOMPARE(after->at(0).state, QString());
        QCOMPARE(after->at(1).state, mayAlter ? event.state : QString());
    }

    // A login that may write rows but not alter the tables: nothing changes,
    // the reason is said, and the rows wait in the local ring.
    void upgradeRefusedWithoutRights()
    {
        const QString db = QStringLiteral("clerkonly");
        createPreviousVersion(db);
        m_cluster.psql(QStringLiteral("CREATE ROLE clerk LOGIN PASSWORD 'clerk-pw'"),
                       QStringLiteral("postgres"));
        m_cluster.psql(QStringLiteral("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public "
                                      "TO clerk; GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO "
                                      "clerk"),
                       db);
        const QString columnsBefore = allColumns(db);
        QString url = m_cluster.url(QLatin1String(PgCluster::kPassword), db);
        url.replace(QStringLiteral("zelmar:zelmar-test@"), QStringLiteral("clerk:clerk-pw@"));
        HistorianServer server(QStringLiteral("clerk"));
        QVERIFY2(server.open(parseHistorianUrl(url)), qPrintable(server.lastError()));
        QVERIFY(!server.ensureSchema());
        QVERIFY(server.refused());
        QVERIFY2(server.lastError().contains(QStringLiteral("cannot upgrade")) &&
                     server.lastError().contains(QStringLiteral("left unchanged")),
                 qPrintable(server.lastError()));
        server.close();
        QCOMPARE(allColumns(db), columnsBefore);
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT to_regclass('zelmar_schema') IS NULL"), db),
                 QStringLiteral("t"));

        const QString file = path(QStringLiteral("clerk.db"));
        RecordingStore store(QStringLiteral("clerk-store"));
        QVERIFY(store.open(file));
        QVERIFY(record(store, 0, 5, kStart.addSecs(300)));
        Historian historian(settings(file, QStringLiteral("CLERK"), url),
                            QStringLiteral("clerk-fwd"));
        QSignalSpy states(&historian, &Historian::statusChanged);
        historian.start();
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Refused,
                                  kWaitMs);
        QVERIFY2(historianStatusText(historian.status()).contains(QStringLiteral("owner")),
                 qPrintable(historianStatusText(historian.status())));
        // Asked again after the longest wait, and said once.
        QTest::qWait(1500);
        QCOMPARE(historian.status().state, HistorianStatus::State::Refused);
        int refusals = 0;
        for (const QList<QVariant> &state : states)
            refusals +=
                state.at(0).value<HistorianStatus>().state == HistorianStatus::State::Refused;
        QCOMPARE(refusals, 1);
        historian.stop();
        QCOMPARE(allColumns(db), columnsBefore);
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT count(*) FROM samples_1s"), db),
                 QStringLiteral("3"));
        ForwardSource source(QStringLiteral("clerk-look"));
        QVERIFY(source.open(file));
        QCOMPARE(source.readRows(RecordTable::PvData, 0, 100)->size(), 5); // still there
    }
    void foreignTableRefused()
    {
        m_cluster.psql(QStringLiteral("CREATE DATABASE other"), QStringLiteral("postgres"));
        m_cluster.psql(QStringLiteral("CREATE TABLE samples_10s (station text, ts timestamp, "
                                      "value double precision); INSERT INTO samples_10s VALUES "
                                      "('x', now(), 1)"),
                       QStringLiteral("other"));
        HistorianServer server(QStringLiteral("foreign"));
        QVERIFY(server.open(parseHistorianUrl(
            m_cluster.url(QLatin1String(PgCluster::kPassword), QStringLiteral("other")))));
        QVERIFY(!server.ensureSchema());
        QVERIFY2(server.lastError().contains(QStringLiteral("samples_10s")),
                 qPrintable(server.lastError()));
        QVERIFY(server.lastError().contains(QStringLiteral("v1 real")));
        server.close();
        // Nothing altered, dropped or half-created.
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT count(*) || ',' || (SELECT count(*) FROM "
                                               "information_schema.tables WHERE table_schema = "
                                               "'public') FROM samples_10s"),
                                QStringLiteral("other")),
                 QStringLiteral("1,1"));
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT string_agg(column_name, ',' ORDER BY "
                                               "ordinal_position) FROM information_schema.columns "
                                               "WHERE table_name = 'samples_10s'"),
                                QStringLiteral("other")),
                 QStringLiteral("station,ts,value"));

        // The forwarder says so and keeps trying; recording is not its business.
        Historian historian(
            settings(path(QStringLiteral("foreign.db")), QStringLiteral("F"),
                     m_cluster.url(QLatin1String(PgCluster::kPassword), QStringLiteral("other"))),
            QStringLiteral("foreign-fwd"));
        RecordingStore store(QStringLiteral("foreign-store"));
        QVERIFY(store.open(path(QStringLiteral("foreign.db"))));
        QVERIFY(record(store, 0, 3, kStart));
        historian.start();
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Refused,
                                  kWaitMs);
        QVERIFY(historian.status().reason.contains(QStringLiteral("samples_10s")));
    }
    void wrongPasswordAndBadAddress()
    {
        Historian wrong(settings(path(QStringLiteral("pw.db")), QStringLiteral("PW"),
                                 m_cluster.url(QStringLiteral("not-the-password"))),
                        QStringLiteral("pw-fwd"));
        RecordingStore store(QStringLiteral("pw-store"));
        QVERIFY(store.open(path(QStringLiteral("pw.db"))));
        QVERIFY(record(store, 0, 3, kStart));
        wrong.start();
        QTRY_COMPARE_WITH_TIMEOUT(wrong.status().state, HistorianStatus::State::Unreachable,
                                  kWaitMs);
        QVERIFY2(wrong.status().reason.contains(QStringLiteral("password")),
                 qPrintable(wrong.status().reason));
        wrong.stop();

        Historian bad(settings(path(QStringLiteral("pw.db")), QStringLiteral("PW"),
                               QStringLiteral("http://x/y")),
                      QStringLiteral("bad-fwd"));
        bad.start();
        QCOMPARE(bad.status().state, HistorianStatus::State::Invalid);
        QVERIFY(historianStatusText(bad.status()).contains(QStringLiteral("postgresql://")));
        QCOMPARE(serverCount(QStringLiteral("samples_1s"), QStringLiteral("PW")), 0);
    }

    // ---- forwarding ----
    void forwardsARecordingExactly()
    {
        const QString file = path(QStringLiteral("exact.db"));
        RecordingStore store(QStringLiteral("exact-store"));
        QVERIFY(store.open(file));
        QVERIFY(record(store, 0, 25, kStart));
        Historian historian(settings(file, QStringLiteral("EXACT")), QStringLiteral("exact-fwd"));
        historian.start();
        QTRY_COMPARE_WITH_TIMEOUT(
            serverCount(QStringLiteral("samples_1s"), QStringLiteral("EXACT")), 25, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        QCOMPARE(serverCount(QStringLiteral("samples_10s"), QStringLiteral("EXACT")), 3);
        historian.stop();

        HistorianServer server(QStringLiteral("exact-read"));
        QVERIFY(server.open(parseHistorianUrl(m_cluster.url())));
        const auto samples = server.readSamples(QStringLiteral("EXACT"), SampleTable::Seconds,
                                                kStart.addSecs(-60), kStart.addSecs(60));
        QVERIFY(samples);
        QCOMPARE(samples->size(), 25);
        for (int i = 0; i < 25; ++i) {
            QCOMPARE(samples->at(i).ts, kStart.addSecs(i));
            QVERIFY(samples->at(i).values == valuesFor(i)); // bit for bit, no tolerance
        }
        // The server's own reading of the times: the recording machine's local time.
        QCOMPARE(QDateTime(kStart.date(), kStart.time()).offsetFromUtc(), 3600);
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT to_char(min(ts) AT TIME ZONE 'UTC', "
                                               "'YYYY-MM-DD HH24:MI:SS') FROM samples_1s WHERE "
                                               "station = 'EXACT'")),
                 QStringLiteral("2026-03-14 11:00:00"));
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT port || ' ' || address || ' ' || settings "
                                               "FROM stations WHERE station = 'EXACT'")),
                 QStringLiteral("1 1 9600 none"));
    }
    void resumesWhereItStopped()
    {
        const QString file = path(QStringLiteral("resume.db"));
        RecordingStore store(QStringLiteral("resume-store"));
        QVERIFY(store.open(file));
        QVERIFY(record(store, 0, 30, kStart));
        {
            Historian historian(settings(file, QStringLiteral("RESUME")),
                                QStringLiteral("resume-1"));
            historian.start();
            QTRY_COMPARE_WITH_TIMEOUT(
                serverCount(QStringLiteral("samples_1s"), QStringLiteral("RESUME")), 30, kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                      kWaitMs);
        }
        QVERIFY(record(store, 30, 20, kStart.addSecs(30), 30));
        ForwardSource source(QStringLiteral("resume-look"));
        QVERIFY(source.open(file));
        const auto position = source.readPosition(parseHistorianUrl(m_cluster.url()).address() +
                                                      QStringLiteral("#RESUME"),
                                                  RecordTable::PvData);
        QVERIFY(position);
        QCOMPARE(position->id, 30);
        source.close();

        Historian again(settings(file, QStringLiteral("RESUME")), QStringLiteral("resume-2"));
        again.start();
        QTRY_COMPARE_WITH_TIMEOUT(
            serverCount(QStringLiteral("samples_1s"), QStringLiteral("RESUME")), 50, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(again.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        // Nothing was sent twice: no batch met rows that were there already.
        QCOMPARE(serverCount(QStringLiteral("events"), QStringLiteral("RESUME")), 0);
    }
    void serverOutageLosesNothing()
    {
        const QString file = path(QStringLiteral("outage.db"));
        RecordingStore store(QStringLiteral("outage-store"));
        QVERIFY(store.open(file));
        QVERIFY(record(store, 0, 4000, kStart));
        ForwarderSettings s = settings(file, QStringLiteral("OUTAGE"));
        s.batchRows = 40;
        Historian historian(s, QStringLiteral("outage-fwd"));
        historian.start();
        // Stopped while it catches up, so that a batch is cut off.
        QTRY_VERIFY_WITH_TIMEOUT(
            serverCount(QStringLiteral("samples_1s"), QStringLiteral("OUTAGE")) > 0, kWaitMs);
        QVERIFY(m_cluster.stop());
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Unreachable,
                                  kWaitMs);
        // Longer than the retry ceiling; the recorder goes on meanwhile.
        QVERIFY(record(store, 4000, 60, kStart.addSecs(4000), 4000));
        QTest::qWait(1500);
        QCOMPARE(historian.status().state, HistorianStatus::State::Unreachable);
        QVERIFY(historian.status().rowsBehind > 0);
        QVERIFY(m_cluster.start());
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        QCOMPARE(serverCount(QStringLiteral("samples_1s"), QStringLiteral("OUTAGE")), 4060);
        QCOMPARE(serverCount(QStringLiteral("samples_10s"), QStringLiteral("OUTAGE")), 406);
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT count(DISTINCT ts) FROM samples_1s WHERE "
                                               "station = 'OUTAGE'")),
                 QStringLiteral("4060"));
    }
    void rowsFlowSoonAfterALongOutage()
    {
        // Every wait a fifth of the real one: an outage of 14 s here stands for
        // 70 s, longer than it takes a doubling back-off to reach a minute.
        constexpr int kScale = 5;
        constexpr int kReturnBoundMs = 10000 / kScale;
        const QString file = path(QStringLiteral("long.db"));
        RecordingStore store(QStringLiteral("long-store"));
        QVERIFY(store.open(file));
        QVERIFY(record(store, 0, 10, kStart));
        ForwarderSettings s = settings(file, QStringLiteral("LONG"));
        s.firstRetry = ForwarderSettings{}.firstRetry / kScale;
        s.retryCeiling = ForwarderSettings{}.retryCeiling / kScale;
        Historian historian(s, QStringLiteral("long-fwd"));
        historian.start();
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        QVERIFY(m_cluster.stop());
        QVERIFY(record(store, 10, 20, kStart.addSecs(10), 10));
        historian.recorded();
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Unreachable,
                                  kWaitMs);
        QTest::qWait(70000 / kScale);
        QVERIFY(m_cluster.start());
        QTRY_COMPARE_WITH_TIMEOUT(serverCount(QStringLiteral("samples_1s"), QStringLiteral("LONG")),
                                  30, kReturnBoundMs);
    }
    void lockedTableNeitherHangsNorHidesIt()
    {
        const QString file = path(QStringLiteral("locked.db"));
        RecordingStore store(QStringLiteral("locked-store"));
        QVERIFY(store.open(file));
        QVERIFY(record(store, 0, 10, kStart));
        ForwarderSettings s = settings(file, QStringLiteral("LOCKED"));
        s.statementTimeout = ForwarderSettings{}.statementTimeout;
        auto historian = std::make_unique<Historian>(s, QStringLiteral("locked-1"));
        historian->start();
        QTRY_COMPARE_WITH_TIMEOUT(historian->status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);

        // Another session holds the table (it lets go after 40 s at the latest).
        TableLock lock(m_cluster, QStringLiteral("samples_1s"), 40);
        QVERIFY2(lock.held(), qPrintable(m_cluster.error()));
        QSignalSpy statuses(historian.get(), &Historian::statusChanged);
        QVERIFY(record(store, 10, 20, kStart.addSecs(10), 10));
        historian->recorded();
        // The server gives the statement up: the state says so.
        QTRY_VERIFY_WITH_TIMEOUT(saidUnreachable(statuses, QStringLiteral("statement timeout")),
                                 kWaitMs);
        // Stopped while a retry waits for the lock again: the stop does not wait for it.
        QTRY_VERIFY_WITH_TIMEOUT(lock.waiters() > 0, kWaitMs);
        historian->stop();
        QVERIFY(lock.stillHeld());
        historian.reset();
        lock.release();

        // What was not sent is sent by the next run.
        Historian again(settings(file, QStringLiteral("LOCKED")), QStringLiteral("locked-2"));
        again.start();
        QTRY_COMPARE_WITH_TIMEOUT(
            serverCount(QStringLiteral("samples_1s"), QStringLiteral("LOCKED")), 30, kWaitMs);
    }
    void frozenServerIsCutOff()
    {
        const QString file = path(QStringLiteral("frozen.db"));
        RecordingStore store(QStringLiteral("frozen-store"));
        QVERIFY(store.open(file));
        QVERIFY(record(store, 0, 10, kStart));
        const auto frozenSession = [&](const QString &name) -> std::unique_ptr<Historian> {
            ForwarderSettings s = settings(file, QStringLiteral("FROZEN"),
                                           m_cluster.url() + "&application_name=" + name);
            s.statementTimeout = 1s;
            auto historian = std::make_unique<Historian>(s, name);
            historian->start();
            for (int waited = 0; waited < kWaitMs &&
                                 historian->status().state != HistorianStatus::State::Forwarding;
                 waited += 50)
                QTest::qWait(50);
            return historian;
        };
        const auto serverPid = [&](const QString &name) {
            return m_cluster
                .psql(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = "
                                     "'%1'")
                          .arg(name))
                .toLongLong();
        };

        // The server process of the connection freezes while the forwarder
        // waits for its reply: its kernel keeps the connection, nothing answers
        // (thawed after 40 s at the latest). A stop does not wait for it.
        {
            std::unique_ptr<Historian> historian = frozenSession(QStringLiteral("frozen-stop"));
            QCOMPARE(historian->status().state, HistorianStatus::State::Forwarding);
            FrozenProcess frozen(serverPid(QStringLiteral("frozen-stop")), 40);
            QVERIFY(frozen.isFrozen());
            QVERIFY(record(store, 10, 10, kStart.addSecs(10), 10));
            historian->recorded();
            QTest::qWait(1000);
            historian->stop();
            QVERIFY(frozen.isFrozen());
        }
        // Running on, the exchange is given up and the state says why.
        {
            std::unique_ptr<Historian> historian = frozenSession(QStringLiteral("frozen-run"));
            QCOMPARE(historian->status().state, HistorianStatus::State::Forwarding);
            QSignalSpy statuses(historian.get(), &Historian::statusChanged);
            FrozenProcess frozen(serverPid(QStringLiteral("frozen-run")), 40);
            QVERIFY(frozen.isFrozen());
            QVERIFY(record(store, 20, 10, kStart.addSecs(20), 20));
            historian->recorded();
            QTRY_VERIFY_WITH_TIMEOUT(
                saidUnreachable(statuses, QStringLiteral("no answer from the server")), kWaitMs);
            QVERIFY(frozen.isFrozen());
        }

        Historian again(settings(file, QStringLiteral("FROZEN")), QStringLiteral("frozen-2"));
        again.start();
        QTRY_COMPARE_WITH_TIMEOUT(
            serverCount(QStringLiteral("samples_1s"), QStringLiteral("FROZEN")), 30, kWaitMs);
    }

    // Each row reaches the server with the quality it was recorded with, an
    // unknown one as NULL, and at the offset it was recorded with.
    void qualityForwardedRowByRow()
    {
        const QString file = path(QStringLiteral("quality.db"));
        RecordingStore store(QStringLiteral("quality-store"));
        QVERIFY(store.open(file));
        const std::vector<std::optional<RowQuality>> qualities{
            RowQuality::NotConnected, RowQuality::Good, RowQuality::Held,        RowQuality::Held,
            RowQuality::Good,         std::nullopt,     RowQuality::CommFailure, RowQuality::Good};
        for (int i = 0; i < int(qualities.size()); ++i) {
            const QDateTime at = kStart.addSecs(i);
            // The last row says it was recorded at UTC: the stored offset is taken as it is.
            const std::optional<qint32> offset =
                i + 1 == int(qualities.size()) ? std::optional<qint32>(0) : std::nullopt;
            QVERIFY(recordRow(store, RecordTable::PvData, i + 1, daySerial(at.date()),
                              dayFraction(at.time()), valuesFor(i), qualities[i], offset));
        }
        Historian historian(settings(file, QStringLiteral("QUALITY")),
                            QStringLiteral("quality-fwd"));
        historian.start();
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        historian.stop();
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT string_agg(coalesce(quality::text, '-'), "
                                               "',' ORDER BY seq) FROM samples_1s WHERE station "
                                               "= 'QUALITY'")),
                 QStringLiteral("8,192,68,68,192,-,24,192"));
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT string_agg(to_char(ts AT TIME ZONE 'UTC', "
                                               "'HH24:MI:SS') || ' ' || utc_offset, ',' ORDER BY "
                                               "seq) FROM samples_1s WHERE station = 'QUALITY' "
                                               "AND ring_id IN (1, 8)")),
                 QStringLiteral("11:00:00 3600,12:00:07 0"));
        const auto rows = readStationRecords(m_cluster.url() + QStringLiteral("&station=QUALITY"),
                                             RecordTable::PvData, kStart, kStart.addSecs(5));
        QVERIFY(rows);
        QCOMPARE(rows->size(), 6);
        QCOMPARE(rows->at(2).quality, std::optional<qint16>(68));
        QCOMPARE(rows->at(5).quality, std::optional<qint16>());
        QCOMPARE(rows->at(2).utcOffset, std::optional<qint32>(3600));
    }

    // One station, one instrument: the name belongs to the first tool that
    // registers it; a second one is told so once and records locally only.
    void sameStationFromTwoTools()
    {
        const QString first = path(QStringLiteral("twin1.db"));
        const QString second = path(QStringLiteral("twin2.db"));
        RecordingStore store1(QStringLiteral("twin1-store"));
        RecordingStore store2(QStringLiteral("twin2-store"));
        QVERIFY(store1.open(first));
        QVERIFY(store2.open(second));
        QVERIFY(record(store1, 0, 40, kStart));
        QVERIFY(record(store2, 0, 40, kStart.addSecs(20), 500)); // overlaps 20 s of the first
        Historian one(settings(first, QStringLiteral("TWIN")), QStringLiteral("twin-1"));
        one.start();
        QTRY_COMPARE_WITH_TIMEOUT(one.status().state, HistorianStatus::State::Forwarding, kWaitMs);
        ForwarderSettings other = settings(second, QStringLiteral("TWIN"));
        other.machine = QStringLiteral("another-pc");
        other.host = QStringLiteral("plc9");
        other.address = 2;
        Historian two(other, QStringLiteral("twin-2"));
        QSignalSpy states(&two, &Historian::statusChanged);
        QSignalSpy events(&two, &Historian::eventWritten);
        two.start();
        QTRY_COMPARE_WITH_TIMEOUT(two.status().state, HistorianStatus::State::Refused, kWaitMs);
        const QString said = historianStatusText(two.status());
        QVERIFY2(said.contains(QStringLiteral("TWIN")) &&
                     said.contains(QStringLiteral("address 1")),
                 qPrintable(said));
        // The first tool goes on; the second asks again later and is not heard again.
        QVERIFY(record(store1, 40, 5, kStart.addSecs(40), 40));
        one.recorded();
        QTest::qWait(1500);
        QCOMPARE(two.status().state, HistorianStatus::State::Refused);
        QCOMPARE(states.size(), 2); // connecting, refused
        QCOMPARE(events.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(serverCount(QStringLiteral("samples_1s"), QStringLiteral("TWIN")),
                                  45, kWaitMs);
        QCOMPARE(serverCount(QStringLiteral("events"), QStringLiteral("TWIN")), 0);
        // The first tool's values stand.
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT v1 FROM samples_1s WHERE station = 'TWIN' "
                                               "AND ts = '%1'::timestamptz")
                                    .arg(timestampText(kStart.addSecs(25)))),
                 QString::number(valuesFor(25)[0]));
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT host FROM stations WHERE station = 'TWIN'")),
                 QSysInfo::machineHostName());
    }

    // The same instrument from the same PC, a second time (the windowed tool
    // after the recorder): its own station, taken up again.
    void sameToolAgainKeepsItsStation()
    {
        const QString file = path(QStringLiteral("again.db"));
        RecordingStore store(QStringLiteral("again-store"));
        QVERIFY(store.open(file));
        QVERIFY(record(store, 0, 5, kStart));
        for (const char *name : {"again-1", "again-2"}) {
            Historian historian(settings(file, QStringLiteral("AGAIN")), QLatin1String(name));
            historian.start();
            QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                      kWaitMs);
        }
        QCOMPARE(serverCount(QStringLiteral("samples_1s"), QStringLiteral("AGAIN")), 5);
    }

    // The owner of a station name is one instrument: the machine, the serial
    // port and the address together; a tool that differs in any of them is refused.
    void stationOwnerIsMachinePortAndAddress_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("claim");
        QTest::newRow("the owner again") << "pc-a" << 3 << 5 << int(StationClaim::Registered);
        QTest::newRow("another port") << "pc-a" << 4 << 5 << int(StationClaim::OwnedByOther);
        QTest::newRow("another address") << "pc-a" << 3 << 6 << int(StationClaim::OwnedByOther);
        QTest::newRow("another machine") << "pc-b" << 3 << 5 << int(StationClaim::OwnedByOther);
    }
    void stationOwnerIsMachinePortAndAddress()
    {
        QFETCH(QString, machine);
        QFETCH(int, port);
        QFETCH(int, address);
        QFETCH(int, claim);
        const QString station = QStringLiteral("OWNER-%1").arg(QTest::currentDataTag());
        HistorianServer server(QStringLiteral("owner"));
        QVERIFY2(server.open(parseHistorianUrl(m_cluster.url())), qPrintable(server.lastError()));
        QVERIFY2(server.ensureSchema(), qPrintable(server.lastError()));
        QCOMPARE(server.registerStation(station,
                                        {QStringLiteral("pc-a"), QStringLiteral("a"), 3, 5},
                                        QStringLiteral("9600 none")),
                 StationClaim::Registered);
        QCOMPARE(int(server.registerStation(station, {machine, QStringLiteral("b"), port, address},
                                            QStringLiteral("9600 none"))),
                 claim);
    }

    // The forwarder reads the ring's newest id from sl_void: every id of the
    // ring, its last one (65500) included, names rows to send.
    void ringUpToItsNewestIdReachesTheServer_data()
    {
        QTest::addColumn<int>("newestId");
        QTest::newRow("the first id") << 1;
        QTest::newRow("one before the last id") << kRecordRingIds - 1;
        QTest::newRow("the last id") << kRecordRingIds;
    }
    void ringUpToItsNewestIdReachesTheServer()
    {
        QFETCH(int, newestId);
        const QString station = QStringLiteral("NEWEST%1").arg(newestId);
        const QString file = path(station + QStringLiteral(".db"));
        {
            RecordingStore store(QStringLiteral("newest-store"));
            QVERIFY(store.open(file));
            std::vector<RowToRecord> rows(newestId);
            for (int i = 0; i < newestId; ++i) {
                const QDateTime at = kStart.addSecs(i);
                rows[i].date = daySerial(at.date());
                rows[i].time = dayFraction(at.time());
                rows[i].values = valuesFor(i);
            }
            QVERIFY(store.recordRows(RecordTable::PvData, 1, rows.data(), newestId));
        }
        ForwarderSettings s = settings(file, station);
        s.batchRows = 20000;
        Historian historian(s, station);
        historian.start();
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        historian.stop();
        QCOMPARE(serverCount(QStringLiteral("samples_1s"), station), qint64(newestId));
    }

    // The autumn hour recorded twice (local times without a stored offset):
    // every row arrives, the second pass an hour later in UTC.
    void repeatedAutumnHourArrivesWhole()
    {
        const QString file = path(QStringLiteral("autumn.db"));
        RecordingStore store(QStringLiteral("autumn-store"));
        QVERIFY(store.open(file));
        const QDateTime repeated(QDate(2026, 10, 25), QTime(2, 30, 0));
        for (int i = 0; i < 20; ++i) {
            const QTime at = repeated.time().addSecs(i % 10);
            QVERIFY(recordRow(store, RecordTable::PvData, i + 1, daySerial(repeated.date()),
                              dayFraction(at), valuesFor(i)));
        }
        Historian historian(settings(file, QStringLiteral("AUTUMN")), QStringLiteral("autumn-fwd"));
        historian.start();
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        historian.stop();
        QCOMPARE(serverCount(QStringLiteral("samples_1s"), QStringLiteral("AUTUMN")), 20);
        const QStringList utc =
            m_cluster
                .psql(QStringLiteral("SELECT to_char(ts AT TIME ZONE 'UTC', 'HH24:MI:SS') || ' ' "
                                     "|| ring_id FROM samples_1s WHERE station = 'AUTUMN' ORDER "
                                     "BY seq"))
                .split(QLatin1Char('\n'));
        QCOMPARE(utc.size(), 20);
        for (int i = 0; i < 20; ++i) {
            const QString expected = QStringLiteral("%1:30:%2 %3")
                                         .arg(i < 10 ? QStringLiteral("00") : QStringLiteral("01"))
                                         .arg(i % 10, 2, 10, QLatin1Char('0'))
                                         .arg(i + 1);
            QCOMPARE(utc.at(i), expected);
        }
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT string_agg(DISTINCT utc_offset::text, ',') "
                                               "FROM samples_1s WHERE station = 'AUTUMN'")),
                 QStringLiteral("3600,7200"));
        QCOMPARE(serverCount(QStringLiteral("events"), QStringLiteral("AUTUMN")), 0);
    }

    // The operator sets the clock back ten minutes: the ten minutes recorded
    // again are kept beside the first ones, in the order they were recorded.
    void clockSetBackLosesNoRow()
    {
        const QString file = path(QStringLiteral("setback.db"));
        RecordingStore store(QStringLiteral("setback-store"));
        QVERIFY(store.open(file));
        const QDateTime before = kStart.addSecs(600);
        QVERIFY(record(store, 0, 20, before));       // 12:10:00 .. 12:10:19
        QVERIFY(record(store, 20, 620, kStart, 20)); // 12:00:00 .. 12:10:19 again
        Historian historian(settings(file, QStringLiteral("SETBACK")),
                            QStringLiteral("setback-fwd"));
        historian.start();
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        historian.stop();
        QCOMPARE(serverCount(QStringLiteral("samples_1s"), QStringLiteral("SETBACK")), 640);
        QCOMPARE(serverCount(QStringLiteral("events"), QStringLiteral("SETBACK")), 0); // no note
        // Read back in the order they were recorded.
        HistorianServer server(QStringLiteral("setback-read"));
        QVERIFY(server.open(parseHistorianUrl(m_cluster.url())));
        const auto samples = server.readSamples(QStringLiteral("SETBACK"), SampleTable::Seconds,
                                                kStart, kStart.addSecs(3600));
        QVERIFY(samples);
        QCOMPARE(samples->size(), 640);
        for (int i = 0; i < 640; ++i) {
            QCOMPARE(samples->at(i).ringId, i + 1);
            QVERIFY(samples->at(i).values == valuesFor(i));
        }
        QCOMPARE(samples->at(0).ts, before);
        QCOMPARE(samples->at(20).ts, kStart);
    }

    void ringWrapWhileDownIsALostSpan()
    {
        const QString file = path(QStringLiteral("wrap.db"));
        RecordingStore store(QStringLiteral("wrap-store"));
        QVERIFY(store.open(file));
        QVERIFY(record(store, 0, 10, kStart));
        {
            Historian historian(settings(file, QStringLiteral("WRAP")), QStringLiteral("wrap-1"));
            historian.start();
            QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                      kWaitMs);
        }
        // While nothing forwards, the ring comes round past the last row sent:
        // rows 11 .. 30 of the first round are overwritten before they went.
        // (A round of the ring in seconds, not hours: no flush to disk per checkpoint.)
        QSqlQuery(store.database()).exec(QStringLiteral("PRAGMA synchronous=OFF"));
        const QDateTime later = kStart.addSecs(100);
        QVERIFY(record(store, 10, kRecordRingIds + 20, later));

        ForwarderSettings s = settings(file, QStringLiteral("WRAP"));
        s.batchRows = 5000;
        Historian historian(s, QStringLiteral("wrap-2"));
        QSignalSpy events(&historian, &Historian::eventWritten);
        historian.start();
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        QCOMPARE(serverCount(QStringLiteral("samples_1s"), QStringLiteral("WRAP")),
                 10 + kRecordRingIds);
        QVERIFY(events.size() >= 1);
        const ServerEvent event = events.first().at(1).value<ServerEvent>();
        QCOMPARE(event.kind, QStringLiteral("lost-span"));
        // From the last row sent to the oldest row the ring still holds.
        QVERIFY2(event.detail.contains(
                     kStart.addSecs(9).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                 qPrintable(event.detail));
        QVERIFY2(event.detail.contains(
                     later.addSecs(20).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                 qPrintable(event.detail));
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT count(*) FROM events WHERE station = "
                                               "'WRAP' AND kind = 'lost-span'")),
                 QStringLiteral("1")); // Lpv_wdjl, a tenth as fast, did not come round
    }

    // ---- the station's events ----
    // The local journal goes to the server once: across an outage, and when
    // the same events are sent again from a position that was lost.
    void eventsForwardedOnce()
    {
        const QString file = path(QStringLiteral("events.db"));
        RecordingStore store(QStringLiteral("events-store"));
        QVERIFY(store.open(file));
        QVERIFY(record(store, 0, 5, kStart));
        EventLog log(QStringLiteral("events-log"));
        QVERIFY(log.open(file));
        const auto at = [](int second) { return kStart.addSecs(second); };
        QVERIFY(log.appendEvent({at(0), EventKind::ToolStart, QStringLiteral("zelmar"), {}}));
        const Event live{at(1), EventKind::Link, QStringLiteral("port 1"), QStringLiteral("live"),
                         QStringLiteral("live")};
        QVERIFY(log.appendEvent(live));
        QVERIFY(log.appendEvent(
            {at(2), EventKind::Alarm, QStringLiteral("CH1"), QStringLiteral("on, \"high\" \\ 1")}));
        // The forwarder's own notes are on the server already.
        QVERIFY(log.appendEvent({at(3), EventKind::Historian, QStringLiteral("forwarder"),
                                 QStringLiteral("lost-span: …")}));
        Historian historian(settings(file, QStringLiteral("EVENTS")), QStringLiteral("events-fwd"));
        historian.start();
        QTRY_COMPARE_WITH_TIMEOUT(serverCount(QStringLiteral("events"), QStringLiteral("EVENTS")),
                                  3, kWaitMs);
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT kind || '|' || source || '|' || detail FROM "
                                               "events WHERE station = 'EVENTS' AND local_id = 3")),
                 QStringLiteral("alarm|CH1|on, \"high\" \\ 1"));
        // A link event's state code goes along; other events have none.
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT string_agg(coalesce(state, '-'), ',' ORDER "
                                               "BY local_id) FROM events WHERE station = "
                                               "'EVENTS'")),
                 QStringLiteral("-,live,-"));
        QString error;
        const std::optional<StationHistory> back =
            readStationHistory(m_cluster.url() + QStringLiteral("&station=EVENTS"),
                               RecordTable::PvData, at(1), at(1), true, &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->events, std::vector<Event>{live});
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT to_char(ts AT TIME ZONE 'UTC', "
                                               "'HH24:MI:SS') FROM events WHERE station = "
                                               "'EVENTS' AND local_id = 2")),
                 QStringLiteral("11:00:01"));

        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        QVERIFY(m_cluster.stop());
        QVERIFY(log.appendEvent(
            {at(10), EventKind::Link, QStringLiteral("port 1"), QStringLiteral("no answer")}));
        QVERIFY(log.appendEvent({at(11), EventKind::ConfigWrite, QStringLiteral("register 7"),
                                 QStringLiteral("5 -> 6")}));
        const bool noticed = QTest::qWaitFor(
            [&] { return historian.status().state == HistorianStatus::State::Unreachable; },
            kWaitMs);
        QVERIFY(m_cluster.start());
        QVERIFY(noticed);
        QTRY_COMPARE_WITH_TIMEOUT(serverCount(QStringLiteral("events"), QStringLiteral("EVENTS")),
                                  5, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        historian.stop();

        // Another forwarder of the same station's events from the start of the ring.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("events-forget"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(
                QStringLiteral("DELETE FROM forward_position WHERE ring = 'events'")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("events-forget"));
        Historian again(settings(file, QStringLiteral("EVENTS")), QStringLiteral("events-again"));
        again.start();
        QTRY_COMPARE_WITH_TIMEOUT(again.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        QCOMPARE(serverCount(QStringLiteral("events"), QStringLiteral("EVENTS")), 5);
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT string_agg(local_id::text, ',' ORDER BY "
                                               "local_id) FROM events WHERE station = 'EVENTS'")),
                 QStringLiteral("1,2,3,5,6"));
    }

    // A recording of an earlier version whose events table has no state codes
    // (no log of this version has written to it yet): its events are read for
    // sending all the same, without a code.
    void eventsOfAnEarlierVersionReadWithoutCodes()
    {
        const QString file = path(QStringLiteral("earlier-events.db"));
        RecordingStore store(QStringLiteral("earlier-events-store"));
        QVERIFY(store.open(file));
        {
            OtherProgram earlier(file);
            QVERIFY(earlier.exec(QStringLiteral(
                "CREATE TABLE events (ev_id INTEGER PRIMARY KEY, ev_date, ev_time, ev_kind TEXT, "
                "ev_source TEXT, ev_detail TEXT)")));
            QVERIFY(earlier.exec(QStringLiteral("INSERT INTO events VALUES (1, %1, 0.5, 'link', "
                                                "'port 1', '无应答')")
                                     .arg(daySerial(kStart.date()))));
        }
        ForwardSource source(QStringLiteral("earlier-events-look"));
        QVERIFY(source.open(file));
        const std::optional<QVector<RecordedEvent>> events = source.readEvents(0, 1);
        QVERIFY2(events, qPrintable(source.lastError()));
        QCOMPARE(events->size(), 1);
        QCOMPARE(events->first().detail, QStringLiteral("无应答"));
        QCOMPARE(events->first().state, QString());
    }

    // The events ring came round past the last event sent: the loss is said
    // once, also after a restart, and the ring is sent from its oldest event.
    void eventsLostToTheWrapNotedOnce()
    {
        const QString file = path(QStringLiteral("evwrap.db"));
        RecordingStore store(QStringLiteral("evwrap-store"));
        QVERIFY(store.open(file));
        QVERIFY(record(store, 0, 3, kStart));
        {
            EventLog log(QStringLiteral("evwrap-log"));
            QVERIFY(log.open(file));
            for (int i = 0; i < 5; ++i)
                QVERIFY(log.appendEvent({kStart.addSecs(i), EventKind::Alarm, QStringLiteral("CH1"),
                                         QString::number(i)}));
        }
        {
            Historian historian(settings(file, QStringLiteral("EVWRAP")),
                                QStringLiteral("evwrap-1"));
            historian.start();
            QTRY_COMPARE_WITH_TIMEOUT(
                serverCount(QStringLiteral("events"), QStringLiteral("EVWRAP")), 5, kWaitMs);
        }
        // A whole round of the ring and ten more while nothing forwarded.
        {
            QSqlQuery query(store.database());
            QVERIFY(query.exec(QStringLiteral("BEGIN")));
            query.prepare(QStringLiteral("INSERT OR REPLACE INTO events (ev_id, ev_date, ev_time, "
                                         "ev_kind, ev_source, ev_detail) VALUES (?, ?, ?, 'alarm', "
                                         "'CH2', ?)"));
            const QDateTime later = kStart.addSecs(3600);
            for (int i = 0; i < EventLog::kEventRingIds + 10; ++i) {
                const QDateTime when = later.addSecs(i);
                query.addBindValue(i % EventLog::kEventRingIds + 1);
                query.addBindValue(daySerial(when.date()));
                query.addBindValue(dayFraction(when.time()));
                query.addBindValue(QString::number(i));
                QVERIFY(query.exec());
            }
            QVERIFY(query.exec(QStringLiteral("UPDATE events_void SET newest_event = 10")));
            QVERIFY(query.exec(QStringLiteral("COMMIT")));
        }
        for (const char *name : {"evwrap-2", "evwrap-3"}) {
            Historian historian(settings(file, QStringLiteral("EVWRAP")), QLatin1String(name));
            historian.start();
            QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                      kWaitMs);
        }
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT count(*) FROM events WHERE station = "
                                               "'EVWRAP' AND kind = 'lost-span'")),
                 QStringLiteral("1"));
        QVERIFY(m_cluster
                    .psql(QStringLiteral("SELECT detail FROM events WHERE station = 'EVWRAP' AND "
                                         "kind = 'lost-span'"))
                    .startsWith(QStringLiteral("events rows recorded after")));
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT count(*) FROM events WHERE station = "
                                               "'EVWRAP' AND kind = 'alarm'")),
                 QString::number(5 + EventLog::kEventRingIds));
    }

    // ---- engineering values on the server ----
    // Rows before and after a change of CH1's decimal point (1, then 2 from
    // kStart + 5 s: the row at that very second is the first of the new
    // one), CH2 raw until its first entry, CH3 never scaled, CH4 with four
    // places and no unit named: the server's view says what the local CSV
    // says for the same rows, and the station exported from the server is
    // byte for byte the local export.
    void engineeringViewMatchesTheLocalCsv()
    {
        const QString file = path(QStringLiteral("eng.db"));
        RecordingStore store(QStringLiteral("eng-store"));
        QVERIFY(store.open(file));
        QVERIFY(recordWhole(store, 10, kStart));
        QVERIFY(
            writeScaling(file, {scalingEntry(kStart.addSecs(-60), 3, 20, 4, QString()),
                                scalingEntry(kStart, 0, 0, 1, QStringLiteral("°C")),
                                scalingEntry(kStart.addSecs(3), 1, 17, 1, QStringLiteral("MPa")),
                                scalingEntry(kStart.addSecs(5), 0, 0, 2, QStringLiteral("°C"))}));
        {
            Historian historian(settings(file, QStringLiteral("ENG")), QStringLiteral("eng-fwd"));
            historian.start();
            QTRY_COMPARE_WITH_TIMEOUT(
                serverCount(QStringLiteral("samples_1s"), QStringLiteral("ENG")), 10, kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                      kWaitMs);
        }
        QCOMPARE(serverCount(QStringLiteral("channel_scaling"), QStringLiteral("ENG")), 4);
        const auto viewRows = [this](const QString &view) {
            return m_cluster
                .psql(QStringLiteral("SELECT string_agg(concat_ws(' ', ch1, coalesce(ch1_unit, "
                                     "'-'), ch2, coalesce(ch2_unit, '-'), ch3, coalesce(ch3_unit, "
                                     "'-'), ch4, coalesce(ch4_unit, '-'), da), ';' ORDER BY seq) "
                                     "FROM %1 WHERE station = 'ENG'")
                          .arg(view))
                .split(QLatin1Char(';'));
        };
        const QStringList seconds = viewRows(QStringLiteral("samples_1s_eng"));
        QCOMPARE(seconds.size(), 10);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(seconds.at(i),
                     QStringLiteral("%1 °C %2 7 - 0.0100 - 50")
                         .arg(i < 5 ? QStringLiteral("251.5") : QStringLiteral("25.15"),
                              i < 3 ? QStringLiteral("-5 -") : QStringLiteral("-0.5 MPa")));
        QCOMPARE(viewRows(QStringLiteral("samples_10s_eng")),
                 QStringList{QStringLiteral("251.5 °C -5 - 7 - 0.0100 - 50")});

        // The local export of the same rows, and the station's from the server.
        const double from = serialOf(kStart.addSecs(-1));
        const double to = serialOf(kStart.addSecs(20));
        RingReader reader(QStringLiteral("eng-reader"));
        QCOMPARE(reader.open(file), RingReader::OpenResult::Opened);
        const History::RangeExport local = History::exportRange(
            reader, from, to, RecordTable::PvData, path(QStringLiteral("eng-local.csv")));
        reader.close();
        QCOMPARE(local.fault, History::RangeFault::None);
        const QString source = m_cluster.url() + QStringLiteral("&station=ENG");
        const History::RangeExport station = History::exportStation(
            source, from, to, RecordTable::PvData, path(QStringLiteral("eng-station.csv")));
        QCOMPARE(station.fault, History::RangeFault::None);
        const QByteArray csv = fileBytes(path(QStringLiteral("eng-local.csv")));
        QCOMPARE(fileBytes(path(QStringLiteral("eng-station.csv"))), csv);
        const QStringList lines =
            QString::fromUtf8(csv).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 11);
        QVERIFY2(lines.at(0).contains(QStringLiteral("通道一 (°C),通道二 (MPa),通道三,通道四,")),
                 qPrintable(lines.at(0)));
        for (int i = 0; i < 10; ++i) {
            const QStringList csvFields = lines.at(1 + i).split(QLatin1Char(','));
            const QStringList viewFields = seconds.at(i).split(QLatin1Char(' '));
            for (int ch = 0; ch < kScaledChannels; ++ch)
                QCOMPARE(viewFields.at(2 * ch), csvFields.at(1 + ch));
        }

        // --raw from the server: the integers, as the local raw export.
        const History::RangeExport raw = History::exportStation(
            source, from, to, RecordTable::PvData, path(QStringLiteral("eng-raw.csv")), {},
            History::CsvValues::Raw);
        QCOMPARE(raw.fault, History::RangeFault::None);
        const QStringList rawLines =
            QString::fromUtf8(fileBytes(path(QStringLiteral("eng-raw.csv"))))
                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(rawLines.at(0), History::csvHeader());
        QVERIFY2(rawLines.at(6).contains(QStringLiteral(",2515,-5,7,100,50,")),
                 qPrintable(rawLines.at(6)));
    }

    // A station whose recording holds no scaling (a file of an earlier
    // version): its rows are forwarded as before, the view gives them as
    // recorded with no unit, and its export is the raw one.
    void stationWithoutScalingReadsRaw()
    {
        const QString file = path(QStringLiteral("noscale.db"));
        RecordingStore store(QStringLiteral("noscale-store"));
        QVERIFY(store.open(file));
        QVERIFY(recordWhole(store, 3, kStart));
        {
            Historian historian(settings(file, QStringLiteral("NOSCALE")),
                                QStringLiteral("noscale-fwd"));
            historian.start();
            QTRY_COMPARE_WITH_TIMEOUT(
                serverCount(QStringLiteral("samples_1s"), QStringLiteral("NOSCALE")), 3, kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                      kWaitMs);
        }
        QCOMPARE(serverCount(QStringLiteral("channel_scaling"), QStringLiteral("NOSCALE")), 0);
        QCOMPARE(m_cluster.psql(QStringLiteral(
                     "SELECT string_agg(concat_ws(' ', ch1, ch2, ch3, ch4, count_units), ';') FROM "
                     "(SELECT ch1, ch2, ch3, ch4, num_nonnulls(ch1_unit, ch2_unit, ch3_unit, "
                     "ch4_unit) AS count_units FROM samples_1s_eng WHERE station = 'NOSCALE' "
                     "ORDER BY seq) r")),
                 QStringLiteral("2515 -5 7 100 0;2515 -5 7 100 0;2515 -5 7 100 0"));
        const History::RangeExport station = History::exportStation(
            m_cluster.url() + QStringLiteral("&station=NOSCALE"), serialOf(kStart),
            serialOf(kStart.addSecs(5)), RecordTable::PvData, path(QStringLiteral("noscale.csv")));
        QCOMPARE(station.fault, History::RangeFault::None);
        QVERIFY(fileBytes(path(QStringLiteral("noscale.csv"))).startsWith(History::csvFileHead()));
    }

    // A server of version 2 (the samples, events and stations of now, no
    // scaling): upgraded in one short transaction that rewrites no row (each
    // keeps its version stamp xmin and place ctid), its rows then read raw in
    // the views. A login that may write rows but not create tables leaves it
    // exactly as it was and is refused.
    void upgradeFromVersion2_data()
    {
        QTest::addColumn<bool>("owner");
        QTest::newRow("the tables' owner") << true;
        QTest::newRow("a login that may only write rows") << false;
    }
    void upgradeFromVersion2()
    {
        QFETCH(bool, owner);
        const QString db = owner ? QStringLiteral("versiontwo") : QStringLiteral("versiontwoclerk");
        m_cluster.psql(QStringLiteral("CREATE DATABASE %1").arg(db), QStringLiteral("postgres"));
        QString url = m_cluster.url(QLatin1String(PgCluster::kPassword), db);
        {
            HistorianServer made(QStringLiteral("%1-made").arg(db));
            QVERIFY(made.open(parseHistorianUrl(url)));
            QVERIFY2(made.ensureSchema(), qPrintable(made.lastError()));
        }
        // What version 2 made: all of it but the scaling and its views.
        m_cluster.psql(
            QStringLiteral("DROP VIEW samples_1s_eng, samples_10s_eng; DROP TABLE channel_scaling; "
                           "UPDATE zelmar_schema SET version = 2; INSERT INTO samples_1s (station, "
                           "ts, ring_id, quality, utc_offset, v1, v2, v3, v4, v5) VALUES ('TWO', "
                           "'2026-03-14 12:00:00+01', 1, 192, 3600, 2515, -5, 7, 100, 50), ('TWO', "
                           "'2026-03-14 12:00:01+01', 2, 192, 3600, 2516, -5, 7, 100, 50)"),
            db);
        const QString rowsSql = QStringLiteral("SELECT string_agg(xmin || ' ' || ctid || ' ' || "
                                               "v1, ';' ORDER BY seq) FROM samples_1s");
        const QString rowsBefore = m_cluster.psql(rowsSql, db);
        // The keys stay the indexes they are: version 2's tables need no upgrade of their own.
        const QString keysSql = QStringLiteral(
            "SELECT string_agg(indexrelid::text, ' ' ORDER BY indexrelid) FROM pg_index WHERE "
            "indrelid IN ('samples_1s'::regclass, 'samples_10s'::regclass, 'events'::regclass)");
        const QString keysBefore = m_cluster.psql(keysSql, db);
        const QString columnsBefore = allColumns(db);
        if (!owner) {
            m_cluster.psql(QStringLiteral("CREATE ROLE twowriter LOGIN PASSWORD 'two-pw'"),
                           QStringLiteral("postgres"));
            m_cluster.psql(QStringLiteral("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA "
                                          "public TO twowriter; GRANT USAGE ON ALL SEQUENCES IN "
                                          "SCHEMA public TO twowriter"),
                           db);
            url.replace(QStringLiteral("zelmar:zelmar-test@"), QStringLiteral("twowriter:two-pw@"));
        }
        HistorianServer server(QStringLiteral("%1-upgrade").arg(db));
        QVERIFY(server.open(parseHistorianUrl(url)));
        QCOMPARE(server.ensureSchema(), owner);
        server.close();
        QCOMPARE(m_cluster.psql(rowsSql, db), rowsBefore);
        QCOMPARE(m_cluster.psql(keysSql, db), keysBefore);
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT version FROM zelmar_schema"), db),
                 owner ? QStringLiteral("3") : QStringLiteral("2"));
        if (!owner) {
            QVERIFY(server.refused());
            QVERIFY2(server.lastError().contains(QStringLiteral("cannot upgrade")) &&
                         server.lastError().contains(QStringLiteral("left unchanged")),
                     qPrintable(server.lastError()));
            QCOMPARE(allColumns(db), columnsBefore);
            QCOMPARE(
                m_cluster.psql(QStringLiteral("SELECT to_regclass('channel_scaling') IS NULL"), db),
                QStringLiteral("t"));
            return;
        }
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT string_agg(concat_ws(' ', ch1, "
                                               "coalesce(ch1_unit, '-'), quality), ';' ORDER BY "
                                               "seq) FROM samples_1s_eng"),
                                db),
                 QStringLiteral("2515 - 192;2516 - 192"));
        QCOMPARE(primaryKey(QStringLiteral("channel_scaling"), db),
                 QStringLiteral("station,channel,since"));
    }

    // Whatever a unit's text holds, it reaches the server's table as it is
    // and breaks no statement (quotes, the array literal's own characters,
    // the word NULL); a reader takes only a text the tool itself accepts.
    void unitTextNeverBreaksTheSql_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::newRow("single quote") << QStringLiteral("m'3");
        QTest::newRow("double quote") << QStringLiteral("\"inch\"");
        QTest::newRow("backslash") << QStringLiteral("a\\b\\");
        QTest::newRow("statement") << QStringLiteral("'); DROP TABLE samples_1s; --");
        QTest::newRow("array literal") << QStringLiteral("{a,b}");
        QTest::newRow("the word NULL") << QStringLiteral("NULL");
        QTest::newRow("200 characters") << QString(200, QChar(0x6c34));
    }
    void unitTextNeverBreaksTheSql()
    {
        QFETCH(QString, unit);
        const QString station = QStringLiteral("QUOTE-%1").arg(QTest::currentDataTag());
        HistorianServer server(QStringLiteral("quote"));
        QVERIFY(server.open(parseHistorianUrl(m_cluster.url())));
        QVERIFY2(server.ensureSchema(), qPrintable(server.lastError()));
        QVERIFY2(server.insertScaling(station, {scalingEntry(kStart, 0, 20, 1, unit)}),
                 qPrintable(server.lastError()));
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT unit FROM channel_scaling WHERE station = "
                                               "$q$%1$q$")
                                    .arg(station)),
                 unit);
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT to_regclass('samples_1s') IS NOT NULL")),
                 QStringLiteral("t"));
        const auto entries = server.readScaling(station);
        QVERIFY2(entries && entries->size() == 1, qPrintable(server.lastError()));
        const UnitTextCheck accepted = checkUnitText(unit);
        QCOMPARE(entries->front().scaling.unit, accepted.accepted ? accepted.unit : QString());
        QCOMPARE(entries->front().scaling.decimals, 1);
    }

    // The scaling entries are stored and forwarded: an entry waits while the
    // server is down and goes when it is back, a damaged one is passed over,
    // and the position kept in the recording database lets a restart send
    // nothing again (entries deleted on the server stay deleted).
    void scalingEntriesForwardedOnce()
    {
        const QString file = path(QStringLiteral("scalewait.db"));
        RecordingStore store(QStringLiteral("scalewait-store"));
        QVERIFY(store.open(file));
        QVERIFY(recordWhole(store, 5, kStart));
        QVERIFY(writeScaling(file, {scalingEntry(kStart, 0, 0, 1, QStringLiteral("°C"))},
                             QStringLiteral("INSERT INTO channel_scaling (s_date, s_time, "
                                            "utc_offset, channel, input_type, decimals) VALUES "
                                            "(46095, 0.5, 3600, 2, 0, 9)")));
        const QString station = QStringLiteral("SCALEWAIT");
        const auto position = [&]() {
            ForwardSource source(QStringLiteral("scalewait-look"));
            if (!source.open(file))
                return -1;
            const auto at = source.readPosition(parseHistorianUrl(m_cluster.url()).address() +
                                                    QLatin1Char('#') + station,
                                                QLatin1String(kScalingPositionName));
            return at ? at->id : -1;
        };
        {
            Historian historian(settings(file, station), QStringLiteral("scalewait-1"));
            historian.start();
            QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                      kWaitMs);
            QCOMPARE(serverCount(QStringLiteral("channel_scaling"), station), 1);
            QCOMPARE(position(), 2); // past the damaged entry
            QVERIFY(m_cluster.stop());
            QVERIFY(writeScaling(file,
                                 {scalingEntry(kStart.addSecs(3), 0, 0, 2, QStringLiteral("°C"))}));
            QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Unreachable,
                                      kWaitMs);
            QTest::qWait(600);
            QCOMPARE(position(), 2);
            QVERIFY(m_cluster.start());
            QTRY_COMPARE_WITH_TIMEOUT(serverCount(QStringLiteral("channel_scaling"), station), 2,
                                      kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(position(), 3, kWaitMs);
        }
        QCOMPARE(m_cluster.psql(QStringLiteral("SELECT string_agg(ch1::text, ' ' ORDER BY seq) "
                                               "FROM samples_1s_eng WHERE station = 'SCALEWAIT'")),
                 QStringLiteral("251.5 251.5 251.5 25.15 25.15"));
        m_cluster.psql(QStringLiteral("DELETE FROM channel_scaling WHERE station = 'SCALEWAIT'"));
        Historian again(settings(file, station), QStringLiteral("scalewait-2"));
        again.start();
        QTRY_COMPARE_WITH_TIMEOUT(again.status().state, HistorianStatus::State::Forwarding,
                                  kWaitMs);
        QTest::qWait(300);
        QCOMPARE(serverCount(QStringLiteral("channel_scaling"), station), 0);
        again.stop();

        // The entries the position names are gone (the table written anew, as
        // in another file at the path): the ids come again at other instants,
        // and all of them are sent from the first.
        QVERIFY(writeScaling(file, {}, QStringLiteral("DELETE FROM channel_scaling")));
        QVERIFY(
            writeScaling(file, {scalingEntry(kStart.addSecs(1), 0, 0, 3, QStringLiteral("°C")),
                                scalingEntry(kStart.addSecs(2), 0, 0, 4, QStringLiteral("°C")),
                                scalingEntry(kStart.addSecs(4), 0, 0, 0, QStringLiteral("°C"))}));
        Historian third(settings(file, station), QStringLiteral("scalewait-3"));
        third.start();
        QTRY_COMPARE_WITH_TIMEOUT(serverCount(QStringLiteral("channel_scaling"), station), 3,
                                  kWaitMs);
    }

    // ---- reading a station back ----
    // Offsets of instants read in recording order, each row "UTC seconds
    // after 2026-10-24 00:00:00Z (the day before the autumn change, at
    // 01:00:00Z on the 25th) -> expected offset", in Europe/Berlin.
    void localOffsetsAtTheChangesOfTheClocks_data()
    {
        QTest::addColumn<QList<qint64>>("instants");
        QTest::addColumn<QList<int>>("offsets");
        constexpr qint64 change = 25 * 3600; // 2026-10-25 01:00:00Z
        QTest::newRow("autumn, from the day before")
            << QList<qint64>{12 * 3600, change - 1, change, change + 1}
            << QList<int>{7200, 7200, 3600, 3600};
        QTest::newRow("autumn, the day's span ending on the change's second")
            << QList<qint64>{change - 86400, change - 1, change} << QList<int>{7200, 7200, 3600};
        QTest::newRow("autumn, the day's span ending a second before it")
            << QList<qint64>{change - 86401, change - 1, change} << QList<int>{7200, 7200, 3600};
        QTest::newRow("a clock set back across the change")
            << QList<qint64>{change + 10, change - 1, change} << QList<int>{3600, 7200, 3600};
        // 2026-03-29 01:00:00Z, 155 days before the autumn change.
        constexpr qint64 spring = change - 210 * 86400;
        QTest::newRow("spring") << QList<qint64>{spring - 3600, spring - 1, spring, spring + 60}
                                << QList<int>{3600, 3600, 7200, 7200};
    }
    void localOffsetsAtTheChangesOfTheClocks()
    {
        QFETCH(QList<qint64>, instants);
        QFETCH(QList<int>, offsets);
        const qint64 dayBefore =
            QDateTime(QDate(2026, 10, 24), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        LocalOffsets local;
        for (int i = 0; i < instants.size(); ++i)
            QCOMPARE(local.at(dayBefore + instants.at(i)), offsets.at(i));
    }

    // Rows recorded across the autumn change read back with the local time
    // and offset each was recorded at.
    void readsAStationAcrossTheAutumnChange()
    {
        const QString file = path(QStringLiteral("change.db"));
        RecordingStore store(QStringLiteral("change-store"));
        QVERIFY(store.open(file));
        const QDateTime change(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC);
        for (int i = 0; i < 4; ++i) {
            const QDateTime local = change.addSecs(i - 2).toLocalTime();
            QVERIFY(recordRow(store, RecordTable::PvData, i + 1, daySerial(local.date()),
                              dayFraction(local.time()), valuesFor(i), std::nullopt,
                              local.offsetFromUtc()));
        }
        {
            Historian historian(settings(file, QStringLiteral("CHANGE")),
                                QStringLiteral("change-fwd"));
            historian.start();
            QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                      kWaitMs);
        }
        QStringList read;
        QString error;
        QVERIFY2(readStationRecords(
                     m_cluster.url() + QStringLiteral("&station=CHANGE"), RecordTable::PvData,
                     change.addSecs(-3600), change.addSecs(3600),
                     [&read](const StationRecord &record) {
                         read << QStringLiteral("%1 %2 %3")
                                     .arg(dateFromSerial(record.date).toString(Qt::ISODate),
                                          timeFromFraction(record.time).toString(Qt::ISODate))
                                     .arg(record.utcOffset.value_or(-1));
                         return true;
                     },
                     nullptr, &error),
                 qPrintable(error));
        QCOMPARE(read, (QStringList{"2026-10-25 02:59:58 7200", "2026-10-25 02:59:59 7200",
                                    "2026-10-25 02:00:00 3600", "2026-10-25 02:00:01 3600"}));
    }

    void readsAStationBack()
    {
        const QString file = path(QStringLiteral("back.db"));
        RecordingStore store(QStringLiteral("back-store"));
        QVERIFY(store.open(file));
        QVERIFY(record(store, 0, 40, kStart));
        {
            Historian historian(settings(file, QStringLiteral("BACK")), QStringLiteral("back-fwd"));
            historian.start();
            QTRY_COMPARE_WITH_TIMEOUT(historian.status().state, HistorianStatus::State::Forwarding,
                                      kWaitMs);
        }
        const QString source = m_cluster.url() + QStringLiteral("&station=BACK");
        QVERIFY(isHistorianSource(source));
        QVERIFY(!isHistorianSource(file));
        QString error;
        const auto rows = readStationRecords(source, RecordTable::PvData, kStart.addSecs(5),
                                             kStart.addSecs(14), &error);
        QVERIFY2(rows, qPrintable(error));
        QCOMPARE(rows->size(), 10); // both ends included
        for (int i = 0; i < rows->size(); ++i) {
            const QDateTime at = kStart.addSecs(5 + i);
            QCOMPARE(rows->at(i).date, daySerial(at.date()));
            QCOMPARE(rows->at(i).time, dayFraction(at.time()));
            QVERIFY(rows->at(i).values == valuesFor(5 + i));
        }
        const auto tens =
            readStationRecords(source, RecordTable::LpvWdjl, kStart, kStart.addSecs(3600), &error);
        QVERIFY(tens);
        QCOMPARE(tens->size(), 4);

        const auto unknown = readStationRecords(m_cluster.url() + QStringLiteral("&station=NONE"),
                                                RecordTable::PvData, kStart, kStart.addSecs(60));
        QVERIFY(unknown && unknown->isEmpty());
        QVERIFY(!readStationRecords(m_cluster.url(), RecordTable::PvData, kStart, kStart, &error));
        QVERIFY(error.contains(QStringLiteral("station")));
        QVERIFY(!readStationRecords(m_cluster.url(QStringLiteral("wrong")) +
                                        QStringLiteral("&station=BACK"),
                                    RecordTable::PvData, kStart, kStart, &error));
        QVERIFY(error.contains(QStringLiteral("password")));
    }
};

QTEST_GUILESS_MAIN(TestHistorian)
#include "tst_historian.moc"
