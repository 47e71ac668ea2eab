#!/usr/bin/env bash
# The demonstration: a broker and tab processes under a private root.
#  1. register the library, 2. start a browser process (it becomes the broker),
#  3. read and change settings from tab processes, call the cloud services through the broker (test doubles),
#     register a tab and draw its button, 4. show the registry and the log.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
export ZYNMQT_ROOT=${ZYNMQT_ROOT:-$(mktemp -d /tmp/zyndemo-XXXXXX)}
step() { printf '\n== %s\n' "$*"; }
run() { printf '$ %s\n' "$*"; "$@"; }

step "everything lives under ZYNMQT_ROOT=$ZYNMQT_ROOT"
# The data folder holds the log; the ini file turns debug logging on.
mkdir -p "$ZYNMQT_ROOT/ProgramData/Nexil/log"  # the library never creates the log folder

step "start a local product server (a test double): plain HTTP on 27275, HTTPS on 18821"
"$BUILD/zynlocalserver" --port 27275 --guid DEMO-GUID-1234 --xuid DEMO-XUID-5678 > "$ZYNMQT_ROOT/ls-http.out" 2>&1 &
LS1=$!
"$BUILD/zynlocalserver" --port 18821 --https > "$ZYNMQT_ROOT/ls-https.out" 2>&1 &
LS2=$!
trap 'kill -TERM $LS1 $LS2 ${BROKER:-} 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q certificate "$ZYNMQT_ROOT/ls-https.out" 2>/dev/null && break; sleep 0.1; done
CERT=$(sed -n 's/^zynlocalserver: certificate //p' "$ZYNMQT_ROOT/ls-https.out")

step "start the cloud services (a test double): registration over HTTPS, the other four over plain HTTP"
"$BUILD/zyncloud" --https > "$ZYNMQT_ROOT/cloud.out" 2> "$ZYNMQT_ROOT/cloud.log" &
CLOUD=$!
trap 'kill -TERM $LS1 $LS2 $CLOUD ${BROKER:-} 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q certificate "$ZYNMQT_ROOT/cloud.out" 2>/dev/null && break; sleep 0.1; done
cat "$ZYNMQT_ROOT/cloud.out"
CLOUD_HTTP=$(sed -n 's/^zyncloud: port //p' "$ZYNMQT_ROOT/cloud.out")
CLOUD_HTTPS=$(sed -n 's/^zyncloud: https port //p' "$ZYNMQT_ROOT/cloud.out")
# "CaFile" names one PEM file: both doubles' self-signed certificates go into it.
cat "$CERT" "$(sed -n 's/^zyncloud: certificate //p' "$ZYNMQT_ROOT/cloud.out")" > "$ZYNMQT_ROOT/doubles-ca.pem"
# The doubles' self-signed certificates are trusted through the "CaFile" setting; the cloud hosts are set before
# the broker starts, since it fetches its page rules at start-up.
printf '[Common]\r\nDebugLogging=1\r\nLogMaxSize=1024\r\n[Cloud]\r\nCaFile=%s\r\n' "$ZYNMQT_ROOT/doubles-ca.pem" \
  > "$ZYNMQT_ROOT/ProgramData/Nexil/nexil5.ini"
printf 'RegistrationHost=localhost:%s\r\nUrlInfoHost=127.0.0.1:%s\r\nVotesHost=127.0.0.1:%s\r\nRulesHost=127.0.0.1:%s\r\nOffersHost=127.0.0.1:%s\r\n' \
  "$CLOUD_HTTPS" "$CLOUD_HTTP" "$CLOUD_HTTP" "$CLOUD_HTTP" "$CLOUD_HTTP" >> "$ZYNMQT_ROOT/ProgramData/Nexil/nexil5.ini"
run "$BUILD/zynreg" add 'HKLM\Software\NEXIL Software\Nexil' /v DataFolder /t REG_SZ /d 'C:\ProgramData\Nexil' /f

step "register the library"
run "$BUILD/zynregsvr" "$BUILD/zynMqtIEBroker32.so"

step "without a broker, a tab's call fails at once"
run "$BUILD/zyntab" settings || true

