/*
 * The worker pool (tasking/workers/worker_pool.cpp): two workers, each with
 * its local queue and runnext slot, the shared queue, the spinning count, the
 * idle list and each worker's sleep word; two fibers with their state words
 * (kind and permit bit); a thread that is not a worker. One step per shared
 * access (a CAS is one step; what the code does under shared_lock is one
 * step); each inline names the function it stands for.
 *
 * A fiber is a process that takes steps only while a worker runs it
 * (cur[w] == the fiber, on[f] == w): the worker sets both and waits for the
 * fiber to switch back (cur[w] == BACK) with its request (park, hand-over,
 * end), as fiber::resume() does.
 *
 * Scenario: the thread spawns both fibers (into the shared queue, waking a
 * worker), then may unpark either of them once at any time (a stale or
 * early unpark), and at the end stops the pool (the destructor: once no
 * fiber lives, it wakes every worker). Fiber A sets B's flag and wakes B (by
 * unpark, or -DHANDOVER by switch_to(B)), then waits for its own flag; B
 * waits for its flag, then sets A's and unparks A. Every wait is a loop:
 * test the flag, park.
 *
 * Properties:
 *   - no fiber is dispatched unless runnable (assert in dispatch): it is never
 *     in two queues, so never resumed on two workers at once;
 *   - no lost wake-up and no lost fiber: the run ends with both fibers ended
 *     and every worker stopped (Spin's end-state check: a runnable fiber that
 *     no worker will take leaves the thread waiting for ever);
 *   - a fiber leaves its wait only with its flag set (assert).
 *
 * Planted faults (models.txt), each of which must be reported:
 *   FAULT_LOST_WAKE      an idle worker goes to sleep without looking at the
 *                        queues once more after it stopped spinning;
 *   FAULT_DOUBLE_RESUME  unpark tests "parked" and sets "runnable" in two
 *                        steps (no CAS): two unparks queue one fiber twice;
 *   FAULT_LOST_CALLER    the hand-over drops a caller that was unparked
 *                        between its switch and its parking.
 */

#define NW 2
#define NF 2
#define NONE 255
#define BACK 254

/* kind */
#define RUNNING 0
#define PARKED 1
#define RUNNABLE 2
#define ENDED 3

/* requests */
#define R_NONE 0
#define R_PARK 1
#define R_HAND 2
#define R_END 3

byte kind[NF];
bool notif[NF];
byte on[NF];
bool flag[NF];
byte cur[NW];
byte req[NW];
byte hand_to[NW];
byte runnext[NW];
chan q[NW] = [NF] of { byte };
chan shared = [NF + 2] of { byte };
byte spinning;
byte idle_count;
bool idle[NW];
bool word[NW];
byte live;
bool stopping;

#define RUNS(me) (cur[on[me]] == me)

/* worker_pool::wake_one */
inline wake_one() {
  if
  :: spinning != 0 -> skip
  :: else ->
    if
    :: idle_count == 0 -> skip
    :: else ->
      atomic {
        if
        :: spinning == 0 -> spinning = 1; woke = 1
        :: else -> woke = 0
        fi
      }
      if
      :: woke ->
        atomic {   /* under shared_lock: the last of the idle list */
          if
          :: idle[1] -> idle[1] = 0; idle_count--; word[1] = 1
          :: else ->
            if
            :: idle[0] -> idle[0] = 0; idle_count--; word[0] = 1
            :: else -> spinning--   /* none idle: the busy ones will look */
            fi
          fi
        }
      :: else -> skip
      fi
    fi
  fi
}

/* worker_pool::unpark, from worker fw (NONE: from a thread) */
inline unpark(f, fw) {
#ifdef FAULT_DOUBLE_RESUME
  if
  :: kind[f] == PARKED -> won = 1
  :: else -> won = 0
  fi;
  if
  :: won -> kind[f] = RUNNABLE
  :: else -> atomic { if :: kind[f] != PARKED -> notif[f] = 1 :: else -> skip fi }
  fi;
#else
  atomic {
    if
    :: kind[f] == PARKED -> kind[f] = RUNNABLE; won = 1
    :: else -> notif[f] = 1; won = 0
    fi
  }
#endif
  if
  :: won ->
    if
    :: fw != NONE ->
      kicked = runnext[fw];
      runnext[fw] = f;
      if
      :: kicked != NONE -> q[fw]!kicked; wake_one()
      :: else -> skip
      fi
    :: else -> shared!f; wake_one()
    fi
  :: else -> skip
  fi
}

/* worker_pool::park_with, from the running fiber me */
inline park(me) {
  atomic {
    RUNS(me);
    if
    :: notif[me] -> notif[me] = 0   /* the permit: back at once */
    :: else -> req[on[me]] = R_PARK; cur[on[me]] = BACK
    fi
  }
  RUNS(me)
}

/* wait for the flag: test, park */
inline wait_flag(me) {
  do
  :: atomic { RUNS(me) && flag[me] } -> break
  :: atomic { RUNS(me) && !flag[me] } -> park(me)
  od;
  assert(flag[me])
}

inline end_fiber(me) {
  atomic { RUNS(me); kind[me] = ENDED; live--; req[on[me]] = R_END; cur[on[me]] = BACK }
}

proctype fiber_a() {
  byte won, kicked, woke;
  RUNS(0);
  flag[1] = 1;
#ifdef HANDOVER
  /* worker_pool::switch_with */
  atomic { req[on[0]] = R_HAND; hand_to[on[0]] = 1; cur[on[0]] = BACK }
  RUNS(0);
#else
  unpark(1, on[0]);
#endif
  wait_flag(0);
  end_fiber(0)
}

