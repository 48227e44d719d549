#pragma once

#include <QString>

// Reading what the system's ping program prints (iputils on Debian):
//
//     PING 10.0.0.7 (10.0.0.7) 56(84) bytes of data.
//     64 bytes from 10.0.0.7: icmp_seq=1 ttl=64 time=0.132 ms
//     From 10.0.0.1 icmp_seq=2 Destination Host Unreachable
//     --- 10.0.0.7 ping statistics ---
//     2 packets transmitted, 1 received, +1 errors, 50% packet loss, time 1023ms
//     rtt min/avg/max/mdev = 0.063/0.097/0.132/0.034 ms
//
// Pure functions on the text; "\r\n" line ends and runs of blanks are fine.
namespace PingOutput {

// The smallest round-trip time of the summary line in milliseconds (iputils'
// "rtt min/avg/max/mdev = ..." or BusyBox's "round-trip min/avg/max = ...").
// False, leaving `milliseconds` alone, when there is no such line.
bool minimumRoundTrip(const QString &output, float *milliseconds);

// Whether a reply says the host cannot be reached ("Destination Host
// Unreachable", "Destination Net Unreachable", ...), in any letter case.
bool reportsUnreachable(const QString &output);

} // namespace PingOutput