step "start the browser process: it becomes the broker"
"$BUILD/iexplore.exe" --png "$ZYNMQT_ROOT/command-bar.png" > "$ZYNMQT_ROOT/iexplore.out" 2>&1 &
BROKER=$!
for _ in $(seq 50); do grep -q "role:" "$ZYNMQT_ROOT/iexplore.out" 2>/dev/null && break; sleep 0.1; done
cat "$ZYNMQT_ROOT/iexplore.out"
sleep 0.3  # the broker's initialisation publishes the settings block
run "$BUILD/iexplore.exe" --once

step "a tab reads the settings (shared block) and changes one (settings task over the pipe)"
run "$BUILD/zyntab" settings
run "$BUILD/zyntab" set phishing disabled
run "$BUILD/zyntab" set dnt enabled
step "a second tab process sees the change"
run "$BUILD/zyntab" settings
run "$BUILD/zyntab" WelcomePageWasShown

step "a tab of the browser registers and colours its button; the browser draws its command bar (SIGUSR1)"
TAB=$(sed -n 's/^tab window: //p' "$ZYNMQT_ROOT/iexplore.out" | head -n 1)
run "$BUILD/zyntab" RegisterNewTab "$TAB" | tee "$ZYNMQT_ROOT/tab.json"
TABID=$(sed -n 's/.*"tabId": *\([0-9]*\).*/\1/p' "$ZYNMQT_ROOT/tab.json")
run "$BUILD/zyntab" SetBrowserActionIcon "$TABID" red orange 3
kill -USR1 $BROKER
for _ in $(seq 50); do grep -q "command bar drawn:" "$ZYNMQT_ROOT/iexplore.out" && break; sleep 0.1; done
grep "command bar drawn:" "$ZYNMQT_ROOT/iexplore.out"  # the add-on's red button with an orange badge "3" comes first

step "the broker found the local server and asked it for the identity"
grep -E "Local server found|No local server|GUID|XUID" "$ZYNMQT_ROOT/ProgramData/Nexil/log/mqtBrokerx32.log" | cut -f2,4
step "a tab relays local-server commands through the broker (task 3, over HTTPS)"
run "$BUILD/zyntab" localserver 1 || true
run "$BUILD/zyntab" localserver 10 || true

step "the cloud services through the broker: registration (HTTPS), URL information (encrypted), a vote"
run "$BUILD/zyntab" QueryUrlInfo --tab 0 'https://www.example.com/' 'http://phishing-login.example/bank' 'https://shop.example/cart'
run "$BUILD/zyntab" SendVote example.com 5 3
step "page rules fetched from the rule-update service at start-up: a search-page colouring rule, a Do-Not-Track rule"
run "$BUILD/zyntab" MatchSERPRule 'https://www.search.example/results?q=zyn'
run "$BUILD/zyntab" set dntWebAnalytics enabled
run "$BUILD/zyntab" MatchDNTRule 'https://cdn.tracker.example/analytics.js' www.example.com
step "shopping offers for a page (offers service)"
run "$BUILD/zyntab" QueryBazarKitOffers 'https://shop.example/product/42' '{}'
step "allow lists: a user lets a domain past the phishing warning"
run "$BUILD/zyntab" IsPhishingDomainAllowed 'http://phishing-login.example/bank'
run "$BUILD/zyntab" AllowPhishingDomain 'http://phishing-login.example/bank'
run "$BUILD/zyntab" IsPhishingDomainAllowed 'http://phishing-login.example/bank'
step "what the cloud double received"
cat "$ZYNMQT_ROOT/cloud.log"

step "the registry"
run "$BUILD/zynreg" query 'HKCU\Software\Nexil Software\MQTv2' /s

step "stop the broker"
kill -TERM $BROKER
wait $BROKER || true
kill -TERM $LS1 $LS2 $CLOUD 2>/dev/null || true
trap - EXIT

step "the log (last lines)"
tail -n 25 "$ZYNMQT_ROOT/ProgramData/Nexil/log/mqtBrokerx32.log"

step "the library's utilities"
run "$BUILD/zyndemo" 'http://www.example.com/path?q=1' 'HTTPS://user@www2.shop.co.uk:8443/' 'http://10.1.2.3/'
