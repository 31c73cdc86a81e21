// An unbuffered Go channel ping-pong: the peer of the runtime's round trip.
// Run by round_trips (--go) in each placement; prints the p50 and p99 of the
// round trips, the process's CPU time per round trip (nanoseconds) and the
// number of trips.
//
// Usage: go_pingpong MAX_TRIPS MAX_NS
package main

import (
	"fmt"
	"os"
	"sort"
	"strconv"
	"syscall"
	"time"
)

func cpuNs() int64 {
	var u syscall.Rusage
	syscall.Getrusage(syscall.RUSAGE_SELF, &u)
	return u.Utime.Nano() + u.Stime.Nano()
}

func main() {
	maxTrips, _ := strconv.Atoi(os.Args[1])
	maxNs, _ := strconv.ParseInt(os.Args[2], 10, 64)
	request := make(chan int)
	response := make(chan int)
	go func() {
		for v := range request {
			response <- v
		}
	}()
	for i := 0; i < 2000; i++ {
		request <- i
		<-response
	}
	times := make([]int64, 0, maxTrips)
	cpu := cpuNs()
	start := time.Now()
	last := start
	for len(times) < maxTrips && last.Sub(start).Nanoseconds() < maxNs {
		request <- 0
		<-response
		now := time.Now()
		times = append(times, now.Sub(last).Nanoseconds())
		last = now
	}
	cpu = cpuNs() - cpu
	close(request)
	sort.Slice(times, func(a, b int) bool { return times[a] < times[b] })
	n := len(times)
	fmt.Printf("%d %d %d %d\n", times[n/2], times[(n*99+99)/100-1], cpu/int64(n), n)
}
