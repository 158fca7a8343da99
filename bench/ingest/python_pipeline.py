#!/usr/bin/python3
"""The peer of bench/ingest_run.sh: a small feed pipeline built from Debian's Python packages
(feedparser, requests, lxml, re, sqlite3), run over the same stand-in feeds. Eight threads take
the feeds one at a time; each fetches and parses its feed and then, entry by entry, fetches the
article page, takes the text of its <article> (else <body>) with lxml, finds the IPv4 addresses,
URLs and MD5, SHA-1 and SHA-256 digests of the text with regular expressions (after undoing
"[.]" and "hxxp") and stores the title, link, page text and indicators in SQLite, one transaction
per item.

    bench/ingest/python_pipeline.py DATABASE FEED_URL...
"""

import re
import sqlite3
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import feedparser
import lxml.html
import requests

THREADS = 8

SCHEMA = """
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, title TEXT, link TEXT UNIQUE, content TEXT);
CREATE TABLE IF NOT EXISTS iocs (item_id INTEGER REFERENCES items(id), type TEXT, value TEXT,
                                 UNIQUE(item_id, type, value));
"""

IOC_PATTERNS = [
    ("url", re.compile(r"\bhttps?://[^\s\"'<>()]+", re.I)),
    ("ip", re.compile(r"\b(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)\b")),
    ("sha256", re.compile(r"\b[a-fA-F0-9]{64}\b")),
    ("sha1", re.compile(r"\b[a-fA-F0-9]{40}\b")),
    ("md5", re.compile(r"\b[a-fA-F0-9]{32}\b")),
]


def refang(text):
    return text.replace("[.]", ".").replace("(.)", ".").replace("hxxp", "http")


def find_iocs(text):
    plain = refang(text)
    found = []
    for kind, pattern in IOC_PATTERNS:
        for value in dict.fromkeys(pattern.findall(plain)):
            found.append((kind, value))
    return found


def page_text(html):
    if not html:
        return ""
    tree = lxml.html.fromstring(html)
    for node in tree.xpath("//script|//style"):
        node.drop_tree()
    article = tree.xpath("//article")
    root = article[0] if article else tree
    return "\n".join(part.strip() for part in root.itertext() if part.strip())


_local = threading.local()


def session():
    if not hasattr(_local, "session"):
        _local.session = requests.Session()
    return _local.session


def ingest_feed(database, feed_url):
    response = session().get(feed_url, timeout=20)
    feed = feedparser.parse(response.content)
    db = sqlite3.connect(database, timeout=5)
    db.execute("PRAGMA synchronous=NORMAL")
    stored = 0
    for entry in feed.entries:
        link = entry.get("link")
        if not link:
            continue
        try:
            html = session().get(link, timeout=20).text
        except requests.RequestException as error:
            print(f"[!] {link}: {error}", file=sys.stderr)
            html = ""
        text = page_text(html)
        with db:
            cursor = db.execute(
                "INSERT INTO items(title, link, content) VALUES (?, ?, ?) "
                "ON CONFLICT(link) DO UPDATE SET content = excluded.content RETURNING id",
                (entry.get("title", ""), link, text),
            )
            item_id = cursor.fetchone()[0]
            db.executemany(
                "INSERT OR IGNORE INTO iocs(item_id, type, value) VALUES (?, ?, ?)",
                [(item_id, kind, value) for kind, value in find_iocs(text)],
            )
        stored += 1
    db.close()
    return stored


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    database, feeds = sys.argv[1], sys.argv[2:]
    db = sqlite3.connect(database)
    db.executescript(SCHEMA)
    db.close()
    with ThreadPoolExecutor(max_workers=THREADS) as pool:
        stored = sum(pool.map(lambda url: ingest_feed(database, url), feeds))
    print(f"stored {stored} items")
    return 0


if __name__ == "__main__":
    sys.exit(main())
