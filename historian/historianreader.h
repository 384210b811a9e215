#pragma once

#include "events.h"
#include "historianserver.h"
#include "history.h"
#include "store.h"

#include <QDateTime>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>
#include <vector>

// Whether a database given on the command line (--db) or chosen in a window
// names the historian (postgresql://…?station=NAME) rather than a local file.
bool isHistorianSource(const QString &source);

// One row of a station as read back: its date and time in this machine's time
// zone (the instant the server holds, which a repeated hour cannot blur), the
// values, and the quality the row was recorded with.
struct StationRecord {
    double date = 0; // day serial
    double time = 0; // fraction of a day
    std::array<float, kRecordedValueCount> values{};
    std::optional<qint16> quality;   // empty: recorded before quality was kept
    std::optional<qint32> utcOffset; // the offset of `date` and `time` from UTC
};

// This machine's offset from UTC at instants read in recording order, asked of
// the time zone about twice a day instead of once a row: an offset found at one
// instant and again a day later holds for the whole day between (the clocks
// change at most once within a day); where the two differ, the second of the
// change is found by halving the day. A read of a day of seconds converts its
// 86400 instants with a handful of asks.
class LocalOffsets
{
public:
    // Seconds east of UTC of this machine's local time at `utcSeconds`, as
    // QDateTime::toLocalTime() gives it.
    qint32 at(qint64 utcSeconds);

private:
    // The span whose offset is known: m_from .. m_to, both included.
    qint64 m_from = 1;
    qint64 m_to = 0;
    qint32 m_offset = 0;
};

// A station's rows of a range and, when asked for, its events.
struct StationHistory {
    QVector<StationRecord> records; // in the order they were recorded
    // The station's events of the range, oldest first, after its last link
    // event before the range (for a span that began before it).
    std::vector<Event> events;
    // The station's scaling entries, all of them (ScalingTimeline): its rows
    // in engineering values; none from a server without them (raw).
    QVector<ScalingEntry> scaling;
};

// The rows of one station from the historian, `source` being
// postgresql://user:password@host:port/dbname?station=NAME: the samples_1s rows
// (table PvData) or samples_10s rows (LpvWdjl) from `from` to `to`, both
// included, and with `withEvents` its events of the same range. nullopt,
// with a one-line reason in `error`, when the address is unusable, names no
// station, or the server cannot be reached or read. Waits for the network: a
// window calls it off its own thread.
std::optional<StationHistory> readStationHistory(const QString &source, RecordTable table,
                                                 const QDateTime &from, const QDateTime &to,
                                                 bool withEvents, QString *error = nullptr);

// The rows alone (readStationHistory without events).
std::optional<QVector<StationRecord>> readStationRecords(const QString &source, RecordTable table,
                                                         const QDateTime &from, const QDateTime &to,
                                                         QString *error = nullptr);

// Takes one row of a reading; false when it wants no more.
using StationRecordSink = std::function<bool(const StationRecord &)>;

// The rows of readStationRecords handed to `each` one by one as the server
// sends them, for a reader that writes each row while the server reads the
// next; the station's scaling entries are put in `scaling` (when given) before
// the first row. False, with the reason in `error`, as readStationHistory
// fails; the rows before a failure were given.
bool readStationRecords(const QString &source, RecordTable table, const QDateTime &from,
                        const QDateTime &to, const StationRecordSink &each,
                        QVector<ScalingEntry> *scaling = nullptr, QString *error = nullptr);

// A server event as the station's journal held it: its kind by name (a kind
// this build does not know, or a note of the forwarder's own, as a historian
// event naming it), at this machine's local time in whole seconds with its
// offset from UTC.
Event localEventOf(const ServerEvent &event);
