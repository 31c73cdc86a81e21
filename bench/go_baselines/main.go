// The Go peers of the runtime's benchmarks, on unbuffered channels: run by
// round_trips and pipeline in the same run as the runtime and the C++
// baselines. Every figure is printed in nanoseconds, on one line.
//
//	go_baselines pingpong MAX_TRIPS MAX_NS ASKER_CPU SERVER_CPU
//	    one goroutine asks, another answers; with CPUs (-1: not pinned) each
//	    goroutine is locked to its thread and that thread pinned to its CPU.
//	    Prints p50, p99, CPU per trip, trips and voluntary context switches.
//	go_baselines fanin K CALLS
//	    K goroutines share CALLS calls to one server goroutine: a request on
//	    one shared channel, the answer on the caller's own. Prints wall and
//	    CPU time per call, goroutine start-up included, and the voluntary
//	    context switches of the whole run.
//	go_baselines pipeline ITEMS CPU1 CPU2 CPU3
//	    three stages pass ITEMS items along two channels (-1: not pinned).
//	    Prints wall and CPU time of the whole run, and the sum the last
//	    stage saw.
//	go_baselines spawn N ROUNDS
//	    ROUNDS times: start N goroutines that each add one to a counter, and
//	    wait for them all (a WaitGroup). Prints the median and the 99th
//	    percentile over the rounds of the wall time per goroutine, and the CPU
//	    time per goroutine of the whole run.
package main

import (
	"fmt"
	"os"
	"runtime"
	"sort"
	"strconv"
	"sync"
	"syscall"
	"time"
	"unsafe"
)

func usage() (cpu int64, voluntary int64) {
	var u syscall.Rusage
	syscall.Getrusage(syscall.RUSAGE_SELF, &u)
	return u.Utime.Nano() + u.Stime.Nano(), u.Nvcsw
}

// pin locks the calling goroutine to its thread and pins that thread to cpu
// (nothing when cpu < 0).
func pin(cpu int) {
	if cpu < 0 {
		return
	}
	runtime.LockOSThread()
	var mask [16]uint64
	mask[cpu/64] |= 1 << (uint(cpu) % 64)
	_, _, e := syscall.RawSyscall(syscall.SYS_SCHED_SETAFFINITY, 0, unsafe.Sizeof(mask),
		uintptr(unsafe.Pointer(&mask[0])))
	if e != 0 {
		fmt.Fprintln(os.Stderr, "sched_setaffinity:", e)
		os.Exit(1)
	}
}

func arg(i int) int64 {
	v, err := strconv.ParseInt(os.Args[i], 10, 64)
	if err != nil {
		fmt.Fprintln(os.Stderr, "bad argument:", os.Args[i])
		os.Exit(2)
	}
	return v
}

func pingpong(maxTrips int, maxNs int64, askerCPU, serverCPU int) {
	request := make(chan int)
	response := make(chan int)
	go func() {
		pin(serverCPU)
		for v := range request {
			response <- v
		}
	}()
	pin(askerCPU)
	for i := 0; i < 2000; i++ {
		request <- i
		<-response
	}
	times := make([]int64, 0, maxTrips)
	cpu, voluntary := usage()
	start := time.Now()
	last := start
	for len(times) < maxTrips && last.Sub(start).Nanoseconds() < maxNs {
		request <- 0
		<-response
		now := time.Now()
		times = append(times, now.Sub(last).Nanoseconds())
		last = now
	}
	cpuEnd, voluntaryEnd := usage()
	close(request)
	sort.Slice(times, func(a, b int) bool { return times[a] < times[b] })
	n := len(times)
	fmt.Printf("%d %d %d %d %d\n", times[n/2], times[(n*99+99)/100-1], (cpuEnd-cpu)/int64(n), n,
		voluntaryEnd-voluntary)
}

func fanin(k, calls int) {
	each := calls / k
	type request struct{ answer chan int }
	requests := make(chan request)
	cpu, voluntary := usage()
	start := time.Now()
	go func() {
		for i := 0; i < each*k; i++ {
			r := <-requests
			r.answer <- 0
		}
	}()
	var callers sync.WaitGroup
	for c := 0; c < k; c++ {
		callers.Add(1)
		go func() {
			defer callers.Done()
			own := request{make(chan int)}
			for i := 0; i < each; i++ {
				requests <- own
				<-own.answer
			}
		}()
	}
	callers.Wait()
	wall := time.Since(start).Nanoseconds()
	cpuEnd, voluntaryEnd := usage()
	fmt.Printf("%d %d %d\n", wall/int64(each*k), (cpuEnd-cpu)/int64(each*k), voluntaryEnd-voluntary)
}

func pipeline(items int, cpus [3]int) {
	first := make(chan int)
	second := make(chan int)
	var sum int64
	var stages sync.WaitGroup
	stages.Add(3)
	cpu, _ := usage()
	start := time.Now()
	go func() {
		defer stages.Done()
		pin(cpus[0])
		for i := 1; i <= items; i++ {
			first <- i
		}
		close(first)
	}()
	go func() {
		defer stages.Done()
		pin(cpus[1])
		for v := range first {
			second <- 2 * v
		}
		close(second)
	}()
	go func() {
		defer stages.Done()
		pin(cpus[2])
		for v := range second {
			sum += int64(v)
		}
	}()
	stages.Wait()
	wall := time.Since(start).Nanoseconds()
	cpuEnd, _ := usage()
	fmt.Printf("%d %d %d\n", wall, cpuEnd-cpu, sum)
}

func spawn(n, rounds int) {
	var counter int64
	var mu sync.Mutex
	times := make([]int64, 0, rounds)
	cpu, _ := usage()
	for r := 0; r < rounds; r++ {
		var wg sync.WaitGroup
		start := time.Now()
		wg.Add(n)
		for i := 0; i < n; i++ {
			go func() {
				mu.Lock()
				counter++
				mu.Unlock()
				wg.Done()
			}()
		}
		wg.Wait()
		times = append(times, time.Since(start).Nanoseconds()/int64(n))
	}
	cpuEnd, _ := usage()
	if counter != int64(n)*int64(rounds) {
		fmt.Fprintln(os.Stderr, "lost goroutines:", counter)
		os.Exit(1)
	}
	sort.Slice(times, func(a, b int) bool { return times[a] < times[b] })
	fmt.Printf("%d %d %d\n", times[len(times)/2], times[(len(times)*99+99)/100-1],
		(cpuEnd-cpu)/(int64(n)*int64(rounds)))
}

func main() {
	if len(os.Args) < 2 {
		fmt.Fprintln(os.Stderr, "usage: go_baselines pingpong|fanin|pipeline|spawn ...")
		os.Exit(2)
	}
	switch os.Args[1] {
	case "pingpong":
		pingpong(int(arg(2)), arg(3), int(arg(4)), int(arg(5)))
	case "fanin":
		fanin(int(arg(2)), int(arg(3)))
	case "spawn":
		spawn(int(arg(2)), int(arg(3)))
	case "pipeline":
		pipeline(int(arg(2)), [3]int{int(arg(3)), int(arg(4)), int(arg(5))})
	default:
		fmt.Fprintln(os.Stderr, "unknown benchmark:", os.Args[1])
		os.Exit(2)
	}
}
