#pragma once

// The store's tests on both of its engines: a SQLite file in the test's
// folder, and a database of the test's own on the tests' PostgreSQL server.

#include "store/SqlDialect.h"
#include "store/Store.h"
#include "support/PostgresServer.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace mapvale::test {

enum class StoreEngine { SQLite, PostgreSQL };

inline std::string storeEngineName(const ::testing::TestParamInfo<StoreEngine>& info) {
    return info.param == StoreEngine::SQLite ? "SQLite" : "PostgreSQL";
}

// Where one test keeps its store: the data folder for SQLite, a new
// database for PostgreSQL (made when the place is made; every store the
// test opens there sees the same one).
class StorePlace {
public:
    StorePlace(StoreEngine engine, QString folder) : m_engine(engine), m_folder(std::move(folder)) {
        if (engine != StoreEngine::PostgreSQL)
            return;
        m_server = PostgresServer::shared();
        if (!m_server)
            return;
        const QString database = m_server->createDatabase();
        EXPECT_FALSE(database.isEmpty()) << m_server->error().toStdString();
        QString why;
        if (const auto location = parseDatabaseUrl(m_server->url(database), &why))
            m_location = *location;
        EXPECT_TRUE(m_location.isSet()) << why.toStdString();
    }

    StoreEngine engine() const { return m_engine; }
    bool isPostgres() const { return m_engine == StoreEngine::PostgreSQL; }
    // False when the place could not be made (the test has failed already).
    bool ready() const { return !isPostgres() || m_location.isSet(); }
    const StoreLocation& location() const { return m_location; }
    PostgresServer* server() const { return m_server; }

    bool open(Store& store) const {
        if (!isPostgres())
            return store.open(m_folder);
        return m_location.isSet() && store.openDatabase(m_location);
    }

private:
    StoreEngine m_engine;
    QString m_folder;
    PostgresServer* m_server = nullptr;
    StoreLocation m_location;
};

} // namespace mapvale::test
