-- Fills a database that `corvane-ti` has created with @items items and @iocs_per_item IOC rows
-- per item (at most 10) whose times are spread evenly over the last 60 days, newest item last
-- (as ingest stores them); bench/store_run.sh sets both with the sqlite3 command ".parameter set".
-- It drops the secondary indexes of items and iocs first and lets the program build them again
-- afterwards, which is much faster than keeping them up to date row by row.
PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
PRAGMA cache_size = -400000;

BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < @items),
timed(i, seen) AS (
  -- Evenly apart over the 5,184,000 seconds of 60 days.
  SELECT i, unixepoch('now') - (@items - i) * 5184000 / @items FROM n
)
INSERT INTO items(id, source, source_url, item_url, title, author, published_at, first_seen_at, is_junk,
                  country, confidence, content, summary)
SELECT i,
       'Source ' || (i % 40),
       'https://feeds' || (i % 40) || '.example/rss.xml',
       'https://news' || (i % 40) || '.example/' || (i % 97) || '/article-' || i || '.html',
       'Campaign report ' || i || ': loader infrastructure, lures and indicators',
       CASE WHEN i % 3 = 0 THEN NULL ELSE 'Analyst ' || (i % 25) END,
       -- Published up to two hours before it was first seen.
       strftime('%Y-%m-%dT%H:%M:%S+00:00', seen - (i % 7200), 'unixepoch'),
       strftime('%Y-%m-%dT%H:%M:%S+00:00', seen, 'unixepoch'),
       CASE WHEN i % 50 = 0 THEN 1 ELSE 0 END,
       CASE i % 4 WHEN 0 THEN 'US' WHEN 1 THEN 'GB' WHEN 2 THEN 'DE' ELSE '' END,
       CASE i % 3 WHEN 0 THEN 'High' WHEN 1 THEN 'Medium' ELSE 'Low' END,
       'The operators used a loader delivered through phishing e-mails with ISO attachments. '
         || 'Item ' || i || ' describes the second stage, its command-and-control servers and the '
         || 'persistence it sets up through scheduled tasks and registry run keys. Defenders should '
         || 'hunt for the indicators listed below and review outbound traffic to the named hosts.',
       CASE WHEN i % 2 = 0 THEN 'A loader campaign (item ' || i || ') with new infrastructure.' END
FROM timed;

-- Indicators of the five kinds the article scan stores, first seen with their item.
WITH all_kinds(k) AS (VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)),
kinds(k) AS (SELECT k FROM all_kinds WHERE k < @iocs_per_item)
INSERT INTO iocs(item_id, type, value, first_seen_at)
SELECT it.id,
       CASE k WHEN 0 THEN 'ip' WHEN 1 THEN 'ip' WHEN 2 THEN 'md5' WHEN 3 THEN 'sha1'
              WHEN 4 THEN 'sha256' WHEN 5 THEN 'sha256' ELSE 'url' END,
       CASE k
         -- Two address pools with distinct first numbers, so an item's two addresses differ.
         WHEN 0 THEN (11 + (it.id * 7) % 89) || '.' || ((it.id * 13) % 256) || '.' || ((it.id * 31) % 256) || '.'
                     || (1 + it.id % 250)
         WHEN 1 THEN (101 + it.id % 90) || '.' || ((it.id / 7) % 256) || '.17.' || (1 + (it.id / 3) % 250)
         WHEN 2 THEN lower(hex(randomblob(16)))
         WHEN 3 THEN lower(hex(randomblob(20)))
         WHEN 4 THEN lower(hex(randomblob(32)))
         WHEN 5 THEN lower(hex(randomblob(32)))
         ELSE 'https://cdn' || ((it.id * k) % 5000) || '.bad-host.example/gate/' || it.id || '/' || k || '.php'
       END,
       it.first_seen_at
FROM items it CROSS JOIN kinds;  -- item by item, so the unique index grows at its end
COMMIT;
