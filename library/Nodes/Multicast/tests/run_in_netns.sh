#!/bin/sh
# Runs a command inside a private network namespace whose only interface is
# the loopback, with multicast routed over it, so that multicast tests never
# reach a real network. Where no namespace can be made the command runs as it
# is, and the multicast cases skip themselves.
PATH="$PATH:/usr/sbin:/sbin"
if unshare -rn true 2>/dev/null; then
  exec unshare -rn sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec "$@"' netns "$@"
fi
exec "$@"
