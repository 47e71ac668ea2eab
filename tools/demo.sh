#!/usr/bin/env bash
# The demonstration: the registry tool and the library's utilities, under a private root.
set -euo pipefail
BUILD=${1:-build}
export ZYNMQT_ROOT=${ZYNMQT_ROOT:-$(mktemp -d /tmp/zyndemo-XXXXXX)}
echo "== everything lives under ZYNMQT_ROOT=$ZYNMQT_ROOT"
reg="$BUILD/zynreg"
set -x
"$reg" add 'HKCU\Software\Nexil Software\MQTv2\Settings' /v phishing /t REG_SZ /d true /f
"$reg" add 'HKCU\Software\Nexil Software\MQTv2\Settings' /v userID /t REG_SZ /d demo-user-42 /f
"$reg" add 'HKLM\Software\Microsoft\Internet Explorer' /v Version /t REG_SZ /d 8.0.7601.17514 /f
"$reg" query 'hkcu\SOFTWARE\nexil software\mqtv2\SETTINGS'
"$reg" export 'HKCU\Software\Nexil Software' "$ZYNMQT_ROOT/settings.reg" /y
set +x
cat "$ZYNMQT_ROOT/settings.reg"
"$BUILD/zyndemo" 'http://www.example.com/path?q=1' 'HTTPS://user@www2.shop.co.uk:8443/' 'http://10.1.2.3/' 'localhost'
echo "== files under the root:"
find "$ZYNMQT_ROOT" -maxdepth 3 | sort
