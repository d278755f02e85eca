#!/usr/bin/env python3
"""Writes mapvale-v1.db: a database of schema version 1 (the first schema of
docs/store.md) as a console of that version left it, for the upgrade test.
Run from this folder; the file is committed, this is how it was made."""
import json
import os
import sqlite3

SCHEMA = """
CREATE TABLE schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version VALUES (1);
CREATE TABLE vehicles ( id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', terminal TEXT NOT NULL DEFAULT '', icon TEXT NOT NULL DEFAULT '', type TEXT NOT NULL DEFAULT '', grp TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '', first_heard INTEGER, last_heard INTEGER, last_location TEXT NOT NULL DEFAULT '', last_inputs TEXT, last_status TEXT NOT NULL DEFAULT '', last_row TEXT NOT NULL DEFAULT '');
CREATE TABLE events ( id INTEGER PRIMARY KEY, time INTEGER NOT NULL, unit TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL, details TEXT NOT NULL DEFAULT '{}');
CREATE INDEX events_unit_time ON events (unit, time);
CREATE INDEX events_time ON events (time);
CREATE TABLE emergencies ( unit TEXT NOT NULL, raised INTEGER NOT NULL, acknowledged INTEGER, PRIMARY KEY (unit, raised));
"""

T0 = 1773482400000  # 2026-03-14T10:00:00Z


def frame_hex(h1, unit, h4, h5, h6, text=b""):
    raw = bytes([h1, unit >> 8, unit & 0xFF, h4, h5, h6]) + text
    return raw.hex(" ").upper()


def position(unit, minutes):
    return ("%05d>GPRMC,125106,A,38%s,N,07726.4523,W,10.0,95.3,241011,#0001B0E0\x05,,"
            % (unit, minutes)).encode("latin-1")


def row(unit, location, status):
    return [str(unit), "12:51:06", "10/24/11", status, "", "", "", "", "", location, "12"]


if os.path.exists("mapvale-v1.db"):
    os.remove("mapvale-v1.db")
db = sqlite3.connect("mapvale-v1.db")
db.executescript(SCHEMA)
events = []
for i, minutes in enumerate(["54.5087", "55.0000", "56.0000"]):
    location = "N38*%s : W077*26.4523" % minutes
    events.append((T0 + i * 60000, "300", "report",
                   {"columns": row(300, location, "Status 0"),
                    "raw": frame_hex(0x90, 300, 0x50, 0, 0, position(300, minutes))}))
events.append((T0 + 200000, "", "frame", {"raw": frame_hex(0x90, 302, 0x10, 0, 0)}))
events.append((T0 + 240000, "301", "emergency", {"raw": frame_hex(0x90, 301, 0x20, 0, 0)}))
events.append((T0 + 250000, "300", "notice", {"caption": "Mapvale", "text": "Truck 3 Is Not Responding."}))
events.append((T0 + 260000, "300", "emergency", {}))
events.append((T0 + 270000, "300", "ack", {}))
for time, unit, kind, details in events:
    db.execute("INSERT INTO events (time, unit, kind, details) VALUES (?, ?, ?, ?)",
               (time, unit, kind, json.dumps(details, separators=(",", ":"))))
last = row(300, "N38*56.0000 : W077*26.4523", "Status 0")
db.execute("INSERT INTO vehicles (id, name, terminal, grp, first_heard, last_heard, last_location,"
           " last_inputs, last_status, last_row) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           ("300", "Truck 3", "5510", "North", T0, T0 + 120000, last[9], "5", "Status 0",
            "\n".join(last)))
db.execute("INSERT INTO vehicles (id, first_heard, last_heard, last_row) VALUES (?, ?, ?, ?)",
           ("301", T0 + 240000, T0 + 240000, "\n".join(row(301, "", "** EMERGENCY **"))))
db.execute("INSERT INTO emergencies VALUES ('301', ?, NULL)", (T0 + 240000,))
db.execute("INSERT INTO emergencies VALUES ('300', ?, ?)", (T0 + 260000, T0 + 270000))
db.commit()
db.execute("VACUUM")
db.close()
