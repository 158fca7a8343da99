#!/usr/bin/python3
"""Every row of a corvane-ti database as text, ids and times aside, so that two databases made by
the same ingest (bench/ingest_run.sh with KEEP_DB=...) can be compared whatever order concurrent
tasks stored their items in:

    bench/ingest/dump_db.py DATABASE > dump.txt
    bench/ingest/dump_db.py --compare BEFORE.db AFTER.db

The `id` column of every table is left out; `item_id` is written as the item's URL and `tag_id`
as the tag's name and kind. Rows of a table with `item_id` are listed by item URL and, within an
item, in the order of their ids; rows of other tables in the order of their text. A value that
reads as a date and time ("2024-05-06 10:00" or "2024-05-06T10:00...") is written as <time>, and
the port of a loopback address (the stand-in server's) as <port>; the fingerprint of the reference
pack files (their inodes and times) is left out.
"""

import re
import sqlite3
import sys

TIME = re.compile(r"^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}")
LOOPBACK_PORT = re.compile(r"127\.0\.0\.1:\d+")


def text_of(value):
    if isinstance(value, str) and TIME.match(value):
        return "<time>"
    return repr(loopback(value))


def loopback(value):
    """The stand-in server's port changes from run to run."""
    return LOOPBACK_PORT.sub("127.0.0.1:<port>", value) if isinstance(value, str) else value


def dump(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    item_url = {row[0]: loopback(row[1]) for row in db.execute("SELECT id, item_url FROM items")}
    tag = {row[0]: f"{row[1]}/{row[2]}" for row in db.execute("SELECT id, name, kind FROM tags")}
    lines = []
    tables = [row[0] for row in db.execute(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")]
    for table in tables:
        columns = [row[1] for row in db.execute(f'PRAGMA table_info("{table}")')]
        has_rowid = db.execute("SELECT COUNT(*) FROM pragma_table_list WHERE name = ? AND wr = 0",
                               (table,)).fetchone()[0] > 0
        order = "rowid" if has_rowid else "1"
        rows = []
        for values in db.execute(f'SELECT * FROM "{table}" ORDER BY {order}'):
            fields, key = [], ""
            for column, value in zip(columns, values):
                if column == "id":
                    continue
                if column == "item_id":
                    key = item_url.get(value, f"<no item {value}>")
                    fields.append(f"item={key}")
                elif column == "tag_id":
                    fields.append(f"tag={tag.get(value, value)}")
                else:
                    fields.append(f"{column}={text_of(value)}")
            if table == "ref_metadata" and values[0] == "reference_packs_fingerprint":
                continue  # the pack files' inodes and times: of the copy, not of the data
            rows.append((key, "\t".join(fields)))
        if "item_id" in columns:
            rows.sort(key=lambda row: row[0])  # stable: the id order stays within an item
        else:
            rows.sort(key=lambda row: row[1])
        lines.extend(f"{table}\t{row}" for _, row in rows)
    db.close()
    return lines


def main():
    if len(sys.argv) == 2:
        for line in dump(sys.argv[1]):
            print(line)
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "--compare":
        before, after = dump(sys.argv[2]), dump(sys.argv[3])
        if before == after:
            print(f"same rows: {len(before)}")
            return 0
        print(f"rows differ: {len(before)} before, {len(after)} after")
        for number, (a, b) in enumerate(zip(before, after)):
            if a != b:
                print(f"first difference at row {number + 1}:\n- {a[:300]}\n+ {b[:300]}")
                break
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
