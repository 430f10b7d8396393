# Vantle's physical-disconnect watcher, run by the handheld's own shell.
#
# While a game runs on the handheld's screen and Vantle mirrors it with that screen switched off,
# this watcher makes sure the handheld never stays dark when the PC goes away (a cable pulled, the
# Wi-Fi gone, the PC asleep). Vantle pushes it to /data/local/tmp and starts it detached:
#
#   setsid sh /data/local/tmp/vantle-physical-disconnect.sh ID COMPONENT TASK_ID PID
#
# ID is 12 lower-case hexadecimal digits; COMPONENT (package/activity), TASK_ID and PID name the
# game. Its files, BASE being /data/local/tmp/vantle-physical-ID:
#   BASE.lease   the handheld's uptime in whole seconds, rewritten by the PC every 2 seconds
#   BASE.status  written here, each time whole (BASE.status.new renamed over it): "watching" and
#                the three names of the game once running, then "cancelled" or "expired"
#   BASE.cancel  written by the PC: the watcher ends at once and touches nothing
#   BASE.cover   present while the PC's pause cover lies over the game
#
# Lease expiry. The lease has run out when the lease file is missing or unreadable, or holds a
# time more than 10 seconds (five renewals) behind the handheld's uptime. The watcher checks once
# a second. When the lease runs out, the watcher, once:
#   1. writes "expired" to the status file;
#   2. turns the screen back on. The PC switched the panel off through the display itself, which
#      the power manager does not know; a sleep followed by a wake-up makes the power manager drive
#      the panel again, so the screen comes back whatever state it was left in (KEYCODE_SLEEP, then
#      KEYCODE_WAKEUP);
#   3. leaves the game as it is: still running on the handheld's screen, under the pause cover when
#      the PC had paused it, so the player can go on with it on the handheld;
#   4. ends. A later stream arms a new watcher.
# A cancel file ends the watcher without touching the screen: the PC that wrote it switches the
# screen back on itself when it stops the stream.

id=$1
component=$2
task=$3
pid=$4

case "$id" in
    [0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]) ;;
    *) exit 2 ;;
esac
case "$task$pid" in
    '' | *[!0-9]*) exit 2 ;;
esac

base='/data/local/tmp/vantle-physical-'"$id"
lease_limit='10'

# The word goes to a file of its own that is renamed over the status: the PC, which may read the
# status at any moment, never finds it emptied halfway through a write.
status() {
    printf '%s\n' "$1" > "$base"'.status.new' && mv -f "$base"'.status.new' "$base"'.status'
}

# Succeeds when the lease has run out.
lease_expired() {
    now=''
    read -r now rest < '/proc/uptime' || return 0
    now=${now%%.*}
    lease=''
    read -r lease rest < "$base"'.lease' || return 0
    case "$now" in
        '' | *[!0-9]*) return 0 ;;
    esac
    case "$lease" in
        '' | *[!0-9]*) return 0 ;;
    esac
    [ $((now - lease)) -gt "$lease_limit" ]
}

restore_screen() {
    input keyevent 'KEYCODE_SLEEP'
    input keyevent 'KEYCODE_WAKEUP'
}

status 'watching '"$component $task $pid"
while :; do
    if [ -e "$base"'.cancel' ]; then
        status 'cancelled'
        exit 0
    fi
    if lease_expired; then
        status 'expired'
        restore_screen
        exit 0
    fi
    sleep '1'
done
