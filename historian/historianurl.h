#pragma once

#include <QPair>
#include <QString>
#include <QVector>
#include <QtGlobal>

// Where the historian is and how to log in, read by libpq's own parser from
// either form it knows:
//   postgresql://user:password@host:port/dbname?sslmode=require&station=NAME
//   host=db.plant port=5432 dbname=hist user=op sslmode=require station=NAME
// `station` is ours; every other parameter is libpq's.
struct HistorianTarget {
    QString user;
    QString password; // empty: libpq's password file or $PGPASSWORD supplies it
    QString host;     // a host name or address, or a Unix socket folder
    int port = 5432;  // also names the Unix socket in that folder
    QString database;
    QString station; // empty when not given
    // libpq's further connection parameters as written (sslmode, sslrootcert,
    // connect_timeout, application_name, passfile, ...).
    QVector<QPair<QString, QString>> parameters;
    QString error; // why the text is not usable, its password masked; empty when it is

    bool isValid() const { return error.isEmpty(); }
    // The server and database without the password, for positions and log lines.
    QString address() const;
    // The further parameters as Qt's PostgreSQL driver takes them (key='value' ...).
    QString connectOptions() const;
};

// Parses a historian address. A text that is neither a postgresql:// (or
// postgres://) address nor key=value pairs, that libpq cannot read, that names
// a parameter libpq does not know, lacks a host or database, or has a port
// outside 1..65535 gives a target whose error says so in one line, naming the
// address with its password masked.
HistorianTarget parseHistorianUrl(const QString &text);

// Whether `text` is a historian address rather than a file path: it starts
// with postgresql:// or postgres://, or it is key=value pairs and no such file exists.
bool isHistorianAddress(const QString &text);

// `text` with every password in it replaced by "****" (the user info of an
// address, a password= parameter), for messages and log lines.
QString maskedHistorianAddress(const QString &text);

// `address` naming `station` as well, in the address's own form.
QString addressWithStation(const QString &address, const QString &station);

// The station name: `configured` ($ZELMAR_STATION) when not blank, otherwise
// the host name and the serial port number ("plc7-port1"). Blanks around the
// name are dropped.
QString stationName(const QString &configured, const QString &hostName, int serialPort);

// The station of one of several instruments on one line: "NAME-a<address>".
QString addressStation(const QString &station, int address);
