#!/bin/busybox sh
# /init of the kernel tier's virtual machine: Debian's kernel with the real
# v4l2loopback module, the real lanternfly-camd and our own reader and feeder.
# Each check prints "KTEST PASS name" or "KTEST FAIL name: why" on the
# console; "KTEST END" says the run got to its end. Only behaviour is checked,
# never timing: an emulated machine is a hundred times slower than a real one.

/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mkdir -p /run/user/0 && chmod 0700 /run/user/0
export XDG_RUNTIME_DIR=/run/user/0 HOME=/tmp
modules=/lib/modules/lanternfly
log=/tmp/camd.log
echo # the firmware leaves terminal codes at the start of the line

pass() { echo "KTEST PASS $1"; }
fail() { echo "KTEST FAIL $1: $2"; }

# check NAME COMMAND...: passes when the command succeeds.
check() {
  name=$1
  shift
  if out=$("$@" 2>&1); then
    pass "$name"
  else
    fail "$name" "$(echo "$out" | tail -n 4 | tr '\n' '|')"
  fi
}

# eventually SECONDS COMMAND...: succeeds once the command does, within SECONDS.
eventually() {
  limit=$(($1 * 2))
  shift
  i=0
  while [ $i -lt $limit ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.5
    i=$((i + 1))
  done
  "$@"
}

# has PATTERN COMMAND...: the command's output holds the (fixed) text.
has() {
  pattern=$1
  shift
  out=$("$@" 2>&1) || {
    echo "$out"
    return 1
  }
  echo "$out" | grep -qF -- "$pattern" || {
    echo "wanted \"$pattern\" in: $out"
    return 1
  }
}

v4l2() { lanternfly-vcam-v4l2 "$@"; }
status() { lanternfly-vcam-ctl STATUS --publisher=v4l2loopback; }
publishing() { has "enabled: true" status; }

load() { insmod $modules/v4l2loopback.ko "$@"; }
unload() { rmmod v4l2loopback; }

start_daemon() {
  lanternfly-camd --publishers=tap,v4l2 >>$log 2>&1 &
  camd=$!
  eventually 60 lanternfly-vcam-ctl STATUS
}
stop_daemon() {
  kill -"${1:-TERM}" $camd
  wait $camd
}

insmod $modules/mc.ko && insmod $modules/videodev.ko || fail boot "the kernel's media modules do not load"

# The device as a call application finds it, before and while the daemon runs.
load devices=1 exclusive_caps=1 card_label=Lanternfly
check caps-before-daemon has "caps OUTPUT" v4l2 caps
start_daemon
check daemon-publishes eventually 60 publishing
# Publishing starts with the first frame written.
check caps-while-streaming eventually 30 has "caps CAPTURE" v4l2 caps
check caps-capture-only eval '! v4l2 caps | grep -q OUTPUT'
check format has "format YUYV 1920x1080 sizes=discrete:1920x1080 interval=1/30 parm=1/30 card=Lanternfly" v4l2 format
# The colorimetry the daemon writes, as a reader gets it: sRGB (8). The
# module passes the colorspace on and leaves the other fields at 0, their
# default, which for sRGB is what the daemon sets: the BT.601 matrix (1),
# limited range (2), the sRGB transfer (2).
check colorimetry eval 'v4l2 format | grep -Eq "colorimetry colorspace=8 ycbcr_enc=(0|1) quantization=(0|2) xfer_func=(0|2)"'
check pattern v4l2 read --frames=30 --expect=pattern
# 0.12.7 reports no readers: STATUS says so instead of guessing.
check readers-not-guessed has "readers: 0" status
check readers-unknown-said has "does not report its readers" status

# Application frames, then the pattern after the application unbinds.
lanternfly-vcam-feed >/tmp/feed.log 2>&1 &
feed=$!
check sink-binds eventually 60 has "sinking: true" status
check app-frames v4l2 read --frames=40 --expect=app
# Measured, not checked: frames torn for a reader that copies slower than a
# frame period (the daemon writes into the buffer readers are not reading).
echo "slow reader: $(v4l2 read --frames=60 --slow-ms=40 2>&1 | grep '^torn')"
mark=$(wc -l <$log)
kill -TERM $feed
wait $feed
check feeder-unbinds has "sent" cat /tmp/feed.log
check unbind-not-a-hang-up eval "! tail -n +$((mark + 1)) $log | grep -q 'hung up'"
check pattern-after-unbind eventually 60 has "sinking: false" status
check pattern-after-unbind-frames v4l2 read --frames=10 --expect=pattern

# An application that is killed is a hang-up: the pattern returns, and the
# log calls it a hang-up, not a protocol error.
lanternfly-vcam-feed >/tmp/feed.log 2>&1 &
feed=$!
eventually 60 has "sinking: true" status >/dev/null
mark=$(wc -l <$log)
kill -KILL $feed
wait $feed
check pattern-after-kill eventually 60 has "sinking: false" status
check pattern-after-kill-frames v4l2 read --frames=10 --expect=pattern
tail -n +$((mark + 1)) $log >/tmp/kill.log
check hang-up-logged has "sink application hung up" cat /tmp/kill.log
check hang-up-not-protocol-error eval '! grep -q "consumeSampleBuffer error" /tmp/kill.log'

# Restarts: the device goes back to output only, and a new daemon attaches.
stop_daemon TERM
check caps-after-daemon has "caps OUTPUT" v4l2 caps
start_daemon
check restart-after-term eventually 60 publishing
check restart-after-term-frames v4l2 read --frames=10 --expect=pattern
stop_daemon KILL
start_daemon
check restart-after-kill eventually 60 publishing
check restart-after-kill-frames v4l2 read --frames=10 --expect=pattern
stop_daemon TERM
unload

# The module loaded while the daemon runs, as the installer's approval does,
# here with two devices and ours the second, without exclusive_caps.
start_daemon
check not-loaded-said has "v4l2loopback is not loaded" status
load devices=2 exclusive_caps=1,0 card_label=Other,Lanternfly
check late-load-picked-up eventually 60 publishing
check late-load-device-by-label has "/dev/video1" status
check probe-answers-status has "enabled: true" lanternfly-vcam-ctl PROBE --publisher=v4l2loopback
check exclusive-caps-off-said has "loaded without exclusive_caps=1; call applications will not list it" status
check exclusive-caps-off-publishes v4l2 --device=/dev/video1 read --frames=10 --expect=pattern
stop_daemon TERM

echo "---- daemon log (last lines)"
tail -n 40 $log
echo "KTEST END"
poweroff -f
