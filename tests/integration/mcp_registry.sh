#!/usr/bin/env bash
# fetch_mcp_registry through marnel-invoke against the registry stand-in, which logs every
# request line and its headers.
source "$(dirname "$0")/lib.bash"
STANDIN="$MARNEL_SRC/tests/standins/mcp_registry"
LOG="$TMP/registry.log"
: >"$LOG"
# The stand-in ends when this script does (its standard input closes).
coproc REGISTRY { /usr/bin/python3 "$STANDIN/registry.py" --servers "$STANDIN/servers.json" --log "$LOG" --watch-stdin; }
read -r BASE <&"${REGISTRY[0]}"
reg() { "$INVOKE" --mcp-registry "$BASE" "$@"; }
request_lines() { grep '^GET ' "$LOG" || true; }

# Two plain listings, two searches, then a third listing: one request for the three listings.
out=$(reg --script <<'LINES'
{"cmd":"fetch_mcp_registry","args":{}}
{"cmd":"fetch_mcp_registry","args":{"search":null}}
{"cmd":"fetch_mcp_registry","args":{"search":"a b&c"}}
{"cmd":"fetch_mcp_registry","args":{"search":"weather"}}
{"cmd":"fetch_mcp_registry","args":{"search":""}}
{"cmd":"fetch_mcp_registry","args":{}}
LINES
)
expect_eq "names of the listing" "$(sed -n 1p <<<"$out" | jq -c '[.ok[].name]')" \
  '["io.example.weather/forecast","io.example.notes/mcp","io.example.search/server","io.example.box/sandbox"]'
expect_eq "second listing the same" "$(sed -n 2p <<<"$out" | jq -c '.ok')" "$(sed -n 1p <<<"$out" | jq -c '.ok')"
expect_eq "no hit" "$(sed -n 3p <<<"$out" | jq -c '.ok')" "[]"
expect_eq "weather hit" "$(sed -n 4p <<<"$out" | jq -c '.ok[0] | [.name, .title, (.environmentVariables | map(.name)), .packages[0].registryType, .repositoryUrl]')" \
  '["io.example.weather/forecast",null,["WEATHER_API_KEY","WEATHER_REGION"],"npm","https://example.invalid/weather"]'
expect_eq "third listing from the slot" "$(sed -n 6p <<<"$out" | jq -c '.ok | length')" "4"
expect_eq "requests sent" "$(request_lines)" "GET /v0.1/servers?limit=50&version=latest HTTP/1.1
GET /v0.1/servers?search=a%20b%26c&limit=50&version=latest HTTP/1.1
GET /v0.1/servers?search=weather&limit=50&version=latest HTTP/1.1
GET /v0.1/servers?search=&limit=50&version=latest HTTP/1.1"
expect_eq "every request says who asks" "$(grep -c '^User-Agent: Marnel/1.0$' "$LOG")" "4"
expect_eq "every request asks for JSON" "$(grep -c '^Accept: application/json$' "$LOG")" "4"

# The page gets each record's keys in their own order (a single call prints the answer as sent).
one=$(reg fetch_mcp_registry '{"search":"weather"}')
expect_eq "key order of a result" "$(jq -r '.[0] | keys_unsorted | join(",")' <<<"$one")" \
  "name,title,description,version,packages,remotes,environmentVariables,repositoryUrl"
expect_eq "key order of a package" "$(jq -r '.[0].packages[0] | keys_unsorted | join(",")' <<<"$one")" \
  "registryType,identifier,version,runtimeHint,runtimeArguments,packageArguments"
expect_eq "key order of an argument" "$(jq -r '.[0].packages[0].packageArguments[0] | keys_unsorted | join(",")' <<<"$one")" \
  "name,value,type,description,format,default,valueHint,isRequired,isRepeated"

# A body that stops half way runs into the 15 s limit while it is read.
stalled=$(reg fetch_mcp_registry '{"search":"stall"}' 2>&1 >/dev/null || true)
expect_contains "stalled body" "$stalled" "Failed to read MCP registry response: "

# Nothing listening: the request itself fails.
closed=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
refused=$("$INVOKE" --mcp-registry "http://127.0.0.1:$closed" fetch_mcp_registry '{}' 2>&1 >/dev/null || true)
expect_contains "closed port" "$refused" "Failed to fetch MCP registry: "

# Argument errors come before the body.
expect_eq "search a number" "$(bad fetch_mcp_registry '{"search":5}')" \
  'invalid args `search` for command `fetch_mcp_registry`: invalid type: integer `5`, expected a string'
finish
