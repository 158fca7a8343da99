#!/usr/bin/env bash
# What `list`, the exports and the TAXII server show after a day of feeds shaped like vendor
# reports (tests/fixtures/vendor_day), compared between two builds. Each build ingests the pages
# from a stand-in site on 127.0.0.1 into a fresh database (one feed, one task, so items come in
# the same order), takes the IOCs of the stored rules, marks every IOC as enriched with five
# detections (as enrich-iocs would record it), and then gives `list`, `stats`, `export`,
# `export-iocs`, `export-iocs-csv`, `export-stix`, `export-artifacts` of each rule kind, and
# taxii-serve's discovery, API root, collections, collection and objects answers. Times, ports
# and random STIX ids are masked; everything else must be equal. By default the site serves only
# the pages that have none of the faults of rules, indicators and texts (clean_*.html); PAGES
# names others (PAGES='*.html' serves the whole day, on which a build that mends those faults
# differs, and the differences are shown). Exits 0 when both builds show the same, 1 otherwise.
# Run by hand:
#   bench/vendor_day_compare.sh OLD_STAGE NEW_STAGE   (each a build's stage/ folder; KEEP=folder
#                                                       keeps what each build showed there)
#   e.g. bench/vendor_day_compare.sh ../main/build/stage build/stage
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ $# -ne 2 ]]; then
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
old_stage="$(cd "$1" && pwd)"
new_stage="$(cd "$2" && pwd)"
fixtures="$root/tests/fixtures/vendor_day"
pages="${PAGES:-clean_*.html}"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Answers GET `url` with the TAXII media type and the bench's key: the status line, then the body.
taxii_get() {
  python3 - "$1" <<'EOF'
import sys, urllib.error, urllib.request
request = urllib.request.Request(sys.argv[1], headers={
    "Accept": "application/taxii+json;version=2.1", "Authorization": "Bearer bench"})
try:
    with urllib.request.urlopen(request, timeout=10) as answer:
        status, body = answer.status, answer.read()
except urllib.error.HTTPError as error:
    status, body = error.code, error.read()
sys.stdout.write(f"{status}\n{body.decode('utf-8', 'replace')}\n")
EOF
}

# Waits until `url` answers at all (any status).
wait_for() {
  for _ in $(seq 100); do
    if python3 -c 'import sys, urllib.request, urllib.error
try: urllib.request.urlopen(sys.argv[1], timeout=1)
except urllib.error.HTTPError: pass' "$1" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "vendor_day_compare: $1 never answered" >&2
  return 1
}

# The stand-in site: the chosen pages and a feed of them, published yesterday at noon.
mkdir -p "$work/site"
(cd "$fixtures" && for page in $pages; do cp "$page" "$work/site/"; done)
site_port="$(free_port)"
published="$(date -u -d 'yesterday 12:00' '+%a, %d %b %Y %H:%M:%S GMT')"
{
  echo '<?xml version="1.0"?><rss version="2.0"><channel><title>Northwind</title>'
  for page in "$work"/site/*.html; do
    page="${page##*/}"
    echo "<item><title>${page%.html}</title><link>http://127.0.0.1:$site_port/$page</link><pubDate>$published</pubDate></item>"
  done
  echo '</channel></rss>'
} > "$work/site/feed.xml"
python3 -m http.server "$site_port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
pids+=($!)
wait_for "http://127.0.0.1:$site_port/feed.xml"
printf 'feeds:\n  - "http://127.0.0.1:%s/feed.xml"\n' "$site_port" > "$work/feeds.yaml"
echo "meta: {}" > "$work/sources.yaml"

