#pragma once

// Waits on the store's worker in tests: the store answers on a queued
// signal, never at once.

#include "store/Store.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace mapvale::test {

// The page of the history the filter asks for, once the worker answers
// (everything queued before it is written by then).
inline QList<HistoryEvent> readHistory(Store& store, const HistoryFilter& filter) {
    QList<HistoryEvent> found;
    bool answered = false;
    const quint64 asked = store.requestHistory(filter);
    const QMetaObject::Connection connection = QObject::connect(
        &store, &Store::historyRead,
        [&found, &answered, asked](quint64 request, const QList<HistoryEvent>& events) {
            if (request != asked)
                return;
            found = events;
            answered = true;
        });
    EXPECT_TRUE(QTest::qWaitFor([&answered] { return answered; }, 10000));
    QObject::disconnect(connection);
    return found;
}

inline QList<HistoryEvent> readHistory(Store& store, const QString& unit, int limit = 100000) {
    HistoryFilter filter;
    filter.unit = unit;
    filter.limit = limit;
    return readHistory(store, filter);
}

// Waits until the worker has done everything asked of it so far.
inline void settle(Store& store) {
    HistoryFilter nothing;
    nothing.limit = 1;
    readHistory(store, nothing);
}

// What a second connection reads from the database file: only what was
// committed. The units of the emergencies still open (or, with
// acknowledged set, of those acknowledged).
inline QStringList committedOpenEmergencies(const QString& dataDir, bool acknowledged = false) {
    QStringList units;
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dataDir + QStringLiteral("/") + Store::fileName());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT unit FROM emergencies WHERE acknowledged IS "
                                          "%1NULL ORDER BY raised")
                               .arg(acknowledged ? QStringLiteral("NOT ") : QString())))
                while (query.next())
                    units << query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return units;
}

} // namespace mapvale::test
