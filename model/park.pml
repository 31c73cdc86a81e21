/*
 * Parking and unparking (tasking/os/sync.cpp, tasking/os/spin.h): the
 * task lock on a futex word, the one-waiter condition variable whose wake
 * the lock's unlock issues, and the spin before a wait: its gate (where the
 * partner runs), its budget (the credit and probe rules) and its rounds, any
 * of which may end early. One step per shared access or system call; each
 * step names the function it stands for.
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
 * The spin (spin_then_yield) sees the partner through hints that may be
 * stale, so the model lets each one take any value: the CPU the partner last
 * noted (this thread's or another), this thread's mask (one CPU or several),
 * whether the partner is parked or being woken (read once a round), and the
 * site's budget as earlier waits left it (any credit from 0 to CREDIT_CAP,
 * any count of waits since the last probe). A round may find the condition
 * met, the partner parked, or the budget spent, in any order.
 *
 * Properties:
 *   - the lock excludes: at most one process inside it (assert);
 *   - no lost wake-up, no hang: every process ends (Spin's end-state check;
 *     a waiter asleep with its condition met is an invalid end state);
 *   - the waiter leaves only with its condition met (assert), whatever the
 *     spin did;
 *   - the gate: a wait whose partner runs on another CPU reaches its budget
 *     (spins, or is refused by the credit rule), whatever this thread's own
 *     mask; a wait beside its partner never spins (assert);
 *   - the budget: the credit stays within 0..CREDIT_CAP; a site without
 *     credit probes at the latest at its PROBE_EVERY-th wait that reaches
 *     it, so the credit is never stuck at zero; a success leaves credit; a
 *     spin that ran out while its partner was being woken is not charged
 *     (assert);
 *   - no busy waiting beyond the bound: a spin ends within SPIN_ROUNDS
 *     rounds (the loop has no other way round).
 *
 * Planted faults:
 *   FAULT_LOST_UNPARK: os_cond::signal tests the parked bit in a step of its
 *     own before it bumps the count, instead of in the same atomic step. A
 *     waiter that parks between the two is left asleep with its condition
 *     met: an unpark lost. Spin must report the invalid end state.
 *   FAULT_GATE_ON_OWN_MASK: the gate asks whether this thread may run on
 *     several CPUs instead of where its partner runs (the rule before this
 *     one): a thread pinned to one CPU, its partner on another, never spins.
 *     Spin must report the gate's assertion.
 *   FAULT_CHARGE_LATE_WAKE_UP: a spin that ran out is charged even while its
 *     partner was being woken. Spin must report the budget's assertion.
 *
 * Not modelled: the clock (a round's end of budget is the nondeterministic
 * exit) and the partner's record, which outlives the spin (watchers, in
 * terminate.pml).
 *
 * Bounds: two signals and SPURIOUS early returns cover a signal before the
 * park, between the unlock and the park, during the sleep, after a time-out,
 * and two signals before the waiter runs again. The count is kept modulo 4:
 * only its change between the waiter's read and its park matters. The
 * budget's constants are scaled down (CREDIT_CAP 4, PER_SUCCESS 2,
 * PROBE_EVERY 3, SPIN_ROUNDS 2) with the same shape as the code's (16, 4,
 * 8, a 10 us spin): every rule is reached with every starting budget.
 */

#ifndef SPURIOUS
#define SPURIOUS 1
#endif

/* spin_credit_cap, spin_credit_per_success, spin_probe_every, and a spin's
 * rounds before its budget is spent */
#define CREDIT_CAP 4
#define PER_SUCCESS 2
#define PROBE_EVERY 3
#define SPIN_ROUNDS 2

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

/* spin_budget of the waiter's site, as earlier waits left it (set in init) */
byte credit;
byte since_probe;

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

/* spin_then_yield: the gate, the budget and the rounds. Reads `events`
 * without the lock, as `ready` reads atomics; never decides the wait. */
inline spin_then_yield() {
  bool beside, several, parked_hint, woke, reached, limit;
  byte rounds, before;
  /* the hints, as stale as they may be (local reads: one step) */
  atomic {
    if :: beside = true :: beside = false fi;
    if :: several = true :: several = false fi;
    if :: parked_hint = true :: parked_hint = false fi;
    if :: woke = true :: woke = false fi;
    reached = false
  }
  if
  :: events == 2 -> skip  /* ready at once */
  :: else ->
     if
     :: parked_hint -> skip  /* the partner sleeps: nothing to wait for */
     :: else ->
#ifdef FAULT_GATE_ON_OWN_MASK
        if
        :: several ->
#else
        if
        :: !beside ->
#endif
           /* spin_budget::next_limit: the waiter's own budget, one step */
           atomic {
             reached = true;
             if
             :: credit > 0 -> limit = true
             :: else ->
                since_probe++;
                if
                :: since_probe >= PROBE_EVERY -> since_probe = 0; limit = true
                :: else -> limit = false
                fi
             fi;
             assert(since_probe < PROBE_EVERY);
             rounds = 0
           }
           do
           :: !limit -> break
           :: limit && events == 2 ->
              /* spin_budget::succeeded */
              atomic {
                credit = (credit + PER_SUCCESS > CREDIT_CAP -> CREDIT_CAP : credit + PER_SUCCESS);
                assert(credit > 0)
              };
              break
           :: limit && events < 2 ->
              /* a round: the partner's word once, then the tests */
              if :: woke = true :: skip fi;
              if
              :: break  /* the partner went to sleep: no verdict */
              :: rounds < SPIN_ROUNDS - 1 -> rounds++
              :: true ->
                 /* spun out; a partner being woken was late, not slow */
                 atomic {
                   before = credit;
#ifdef FAULT_CHARGE_LATE_WAKE_UP
                   if :: credit > 0 -> credit-- :: else -> skip fi;
#else
                   if :: !woke && credit > 0 -> credit-- :: else -> skip fi;
#endif
                   assert(!woke || credit == before);
                   before = 0
                 };
                 break
              fi
           od
        :: else -> skip  /* beside its partner: a yield, or a sleep at once */
        fi;
        /* the gate: where the partner runs decides, not this thread's mask */
        assert(reached == !beside);
        d_step { reached = false; limit = false; rounds = 0; beside = false; several = false; woke = false }
     fi
  fi;
  assert(credit <= CREDIT_CAP)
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
     spin_then_yield();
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
    /* any budget earlier waits may have left */
    if :: credit = 0 :: credit = 1 :: credit = CREDIT_CAP fi;
    if :: since_probe = 0 :: since_probe = PROBE_EVERY - 1 fi;
    run waiter();
    run waker(1);
    run waker(2)
  }
}
