/*
 * Parking and unparking (tasking/os/sync.cpp, tasking/os/spin.h): the
 * task lock on a futex word, the one-waiter condition variable whose wake
 * the lock's unlock issues, and the spin before a wait as a nondeterministic
 * early exit. One step per shared access or system call; each step names
 * the function it stands for.
 *
 * Scenario: one task waits, as every wait of the runtime does, for a
 * condition guarded by its lock (here: two events have happened); two
 * wakers each make one event happen under that lock and signal. The wait
 * first releases its lock, spins (it may stop at any time, as a budget that
 * runs out or a partner that sleeps makes it stop), yields (nothing to model)
 * and then loops on the condition variable under its lock. A futex wait may
 * return early (spuriously, or by a time-out of wait_for) up to SPURIOUS
 * times in the run.
 *
 * Properties:
 *   - the lock excludes: at most one process inside it (assert);
 *   - no lost wake-up, no hang: every process ends (Spin's end-state check;
 *     a waiter asleep with its condition met is an invalid end state);
 *   - the waiter leaves only with its condition met (assert).
 *
 * Planted fault (FAULT_LOST_UNPARK): os_cond::signal tests the parked bit
 * in a step of its own before it bumps the count, instead of in the same
 * atomic step. A waiter that parks between the two is left asleep with its
 * condition met: an unpark lost. Spin must report the invalid end state.
 *
 * Not modelled: the woken bit of the word and the spin budget, which only
 * decide whether and how long to spin (never whether to sleep); the spin is
 * the nondeterministic early exit, so every budget is covered.
 *
 * Bounds: two signals and SPURIOUS early returns cover a signal before the
 * park, between the unlock and the park, during the sleep, after a time-out,
 * and two signals before the waiter runs again. The count is kept modulo 4:
 * only its change between the waiter's read and its park matters.
 */

#ifndef SPURIOUS
#define SPURIOUS 1
#endif

#define FREE 0
#define HELD 1
#define HELD_WITH_SLEEPERS 2

/* os_mutex::word_ and os_mutex::wake_after_unlock_ */
byte mword = FREE;
bool wake_pending = false; /* guarded by the lock */

/* os_cond::word_: the signal count (modulo 4) and the parked bit */
byte count = 0;
bool parked = false;

/* the kernel's futex queues: who sleeps on which word */
bool waiter_on_cond = false;
bool on_mutex[3];  /* 0: the waiter, 1 and 2: the wakers */

byte inside = 0;   /* processes holding the lock, for the exclusion check */
byte events = 0;   /* the waiter's condition, guarded by the lock */
byte spurious = 0; /* early futex returns so far */

/* futex wait on the cond word: sleeps only while the word still reads
 * (seen, parked); may return early. */
inline futex_wait_cond(seen) {
  atomic {
    if
    :: count == seen && parked -> waiter_on_cond = true
    :: else -> skip
    fi
  }
  if
  :: atomic { !waiter_on_cond -> skip }
  :: atomic { waiter_on_cond && spurious < SPURIOUS -> spurious++; waiter_on_cond = false }
  fi
}

/* futex wake on the cond word */
inline futex_wake_cond() {
  atomic { waiter_on_cond = false }
}

/* os_mutex::lock for process `me`: a compare-and-swap from free (the
 * contended path's spin is more of these tries, which add no interleaving
 * the first does not show); contended, mark the word and sleep on it while
 * it reads so, then try again. */
inline mutex_lock(me, old) {
  atomic {
    old = mword;
    if
    :: mword == FREE -> mword = HELD
    :: else -> skip
    fi
  }
  do
  :: old == FREE -> break
  :: else ->
     atomic { old = mword; mword = HELD_WITH_SLEEPERS }
     if
     :: old == FREE -> break
     :: else ->
        /* futex wait on the mutex word */
        atomic {
          if
          :: mword == HELD_WITH_SLEEPERS -> on_mutex[me] = true
          :: else -> skip
          fi
        }
        atomic { !on_mutex[me] -> skip }
     fi
  od;
  atomic { inside++; assert(inside == 1) }
}

/* os_mutex::unlock: take the pending wake while still holding the lock, free
 * the word, wake one sleeper of the mutex if it was marked, then the parked
 * waiter of the condition variable. */
inline mutex_unlock(old, wake) {
  atomic { inside--; wake = wake_pending; wake_pending = false }
  atomic { old = mword; mword = FREE }
  if
  :: old == HELD_WITH_SLEEPERS ->
     /* futex wake on the mutex word: any one sleeper */
     atomic {
       if
       :: on_mutex[0] -> on_mutex[0] = false
       :: on_mutex[1] -> on_mutex[1] = false
       :: on_mutex[2] -> on_mutex[2] = false
       :: else -> skip
       fi
     }
  :: else -> skip
  fi;
  if
  :: wake -> futex_wake_cond()
  :: else -> skip
  fi
}

proctype waker(byte me) {
  byte old, wake;
  /* the waker: lock, make the event happen, signal, unlock */
  mutex_lock(me, old);
  events++;
  /* os_cond::signal: count + 1 and parked bit cleared in one step; a parked
   * waiter's wake is left to the unlock */
#ifdef FAULT_LOST_UNPARK
  /* the fault: the parked bit is tested in a step of its own, before the
   * count changes */
  atomic { wake = parked }
  atomic { count = (count + 1) % 4; parked = false }
  wake_pending = wake;
#else
  atomic {
    count = (count + 1) % 4;
    if
    :: parked -> parked = false; wake_pending = true
    :: else -> skip
    fi
  }
#endif
  mutex_unlock(old, wake)
}

proctype waiter() {
  byte old, wake, seen;
  /* wait_for_completion / accept_call: set up the wait under the lock */
  mutex_lock(0, old);
  if
  :: events < 2 ->
     mutex_unlock(old, wake);
     /* spin_then_yield: re-test without the lock until a nondeterministic exit */
     do
     :: events == 2 -> break
     :: true -> break
     od;
     mutex_lock(0, old)
  :: else -> skip
  fi;
  /* while (!condition) cv.wait(l) */
  do
  :: events == 2 -> break
  :: else ->
     /* os_cond::wait_until: read the count under the lock, release it */
     seen = count;
     mutex_unlock(old, wake);
     /* park unless a signal has come since */
     atomic {
       if
       :: count == seen && !parked -> parked = true; old = 1
       :: else -> old = 0
       fi
     }
     if
     :: old == 1 ->
        futex_wait_cond(seen);
        /* a signal cleared the bit; after an early return the waiter does */
        atomic {
          if
          :: count == seen && parked -> parked = false
          :: else -> skip
          fi
        }
     :: else -> skip
     fi;
     mutex_lock(0, old)
  od;
  assert(events == 2);
  mutex_unlock(old, wake)
}

init {
  atomic {
    run waiter();
    run waker(1);
    run waker(2)
  }
}
