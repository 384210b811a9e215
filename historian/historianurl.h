#pragma once

#include <QString>
#include <QtGlobal>

// Where the historian is and how to log in: the parts of
// postgresql://user:password@host:port/dbname[?host=/socket/folder&station=NAME].
struct HistorianTarget {
    QString user;
    QString password;
    QString host;    // a host name or address, or a Unix socket folder (from ?host=)
    int port = 5432; // also names the Unix socket in that folder
    QString database;
    QString station; // from ?station=, empty when not given
    QString error;   // why the text is not usable; empty when it is

    bool isValid() const { return error.isEmpty(); }
    // The server and database without the password, for positions and log lines.
    QString address() const;
};

// Parses a historian address. A text that is not postgresql:// (or
// postgres://), lacks a host or database, or has a port outside 1..65535
// gives a target whose error() says so in one line.
HistorianTarget parseHistorianUrl(const QString &text);

// The station name: `configured` ($ZELMAR_STATION) when not blank, otherwise
// the host name and the serial port number ("plc7-port1"). Blanks around the
// name are dropped.
QString stationName(const QString &configured, const QString &hostName, int serialPort);

// The station of one of several instruments on one line: "NAME-a<address>".
QString addressStation(const QString &station, int address);