proctype fiber_b() {
  byte won, kicked, woke;
  wait_flag(1);
  flag[0] = 1;
  unpark(0, on[1]);
  end_fiber(1)
}

/* worker::find_local: runnext, then the local queue (the shared queue's
   periodic turn is the spinning round's first look) */
inline find_local() {
  if
  :: runnext[w] != NONE -> f = runnext[w]; runnext[w] = NONE
  :: else ->
    atomic {
      if
      :: len(q[w]) > 0 -> q[w]?f
      :: else -> f = NONE
      fi
    }
  fi
}

inline any_work() {
  atomic {
    if
    :: len(shared) > 0 || len(q[0]) > 0 || len(q[1]) > 0 -> work = 1
    :: else -> work = 0
    fi
  }
}

proctype worker(byte w) {
  byte f, to, i, won, kicked, woke;
  bool me_spinning, work, parked_ok;
top:
  find_local();
  if
  :: f != NONE -> goto found
  :: else -> skip
  fi;
  /* may spin: fewer spinning than half the busy */
  atomic {
    if
    :: !me_spinning && 2 * spinning < NW - idle_count -> me_spinning = 1; spinning++
    :: else -> skip
    fi
  }
  if
  :: me_spinning ->
    /* one round: the shared queue, a steal, the own queues again */
    atomic {
      if
      :: len(shared) > 0 -> shared?f
      :: else -> f = NONE
      fi
    }
    if
    :: f == NONE ->
      atomic {
        if
        :: len(q[1 - w]) > 0 -> q[1 - w]?f
        :: else -> skip
        fi
      }
    :: else -> skip
    fi;
    if
    :: f == NONE -> find_local()
    :: else -> skip
    fi;
    if
    :: f != NONE -> goto found
    :: else -> skip
    fi
  :: else -> skip
  fi;
  if
  :: stopping -> goto stopped
  :: else -> skip
  fi;
  /* worker::find_work: on the idle list, stop spinning, look once more */
  atomic { idle[w] = 1; idle_count++ }
  if
  :: me_spinning -> me_spinning = 0; spinning--
  :: else -> skip
  fi;
#ifndef FAULT_LOST_WAKE
  any_work();
  if
  :: work || stopping ->
    atomic {   /* worker::leave_idle_list */
      if
      :: idle[w] -> idle[w] = 0; idle_count--; work = 1
      :: else -> work = 0   /* a waker took it: its wake is coming */
      fi
    }
    if
    :: work -> goto top
    :: else -> skip
    fi
  :: else -> skip
  fi;
#endif
  atomic { word[w] -> word[w] = 0 }
  if
  :: stopping && live == 0 -> goto stopped
  :: else -> skip
  fi;
  me_spinning = 1;   /* the waker counted this worker as spinning */
  goto top;

found:
  /* worker::found: the last spinner to find work wakes another */
  if
  :: me_spinning ->
    me_spinning = 0;
    atomic { spinning--; woke = (spinning == 0) }
    if
    :: woke -> wake_one()
    :: else -> skip
    fi
  :: else -> skip
  fi;
  /* worker::dispatch */
  atomic { assert(kind[f] == RUNNABLE); kind[f] = RUNNING }
resume:
  atomic { on[f] = w; req[w] = R_NONE; cur[w] = f }
  atomic { cur[w] == BACK -> cur[w] = NONE }
  if
  :: req[w] == R_END -> goto top
  :: req[w] == R_PARK ->
    /* worker::settle_parked */
    atomic {
      if
      :: !notif[f] -> kind[f] = PARKED; parked_ok = 1
      :: else -> notif[f] = 0; parked_ok = 0
      fi
    }
    if
    :: parked_ok -> goto top
    :: else -> goto resume
    fi
  :: req[w] == R_HAND ->
    to = hand_to[w];
    atomic {
      if
      :: !notif[f] -> kind[f] = PARKED; parked_ok = 1
      :: else -> notif[f] = 0; parked_ok = 0
      fi
    }
    if
    :: !parked_ok ->
#ifndef FAULT_LOST_CALLER
      kind[f] = RUNNABLE;
      q[w]!f;
      wake_one()
#else
      skip
#endif
    :: else -> skip
    fi;
    atomic {
      if
      :: kind[to] == PARKED -> kind[to] = RUNNING; won = 1
      :: else -> won = 0
      fi
    }
    if
    :: won -> f = to; goto resume
    :: else -> unpark(to, w); goto top
    fi
  fi;
stopped:
  skip
}

/* A thread that is not a worker: spawns, may unpark once, stops the pool. */
proctype thread() {
  byte won, kicked, woke, f;
  atomic { kind[0] = RUNNABLE; kind[1] = RUNNABLE; live = 2 }
  shared!0;
  wake_one();
  shared!1;
  wake_one();
  if
  :: f = 0
  :: f = 1
  :: f = NONE
  fi;
  if
  :: f != NONE && kind[f] != ENDED ->   /* the unpark of a live fiber */
    unpark(f, NONE)
  :: else -> skip
  fi;
  /* the destructor: wait for every fiber, then stop the workers */
  live == 0;
  stopping = 1;
  word[0] = 1;
  word[1] = 1
}

init {
  atomic {
    cur[0] = NONE; cur[1] = NONE; runnext[0] = NONE; runnext[1] = NONE;
    on[0] = 0; on[1] = 0;   /* cur[0] is NONE: neither runs */
    kind[0] = PARKED; kind[1] = PARKED;
    run worker(0); run worker(1); run fiber_a(); run fiber_b(); run thread()
  }
}
