#pragma once

#include "history.h"
#include "store.h"

#include <QDateTime>
#include <QString>
#include <QVector>

#include <optional>

// Whether a database given on the command line (--db) or chosen in a window
// names the historian (postgresql://…?station=NAME) rather than a local file.
bool isHistorianSource(const QString &source);

// The rows of one station from the historian, `source` being
// postgresql://user:password@host:port/dbname?station=NAME: the samples_1s rows
// (table PvData) or samples_10s rows (LpvWdjl) from `from` to `to`, both
// included, in time order, with their dates and times in this machine's time
// zone. nullopt, with a one-line reason in `error`, when the address is
// unusable, names no station, or the server cannot be reached or read. Waits
// for the network: a window calls it off its own thread.
std::optional<QVector<PvRecord>> readStationRecords(const QString &source, RecordTable table,
                                                    const QDateTime &from, const QDateTime &to,
                                                    QString *error = nullptr);