# Runs one build over the day and writes what it shows into $work/<side>/shown/.
show() {
  local stage="$2" dir="$work/$1"
  mkdir -p "$dir/shown"
  cp -r "$stage/corvane-ti" "$stage/config" "$stage/assets" "$dir/"
  if [[ -f "$stage/corvane-ti-pdf.so" ]]; then cp "$stage/corvane-ti-pdf.so" "$dir/"; fi
  local cti=("$dir/corvane-ti" --db "$dir/day.db")
  (
    cd "$dir"
    "${cti[@]}" ingest --feeds "$work/feeds.yaml" --sources "$work/sources.yaml" --concurrency 1 > shown/ingest.txt 2>&1
    "${cti[@]}" extract-iocs-from-rules > shown/rule_iocs.txt 2>&1
    # Every IOC judged malicious by five engines, as enrich-iocs records it, so that the TAXII
    # server serves it and the enriched exports show it.
    sqlite3 day.db "INSERT OR IGNORE INTO ioc_enrichment (ioc, ioc_type, vt_score, vt_hits, enriched_at)
                    SELECT value, type, 5, 5, '2025-01-01T00:00:00Z' FROM iocs ORDER BY type, value"
    "${cti[@]}" list --limit 1000 > shown/list.txt 2>&1
    "${cti[@]}" stats > shown/stats.txt 2>&1
    "${cti[@]}" export --out shown/export.csv > /dev/null 2>&1
    "${cti[@]}" export-iocs --out shown/export-iocs.csv > /dev/null 2>&1
    "${cti[@]}" export-iocs-csv --out shown/export-iocs-csv.csv > /dev/null 2>&1
    "${cti[@]}" export-stix --out shown/export-stix.json > /dev/null 2>&1
    for kind in yara sigma snort; do
      "${cti[@]}" export-artifacts --kind "$kind" --out "shown/artifacts-$kind.ndjson" > /dev/null 2>&1
    done
  )
  local taxii_port
  taxii_port="$(free_port)"
  "$dir/corvane-ti" taxii-serve --bind "127.0.0.1:$taxii_port" --db-path "$dir/day.db" --api-key bench \
    > "$dir/taxii.log" 2>&1 &
  local taxii_pid=$!
  pids+=("$taxii_pid")
  local base="http://127.0.0.1:$taxii_port/taxii2"
  wait_for "$base/"
  taxii_get "$base/" > "$dir/shown/taxii-discovery.txt"
  taxii_get "$base/api/" > "$dir/shown/taxii-api-root.txt"
  taxii_get "$base/api/collections/" > "$dir/shown/taxii-collections.txt"
  local id
  for id in $(grep -o '"id": *"[^"]*"' "$dir/shown/taxii-collections.txt" | sed 's/.*"\([^"]*\)"$/\1/'); do
    taxii_get "$base/api/collections/$id/" > "$dir/shown/taxii-collection-$id.txt"
    taxii_get "$base/api/collections/$id/objects/" > "$dir/shown/taxii-objects-$id.txt"
  done
  kill "$taxii_pid" 2>/dev/null || true
  wait "$taxii_pid" 2>/dev/null || true
  # What differs from run to run, not from build to build.
  sed -E -i \
    -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}([T ][0-9]{2}:[0-9]{2}(:[0-9]{2}(\.[0-9]+)?)?(Z|[+-][0-9]{2}:?[0-9]{2})?)?/<time>/g' \
    -e "s/127\.0\.0\.1:($site_port|$taxii_port)/127.0.0.1:<port>/g" \
    -e 's/--[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}/--<random id>/g' \
    "$dir"/shown/*
}

show old "$old_stage"
show new "$new_stage"

served=("$work"/site/*.html)
echo "== ${#served[@]} pages ($pages): $(for page in "${served[@]}"; do printf '%s ' "${page##*/}"; done)"
echo "   items stored: old $(sqlite3 "$work/old/day.db" 'SELECT COUNT(*) FROM items'), new $(sqlite3 "$work/new/day.db" 'SELECT COUNT(*) FROM items');" \
  "IOCs: old $(sqlite3 "$work/old/day.db" 'SELECT COUNT(*) FROM iocs'), new $(sqlite3 "$work/new/day.db" 'SELECT COUNT(*) FROM iocs');" \
  "rules: old $(sqlite3 "$work/old/day.db" 'SELECT COUNT(*) FROM artifacts'), new $(sqlite3 "$work/new/day.db" 'SELECT COUNT(*) FROM artifacts')"
differ=0
for shown in $( (ls "$work/old/shown" && ls "$work/new/shown") | sort -u); do
  if cmp -s "$work/old/shown/$shown" "$work/new/shown/$shown"; then
    printf '   %-34s same (%s lines)\n' "$shown" "$(wc -l < "$work/old/shown/$shown")"
  else
    differ=1
    printf '   %-34s DIFFERS\n' "$shown"
    diff -u "$work/old/shown/$shown" "$work/new/shown/$shown" | sed 's/^/      /' | head -n 60 || true
  fi
done
if [[ -n "${KEEP:-}" ]]; then
  mkdir -p "$KEEP" && cp -r "$work/old/shown" "$KEEP/old" && cp -r "$work/new/shown" "$KEEP/new"
fi
exit "$differ"
