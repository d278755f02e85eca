#!/usr/bin/env python3
"""Writes mapvale-v2.db: a database of schema version 2 as a console of that
version left it (the typed columns of version 2, a report's instant, class,
type and inputs still in its details), for the upgrade test. Run from this
folder; the file is committed, this is how it was made."""
import json
import os
import sqlite3

SCHEMA = """
CREATE TABLE schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version VALUES (2);
CREATE TABLE vehicles ( id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', terminal TEXT NOT NULL DEFAULT '', icon TEXT NOT NULL DEFAULT '', type TEXT NOT NULL DEFAULT '', grp TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '', first_heard INTEGER, last_heard INTEGER, last_location TEXT NOT NULL DEFAULT '', last_inputs TEXT, last_status TEXT NOT NULL DEFAULT '', last_row TEXT NOT NULL DEFAULT '');
CREATE TABLE events ( id INTEGER PRIMARY KEY, time INTEGER NOT NULL, unit TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL, details TEXT NOT NULL DEFAULT '{}');
CREATE INDEX events_unit_time ON events (unit, time);
CREATE INDEX events_time ON events (time);
CREATE TABLE emergencies ( unit TEXT NOT NULL, raised INTEGER NOT NULL, acknowledged INTEGER, PRIMARY KEY (unit, raised));
ALTER TABLE events ADD COLUMN lat REAL;
ALTER TABLE events ADD COLUMN lon REAL;
ALTER TABLE events ADD COLUMN speed REAL;
ALTER TABLE events ADD COLUMN heading TEXT NOT NULL DEFAULT '';
ALTER TABLE events ADD COLUMN status TEXT NOT NULL DEFAULT '';
ALTER TABLE events ADD COLUMN raw BLOB;
ALTER TABLE vehicles ADD COLUMN last_lat REAL;
ALTER TABLE vehicles ADD COLUMN last_lon REAL;
CREATE INDEX events_kind_time ON events (kind, time);
CREATE TABLE event_kinds (kind TEXT PRIMARY KEY) WITHOUT ROWID;
"""

T0 = 1773482400000  # 2026-03-14T10:00:00Z


def position(unit, minutes):
    return ("%05d>GPRMC,125106,A,38%s,N,07726.4523,W,10.0,95.3,241011,#0001B0E0\x05,,"
            % (unit, minutes)).encode("latin-1")


def compact(obj):
    # As the console wrote it: keys in order, no spaces.
    return json.dumps(obj, separators=(",", ":"), sort_keys=True)


if os.path.exists("mapvale-v2.db"):
    os.remove("mapvale-v2.db")
db = sqlite3.connect("mapvale-v2.db")
db.executescript(SCHEMA)
for i, minutes in enumerate(["54.5087", "55.0000", "56.0000"]):
    raw = bytes([0x90, 0x01, 0x2C, 0x50, 0, 0]) + position(300, minutes)
    details = {"at": "2011-10-24T12:5%d:06.000Z" % (1 + i), "class": 9, "inputs": 5, "type": 5}
    db.execute("INSERT INTO events (time, unit, kind, lat, lon, speed, heading, status, raw, details)"
               " VALUES (?, '300', 'report', ?, ?, 11.5078, 'E  ', 'Status 0', ?, ?)",
               (T0 + i * 60000, 38 + float(minutes) / 60, -(77 + 26.4523 / 60), raw,
                compact(details)))
# A report whose instant is not in the console's own form stays in details.
db.execute("INSERT INTO events (time, unit, kind, status, raw, details) VALUES"
           " (?, '301', 'report', 'Status 2', ?, ?)",
           (T0 + 200000, bytes([0x90, 0x01, 0x2D, 0x02, 0, 0]),
            compact({"at": "2011-10-24T12:51:06Z", "class": 9, "type": 0})))
db.execute("INSERT INTO events (time, unit, kind, details) VALUES (?, '300', 'command', ?)",
           (T0 + 210000, compact({"id": 4, "kind": "poll-gps", "state": "answered", "try": 1,
                                  "tries": 3, "type": "ack"})))
db.execute("INSERT INTO events (time, unit, kind, details) VALUES (?, '300', 'notice', ?)",
           (T0 + 250000, compact({"caption": "Mapvale", "text": "Truck 3 Is Not Responding."})))
db.execute("INSERT INTO event_kinds SELECT DISTINCT kind FROM events")
db.execute("INSERT INTO vehicles (id, name, first_heard, last_heard, last_lat, last_lon)"
           " VALUES ('300', 'Truck 3', ?, ?, ?, ?)",
           (T0, T0 + 120000, 38 + 56.0 / 60, -(77 + 26.4523 / 60)))
db.commit()
db.execute("VACUUM")
db.close()
